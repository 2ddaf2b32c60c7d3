// The tree view of a name/value model: alternating row colours, one
// selected cell, values edited through the property delegate.  Subclasses
// (the register, peripheral and variables views) add their own handling.
#pragma once

#include <QMetaObject>
#include <QTreeView>

class PropertyTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit PropertyTreeView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    // Commits and closes a value editor that is open, whichever cell is
    // current.
    void finishEditing();
    // Widens every column but the last (the values, which take the rest) to
    // hold its header text and the texts of its shown rows; a wider column
    // keeps its width.  Done on its own, once the event loop runs, whenever
    // rows come or open, the header changes or the font does.
    void fitColumnsToTexts();

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitColumnsLater();

    QList<QMetaObject::Connection> modelConnections_;
    bool fitPending_ = false;
};
