// The tree view of a name/value model: alternating row colours, one
// selected cell, values edited through the property delegate.  Subclasses
// (the register, peripheral and variables views) add their own handling.
#pragma once

#include <QTreeView>

class PropertyTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit PropertyTreeView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    // Commits and closes a value editor that is open, whichever cell is
    // current.
    void finishEditing();
};
