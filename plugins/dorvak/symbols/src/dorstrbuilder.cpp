/*
 * Reads a text symbol file into a tree of SymbolRecords, source line entries and global addresses,
 * then makes each top-level record a global Symbol in the root scope. A dotted name such as a.b
 * nests a record under its prefix, and typeOf turns nested records into struct types whose members
 * are offsets from the parent's address. A record without members becomes one word or an array of
 * words. DorStrTypeBuilder owns every type made here, so reset clears the records, the types and
 * the source tables before the base reset. loadFile puts symbols in the root only when one exists.
 */
#include "dorvak/plugin/symbols/dorstrbuilder.h"

#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"

#include <QFile>
#include <QTextStream>

// ---- records ------------------------------------------------------------------------------

SymbolRecord::~SymbolRecord() { qDeleteAll(members); }

// A deep copy: each member is cloned so the two records never share members. The copied
// memberSlots indices stay right because the member list keeps its order.
SymbolRecord::SymbolRecord(const SymbolRecord& other)
    : name(other.name), address(other.address), space(other.space), size(other.size), memberSlots(other.memberSlots) {
    for (const SymbolRecord* member : other.members)
        members.append(new SymbolRecord(*member));
}

// ---- types --------------------------------------------------------------------------------

DorStrTypeBuilder::~DorStrTypeBuilder() { clear(); }

// Binding a reference to the pointer member lets the lazily made type be stored back. Later calls
// for the same side return the same object, which is kept outside types_ and deleted separately in
// clear.
IntegerType* DorStrTypeBuilder::integerType(bool code) {
    IntegerType*& type = code ? codeIntegerType_ : dataIntegerType_;
    if (!type)
        type = new IntegerType(QStringLiteral(" "), code ? kCodeUnitBits : kDataUnitBits, false, false);
    return type;
}

// The array has upper + 1 elements indexed 0..upper. Both the range and the array go into types_
// because ArrayType owns neither, and the element type stays with its caller.
ArrayType* DorStrTypeBuilder::makeArray(int upper, SymbolType* element) {
    auto* index = new RangeType(QString(), 0, upper);
    auto* array = new ArrayType(QString(), index, element);
    types_ << index << array;
    return array;
}

// TypeElement expects bits, so unit counts are scaled by the side's width. With a 24-bit width, an
// offset of 2 units becomes bit 48.
TypeElement DorStrTypeBuilder::makeElement(const QString& name, SymbolType* type, int offsetUnits, int sizeUnits,
                                           bool code) const {
    const int width = code ? kCodeUnitBits : kDataUnitBits;
    return TypeElement(name, type, width * offsetUnits, width * sizeUnits);
}

StructType* DorStrTypeBuilder::makeStruct(const QString& name, int size, const QList<TypeElement>& elements, bool) {
    auto* type = new StructType(name, size, elements);
    types_ << type;
    return type;
}

// The pointers are nulled so that integerType makes fresh types afterwards. Symbols built before
// this call still point at the deleted types.
void DorStrTypeBuilder::clear() {
    delete dataIntegerType_;
    delete codeIntegerType_;
    dataIntegerType_ = codeIntegerType_ = nullptr;
    qDeleteAll(types_);
    types_.clear();
}

// ---- the reader -----------------------------------------------------------------------------

namespace {

const QChar kFieldSeparator(7);
const QString kDebugWord = QStringLiteral("DEBUG");
const QString kFlashCodeSegment = QStringLiteral(".flash.code");

// How much of a linker-output line is the record's prefix: "DEBUG", then as
// much of ".flash.code" as follows it (the flash code segment's records).
int debugPrefixLength(const QString& line) {
    // For "DEBUG.flash.code ...", all 11 characters match, giving 16. For "DEBUG x", the blank
    // differs from '.', giving 5. The loop also stops at the end of the line.
    int length = kDebugWord.size();
    for (int i = 0; i < kFlashCodeSegment.size() && length < line.size(); ++i, ++length)
        if (line.at(length) != kFlashCodeSegment.at(i))
            break;
    return length;
}

// toInt yields 0 for text that is not a number, so a malformed field reads as 0 rather than
// failing the record.
int decimal(const QString& text) { return text.toInt(); }

}  // namespace

DorStrBuilder::DorStrBuilder(GlobalSymbols* globals, SourceSymbols* sources)
    : sourceSymbols_(sources), globalSymbols_(globals) {}

DorStrBuilder::~DorStrBuilder() {
    clearRecords();
    deleteContexts();
}

void DorStrBuilder::setSpaces(int codeSpace, int dataSpace) {
    codeSpace_ = codeSpace;
    dataSpace_ = dataSpace;
}

void DorStrBuilder::clearRecords() {
    qDeleteAll(records_);
    records_.clear();
    recordSlots_.clear();
}

void DorStrBuilder::reset() {
    if (sourceSymbols_)
        sourceSymbols_->clear();
    clearRecords();
    typeBuilder_.clear();
    SymbolBuilder::reset();
}

Symbol DorStrBuilder::makeLiteral(int value) {
    return Symbol(QStringLiteral("literal"), typeBuilder_.integerType(false), Location().withLiteral(value), false);
}

bool DorStrBuilder::loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        emit feedback(QStringLiteral("%1 : Could not open symbol file\n").arg(path));
        return false;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Latin1);
    bool good = true;
    // Reading stops at the first bad record, but the records read before it still become symbols
    // below.
    for (int number = 1; good && !in.atEnd(); ++number) {
        const QString line = in.readLine();
        // The prefix lengths, 13 and 8, are skipped before parsing; the signature is hexadecimal
        // and the DSP number decimal. Other comment lines are ignored.
        if (line.trimmed().startsWith(QLatin1String("//"))) {
            if (line.startsWith(QLatin1String("// SIGNATURE ")))
                signature_ = line.mid(13).trimmed().toUInt(nullptr, 16);
            else if (line.startsWith(QLatin1String("// DSP: ")))
                dspVersion_ = line.mid(8).trimmed().toUInt();
            continue;
        }
        QString record = line;
        if (lookupRules_ == LinkerRules) {
            if (!line.startsWith(kDebugWord))
                continue;
            // The + 1 skips the one character that follows the prefix.
            record = line.mid(debugPrefixLength(line) + 1);
        }
        if (!readRecord(record)) {
            emit feedback(QStringLiteral("%1(%2) : Bad symbol file syntax\n").arg(path).arg(number));
            good = false;
        }
    }
    // Only top-level records become symbols; nested ones are reached as struct members.
    SymbolContext* root = rootScope();
    if (root) {
        for (const SymbolRecord* record : records_)
            root->addSymbol(Symbol(record->name, typeOf(*record),
                                   Location().withMemory(quint32(record->address), record->space), true));
    }
    return good;
}

bool DorStrBuilder::readRecord(const QString& text) {
    // Because empty parts are skipped, an empty field shifts the later fields left, which may
    // leave too few fields.
    const QStringList fields = text.split(kFieldSeparator, Qt::SkipEmptyParts);
    if (fields.size() != 4 && fields.size() != 5)
        return false;
    const QString& name = fields.at(0);
    const QString& kind = fields.at(1);
    const int size = decimal(fields.at(2));
    const int address = decimal(fields.at(3));
    // For a line record, the size field holds the line number and the fifth field holds the file,
    // which is empty when only four fields are given. It goes to region 1, keeping the lowest
    // address.
    if (kind == QLatin1String("l")) {
        if (sourceSymbols_)
            sourceSymbols_->addLine(fields.value(4), size, address, 1, true);
    } else if (kind == QLatin1String("a")) {
        if (globalSymbols_)
            globalSymbols_->add(name, {quint32(address), codeSpace_});
    } else if (kind == QLatin1String("v")) {
        // Outside the data memory a member's offset in bits would not fit.
        if (address < 0 || address >= kDataWords || size < 0 || size > kDataWords)
            return false;
        if (!insertRecord(name, address, dataSpace_, size))
            return false;
        if (globalSymbols_)
            globalSymbols_->add(name, {quint32(address), dataSpace_});
    } else if (kind != QLatin1String("c")) {
        return false;
    }
    return true;
}

bool DorStrBuilder::insertRecord(const QString& name, int address, int space, int size) {
    // At most kMaxNameDepth - 1 dots are allowed.
    if (name.count(QLatin1Char('.')) >= kMaxNameDepth)
        return false;
    const QStringList components = name.split(QLatin1Char('.'));
    // Down the dotted name, a placeholder for each component not yet there;
    // every level is looked up by name in its index of places.
    QList<SymbolRecord*>* list = &records_;
    QHash<QString, int>* places = &recordSlots_;
    // For "a.b.c", placeholders a and b get address 0 and size 0 unless already present, and c
    // becomes the leaf. A placeholder's address of 0 makes its members' offsets equal to their
    // absolute addresses in typeOf.
    for (int i = 0; i + 1 < components.size(); ++i) {
        const QString& prefix = components.at(i);
        SymbolRecord* parent = nullptr;
        if (const auto slot = places->constFind(prefix); slot != places->cend()) {
            parent = list->at(*slot);
        } else {
            parent = new SymbolRecord(prefix, 0, space, 0);
            places->insert(prefix, int(list->size()));
            list->append(parent);
        }
        list = &parent->members;
        places = &parent->memberSlots;
    }
    const QString& leaf = components.last();
    auto* record = new SymbolRecord(leaf, address, space, size);
    // A duplicate replaces the old record in its slot, deleting it and its members; this still
    // counts as success.
    if (const auto slot = places->constFind(leaf); slot != places->cend()) {
        emit feedback(QStringLiteral("Duplicate symbol %1 in symbol file. Overwriting\n").arg(leaf));
        delete list->at(*slot);
        (*list)[*slot] = record;
        return true;
    }
    places->insert(leaf, int(list->size()));
    list->append(record);
    return true;
}

SymbolType* DorStrBuilder::typeOf(const SymbolRecord& record) {
    const bool code = record.space == codeSpace_;
    if (record.members.isEmpty()) {
        IntegerType* word = typeBuilder_.integerType(code);
        // A size of 0 or 1 gives one word; a size of n ≥ 2 gives an array of n words indexed
        // 0..n-1.
        if (record.size < 2)
            return word;
        return typeBuilder_.makeArray(record.size - 1, word);
    }
    QList<TypeElement> elements;
    // Each member is typed recursively, and its offset is its address minus this record's address.
    for (const SymbolRecord* member : record.members)
        elements << typeBuilder_.makeElement(member->name, typeOf(*member), member->address - record.address,
                                             member->size, member->space == codeSpace_);
    return typeBuilder_.makeStruct(QStringLiteral(" "), record.size, elements, code);
}
