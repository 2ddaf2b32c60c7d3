// The node of every name/value tree: a name, a value and optionally a third
// column, the hints that decide how the value is shown and edited, and the
// node's children.  The typed subclasses fix how a value is displayed, which
// editor the property delegate opens for it and how edited text turns back
// into a value.  Plain classes on Qt Core, owned by their parent item (the
// tree model owns the root).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class PropertyItemData {
public:
    // With a parent the item links itself into the parent's children at
    // `row`, or at the end when the row is negative or past the end.
    PropertyItemData(const QVariant& name, const QVariant& value, PropertyItemData* parent = nullptr, int row = -1);
    virtual ~PropertyItemData();
    PropertyItemData(const PropertyItemData&) = delete;
    PropertyItemData& operator=(const PropertyItemData&) = delete;

    // The value column's text for a value: empty when hidden, "????" when
    // invalid, the symbol message when the symbol is unresolved, else the
    // value as the kind shows it.
    virtual QVariant displayText(const QVariant& value) const;

    // The kind tests the delegate asks, in its order, to choose an editor.
    virtual bool isFlags() const { return false; }
    virtual bool isInteger() const { return false; }
    virtual bool isLongHex() const { return false; }
    virtual bool isMultiFormat() const { return false; }
    virtual bool isText() const { return false; }
    virtual bool isTextCombo() const { return false; }
    virtual bool isIntegerCombo() const { return false; }
    virtual bool isBool() const { return false; }
    virtual bool isList() const { return false; }
    virtual bool isCustomEditor() const { return false; }

    // One diagnostic line on the debug output, indented by 2 x depth.
    virtual void dump(int depth) const;

    // Two columns (name, value) or three (name, extra, value); any other
    // count is refused with a warning.
    void setColumnCount(int count);
    int columnCount() const { return valueColumn_ + 1; }
    int valueColumn() const { return valueColumn_; }
    int extraColumn() const { return extraColumn_; }

    // What views show: the name, the value's display text, the extra data.
    QVariant data(int column) const;
    // What is stored, without display conversion.
    QVariant value(int column) const;
    // Storing into the value column records whether the value changed.
    void setData(int column, const QVariant& value);
    QVariant name() const { return name_; }
    QVariant value() const { return value_; }

    // Against the reference value when there is one, else the changed flag.
    bool isChanged() const;
    void setReferenceValue(const QVariant& value) { referenceValue_ = value; }
    QVariant referenceValue() const { return referenceValue_; }

    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool noAutoRead() const { return noAutoRead_; }
    void setNoAutoRead(bool noAutoRead) { noAutoRead_ = noAutoRead; }
    bool isValueValid() const { return valueValid_; }
    void setValueValid(bool valid) { valueValid_ = valid; }
    bool isValueHidden() const { return valueHidden_; }
    void setValueHidden(bool hidden) { valueHidden_ = hidden; }
    bool isSymbolFound() const { return symbolFound_; }
    void setSymbolFound(bool found) { symbolFound_ = found; }
    // The symbol or key behind the value; the name when none was set.
    QVariant symbol() const;
    void setSymbol(const QVariant& symbol) { symbol_ = symbol; }
    QVariant description() const { return description_; }
    void setDescription(const QVariant& description) { description_ = description; }
    // The tool tip answers for every column, the decoration only for the
    // value column.
    QVariant toolTip(int column = 0) const;
    void setToolTip(const QVariant& toolTip) { toolTip_ = toolTip; }
    QVariant decoration(int column) const;
    void setDecoration(const QVariant& decoration) { decoration_ = decoration; }
    // How many views want the row expanded: raised by true, lowered by
    // false (never below 0).
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_ > 0; }

    PropertyItemData* parent() const { return parent_; }
    int childCount() const { return children_.size(); }
    PropertyItemData* child(int index) const;
    int row() const;
    // Unlinks the child (the caller deletes it); false for a bad index.
    bool removeChild(int index);

private:
    QVariant name_;
    QVariant value_;
    QVariant extra_;
    int valueColumn_ = 1;
    int extraColumn_ = -1;
    QVariant symbol_ = QString();
    QVariant referenceValue_;
    QVariant description_;
    QVariant toolTip_;
    QVariant decoration_;
    bool editable_ = false;
    bool noAutoRead_ = false;
    bool valueValid_ = true;
    bool valueHidden_ = false;
    bool symbolFound_ = true;
    bool changed_ = false;
    int expanded_ = 0;
    QList<PropertyItemData*> children_;
    PropertyItemData* parent_ = nullptr;
};

// A whole number edited in a spin box between a minimum and a maximum.
class PropertyIntegerItemData : public PropertyItemData {
public:
    using PropertyItemData::PropertyItemData;
    bool isInteger() const override { return true; }
    void dump(int depth) const override;

    // The third parameter is kept for the caller; no editor reads it.
    void setParameters(int minimum, int maximum, int third);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int third() const { return third_; }

private:
    int minimum_ = 0;
    int maximum_ = 0;
    int third_ = 0;
};

// A line of text.
class PropertyTextItemData : public PropertyItemData {
public:
    using PropertyItemData::PropertyItemData;
    bool isText() const override { return true; }
};

// A number of any width held as bytes, least significant first, shown as
// "0x" and hexadecimal digits.
class PropertyLongHexItemData : public PropertyItemData {
public:
    using PropertyItemData::PropertyItemData;
    QVariant displayText(const QVariant& value) const override;
    bool isLongHex() const override { return true; }

    void setWidth(int bits) { width_ = bits; }
    int width() const { return width_; }
    // "0" or "0x" and hexadecimal digits (blanks around allowed) as bytes,
    // at least as many as the width needs; `ok` false for any other text.
    QByteArray parseHex(const QString& text, bool* ok = nullptr) const;

private:
    int width_ = 0;
};

// A number of a given width shown in one of several formats.
class PropertyMultiFormatItemData : public PropertyItemData {
public:
    enum Format { SignedDecimal = 0, UnsignedDecimal = 1, Fraction = 2, Hexadecimal = 3, Binary = 4, OwnText = 5 };

    using PropertyItemData::PropertyItemData;
    QVariant displayText(const QVariant& value) const override;
    bool isMultiFormat() const override { return true; }

    void setFormat(int format) { format_ = format; }
    int format() const { return format_; }
    // The width in bits.
    void setParameter(int bits) { width_ = bits; }
    int width() const { return width_; }
    // The value an edited text stands for in the current format; invalid
    // for a fraction that is no number.
    virtual QVariant parseValue(const QString& text) const;

    // The text of a value of `bits` bits in a format.
    static QString formatted(const QVariant& value, int bits, int format);

private:
    int format_ = Hexadecimal;
    int width_ = 0;
};

// A yes/no value held as 1 or 0.
class PropertyBoolItemData : public PropertyItemData {
public:
    using PropertyItemData::PropertyItemData;
    QVariant displayText(const QVariant& value) const override;
    bool isBool() const override { return true; }
};

// A value that a browse dialog fills in.
class PropertyCustomEditorItemData : public PropertyItemData {
public:
    // The browse dialog the value is chosen with.
    enum DialogType { File = 0, Directory = 1, FileList = 2, DirectoryList = 3, StringList = 4 };

    using PropertyItemData::PropertyItemData;
    bool isCustomEditor() const override { return true; }
    virtual int dialogType() const { return dialogType_; }
    virtual void setDialogType(int type) { dialogType_ = type; }

private:
    int dialogType_ = File;
};

// A text typed or chosen among option texts.
class PropertyTextComboItemData : public PropertyItemData {
public:
    using PropertyItemData::PropertyItemData;
    bool isTextCombo() const override { return true; }
    void setItems(const QStringList& items) { items_ = items; }
    QStringList items() const { return items_; }

private:
    QStringList items_;
};

// A whole number typed or chosen among option texts.
class PropertyIntegerComboItemData : public PropertyTextComboItemData {
public:
    using PropertyTextComboItemData::PropertyTextComboItemData;
    bool isIntegerCombo() const override { return true; }
};

// A set of named bits; the last name is bit 0.
class PropertyFlagsItemData : public PropertyItemData {
public:
    using PropertyItemData::PropertyItemData;
    QVariant displayText(const QVariant& value) const override;
    bool isFlags() const override { return true; }

    // "C,Z,N" (comma-separated names) or "CZN" (one name a character).
    void setFlagNames(const QString& text);
    QStringList flagNames() const { return flagNames_; }
    bool isSeparated() const { return separated_; }

private:
    QStringList flagNames_;
    bool separated_ = false;
};

// A key chosen by its option text: the value is the key, the display the
// option text at the key's position.
class PropertyListItemData : public PropertyItemData {
public:
    using PropertyItemData::PropertyItemData;
    QVariant displayText(const QVariant& value) const override;
    bool isList() const override { return true; }

    void setItems(const QStringList& items, const QStringList& keys);
    QStringList items() const { return items_; }
    QStringList keys() const { return keys_; }
    // The key of an option text; empty, with a warning, when none matches.
    virtual QString keyForText(const QString& text) const;

private:
    QStringList items_;
    QStringList keys_;
};
