// The script output window: a flat list of key/value rows that scripts set,
// read and remove like the entries of a dictionary (through the script type
// OutputWindow), shown in a dock of the main window.
#pragma once

#include "morrow/propertytree/propertytreeview.h"

class PropertyTreeModel;

class PythonOutputWindow : public PropertyTreeView {
    Q_OBJECT
public:
    PythonOutputWindow(QWidget* parent, const char* name);
    ~PythonOutputWindow() override;

    void setValue(const QString& key, const QString& value);
    bool hasValue(const QString& key) const { return findRow(key) >= 0; }
    // The value of the entry, or a null text when there is none.
    QString value(const QString& key) const;
    void removeValue(const QString& key);
    void clearValues();
    int count() const;

private:
    // The row of the entry with exactly that key, or -1.
    int findRow(const QString& key) const;

    PropertyTreeModel* model_;
};
