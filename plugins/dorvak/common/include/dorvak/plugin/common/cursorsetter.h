// A busy cursor for the length of a scope: the application's override cursor
// takes the shape and gets its previous one back at the end.  Without a GUI
// application (the command-line builder) it does nothing.
#pragma once

#include <Qt>

class CursorSetter {
public:
    explicit CursorSetter(Qt::CursorShape shape);
    ~CursorSetter();
    CursorSetter(const CursorSetter&) = delete;
    CursorSetter& operator=(const CursorSetter&) = delete;

private:
    bool set_ = false;
};
