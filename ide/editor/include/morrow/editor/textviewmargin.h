// The margin left of an editor pane: one row per line of the text, as high
// as a text line and scrolled in step with the editor, showing the line's
// number (when line numbers are on) and one picture of the line's marker
// bits.  A click on a row asks for a breakpoint on that line and moves the
// editor's cursor there; resting the mouse on a breakpoint shows its status.
#pragma once

#include "morrow/editor/markericons.h"

#include <QFont>
#include <QListWidget>
#include <QSet>

class TextViewEditPart;

class MarginItem : public MarkerRow {};

class TextViewMarginPart : public QListWidget {
    Q_OBJECT
public:
    TextViewMarginPart(const QFont& font, TextViewEditPart* editPart, bool showLineNumbers, QWidget* parent);

    // Lines count from 1 here; lines the margin does not have are ignored.
    void setMarker(int line, int marker, bool set, bool secondIconSet);
    void clearMarkers(int mask);
    bool hasMarker(int line, int mask) const;
    int markers(int line) const;
    void setShowLineNumbers(bool show);
    bool showLineNumbers() const { return showLineNumbers_; }
    void setLineCount(int count);
    int lineCount() const { return lineCount_; }
    void setSpacerHeight(bool visible, int scrollBarHeight);
    int spacerHeight() const;

signals:
    void lineChanged(int line0);
    void toggleBreakpoint(int line);

public slots:
    void onCursorPositionChanged(int line0);
    void onFontChanged(const QFont& font);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onItemClicked(QListWidgetItem* item);

private:
    static int editorLineHeight(const QFont& font);
    MarginItem* lineItem(int index) const;
    int marginWidth(int lines) const;
    QString rowText(int index) const;
    // Gives the row the picture of its markers; renew also keeps the set of
    // marked rows.
    void showIcon(MarginItem* item) const;
    void renew(int index, MarginItem* item);

    TextViewEditPart* editPart_ = nullptr;
    int lineCount_ = 0;
    MarginItem* spacerItem_ = nullptr;
    int cursorRow_ = -1;
    int lineHeight_ = 0;
    MarkerIcons icons_;
    bool showLineNumbers_ = false;
    QSet<int> markedItems_;
};
