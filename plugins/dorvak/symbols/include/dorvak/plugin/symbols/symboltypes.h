// The types of DSP symbols: how big a value is in memory units, how it is
// named, how it splits into children (array elements, structure members) and
// how a value that lives at a Location is read, shown, parsed and written.
// Types never touch the target: every size depends on the resolver passed in
// (its memoryUnitBits, 24 for the Dorvak DSP) and every access goes through
// the location.  Types are owned by whoever built them; symbols and elements
// only point at them.
#pragma once

#include "dorvak/plugin/symbols/location.h"

#include <QList>
#include <QString>
#include <QVariant>

class LocationResolver;
class Symbol;

class SymbolType {
public:
    virtual ~SymbolType();

    virtual QString sourceName() const { return sourceName_; }
    virtual QString name() const { return name_; }
    virtual QString prettyName() const = 0;
    virtual int size(LocationResolver* resolver) const;
    virtual int childCount(LocationResolver* resolver) const;
    virtual Symbol child(const Location& location, int index, LocationResolver* resolver) const;
    virtual QString valueText(const Location& location, LocationResolver* resolver) const;
    virtual QVariant value(const Location& location, LocationResolver* resolver) const;
    virtual bool setValueText(const QString& text, const Location& location, LocationResolver* resolver) const;
    virtual bool setValue(const QVariant& value, const Location& location, LocationResolver* resolver) const;
    virtual int pointerSize(LocationResolver* resolver) const;
    virtual const SymbolType* resolvedType() const { return this; }

    // The source's name when it has one, else prettyName.
    QString displayName() const;
    bool isWritable() const { return writable_; }
    void setWritable(bool writable) { writable_ = writable; }
    bool isVolatile() const { return volatile_; }
    // Whether an index applied to a value of this type is checked against
    // childCount by the watch-expression evaluator.
    bool checksIndex() const { return indexChecked_; }

protected:
    SymbolType(const QString& sourceName, const QString& name);

private:
    QString sourceName_;
    QString name_;
    bool writable_ = false;
    bool volatile_ = false;
    bool indexChecked_ = true;
};

class IntegerType : public SymbolType {
public:
    IntegerType(const QString& sourceName, int bits, bool isSigned, bool isChar);

    QString prettyName() const override;
    int size(LocationResolver* resolver) const override;
    QString valueText(const Location& location, LocationResolver* resolver) const override;
    QVariant value(const Location& location, LocationResolver* resolver) const override;
    bool setValueText(const QString& text, const Location& location, LocationResolver* resolver) const override;
    bool setValue(const QVariant& value, const Location& location, LocationResolver* resolver) const override;

    int bits() const { return bits_; }
    bool isSigned() const { return signed_; }
    bool isChar() const { return char_; }

private:
    int bits_;
    bool signed_;
    bool char_;
};

// A closed range of integers: the index type of arrays, and enumeration-like
// and character ranges.  Its values read as unsigned exactly when its source
// name contains "unsigned" and show characters when it contains "char".
class RangeType : public SymbolType {
public:
    RangeType(const QString& sourceName, int lower, int upper);

    QString prettyName() const override;
    int size(LocationResolver* resolver) const override;
    QString valueText(const Location& location, LocationResolver* resolver) const override;
    QVariant value(const Location& location, LocationResolver* resolver) const override;
    bool setValueText(const QString& text, const Location& location, LocationResolver* resolver) const override;
    bool setValue(const QVariant& value, const Location& location, LocationResolver* resolver) const override;

    int lower() const { return lower_; }
    int upper() const { return upper_; }

private:
    int lower_;
    int upper_;
};

class ArrayType : public SymbolType {
public:
    // Neither type is owned; the element may be null.
    ArrayType(const QString& sourceName, RangeType* index, SymbolType* element);

    QString prettyName() const override;
    int size(LocationResolver* resolver) const override;
    int childCount(LocationResolver* resolver) const override;
    // Element `index` counted from 0, whatever the lower bound.
    Symbol child(const Location& location, int index, LocationResolver* resolver) const override;

    RangeType* indexType() const { return index_; }
    SymbolType* elementType() const { return element_; }

private:
    RangeType* index_;
    SymbolType* element_;
};

// One member of a composite type; offset and size in bits.
struct TypeElement {
    TypeElement() = default;
    TypeElement(const QString& name, SymbolType* type, int offset, int size)
        : name(name), type(type), offset(offset), size(size), valid(true) {}
    virtual ~TypeElement() = default;

    QString name;
    SymbolType* type = nullptr;
    int offset = 0;
    int size = 0;
    bool valid = false;
};

class CompositeType : public SymbolType {
public:
    // `size` is in bytes.
    CompositeType(const QString& sourceName, const QString& name, int size, const QList<TypeElement>& elements);
    ~CompositeType() override;

    int childCount(LocationResolver* resolver) const override;
    Symbol child(const Location& location, int index, LocationResolver* resolver) const override;
    virtual int storageUnits(LocationResolver* resolver) const;

    QList<TypeElement> elements() const;

private:
    QList<TypeElement*> elements_;
    int size_;
};

class StructType : public CompositeType {
public:
    StructType(const QString& sourceName, int size, const QList<TypeElement>& elements);

    QString prettyName() const override { return QStringLiteral("struct"); }
};
