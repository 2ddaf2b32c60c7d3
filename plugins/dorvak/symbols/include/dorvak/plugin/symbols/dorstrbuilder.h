// The Dorvak DSP's symbol-file reader.  It reads the debug records of the
// linker output (.dlo, lines beginning with "DEBUG") or of the packed symbol
// file (.dsm, every line a record) and fills the global symbol lists, the
// source line tables and the root scope of the symbol tree, with one typed
// symbol per data variable.  Members are dotted records ("s.a"), nested at
// most kMaxNameDepth deep.
#pragma once

#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/symbols/symboltypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class GlobalSymbols;
class SourceSymbols;

// A data variable as read, before it becomes a symbol.
struct SymbolRecord {
    SymbolRecord(const QString& name, int address, int space, int size)
        : name(name), address(address), space(space), size(size) {}
    ~SymbolRecord();
    SymbolRecord(const SymbolRecord& other);
    SymbolRecord& operator=(const SymbolRecord&) = delete;

    QString name;  // the last component of the dotted name
    int address;
    int space;
    int size;  // memory units
    QList<SymbolRecord*> members;  // owned
    QHash<QString, int> memberSlots;  // a member's name to its place in `members`
};

class DorStrTypeBuilder {
public:
    DorStrTypeBuilder() = default;
    virtual ~DorStrTypeBuilder();
    DorStrTypeBuilder(const DorStrTypeBuilder&) = delete;
    DorStrTypeBuilder& operator=(const DorStrTypeBuilder&) = delete;

    // The shared unsigned integer type of program (code) or data words.
    IntegerType* integerType(bool code);
    // Indices 0 to `upper` of `element`.
    ArrayType* makeArray(int upper, SymbolType* element);
    // Offset and size given in units of the code or data word width.
    TypeElement makeElement(const QString& name, SymbolType* type, int offsetUnits, int sizeUnits, bool code) const;
    StructType* makeStruct(const QString& name, int size, const QList<TypeElement>& elements, bool code);
    void clear();

    static constexpr int kDataUnitBits = 24;
    static constexpr int kCodeUnitBits = 32;

private:
    IntegerType* dataIntegerType_ = nullptr;
    IntegerType* codeIntegerType_ = nullptr;
    QList<SymbolType*> types_;  // arrays, their index ranges and structures
};

class DorStrBuilder : public QObject, public SymbolBuilder {
    Q_OBJECT
public:
    // Which lines are record lines.
    enum LookupRules { PackedRules = 0, LinkerRules = 1 };
    // Structures are a few levels deep; a dotted name of more components
    // than this is bad syntax, which bounds the record tree's depth.
    static constexpr int kMaxNameDepth = 32;
    // A variable lies in the data memory's 64K words, and is no bigger.
    static constexpr int kDataWords = 0x10000;

    DorStrBuilder(GlobalSymbols* globals, SourceSymbols* sources);
    ~DorStrBuilder() override;

    void setSpaces(int codeSpace, int dataSpace);
    void setLookupRules(int rules) { lookupRules_ = rules; }
    quint32 signature() const { return signature_; }
    quint32 dspVersion() const { return dspVersion_; }

    // Clears the line tables, the records and the types, and starts a new
    // empty root scope; the global lists stay.
    void reset() override;
    Symbol makeLiteral(int value) override;
    // True when the file was opened and every record line was good.
    bool loadFile(const QString& path);

signals:
    void feedback(const QString& text);

private:
    bool readRecord(const QString& text);
    // False when the name has too many components.
    bool insertRecord(const QString& name, int address, int space, int size);
    SymbolType* typeOf(const SymbolRecord& record);
    void clearRecords();

    DorStrTypeBuilder typeBuilder_;
    QList<SymbolRecord*> records_;
    QHash<QString, int> recordSlots_;  // a record's name to its place in `records_`
    int lookupRules_ = PackedRules;
    quint32 signature_ = 0;
    quint32 dspVersion_ = 0;
    int codeSpace_ = -1;
    int dataSpace_ = -1;
    SourceSymbols* sourceSymbols_;
    GlobalSymbols* globalSymbols_;
};
