/*
 * Shows key/value pairs set by scripts in a two-column tree whose model the window owns. Each
 * keyed operation scans column 0 row by row for the key, then reads, writes, adds or removes that
 * row. setValue adds a row only when the key is absent, so the keys it writes stay unique.
 */
#include "morrow/scripting/pythonoutputwindow.h"

#include "morrow/project/propertytreemodel.h"

PythonOutputWindow::PythonOutputWindow(QWidget* parent, const char* name)
    : PropertyTreeView(parent), model_(new PropertyTreeModel) {
    setObjectName(QLatin1String(name));
    model_->setRoot(tr("Key"), tr("Value"));
    setModel(model_);
    setRootIsDecorated(false);
}

PythonOutputWindow::~PythonOutputWindow() {
    // The model is detached from the view before it is cleared and deleted, so the view never
    // holds a pointer to a freed model.
    setModel(nullptr);
    model_->clear();
    delete model_;
}

int PythonOutputWindow::findRow(const QString& key) const {
    const int rows = model_->rowCount();
    for (int row = 0; row < rows; ++row)
        if (model_->index(row, 0).data(Qt::DisplayRole).toString() == key)
            return row;
    return -1;
}

void PythonOutputWindow::setValue(const QString& key, const QString& value) {
    const int row = findRow(key);
    if (row < 0)
        model_->addItem(key, value, true);
    else
        model_->setData(model_->index(row, 1), value, Qt::EditRole);
}

QString PythonOutputWindow::value(const QString& key) const {
    const int row = findRow(key);
    return row < 0 ? QString() : model_->index(row, 1).data(Qt::EditRole).toString();
}

void PythonOutputWindow::removeValue(const QString& key) {
    const int row = findRow(key);
    if (row >= 0)
        model_->removeItem(row, QModelIndex());
}

void PythonOutputWindow::clearValues() { model_->clear(); }

int PythonOutputWindow::count() const { return model_->rowCount(); }
