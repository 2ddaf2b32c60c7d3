/*
 * Shows a tree of property groups beside a table of the chosen page's properties, with a
 * description pane below the table. setPropertyDefinitions parses XML definitions into
 * PropertyEntry records, which entries_ owns, and builds the tree items for groups and pages as it
 * goes. The records are found by key through entriesByKey_ and by page through pageEntries_.
 * Choosing a tree item rebuilds the model with one row per entry of that page, and shownRows_ and
 * rowEntries_ link keys, rows and entries only while that page is shown. Edits stay in the rows
 * until storeEdits copies them back, so page changes, setValue and value call it first.
 */
#include "morrow/projectui/propertyeditor.h"

#include "morrow/project/propertyparser.h"
#include "morrow/project/propertytreemodel.h"
#include "morrow/propertytree/propertytreeview.h"
#include "morrow/shell/applicationhooks.h"

#include <QDomDocument>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtDebug>

namespace {

// A value as the editor holds it for a kind (see PropertyEntry).
QVariant editorValue(int kind, const QVariant& value) {
    // An unknown kind gives an invalid QVariant whatever the input.
    if (kind == PropertyUnknown)
        return QVariant();
    // An invalid value passes through unchanged, so a caller can clear an entry by passing
    // QVariant().
    if (!value.isValid())
        return value;
    // Text is parsed by kind and other types are converted. For a boolean, "true" or "1" gives 1
    // and any other text gives 0, while a non-text 5 gives 1.
    const bool isText = value.typeId() == QMetaType::QString;
    switch (kind) {
    case PropertyInteger:
    case PropertyIntegerCombo: return isText ? decimalValue(value.toString()) : value.toInt();
    case PropertyBoolean: {
        if (!isText)
            return value.toInt() != 0 ? 1 : 0;
        const QString text = value.toString();
        return text == QLatin1String("true") || text == QLatin1String("1") ? 1 : 0;
    }
    // All other kinds, including the list and file kinds, are held as strings.
    default: return value.toString();
    }
}

// A transparent 16 x 16 icon for pages that are not shown, so their labels line up with those
// carrying the arrow or folder.
QIcon blankPicture() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

// A small arrow pointing right: the page whose rows are shown.
QIcon arrowPicture() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 100, 200));
    // The triangle's tip sits at (12, 8), halfway down the 16-pixel height.
    const QPointF arrow[] = {{4, 3}, {12, 8}, {4, 13}};
    painter.drawPolygon(arrow, 3);
    return QIcon(pixmap);
}

// 16 x 16 pictures of a closed folder (on) and an open one (off).
QIcon folderPicture() {
    QIcon icon;
    const QPixmap closed = morrow::loadPixmap(QStringLiteral("treefolder.png"));
    const QPixmap open = morrow::loadPixmap(QStringLiteral("treefolderopen.png"));
    // If an image fails to load, its state is not added; if both fail, the icon stays empty.
    // KeepAspectRatio can leave one side under 16 pixels.
    if (!closed.isNull())
        icon.addPixmap(closed.scaled(16, 16, Qt::KeepAspectRatio), QIcon::Normal, QIcon::On);
    if (!open.isNull())
        icon.addPixmap(open.scaled(16, 16, Qt::KeepAspectRatio), QIcon::Normal, QIcon::Off);
    return icon;
}

}  // namespace

// Drawing nothing here leaves the group tree without branch lines or expand arrows.
void PropertyTreeWidget::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

PropertyEditor::PropertyEditor(QWidget* parent, const QString& name)
    : QWidget(parent),
      folderIcon_(folderPicture()),
      blankIcon_(blankPicture()),
      currentPageIcon_(arrowPicture()),
      groupTree_(new PropertyTreeWidget),
      model_(new PropertyTreeModel(this)),
      view_(new PropertyTreeView),
      description_(new QTextBrowser) {
    setObjectName(name);
    model_->setRoot(tr("Property"), tr("Value"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);
    auto* right = new QWidget;
    splitter->addWidget(groupTree_);
    splitter->addWidget(right);
    // The tree keeps its width as the window grows, the right side takes the extra space, and the
    // two sides start at 180 and 200 pixels.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({180, 200});

    groupTree_->setColumnCount(1);
    groupTree_->setIndentation(14);
    groupTree_->setRootIsDecorated(false);
    groupTree_->header()->hide();

    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    rightLayout->addWidget(view_);
    description_->setFixedHeight(200);
    // The description pane takes the window colour in all three colour groups, so it does not look
    // like an input field even when inactive or disabled.
    QPalette colours = description_->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Base, palette().color(QPalette::Window));
    description_->setPalette(colours);
    description_->setAutoFillBackground(true);
    rightLayout->addWidget(description_);

    // currentItemChanged also passes the previous item, which the lambda drops.
    connect(groupTree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { propertyGroupChanged(current); });
    // Both activating a row and moving the current row update the description. qOverload selects
    // the QModelIndex overload.
    connect(view_, &QAbstractItemView::activated, this,
            qOverload<const QModelIndex&>(&PropertyEditor::propertySelected));
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            qOverload<const QModelIndex&>(&PropertyEditor::propertySelected));
}

PropertyEditor::~PropertyEditor() = default;

// --- Definitions ----------------------------------------------------------------

bool PropertyEditor::setPropertyDefinitions(const QString& text, const QString& selector) {
    QDomDocument document;
    // On a parse failure only a warning is logged, and the tree and entries stay as they were.
    if (!document.setContent(text)) {
        qWarning("PropertyEditor::setPropertyDefinitions: failed to parse property definitions.");
        return false;
    }
    // Reusing the first top-level item means that a second call, for example one for another
    // environment's definitions, adds its groups under the same root.
    QTreeWidgetItem* top = groupTree_->topLevelItem(0);
    if (!top) {
        top = new QTreeWidgetItem(groupTree_, QStringList{tr("Configuration Properties")});
        top->setIcon(0, folderIcon_);
    }
    fillTree(document.documentElement(), selector, top);
    // Making the root current fires currentItemChanged when it was not current already, and
    // propertyGroupChanged then descends to the first page.
    groupTree_->setCurrentItem(top);
    return true;
}

void PropertyEditor::fillTree(const QDomElement& parent, const QString& selector, QTreeWidgetItem* parentItem) {
    // Elements that fail appliesTo are skipped together with their whole subtree. Only "group",
    // which recurses, and "propertygroup" create items, and other tags are ignored.
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (!appliesTo(child, selector))
            continue;
        const QString tag = child.tagName();
        if (tag == QLatin1String("group")) {
            auto* group = new QTreeWidgetItem(parentItem, QStringList{child.attribute(QStringLiteral("name"))});
            group->setIcon(0, folderIcon_);
            fillTree(child, selector, group);
        } else if (tag == QLatin1String("propertygroup")) {
            auto* page = new QTreeWidgetItem(parentItem, QStringList{child.attribute(QStringLiteral("name"))});
            page->setIcon(0, blankIcon_);
            // operator[] adds the page to pageEntries_ even when none of its properties apply, so
            // an empty page still stops the descent in propertyGroupChanged.
            QList<PropertyEntry*>& pageList = pageEntries_[page];
            // Only direct "property" children of the page are read.
            for (QDomElement property = child.firstChildElement(QStringLiteral("property")); !property.isNull();
                 property = property.nextSiblingElement(QStringLiteral("property"))) {
                if (appliesTo(property, selector))
                    pageList.append(addEntry(property, page));
            }
        }
    }
}

PropertyEntry* PropertyEditor::addEntry(const QDomElement& property, QTreeWidgetItem*) {
    auto entry = std::make_unique<PropertyEntry>();
    entry->type = propertyKind(property.attribute(QStringLiteral("type")));
    entry->name = property.attribute(QStringLiteral("name"));
    entry->key = property.attribute(QStringLiteral("key"));
    entry->description = propertyDescription(property);
    // The default attribute goes through editorValue, so a boolean default of "true" is held as 1.
    entry->defaultValue = editorValue(entry->type, property.attribute(QStringLiteral("defaultvalue")));
    entry->loadedValue = entry->value = entry->defaultValue;
    propertyOptions(property, entry->type, entry->options, entry->optionKeys);
    // entries_ owns the entry. The raw pointers in entriesByKey_ and the page lists stay valid as
    // long as entries_ keeps it.
    PropertyEntry* kept = entry.get();
    entries_.push_back(std::move(entry));
    entriesByKey_.insert(kept->key, kept);
    return kept;
}

// --- Pages and rows -------------------------------------------------------------

void PropertyEditor::propertyGroupChanged(QTreeWidgetItem* item) {
    // Edits must be copied out of the rows before the model is cleared, or they would be lost.
    storeEdits();
    model_->clear();
    shownRows_.clear();
    rowEntries_.clear();

    QTreeWidgetItem* page = item;
    // A folder is not a page, so the loop walks down first children and expands each folder on the
    // way. Clicking the root, for example, ends on the first page of its first group, and a
    // childless group ends the walk as a page without rows.
    while (page && page->childCount() > 0 && !pageEntries_.contains(page)) {
        page->setExpanded(true);
        page = page->child(0);
    }
    if (page) {
        // The old marker gets its normal icon back: blank for a page, folder for anything else.
        if (currentPage_)
            currentPage_->setIcon(0, pageEntries_.contains(currentPage_) ? blankIcon_ : folderIcon_);
        page->setIcon(0, currentPageIcon_);
        currentPage_ = page;
        // value() gives an empty list for an item that is not a page, so no rows are added.
        for (PropertyEntry* entry : pageEntries_.value(page)) {
            PropertyItemData* row = addRow(*entry);
            // addRow returns null for kinds it does not handle, and those entries get no row.
            if (!row) {
                qWarning("Project Properties: item not created");
                continue;
            }
            row->setDescription(entry->description);
            row->setSymbol(entry->key);
            row->setReferenceValue(entry->loadedValue);
            model_->itemChanged(row);
            shownRows_.insert(entry->key, row);
            rowEntries_.insert(row, entry);
        }
    }
    // index(0, 0) is invalid for an empty page. propertySelected ignores it, so the description
    // keeps its previous text.
    const QModelIndex first = model_->index(0, 0);
    view_->setCurrentIndex(first);
    propertySelected(first);
    view_->resizeColumnToContents(0);
}

PropertyItemData* PropertyEditor::addRow(const PropertyEntry& entry) {
    switch (entry.type) {
    case PropertyText: return model_->addItem(entry.name, entry.value, true);
    // The integer editor is bounded from 0 to 2147483647 (INT_MAX), with a step of 1.
    case PropertyInteger: return model_->addItem(entry.name, entry.value, true, 0, 2147483647, 1);
    case PropertyBoolean: return model_->addBoolItem(entry.name, entry.value, true);
    case PropertyList: return model_->addItem(entry.name, entry.value, entry.options, entry.optionKeys, true);
    case PropertyIntegerCombo: return model_->addIntegerComboItem(entry.name, entry.value, entry.options, true);
    case PropertyTextCombo: return model_->addItem(entry.name, entry.value, entry.options, true);
    case PropertyFile:
    case PropertyDirectory:
    case PropertyFileList:
    case PropertyDirectoryList:
    case PropertyStringList: {
        // The table's order matches the index computed below.
        static const int dialogTypes[] = {PropertyCustomEditorItemData::File, PropertyCustomEditorItemData::Directory,
                                          PropertyCustomEditorItemData::FileList,
                                          PropertyCustomEditorItemData::DirectoryList,
                                          PropertyCustomEditorItemData::StringList};
        // File maps to 0 and Directory to 1. The rest are offset from PropertyFileList, so those
        // three kinds must be consecutive enum values; for example, PropertyDirectoryList at
        // PropertyFileList + 1 gives 3, DirectoryList.
        const int index = entry.type == PropertyFile        ? 0
                          : entry.type == PropertyDirectory ? 1
                                                            : entry.type - PropertyFileList + 2;
        PropertyCustomEditorItemData* row = model_->addCustomEditorItem(entry.name, entry.value, true);
        row->setDialogType(dialogTypes[index]);
        return row;
    }
    default: return nullptr;
    }
}

void PropertyEditor::storeEdits() {
    // finishEditing comes first so that an open cell editor commits into its row before the rows
    // are read.
    view_->finishEditing();
    for (auto row = rowEntries_.constBegin(); row != rowEntries_.constEnd(); ++row) {
        const QVariant shown = row.key()->value(row.key()->valueColumn());
        // A row with no valid value leaves its entry as it was. Otherwise the shown value is
        // converted by kind, so a boolean row showing "true" stores 1.
        if (shown.isValid())
            row.value()->value = editorValue(row.value()->type, shown);
    }
}

void PropertyEditor::showValue(PropertyItemData* row, const PropertyEntry& entry) {
    // Both the value and the loaded value are pushed into the row, followed by a model refresh.
    row->setData(row->valueColumn(), entry.value);
    row->setReferenceValue(entry.loadedValue);
    model_->itemChanged(row);
}

void PropertyEditor::propertySelected(const QModelIndex& index) {
    if (index.isValid())
        propertySelected(model_->itemForIndex(index));
}

void PropertyEditor::propertySelected(PropertyItemData* item) {
    if (!item)
        return;
    // The description is set as HTML: the row's name (column 0) in bold, then its description
    // text.
    description_->setHtml(
        QStringLiteral("<p><b>%1</b></p><p>%2</p>").arg(item->data(0).toString(), item->description().toString()));
}

// --- Values ---------------------------------------------------------------------

bool PropertyEditor::setValue(const QString& key, const QVariant& value) {
    PropertyEntry* entry = entriesByKey_.value(key);
    // An unknown key returns false and changes nothing.
    if (!entry)
        return false;
    PropertyItemData* row = shownRows_.value(key);
    // Pending edits, including an open editor on this row, are committed before the row is
    // overwritten.
    if (row)
        storeEdits();
    // Setting the loaded value too makes the new value the baseline that changes are measured
    // from.
    entry->value = entry->loadedValue = editorValue(entry->type, value);
    if (row)
        showValue(row, *entry);
    return true;
}

QVariant PropertyEditor::value(const QString& key, bool* changed) {
    PropertyEntry* entry = entriesByKey_.value(key);
    if (!entry)
        return QVariant();
    // Only a shown page can hold uncopied edits. Other pages were stored when they were left.
    if (shownRows_.contains(key))
        storeEdits();
    // changed may be null, and the flag is then not written.
    if (changed)
        *changed = entry->isChanged();
    return entry->value;
}

void PropertyEditor::resetToDefaults() {
    view_->finishEditing();
    for (const auto& entry : entries_)
        entry->value = entry->loadedValue = entry->defaultValue;
    // The shown rows get the defaults before propertyGroupChanged runs. Its storeEdits would
    // otherwise copy the old row values back over the defaults.
    for (auto row = rowEntries_.constBegin(); row != rowEntries_.constEnd(); ++row)
        showValue(row.key(), *row.value());
    propertyGroupChanged(groupTree_->currentItem());
}
