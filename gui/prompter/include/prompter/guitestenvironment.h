// What a headless GUI test needs before its application object exists: the
// offscreen platform and a home, configuration and data folder of its own, so
// that settings (the user's and the machine-wide ones) and per-user folders
// never touch the real ones.  The folders go when the object does and the
// environment is put back.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace prompter {

class GuiTestEnvironment {
public:
    GuiTestEnvironment();
    ~GuiTestEnvironment();
    GuiTestEnvironment(const GuiTestEnvironment&) = delete;
    GuiTestEnvironment& operator=(const GuiTestEnvironment&) = delete;

    QString home() const;
    QString configHome() const;  // XDG_CONFIG_HOME
    QString dataHome() const;  // XDG_DATA_HOME

private:
    void set(const char* name, const QByteArray& value);

    QTemporaryDir dir_;
    QList<QPair<QByteArray, QPair<bool, QByteArray>>> saved_;
};

// Runs the event loop until the condition holds (true) or the limit in
// milliseconds has passed (false): for tests and demo programs that drive a
// window whose work arrives as events.
bool processEventsUntil(const std::function<bool()>& condition, int limitMs = 20000);

}  // namespace prompter
