// The pictures of a line's marker bits, as every margin shows them: one icon
// per line, for the breakpoint state of highest priority, the program
// location of highest priority, or both composed into one picture.  The
// breakpoint pictures come in two sets; the second shows the breakpoints of
// projects other than the active one.
#pragma once

#include <QListWidgetItem>
#include <QMap>
#include <QPixmap>

class QAbstractScrollArea;
class QFont;

// A row of a marker margin: the marker bits its picture stands for.
class MarkerRow : public QListWidgetItem {
public:
    int markers = 0;
};

class MarkerIcons {
public:
    // Loads every picture through the application's pixmap loader; one that
    // cannot be loaded is an empty pixmap.
    MarkerIcons();

    // The width of the first set's enabled-breakpoint picture, 15 while it
    // has none.
    int iconWidth() const { return iconWidth_; }

    // The picture of a line's markers: the breakpoint bit shown is the first
    // present of 4, 1, 2, 32, 64, 128, the location bit the first of 256, 8,
    // 16; with both, the location picture drawn within the breakpoint
    // picture's outline.  Empty for none.
    QPixmap icon(int markers) const;

    // The bits the picture stands for (0: none).
    static int shownBreakpoint(int markers);
    static int shownPosition(int markers);

    // Gives a row the bits and their picture.
    void show(MarkerRow* row, int markers) const;
    // A line's bits after a marker is set or cleared; a breakpoint marker
    // carries the icon set it was set with.
    static int withMarker(int markers, int marker, bool set, bool secondIconSet);
    // The width of a margin with room for `digits` digits of line numbers (0
    // for none) in the widest digit of `font`, and two pictures.
    int marginWidth(const QFont& font, int digits) const;
    // The look every marker margin shares: no focus, frame, scroll bars or
    // selection, scrolled per pixel, on a light grey ground.
    static void setUpMargin(QAbstractScrollArea* margin);

private:
    QMap<int, QPixmap> breakpointIcons_[2];
    QMap<int, QPixmap> positionIcons_;
    int iconWidth_ = 15;
};
