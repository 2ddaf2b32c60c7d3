// The margin of the disassembly view: one row per line of the editor's
// window text (and a filler row below), an icon on the last line of each
// paragraph for its markers, and the marker bits of every paragraph that
// ever had one, so that a window loaded later shows them again.  A click on
// a row toggles the breakpoint of that row's paragraph and moves the
// editor's cursor there.  The editor's hidden scroll bar drives the
// margin's, so the rows stay beside their lines.
#pragma once

#include "morrow/editor/markericons.h"

#include <QListWidget>
#include <QMap>

class DisassemblerEditor;

class DisMarginItem : public MarkerRow {};

class DisassemblerMargin : public QListWidget {
    Q_OBJECT
public:
    DisassemblerMargin(const QFont& font, DisassemblerEditor* editor, QWidget* parent);

    // Lines are paragraphs + 1; the bits of a paragraph outside the window
    // are kept and shown once a window holds it.
    void setMarker(int line, int marker, bool set, bool secondIconSet);
    void clearMarkers(int mask);
    bool hasMarker(int line, int mask) const;
    // The paragraph of the lowest window row whose bits meet the mask; -1
    // when none does.
    int lastMarkedParagraph(int mask) const;
    int marginWidth() const;

    // The row of a window line (null beyond the last line).
    DisMarginItem* rowOf(int windowLine) const;

signals:
    void textParagraphChanged(int para);
    void toggleBreakpoint(int para1);

public slots:
    void onFontChanged(const QFont& font);
    void synchroniseTextChange(int frameLines, int lowerBound, int frameParas);
    void onTextParagraphChanged(int para);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onItemClicked(QListWidgetItem* item);

private:
    // The row of a paragraph's last line, null outside the window.
    DisMarginItem* rowOfParagraph(int para) const;
    void renewParagraph(int para);

    DisassemblerEditor* editor_;
    // Whether the editor holds a window of paragraphs yet.
    bool windowLoaded_ = false;
    QListWidgetItem* filler_ = nullptr;
    int currentLocationParagraph_ = -1;
    int cursorParagraph_ = -1;
    int alternateLocationParagraph_ = -1;
    int lineHeight_ = 0;
    MarkerIcons icons_;
    QMap<int, int> markers_;
};
