// The editor of the properties that the environments' property definitions
// describe: a tree of groups and pages on the left, the rows of the chosen
// page as a name/value tree on the right, the help text of the chosen row
// below it.  It keeps one entry per property with its default, the value
// its owner loaded and the current value, so that the owner can load values
// per configuration and write back only what the user changed.
#pragma once

#include <QHash>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

class PropertyItemData;
class PropertyTreeModel;
class PropertyTreeView;
class QDomElement;
class QTextBrowser;

// One defined property.  Values are held as the editor's rows hold them:
// whole numbers (and yes/no as 1 or 0) as integers, everything else as text,
// so that a value read from a project file compares equal to the same value
// shown in a row.
struct PropertyEntry {
    int type = 0;
    QString name;
    QString key;
    QString description;
    QVariant defaultValue;
    QVariant loadedValue;
    QVariant value;
    QStringList options;
    QStringList optionKeys;

    bool isChanged() const { return value != loadedValue; }
};

// The group tree: no branch lines or expand marks.
class PropertyTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};

class PropertyEditor : public QWidget {
    Q_OBJECT
public:
    explicit PropertyEditor(QWidget* parent = nullptr, const QString& name = QString());
    ~PropertyEditor() override;

    // Adds the groups and pages that apply to the selector ("project", or a
    // file's suffix) under the one "Configuration Properties" item; false,
    // with nothing added, for a text that is not XML.
    bool setPropertyDefinitions(const QString& text, const QString& selector);
    // The value the owner loaded: it becomes both the current and the loaded
    // value.  False for a key no definition has.
    bool setValue(const QString& key, const QVariant& value);
    // The current value (an invalid variant for an unknown key); `changed`
    // tells whether it differs from the loaded value.
    QVariant value(const QString& key, bool* changed = nullptr);
    // Every entry back to its definition's default, unchanged.
    void resetToDefaults();
    QStringList keys() const { return entriesByKey_.keys(); }

    PropertyTreeWidget* groupTree() const { return groupTree_; }
    PropertyTreeView* view() const { return view_; }
    PropertyTreeModel* model() const { return model_; }
    QTextBrowser* descriptionPane() const { return description_; }
    // The page whose rows are shown.
    QTreeWidgetItem* currentPage() const { return currentPage_; }

public slots:
    void propertyGroupChanged(QTreeWidgetItem* item);
    void propertySelected(const QModelIndex& index);
    void propertySelected(PropertyItemData* item);

private:
    void fillTree(const QDomElement& parent, const QString& selector, QTreeWidgetItem* parentItem);
    PropertyEntry* addEntry(const QDomElement& property, QTreeWidgetItem* page);
    PropertyItemData* addRow(const PropertyEntry& entry);
    // Closes an open value editor and takes the rows' values into their
    // entries.
    void storeEdits();
    void showValue(PropertyItemData* row, const PropertyEntry& entry);

    QIcon folderIcon_;
    QIcon blankIcon_;
    QIcon currentPageIcon_;
    PropertyTreeWidget* groupTree_;
    PropertyTreeModel* model_;
    PropertyTreeView* view_;
    QTextBrowser* description_;
    std::vector<std::unique_ptr<PropertyEntry>> entries_;
    QHash<QTreeWidgetItem*, QList<PropertyEntry*>> pageEntries_;
    QMap<QString, PropertyEntry*> entriesByKey_;
    QMap<QString, PropertyItemData*> shownRows_;
    QHash<PropertyItemData*, PropertyEntry*> rowEntries_;
    QTreeWidgetItem* currentPage_ = nullptr;
};
