/*
 * Models the rows of a property tree: PropertyItemData is a node with a name, a value, an optional
 * extra column and owned children. Subclasses change how a value is shown and read back. data
 * gives display text through displayText, while value gives the raw stored value. Typed subclasses
 * cover long hex byte strings, numbers shown in several bases or as fractions of a chosen bit
 * width, booleans, bit flags and keyed lists. The anonymous-namespace helpers convert between
 * texts, variants and unsigned numbers for these displays.
 */
#include "morrow/project/propertyitemdata.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtDebug>

#include <cmath>

namespace {

// A value as the unsigned 32-bit number the number displays work on.
quint32 unsignedValue(const QVariant& value) {
    // Signed conversion is tried first, so -1 becomes 0xFFFFFFFF. Values beyond qlonglong fall
    // back to the unsigned conversion, and anything non-numeric gives 0.
    bool ok = false;
    const qlonglong signedValue = value.toLongLong(&ok);
    if (ok)
        return static_cast<quint32>(signedValue);
    const qulonglong unsignedWide = value.toULongLong(&ok);
    return ok ? static_cast<quint32>(unsignedWide) : 0u;
}

quint32 lowBitsMask(int bits) {
    // 32 or more is handled on its own because shifting 1u by 32 is undefined; e.g. 3 bits give
    // 0x7.
    if (bits >= 32)
        return 0xFFFFFFFFu;
    if (bits <= 0)
        return 0u;
    return (1u << bits) - 1u;
}

// C's conversions with base 0: "0x" hexadecimal, a leading "0" octal,
// anything else decimal; a leading sign is taken by both.
bool convertUnsigned(QString text, qulonglong& out) {
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    else if (text.startsWith(QLatin1Char('-'))) {
        text.remove(0, 1);
        negative = true;
    }
    // A second sign, as in "+-5", is refused.
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        return false;
    bool ok = false;
    const qulonglong magnitude = text.toULongLong(&ok, 0);
    if (ok)
        out = negative ? static_cast<qulonglong>(0) - magnitude : magnitude;
    return ok;
}

bool convertSigned(QString text, qlonglong& out) {
    bool ok = false;
    out = text.toLongLong(&ok, 0);
    return ok;
}

// Two spaces per depth level.
QString indentation(int depth) { return QString(2 * depth, QLatin1Char(' ')); }

}  // namespace

// --- PropertyItemData -----------------------------------------------------------

PropertyItemData::PropertyItemData(const QVariant& name, const QVariant& value, PropertyItemData* parent, int row)
    : name_(name), value_(value), parent_(parent) {
    if (!parent)
        return;
    // The node inserts itself into the parent's children, and the parent then owns it. A row
    // outside 0..size appends.
    if (row >= 0 && row <= parent->children_.size())
        parent->children_.insert(row, this);
    else
        parent->children_.append(this);
}

PropertyItemData::~PropertyItemData() { qDeleteAll(children_); }

QVariant PropertyItemData::displayText(const QVariant& value) const {
    if (valueHidden_)
        return QString();
    if (!valueValid_)
        return QStringLiteral("????");
    if (symbolFound_)
        return value;
    return QCoreApplication::translate("PropertyItemData", "Error: Symbol '%1' not found").arg(symbol().toString());
}

void PropertyItemData::dump(int depth) const {
    qDebug().noquote() << indentation(depth) + data(0).toString() << data(1).toString() << data(2).toString();
}

void PropertyItemData::setColumnCount(int count) {
    // Two columns put the value in column 1 with no extra column; three put the extra in column 1
    // and the value in column 2. Other counts warn and keep the previous layout.
    if (count == 2) {
        valueColumn_ = 1;
        extraColumn_ = -1;
    } else if (count == 3) {
        valueColumn_ = 2;
        extraColumn_ = 1;
    } else {
        qWarning("PropertyItemData: Invalid Column count in setColumnCount");
    }
}

QVariant PropertyItemData::data(int column) const {
    if (column == 0)
        return name_;
    // The value column goes through displayText, so subclasses change the shown text while value()
    // still returns the stored data.
    if (column == valueColumn_)
        return displayText(value_);
    // The > 0 test rules out the -1 that the two-column layout stores.
    if (extraColumn_ > 0 && column == extraColumn_)
        return extra_;
    return QVariant();
}

QVariant PropertyItemData::value(int column) const {
    if (column == 0)
        return name_;
    if (column == valueColumn_)
        return value_;
    if (extraColumn_ > 0 && column == extraColumn_)
        return extra_;
    return QVariant();
}

void PropertyItemData::setData(int column, const QVariant& value) {
    if (column == 0) {
        name_ = value;
    } else if (column == valueColumn_) {
        // changed_ reflects only the latest write: writing the same value again clears it.
        changed_ = value_ != value;
        value_ = value;
    } else if (extraColumn_ > 0 && column == extraColumn_) {
        extra_ = value;
    }
}

bool PropertyItemData::isChanged() const {
    // A valid reference value takes precedence, so a value set back to the reference counts as
    // unchanged even after several edits.
    if (referenceValue_.isValid())
        return value_ != referenceValue_;
    return changed_;
}

// An empty symbol falls back to the name.
QVariant PropertyItemData::symbol() const { return symbol_.toString().isEmpty() ? name_ : symbol_; }

QVariant PropertyItemData::toolTip(int) const { return toolTip_; }

QVariant PropertyItemData::decoration(int column) const { return column == valueColumn_ ? decoration_ : QVariant(); }

void PropertyItemData::setExpanded(bool expanded) {
    // This is a counter, not a flag: two expands need two collapses, and it never goes below zero.
    if (expanded)
        ++expanded_;
    else if (expanded_ > 0)
        --expanded_;
}

PropertyItemData* PropertyItemData::child(int index) const {
    return index >= 0 && index < children_.size() ? children_.at(index) : nullptr;
}

// A root item reports row 0.
int PropertyItemData::row() const { return parent_ ? static_cast<int>(parent_->children_.indexOf(this)) : 0; }

bool PropertyItemData::removeChild(int index) {
    if (index < 0 || index >= children_.size())
        return false;
    // The child is detached, not deleted, and the caller takes ownership.
    children_.takeAt(index)->parent_ = nullptr;
    return true;
}

// --- Typed items ----------------------------------------------------------------

void PropertyIntegerItemData::dump(int depth) const {
    qDebug().noquote() << indentation(depth) + data(0).toString() << data(valueColumn()).toInt();
}

void PropertyIntegerItemData::setParameters(int minimum, int maximum, int third) {
    minimum_ = minimum;
    maximum_ = maximum;
    third_ = third;
}

QVariant PropertyLongHexItemData::displayText(const QVariant& value) const {
    // Hidden, invalid or missing-symbol states use the base text.
    if (isValueHidden() || !isValueValid() || !isSymbolFound())
        return PropertyItemData::displayText(value);
    const QByteArray bytes = value.toByteArray();
    QString digits;
    // The bytes hold the least significant byte first, so they print from the last byte down, e.g.
    // bytes 34 12 give "1234".
    for (qsizetype i = bytes.size() - 1; i >= 0; --i)
        digits += QStringLiteral("%1").arg(static_cast<quint8>(bytes.at(i)), 2, 16, QLatin1Char('0')).toUpper();
    // Only (width_+3)/4 digits are kept from the right, e.g. width 12 turns "1234" into "0x234".
    return QStringLiteral("0x") + digits.right((width_ + 3) / 4);
}

QByteArray PropertyLongHexItemData::parseHex(const QString& text, bool* ok) const {
    // The result starts as (width_+7)/8 zero bytes, e.g. 3 bytes for width 20, so high bytes not
    // given read as zero.
    QByteArray bytes((width_ + 7) / 8, '\0');
    if (ok)
        *ok = true;
    // A plain "0" is accepted without the 0x prefix.
    if (text.trimmed() == QLatin1String("0"))
        return bytes;
    static const QRegularExpression pattern(QStringLiteral("^\\s*0[xX]([0-9a-fA-F]*)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    // Anything else must be "0x" plus hex digits. A failed match reports false and returns the
    // zero bytes, and "0x" alone matches and also gives zeros.
    if (!match.hasMatch()) {
        if (ok)
            *ok = false;
        return bytes;
    }
    QString digits = match.captured(1);
    if (digits.size() % 2)
        digits.prepend(QLatin1Char('0'));
    // Digit pairs are taken from the right into byte 0 upward, e.g. "0xABC" becomes "0ABC" and
    // then bytes BC 0A. Pairs past the buffer are appended, so the result can be longer than the
    // width.
    for (qsizetype pair = 0; pair < digits.size() / 2; ++pair) {
        const auto byte = static_cast<char>(digits.mid(digits.size() - 2 * (pair + 1), 2).toUInt(nullptr, 16));
        if (pair < bytes.size())
            bytes[pair] = byte;
        else
            bytes.append(byte);
    }
    return bytes;
}

QVariant PropertyMultiFormatItemData::displayText(const QVariant& value) const {
    if (isValueHidden() || !isValueValid() || !isSymbolFound())
        return PropertyItemData::displayText(value);
    return formatted(value, width_, format_);
}

QString PropertyMultiFormatItemData::formatted(const QVariant& value, int bits, int format) {
    if (format == OwnText)
        return value.toString();
    bool ok = false;
    // Signed conversion is tried first, then unsigned; a text that is neither is shown as given.
    quint64 number = static_cast<quint64>(value.toLongLong(&ok));
    if (!ok)
        number = value.toULongLong(&ok);
    // A text in place of a number (a message, "????") shows as it is.
    if (!ok && value.typeId() == QMetaType::QString)
        return value.toString();
    if (!ok)
        number = 0;
    // Widths up to 64 bits (the DSP's accumulators); none given is 32.
    const int width = bits > 0 && bits <= 64 ? bits : 32;
    const quint64 mask = width == 64 ? ~quint64(0) : (quint64(1) << width) - 1;
    number &= mask;
    // The top bit of the width is the sign, and extended copies it into the upper bits, e.g. width
    // 8 with 0xFF gives -1.
    const bool negative = (number >> (width - 1)) & 1;
    const qint64 extended = static_cast<qint64>(negative ? number | ~mask : number);
    switch (format) {
    // For width 8 and 0xFF: signed gives "-1", unsigned "255", fraction "-0.0078125" (-1/128), hex
    // "0xFF" and binary "0b11111111". Non-negative signed values get a "+".
    case SignedDecimal: return (negative ? QString() : QStringLiteral("+")) + QString::number(extended);
    case UnsignedDecimal: return QString::number(number);
    // The fraction divides by 2^(width-1), so 0x40 at width 8 is 0.5.
    case Fraction: return QString::number(static_cast<double>(extended) / std::ldexp(1.0, width - 1), 'g', 7);
    case Hexadecimal:
        return QStringLiteral("0x") +
               QString::number(number, 16).toUpper().rightJustified((width + 3) / 4, QLatin1Char('0'));
    case Binary: return QStringLiteral("0b") + QString::number(number, 2).rightJustified(width, QLatin1Char('0'));
    default: return QCoreApplication::translate("PropertyMultiFormatItemData", "Unsupported format");
    }
}

QVariant PropertyMultiFormatItemData::parseValue(const QString& text) const {
    if (format_ == OwnText)
        return text;
    if (format_ == Fraction) {
        bool ok = false;
        double fraction = text.toDouble(&ok);
        if (!ok)
            return QVariant();
        // The width is clamped to 1..32, and signBit is the top bit of that width.
        const int width = qBound(1, width_, 32);
        const qulonglong signBit = qulonglong(1) << (width - 1);
        // Inputs below -1 give the most negative code, and those at or above 1 give the largest
        // positive code, e.g. 0x80 and 0x7F at width 8.
        if (fraction < -1)
            return signBit;
        if (fraction >= 1)
            return signBit - 1;
        qulonglong result = 0;
        // A negative fraction sets the sign bit and carries fraction+1 in the remaining bits, the
        // two's complement form; e.g. -0.5 at width 8 starts at 0x80 with 0.5 left.
        if (fraction < 0) {
            result = signBit;
            fraction += 1;
        }
        double weight = 0.5;
        // Bits below the sign are set greedily from weight 1/2 down, so the -0.5 example gains bit
        // 6 and ends as 0xC0.
        for (int bit = width - 2; bit >= 0; --bit, weight /= 2) {
            if (weight <= fraction) {
                result |= qulonglong(1) << bit;
                fraction -= weight;
            }
        }
        return result;
    }
    // Text starting with "-" is read as signed and "0b" text as binary. If either conversion
    // fails, the text falls through to convertUnsigned.
    if (text.startsWith(QLatin1Char('-'))) {
        qlonglong result = 0;
        if (convertSigned(text, result))
            return result;
    } else if (text.startsWith(QLatin1String("0b")) || text.startsWith(QLatin1String("0B"))) {
        bool ok = false;
        const qulonglong result = text.mid(2).toULongLong(&ok, 2);
        if (ok)
            return result;
    }
    qulonglong result = 0;
    if (!convertUnsigned(text, result))
        result = 0;
    return result;
}

QVariant PropertyBoolItemData::displayText(const QVariant& value) const {
    // Only the low 32 bits count, through unsignedValue, and any nonzero value among them shows
    // Yes.
    return unsignedValue(value) != 0 ? QStringLiteral("Yes") : QStringLiteral("No");
}

QVariant PropertyFlagsItemData::displayText(const QVariant& value) const {
    const auto count = static_cast<int>(flagNames_.size());
    const quint32 bits = unsignedValue(value) & lowBitsMask(count);
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        // The first name stands for the highest bit, e.g. names R, W, X with value 5 give "R-X";
        // clear bits show "-".
        const int bit = count - 1 - i;
        // bit < 32 guards the shift when there are more than 32 names; those bits are already
        // masked out.
        const bool set = bit < 32 && (bits >> bit) & 1u;
        parts << (set ? flagNames_.at(i) : QStringLiteral("-"));
    }
    // Names taken from a comma list are joined with commas again, and single-character names are
    // joined with nothing.
    return parts.join(separated_ ? QStringLiteral(",") : QString());
}

void PropertyFlagsItemData::setFlagNames(const QString& text) {
    flagNames_.clear();
    separated_ = text.contains(QLatin1Char(','));
    if (separated_) {
        // With a comma, the text is split into names and empty pieces are dropped. Without one,
        // each character is a name, as in "RWX".
        flagNames_ = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
        return;
    }
    for (const QChar character : text)
        flagNames_ << QString(character);
}

QVariant PropertyListItemData::displayText(const QVariant& value) const {
    // keys_ and items_ are parallel lists: the stored value is a key, and its position picks the
    // shown item. An unknown key warns and gives an invalid value.
    const qsizetype index = keys_.indexOf(value.toString());
    if (index < 0 || index >= items_.size()) {
        qWarning("Key index out of range of items");
        return QVariant();
    }
    return items_.at(index);
}

void PropertyListItemData::setItems(const QStringList& items, const QStringList& keys) {
    items_ = items;
    keys_ = keys;
}

QString PropertyListItemData::keyForText(const QString& text) const {
    // The reverse lookup maps a shown item back to its key by the same position.
    const qsizetype index = items_.indexOf(text);
    if (index < 0 || index >= keys_.size()) {
        qWarning("Item index out of range of keys");
        return QString();
    }
    return keys_.at(index);
}
