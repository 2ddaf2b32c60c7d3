/*
 * Turns the XML peripheral description supplied by an IPeripherals source into a list of
 * peripherals and their registers. parse reads the root chip element, whose format and region
 * attributes become defaults. parsePeripheral inherits from the chip and parseRegister from the
 * peripheral, so each level overrides the one above only where an attribute is present. Region
 * names are resolved against the regions of the IMemory source, and problems are reported through
 * output. setSources must supply a description source before parse yields anything.
 */
#include "morrow/debugger/peripheralparser.h"

#include <QDomDocument>
#include <QDomElement>
#include <QRegularExpression>

namespace {

// An attribute's text; an empty one counts as absent.
QString attribute(const QDomElement& element, const char* name) { return element.attribute(QLatin1String(name)); }

// A signed 32-bit number; text that is none, or does not fit, gives 0.
int number(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// An address: hexadecimal up to FFFFFFFF, with or without 0x, held bit for
// bit; `ok` false for text that is no such number.
int address(const QString& text, bool* ok) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X")))
        digits = digits.mid(2);
    return int(digits.toUInt(ok, 16));
}

// Result of a read or write attribute: possible says whether access is allowed, and avoid marks
// access that is allowed but flagged to be avoided.
struct Access {
    bool possible = true;
    bool avoid = false;
};

Access access(const QString& text) {
    // Matching is exact and case-sensitive: only false, no and 0 forbid access, and only avoid
    // sets avoid. Any other text, empty included, allows plain access.
    if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("0"))
        return {false, false};
    if (text == QLatin1String("avoid"))
        return {true, true};
    return {};
}

}  // namespace

PeripheralParser::PeripheralParser(QObject* parent) : QObject(parent) {}

PeripheralParser::~PeripheralParser() { setSources(nullptr, nullptr); }

void PeripheralParser::setSources(IPeripherals* peripherals, IMemory* memory) {
    // New references are taken before the old ones are released, so passing the pointers already
    // held leaves their counts unchanged.
    if (peripherals)
        peripherals->addRef();
    if (memory)
        memory->addRef();
    if (peripherals_)
        peripherals_->release();
    if (memory_)
        memory_->release();
    peripherals_ = peripherals;
    memory_ = memory;
}

QList<int> PeripheralParser::parseFormats(const QString& text) {
    // Each letter counts once, in the fixed order S, U, H, B, F, however often or in whatever
    // order it appears: "h,s,h" gives the Signed bit, then the Hexadecimal bit.
    const QString upper = text.toUpper();
    QList<int> bits;
    const struct {
        QChar letter;
        int bit;
    } letters[] = {{QLatin1Char('S'), PeripheralSigned},
                   {QLatin1Char('U'), PeripheralUnsigned},
                   {QLatin1Char('H'), PeripheralHexadecimal},
                   {QLatin1Char('B'), PeripheralBinary},
                   {QLatin1Char('F'), PeripheralFractional}};
    for (const auto& letter : letters)
        if (upper.contains(letter.letter))
            bits.append(letter.bit);
    static const QRegularExpression known(QStringLiteral("[SUHBF,]"));
    // Anything but the five letters and commas is reported, spaces included: "S, H" leaves a
    // single space and triggers the warning, though both bits are still returned.
    const QString left = QString(upper).remove(known);
    if (!left.isEmpty())
        emit output(tr("Peripherals: Unrecognised character in register format string '%1'. Ignoring\n").arg(left));
    return bits;
}

int PeripheralParser::supportedFormats(const QString& text) {
    int formats = 0;
    for (const int bit : parseFormats(text))
        formats |= bit;
    return formats;
}

int PeripheralParser::defaultFormat(const QString& text) {
    const QList<int> bits = parseFormats(text);
    // Exactly one distinct letter is required. "HH" is accepted as Hexadecimal, while "SH" or "X"
    // falls back to Hexadecimal with a warning.
    if (bits.size() == 1)
        return bits.first();
    emit output(tr("Peripherals: No default (or multiple) default formats found in string '%1'. Ignoring\n").arg(text));
    return PeripheralHexadecimal;
}

int PeripheralParser::regionForName(const QString& name) {
    // The first region whose name matches supplies its space. Without a memory source every name
    // is unknown and gives 0.
    const QList<MemoryRegion> regions = memory_ ? memory_->memoryRegions() : QList<MemoryRegion>();
    for (const MemoryRegion& region : regions)
        if (region.name == name)
            return region.space;
    emit output(tr("Peripherals: Region '%1' not found. Using region with index 0\n").arg(name));
    return 0;
}

bool PeripheralParser::parse(QList<PeripheralInfo>& peripherals) {
    peripherals.clear();
    if (!peripherals_)
        return false;
    QDomDocument document;
    // Unparseable text leaves an empty document whose null root skips both the chip defaults and
    // the loop, so parse returns true with no peripherals.
    if (!document.setContent(peripherals_->description()))
        document.clear();
    PeripheralInfo chip;
    bool result = true;
    const QDomElement root = document.documentElement();
    if (!root.isNull()) {
        if (root.tagName() == QLatin1String("chip")) {
            if (const QString text = attribute(root, "defaultFormat"); !text.isEmpty())
                chip.defaultFormat = defaultFormat(text);
            if (const QString text = attribute(root, "supportedFormats"); !text.isEmpty())
                chip.supportedFormats = supportedFormats(text);
            if (const QString text = attribute(root, "region"); !text.isEmpty())
                chip.region = regionForName(text);
        } else {
            emit output(tr("Peripherals: ignoring unrecognised root tag '%1'\n").arg(root.tagName()));
            // A wrong root tag fails the parse, and the loop below never runs.
            result = false;
        }
    }
    for (QDomNode node = root.firstChild(); result && !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        if (element.tagName() != QLatin1String("peripheral")) {
            emit output(tr("Peripherals: ignoring unrecognised tag '%1'\n").arg(element.tagName()));
            continue;
        }
        PeripheralInfo peripheral;
        bool skipped = false;
        // A false from parsePeripheral ends the loop; peripherals appended before it stay in the
        // list although parse returns false.
        result = parsePeripheral(element, chip, peripheral, skipped);
        if (result && !skipped)
            peripherals.append(peripheral);
    }
    return result;
}

bool PeripheralParser::parsePeripheral(const QDomElement& element, const PeripheralInfo& chip,
                                       PeripheralInfo& peripheral, bool& skipped) {
    peripheral.name = attribute(element, "name");
    peripheral.tooltip = attribute(element, "tooltip");
    bool result = true;
    // A missing name fails the peripheral, but its fields are still filled; the register loop then
    // does not run.
    if (peripheral.name.isEmpty()) {
        emit output(tr("'peripheral' element must contain 'name' attribute"));
        result = false;
    }
    const QString formats = attribute(element, "defaultFormat");
    peripheral.defaultFormat = formats.isEmpty() ? chip.defaultFormat : defaultFormat(formats);
    const QString supported = attribute(element, "supportedFormats");
    peripheral.supportedFormats = supported.isEmpty() ? chip.supportedFormats : supportedFormats(supported);
    const QString region = attribute(element, "region");
    peripheral.region = region.isEmpty() ? chip.region : regionForName(region);
    const QString base = attribute(element, "addr");
    bool ok = true;
    // An absent addr gives base 0. A bad one skips the peripheral and its registers without
    // failing the parse.
    peripheral.address = base.isEmpty() ? 0 : address(base, &ok);
    if (!ok) {
        emit output(
            tr("Peripherals: address '%1' of '%2' is no hexadecimal number. Skipping\n").arg(base, peripheral.name));
        skipped = true;
        return result;
    }
    for (QDomNode node = element.firstChild(); result && !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull())
            continue;
        if (child.tagName() != QLatin1String("register")) {
            emit output(tr("Ignoring unrecognised tag '%1'\n").arg(child.tagName()));
            continue;
        }
        PeripheralRegister reg;
        bool skippedRegister = false;
        result = parseRegister(child, peripheral, reg, skippedRegister);
        if (result && !skippedRegister)
            peripheral.registers.append(reg);
    }
    return result;
}

bool PeripheralParser::parseRegister(const QDomElement& element, const PeripheralInfo& peripheral,
                                     PeripheralRegister& reg, bool& skipped) {
    reg.name = attribute(element, "name");
    const QString at = attribute(element, "addr");
    const QString width = attribute(element, "width");
    // A missing name, addr or width fails the whole parse, whereas a bad address or width only
    // skips this register.
    if (reg.name.isEmpty() || at.isEmpty() || width.isEmpty()) {
        emit output(tr("Peripherals: 'register' tag must have 'name' 'addr' and 'width' attributes\n"));
        return false;
    }
    const QString region = attribute(element, "region");
    reg.region = region.isEmpty() ? peripheral.region : regionForName(region);
    bool ok = false;
    reg.address = address(at, &ok);
    if (!ok) {
        emit output(
            tr("Peripherals: address '%1' of register '%2' is no hexadecimal number. Skipping\n").arg(at, reg.name));
        skipped = true;
        return true;
    }
    // Only in the peripheral's own region is the address an offset from its base, added with
    // 32-bit wrap: base 0x40000000 and addr 0x10 give 0x40000010. A register in another region
    // keeps its address as absolute.
    if (reg.region == peripheral.region)
        reg.address = int(quint32(reg.address) + quint32(peripheral.address));
    // Width is decimal. Text that is not a number gives 0, which the range check then skips.
    reg.width = number(width);
    if (reg.width < 1 || reg.width > kMaxRegisterBits) {
        emit output(tr("Peripherals: width '%1' of register '%2' is not from 1 to %3 bits. Skipping\n")
                        .arg(width, reg.name)
                        .arg(kMaxRegisterBits));
        skipped = true;
        return true;
    }
    // An absent read or write attribute yields plain allowed access.
    const Access read = access(attribute(element, "read"));
    reg.readable = read.possible;
    reg.avoidRead = read.avoid;
    const Access write = access(attribute(element, "write"));
    reg.writable = write.possible;
    reg.avoidWrite = write.avoid;
    reg.flags = attribute(element, "flags");
    reg.tooltip = attribute(element, "tooltip");
    const QString formats = attribute(element, "defaultFormat");
    reg.defaultFormat = formats.isEmpty() ? peripheral.defaultFormat : defaultFormat(formats);
    const QString supported = attribute(element, "supportedFormats");
    reg.supportedFormats = supported.isEmpty() ? peripheral.supportedFormats : supportedFormats(supported);
    return true;
}
