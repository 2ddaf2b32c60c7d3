// The name/value tree: rows of PropertyItemData under one root item whose
// columns are the headers.  Column 0 is a row's name, the next its value,
// and a third column, when the root has one, extra data.  Rows are added in
// groups: an add goes under the current group, at its insertion row, and
// makes the new row the current group until endGroup.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QStringList>
#include <QVariant>

class PropertyItemData {
public:
    PropertyItemData(const QVariant& name, const QVariant& value);
    virtual ~PropertyItemData();
    PropertyItemData(const PropertyItemData&) = delete;
    PropertyItemData& operator=(const PropertyItemData&) = delete;

    // Column 0 the name, column 1 the value as the item's kind shows it,
    // column 2 the extra data; invalid for other columns.
    virtual QVariant data(int column) const;
    // Whether the item shows its value in a selectable number format.
    virtual bool isMultiFormat() const { return false; }

    QVariant name() const { return name_; }
    void setName(const QVariant& name) { name_ = name; }
    QVariant value() const { return value_; }
    void setValue(const QVariant& value) { value_ = value; }
    QVariant extraData() const { return extra_; }
    void setExtraData(const QVariant& extra) { extra_ = extra; }
    QVariant toolTip() const { return toolTip_; }
    void setToolTip(const QVariant& toolTip) { toolTip_ = toolTip; }
    QVariant decoration() const { return decoration_; }
    void setDecoration(const QVariant& decoration) { decoration_ = decoration; }

    // The text evaluated for the row: its expression when not empty, else
    // its name.
    void setExpression(const QVariant& expression) { expression_ = expression; }
    QVariant lookupName() const { return expression_.toString().isEmpty() ? name_ : expression_; }

    void setEditable(bool editable) { editable_ = editable; }
    bool isEditable() const { return editable_; }
    void setValueValid(bool valid) { valueValid_ = valid; }
    bool isValueValid() const { return valueValid_; }
    // An item with no value shows an empty value whatever it holds.
    void setNoValue(bool noValue) { noValue_ = noValue; }
    bool hasNoValue() const { return noValue_; }
    void setSymbolFound(bool found) { symbolFound_ = found; }
    bool isSymbolFound() const { return symbolFound_; }
    // A count: raised by true, lowered by false (never below 0); expanded
    // while above 0.
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_ > 0; }

    int columnCount() const { return columns_; }
    void setColumnCount(int columns) { columns_ = columns; }

    PropertyItemData* parent() const { return parent_; }
    int childCount() const { return children_.size(); }
    PropertyItemData* child(int row) const { return children_.value(row); }
    int row() const;
    // Takes ownership; a row past the end appends.
    void insertChild(int row, PropertyItemData* child);
    // Removes the row's item and hands it to the caller.
    PropertyItemData* takeChild(int row);

private:
    QVariant name_;
    QVariant value_;
    QVariant extra_;
    QVariant toolTip_;
    QVariant decoration_;
    QVariant expression_;
    bool editable_ = false;
    bool valueValid_ = true;
    bool noValue_ = false;
    bool symbolFound_ = true;
    int expanded_ = 0;
    int columns_ = 2;
    PropertyItemData* parent_ = nullptr;
    QList<PropertyItemData*> children_;
};

// A number shown in a selectable format.
class PropertyMultiFormatItemData : public PropertyItemData {
public:
    enum Format { SignedDecimal = 0, UnsignedDecimal = 1, Fraction = 2, Hexadecimal = 3, Binary = 4, Auto = 5 };

    PropertyMultiFormatItemData(const QVariant& name, const QVariant& value, int bits, int format);

    QVariant data(int column) const override;
    bool isMultiFormat() const override { return true; }

    int format() const { return format_; }
    void setFormat(int format) { format_ = format; }
    int bits() const { return bits_; }

    // The text of a value of `bits` bits in a format.
    static QString formatted(const QVariant& value, int bits, int format);

private:
    int bits_;
    int format_;
};

// A value chosen among option texts.
class PropertyTextComboItemData : public PropertyItemData {
public:
    PropertyTextComboItemData(const QVariant& name, const QVariant& value, const QStringList& options);
    QStringList options() const { return options_; }

private:
    QStringList options_;
};

class PropertyTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit PropertyTreeModel(QObject* parent = nullptr);
    ~PropertyTreeModel() override;

    // Replaces the root (and every row); its columns are the headers.  An
    // invalid value2 gives two columns.
    void setRoot(const QVariant& name, const QVariant& value, const QVariant& value2 = QVariant());
    // The parent's item becomes the current group; its next add goes to
    // `row`, each following one to the row after.
    void beginGroupAt(int row, const QModelIndex& parent);
    void addItem(const QVariant& name, const QVariant& value, bool editable, int bits, int format);
    void addItem(const QVariant& name, const QVariant& value, const QStringList& options, bool editable);
    void endGroup();
    virtual bool removeItem(int row, const QModelIndex& parent);
    // Announces a change of the item's row.
    void itemChanged(PropertyItemData* item);

    PropertyItemData* itemFromIndex(const QModelIndex& index) const;
    QModelIndex indexFromItem(PropertyItemData* item, int column = 0) const;
    PropertyItemData* currentItem() const;
    PropertyItemData* rootItem() const { return root_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void insert(PropertyItemData* item);

    struct Group {
        PropertyItemData* item;
        int nextRow;  // -1: append
    };
    PropertyItemData* root_;
    int columns_ = 2;
    QList<Group> groups_;
};
