/*
 * Describes value types in target memory, measured in memory units whose bit width the
 * LocationResolver reports. SymbolType supplies neutral defaults, and integer, range, array and
 * composite types override size, children and conversion. Integer reads go through Location, are
 * masked to the type's unit count and may be sign-extended. integerText formats values as
 * hexadecimal, and writeInteger parses text into little-endian bytes for Location::writeBytes.
 * With no resolver the unit width is 0, so every size computed from it is 0.
 */
#include "dorvak/plugin/symbols/symboltypes.h"

#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/symbol.h"

#include <QRegularExpression>
#include <QtDebug>

namespace {

const QString kUnreadable = QStringLiteral("????");

// A null resolver gives 0 bits, which makes unit-based sizes zero.
int unitBits(LocationResolver* resolver) { return resolver ? resolver->memoryUnitBits() : 0; }

// The mask of `units` memory units, built unit by unit so that it saturates
// at the width of the arithmetic.
template <typename T>
T unitMask(int units, int bits) {
    T mask = 0;
    // One unit's mask: 8 bits in quint32 gives 0xFF; a unit as wide as T gives all ones.
    const T unit = bits >= int(sizeof(T) * 8) ? T(~T(0)) : T((T(1) << bits) - 1);
    for (int i = 0; i < units; ++i)
        mask = (bits >= int(sizeof(T) * 8) ? 0 : T(mask << bits)) | unit;
    return mask;
}

// A value of `bits` bits, its top bit taken as the sign.
template <typename T>
T signExtended(T raw, int bits) {
    // Flips the sign bit and subtracts it: 8 bits, raw 0xFF gives 0x7F - 0x80 = -1, and raw 0x7F
    // stays 0x7F. Needs bits between 1 and T's width.
    const T sign = T(1) << (bits - 1);
    return (raw ^ sign) - sign;
}

// The first byte is least significant and at most eight bytes are used: {0x34, 0x12} gives 0x1234.
quint64 littleEndian(const QByteArray& bytes) {
    quint64 value = 0;
    for (int i = 0; i < bytes.size() && i < 8; ++i)
        value |= quint64(quint8(bytes[i])) << (8 * i);
    return value;
}

// The text of a value of `units` units: hexadecimal padded to the digits of
// the width (and, when `exact`, cut to them), after the character for a
// character type.
QString integerText(const QVariant& v, int units, int bits, bool isChar, bool exact) {
    const int width = units * bits;
    // Digits round up to whole nibbles: a 12-bit width gives 3 digits and 8 bits give 2.
    const int digits = (width + 3) / 4;
    quint64 n = 0;
    quint32 code = 0;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        // Masking to the width keeps a sign-extended value from printing digits beyond its own
        // units.
        n = v.toUInt() & unitMask<quint32>(units, bits);
        code = quint32(n);
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        n = v.toULongLong() & unitMask<quint64>(units, bits);
        code = quint32(n);
        break;
    // Strings, such as the unreadable marker or the text of a very wide integer, pass through
    // unchanged.
    case QMetaType::QString: return v.toString();
    default: qDebug("Expecting integer or string from QVariant"); return kUnreadable;
    }
    QString hex = QString::number(n, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
    // With exact, digits past the width's count are dropped from the left.
    if (exact && hex.size() > digits)
        hex = hex.right(digits);
    if (!isChar)
        return QStringLiteral("0x") + hex;
    // Newline is shown escaped; any other code shows its low byte as a character, so 0x41 gives
    // "'A' 0x41".
    if (code == 10)
        return QStringLiteral("'\\n' 0x") + hex;
    return QLatin1Char('\'') + QChar(quint8(code)) + QStringLiteral("' 0x") + hex;
}

// Writes a text (hexadecimal after "0x" anywhere in it, else a decimal number
// the type can take) as `units` units at the location.
bool writeInteger(const QVariant& value, const Location& location, LocationResolver* resolver, int units,
                  bool isSigned) {
    const int width = units * unitBits(resolver);
    // Bytes round up: a 12-bit width needs 2 bytes.
    QByteArray bytes((width + 7) / 8, '\0');
    const QString text = value.toString().trimmed().toLower();
    // The text is lowercased first and the hex form may appear anywhere in it: "value 0x1F"
    // captures "1f".
    const QRegularExpressionMatch hex = QRegularExpression(QStringLiteral("0x([0-9a-f]+)")).match(text);
    // Positions outside the digit string read as 0, so short hex is zero-filled and long hex keeps
    // only its low digits.
    auto digit = [](const QString& h, int position) {
        return position >= 0 && position < h.size() ? h.mid(position, 1).toUInt(nullptr, 16) : 0u;
    };
    // Stores low-order bytes first; bytes past the eighth are zero.
    auto putNumber = [&](quint64 number) {
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = i < 8 ? char(quint8(number >> (8 * i))) : '\0';
    };
    bool accepted = false;
    if (hex.hasMatch()) {
        const QString h = hex.captured(1);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(digit(h, h.size() - 1 - 2 * i) | digit(h, h.size() - 2 - 2 * i) << 4);
        accepted = true;
    }
    // For a signed type the signed parse is tried first, so "-1" stores 0xFFFFFFFF cut to the byte
    // count. An unsigned type, or a failed signed parse, falls back to unsigned. Widths over 64
    // bits accept only hex.
    if (!accepted && width <= 32) {
        bool ok = false;
        quint32 number = 0;
        if (isSigned)
            number = quint32(text.toInt(&ok));
        if (!ok)
            number = text.toUInt(&ok);
        if (ok) {
            putNumber(number);
            accepted = true;
        }
    }
    if (!accepted && width <= 64) {
        bool ok = false;
        quint64 number = 0;
        if (isSigned)
            number = quint64(text.toLongLong(&ok));
        if (!ok)
            number = text.toULongLong(&ok);
        if (ok) {
            putNumber(number);
            accepted = true;
        }
    }
    // Memory is written only after the text parsed; otherwise the result is false without a write.
    return accepted && location.writeBytes(bytes, units, resolver);
}

}  // namespace

// ---- the base -----------------------------------------------------------------------

SymbolType::SymbolType(const QString& sourceName, const QString& name) : sourceName_(sourceName), name_(name) {}

SymbolType::~SymbolType() = default;

// The base type has no size and no children, its values are empty, and it refuses writes.
int SymbolType::size(LocationResolver*) const { return 0; }

int SymbolType::childCount(LocationResolver*) const { return 0; }

// A typeless placeholder named "----", also returned for an out-of-range composite index.
Symbol SymbolType::child(const Location&, int, LocationResolver*) const {
    return Symbol(QStringLiteral("----"), nullptr, Location(), false);
}

QString SymbolType::valueText(const Location&, LocationResolver*) const { return QString(); }

QVariant SymbolType::value(const Location&, LocationResolver*) const { return QVariant(); }

bool SymbolType::setValueText(const QString&, const Location&, LocationResolver*) const { return false; }

bool SymbolType::setValue(const QVariant&, const Location&, LocationResolver*) const { return false; }

int SymbolType::pointerSize(LocationResolver* resolver) const { return resolver ? resolver->dataPointerSize() : 0; }

// The source name is preferred; the generated name is used only when it is empty.
QString SymbolType::displayName() const { return sourceName().isEmpty() ? prettyName() : sourceName(); }

// ---- integers -----------------------------------------------------------------------

IntegerType::IntegerType(const QString& sourceName, int bits, bool isSigned, bool isChar)
    : SymbolType(sourceName, QStringLiteral("IntegerType")), bits_(bits), signed_(isSigned), char_(isChar) {
    setWritable(true);
}

QString IntegerType::prettyName() const {
    return QStringLiteral("%1-bit %2signed integer").arg(bits_).arg(signed_ ? QString() : QStringLiteral("un"));
}

// Units round up: 12 bits in 8-bit units take 2.
int IntegerType::size(LocationResolver* resolver) const {
    const int u = unitBits(resolver);
    return u > 0 ? (bits_ + u - 1) / u : 0;
}

// Up to 32 bits are read as one value, 33 to 64 bits as little-endian bytes, and wider values
// become a hex string with the most significant byte first.
QVariant IntegerType::value(const Location& location, LocationResolver* resolver) const {
    const int units = size(resolver), u = unitBits(resolver);
    bool ok = true;
    QVariant result;
    if (bits_ <= 32) {
        quint32 raw = location.readValue(resolver, units, &ok) & unitMask<quint32>(units, u);
        if (signed_ && bits_ < 32 && bits_ > 0)
            raw = signExtended(raw, bits_);
        // Only an unsigned 32-bit type yields an unsigned variant; narrower unsigned values fit in
        // int, so 16-bit 0xFFFF stays 65535.
        result = !signed_ && bits_ == 32 ? QVariant(raw) : QVariant(int(raw));
    } else {
        const QByteArray bytes = location.readBytes(resolver, units, &ok);
        if (bits_ <= 64) {
            quint64 raw = littleEndian(bytes) & unitMask<quint64>(units, u);
            if (signed_ && bits_ < 64)
                raw = signExtended(raw, bits_);
            result = !signed_ && bits_ == 64 ? QVariant(qulonglong(raw)) : QVariant(qlonglong(raw));
        } else {
            QString text = QStringLiteral("0x");
            for (int i = bytes.size() - 1; i >= 0; --i)
                text += QString::asprintf("%.2X", quint8(bytes[i]));
            result = text;
        }
    }
    return ok ? result : QVariant(kUnreadable);
}

QString IntegerType::valueText(const Location& location, LocationResolver* resolver) const {
    return integerText(value(location, resolver), size(resolver), unitBits(resolver), char_, true);
}

bool IntegerType::setValueText(const QString& text, const Location& location, LocationResolver* resolver) const {
    return setValue(QVariant(text), location, resolver);
}

bool IntegerType::setValue(const QVariant& value, const Location& location, LocationResolver* resolver) const {
    return writeInteger(value, location, resolver, size(resolver), signed_);
}

// ---- ranges ---------------------------------------------------------------------------

RangeType::RangeType(const QString& sourceName, int lower, int upper)
    : SymbolType(sourceName, QStringLiteral("RangeType")), lower_(lower), upper_(upper) {
    setWritable(true);
}

QString RangeType::prettyName() const { return QStringLiteral("%1..%2").arg(lower_).arg(upper_); }

// Counts the units needed for upper minus lower: 0..255 in 8-bit units takes 1, 0..256 takes 2,
// -128..127 takes 1, and lower equal to upper takes 0. A unit width outside 1 to 31 stops after
// one unit.
int RangeType::size(LocationResolver* resolver) const {
    const int u = unitBits(resolver);
    quint32 difference = quint32(upper_) - quint32(lower_);
    int count = 0;
    while (difference != 0) {
        difference = u >= 32 || u <= 0 ? 0 : difference >> u;
        ++count;
    }
    return count;
}

QVariant RangeType::value(const Location& location, LocationResolver* resolver) const {
    // Reads decide signedness by "unsigned" in the source name, while setValue decides it by a
    // negative lower bound.
    const bool isUnsigned = sourceName().contains(QLatin1String("unsigned"));
    const int units = size(resolver), u = unitBits(resolver);
    // A zero-unit range reads no memory and yields 0.
    if (units == 0)
        return isUnsigned ? QVariant(0u) : QVariant(0);
    bool ok = true;
    quint32 raw = location.readValue(resolver, units, &ok) & unitMask<quint32>(units, u);
    if (!ok)
        return kUnreadable;
    if (isUnsigned)
        return raw;
    const int width = units * u;
    // The sign is taken from the top bit of the units read, not of the range: -128..127 in one
    // 8-bit unit reads 0x80 as -128.
    return int(width < 32 ? signExtended(raw, width) : raw);
}

QString RangeType::valueText(const Location& location, LocationResolver* resolver) const {
    // Unlike IntegerType, the hex is not cut to the width, and character display depends on "char"
    // in the source name.
    return integerText(value(location, resolver), size(resolver), unitBits(resolver),
                       sourceName().contains(QLatin1String("char")), false);
}

bool RangeType::setValueText(const QString& text, const Location& location, LocationResolver* resolver) const {
    return setValue(QVariant(text), location, resolver);
}

bool RangeType::setValue(const QVariant& value, const Location& location, LocationResolver* resolver) const {
    return writeInteger(value, location, resolver, size(resolver), lower_ < 0);
}

// ---- arrays ---------------------------------------------------------------------------

ArrayType::ArrayType(const QString& sourceName, RangeType* index, SymbolType* element)
    : SymbolType(sourceName, QStringLiteral("ArrayType")), index_(index), element_(element) {}

QString ArrayType::prettyName() const {
    // The new bounds go before any bounds the element already shows, so an element shown as
    // "int[0..2]" with index "0..1" gives "int[0..1][0..2]".
    const QString bounds = QLatin1Char('[') + (index_ ? index_->displayName() : QString()) + QLatin1Char(']');
    QString text = element_ ? element_->displayName() : QString();
    if (text.endsWith(QLatin1Char(']')))
        return text.insert(text.indexOf(QLatin1Char('[')), bounds);
    return text + bounds;
}

int ArrayType::size(LocationResolver* resolver) const {
    return element_ ? element_->size(resolver) * childCount(resolver) : 0;
}

int ArrayType::childCount(LocationResolver* resolver) const {
    if (!element_ || !index_)
        return 0;
    // Element count from the bounds: 0..9 gives 10.
    const int n = index_->upper() + 1 - index_->lower();
    // More than one element of zero size counts as no children; a count of 1 or less is returned
    // as it is.
    if (n <= 1 || element_->size(resolver) > 0)
        return n;
    return 0;
}

Symbol ArrayType::child(const Location& location, int index, LocationResolver* resolver) const {
    const int elementSize = element_ ? element_->size(resolver) : 0;
    // The child sits index element-sizes past the start, and the index is not checked here.
    return Symbol(QString(), element_, location.withOffset(index * elementSize), false);
}

// ---- composites -------------------------------------------------------------------------

CompositeType::CompositeType(const QString& sourceName, const QString& name, int size,
                             const QList<TypeElement>& elements)
    : SymbolType(sourceName, name), size_(size) {
    // Elements are copied onto the heap and owned until the destructor deletes them.
    for (const TypeElement& element : elements)
        elements_.append(new TypeElement(element));
}

CompositeType::~CompositeType() { qDeleteAll(elements_); }

// Returns copies; changing them leaves the type untouched.
QList<TypeElement> CompositeType::elements() const {
    QList<TypeElement> copy;
    for (const TypeElement* element : elements_)
        copy.append(*element);
    return copy;
}

int CompositeType::childCount(LocationResolver*) const { return elements_.size(); }

Symbol CompositeType::child(const Location& location, int index, LocationResolver* resolver) const {
    if (index < 0 || index >= elements_.size())
        return SymbolType::child(location, index, resolver);
    const TypeElement& e = *elements_.at(index);
    const int u = unitBits(resolver);
    // Without a unit width every member is placed at the composite's own location.
    if (u <= 0)
        return Symbol(e.name, e.type, location, false);
    // Offsets are in bits; w is the whole units before the member. Offset 12 with 8-bit units
    // gives w 1 and 4 bits left over.
    const int w = e.offset / u;
    Location at = location.withOffset(w);
    const int typeBits = e.type ? e.type->size(resolver) * u : 0;
    // A bit field is also used when the member is narrower than its type, such as a 3-bit member
    // of an 8-bit integer at offset 8.
    if (w * u != e.offset || e.size < typeBits)
        at = at.withBitField(quint32(e.offset - w * u), e.size);
    return Symbol(e.name, e.type, at, false);
}

int CompositeType::storageUnits(LocationResolver* resolver) const {
    const int u = unitBits(resolver);
    // size_ counts 8-bit bytes converted to units: 4 bytes in 16-bit units gives 2.
    return u > 0 ? size_ * 8 / u : 0;
}

StructType::StructType(const QString& sourceName, int size, const QList<TypeElement>& elements)
    : CompositeType(sourceName, QStringLiteral("StructType"), size, elements) {}
