// Optional abilities of a view, asked for by name with
// View::queryViewInterface: "IViewWithMarkers", "ITextNavigation",
// "ISourceView" and "IViewWithLineNumbers".  They are plain abstract classes:
// no reference counting, and a caller never deletes what it gets.  Lines are
// counted from 1 at these interfaces, except ITextNavigation::cursorPosition,
// which counts line and column from 0.
#pragma once

#include <QString>

// The marker bits of a source line.
enum ViewMarker {
    BreakpointEnabledMarker = 1,
    BreakpointDisabledMarker = 2,
    BreakpointMultipleMarker = 4,
    CurrentLocationMarker = 8,
    CursorLineMarker = 16,
    BreakpointPendingEnabledMarker = 32,
    BreakpointPendingDisabledMarker = 64,
    BreakpointPendingRemovedMarker = 128,
    AlternateLocationMarker = 256,
    SecondIconSetMarker = 0x8000,
};
// The breakpoint bits (1, 2, 4, 32, 64, 128); 8, 16 and 256 are positions.
constexpr int BreakpointMarkerMask = 0xE7;

class IViewWithMarkers {
public:
    virtual void setMarker(int line, int marker, bool set, bool secondIconSet) = 0;
    virtual void clearMarkers(int mask) = 0;
    virtual bool hasMarker(int line, int mask) = 0;
    virtual bool markerOnCursorLine(int mask) = 0;

protected:
    ~IViewWithMarkers() = default;
};

class ITextNavigation {
public:
    virtual void gotoLine(int line) = 0;
    virtual bool find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) = 0;
    virtual QString selectedText() = 0;
    // Left unchanged when there is no cursor to ask.
    virtual void cursorPosition(int& line, int& column) = 0;

protected:
    ~ITextNavigation() = default;
};

class ISourceView {
public:
    virtual void formatSelection() = 0;
    virtual void insertText(const QString& text) = 0;

protected:
    ~ISourceView() = default;
};

class IViewWithLineNumbers {
public:
    virtual void setShowLineNumbers(bool show) = 0;

protected:
    ~IViewWithLineNumbers() = default;
};

// Asks a view for an interface by its name; null when it has none.
template <class Interface, class AnyView>
Interface* viewInterface(AnyView* view, const char* name) {
    void* out = nullptr;
    if (!view || !view->queryViewInterface(QString::fromLatin1(name), &out))
        return nullptr;
    return static_cast<Interface*>(out);
}
