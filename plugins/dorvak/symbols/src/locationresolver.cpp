/*
 * Turns the byte-level and multi-unit access that location evaluation needs into calls on a few
 * per-target primitives: readMemory, writeMemory, readRegister, writeRegister, the unit sizes and
 * orderIndex. The generic methods split wide reads and writes into single memory units or
 * consecutive registers, and put each one in the byte slot that orderIndex chooses. frameBase
 * evaluates the context's frame-base Location with this same resolver. DorLocationResolver backs
 * memory access with word reads and writes on a DorDebugBase, choosing program or data memory by
 * space. Its register access, stack value and global address lookup always fail.
 */
#include "dorvak/plugin/symbols/locationresolver.h"

#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/symbols/symbol.h"

#include <algorithm>

namespace {

void setFlag(bool* ok, bool value) {
    if (ok)
        *ok = value;
}

// Rounds up, so ceilDiv(24, 16) is 2; a non-positive divisor gives 0.
int ceilDiv(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

// `width` bits of `value` into `bytes` from byte `at`, least significant
// first; bytes beyond the array are dropped.
void putBytes(QByteArray& bytes, int at, int width, quint64 value) {
    // Writes width / 8 bytes: a 16-bit width at byte 2 fills bytes 2 and 3, low byte first.
    for (int b = 0; b < width / 8; ++b)
        if (at + b >= 0 && at + b < bytes.size())
            bytes[at + b] = char(quint8(value >> (8 * b)));
}

// The number made of `width` bits of `bytes` from byte `at`; missing bytes
// count as 0.
quint64 takeBytes(const QByteArray& bytes, int at, int width) {
    quint64 value = 0;
    for (int b = 0; b < width / 8; ++b)
        if (at + b >= 0 && at + b < bytes.size())
            value |= quint64(quint8(bytes[at + b])) << (8 * b);
    return value;
}

}  // namespace

// The frame base is first tried as an address. If that fails, as it does for a register or value
// location, its value is read and tagged with the data space. A SymbolException from the context
// means failure.
LocationValue LocationResolver::frameBase(bool* ok) {
    setFlag(ok, false);
    if (!context_)
        return LocationValue();
    bool good = false;
    const quint32 pc = programCounter(&good);
    if (!good)
        return LocationValue();
    Location base;
    try {
        base = context_->frameBaseLocation(pc);
    } catch (const SymbolException&) {
        // Several frame bases at one pc: there is no single answer.
        return LocationValue();
    }
    const LocationValue address = base.resolvedAddress(this, dataPointerSize(), &good);
    if (good) {
        setFlag(ok, true);
        return address;
    }
    const quint32 value = base.readValue(this, dataPointerSize(), &good);
    setFlag(ok, good);
    return {value, dataSpace()};
}

quint64 LocationResolver::readRegisterValue(int number, int size, bool* ok) {
    const int unitBits = memoryUnitBits(), regBits = registerBits();
    const int bits = unitBits * size;
    // A result wider than 64 bits cannot be held, and a non-positive register width cannot be
    // split.
    if (bits > 64 || regBits <= 0) {
        setFlag(ok, false);
        return 0;
    }
    // Reads consecutive register numbers, so 32 bits from 16-bit registers take registers number
    // and number + 1, each shifted into the slot that orderIndex gives.
    const int n = ceilDiv(bits, regBits);
    quint64 result = 0;
    bool good = true;
    for (int i = 0; i < n && good; ++i) {
        const quint32 value = readRegister(number + i, regBits / unitBits, &good);
        const int shift = regBits * orderIndex(i, n);
        // Shifting a 64-bit value by 64 or more is undefined, so such registers are left out.
        if (shift < 64)
            result |= quint64(value) << shift;
    }
    setFlag(ok, good);
    return result;
}

QByteArray LocationResolver::readMemoryBytes(quint32 address, int space, int size, bool* ok) {
    const int unitBytes = memoryUnitBits() / 8;
    // Reads one unit per consecutive address, and orderIndex places each unit in its byte slot.
    // The first failed read stops the loop and leaves the later bytes at zero.
    QByteArray bytes(std::max(0, unitBytes * size), '\0');
    bool good = true;
    for (int i = 0; i < size && good; ++i) {
        const quint32 unit = readMemory(address + quint32(i), space, 1, &good);
        if (good)
            putBytes(bytes, unitBytes * orderIndex(i, size), memoryUnitBits(), unit);
    }
    setFlag(ok, good);
    return bytes;
}

QByteArray LocationResolver::readRegisterBytes(int number, int size, bool* ok) {
    const int unitBits = memoryUnitBits(), regBits = registerBits();
    // Each register fills regBits / 8 bytes of the result; bytes beyond the array are dropped by
    // putBytes.
    QByteArray bytes(std::max(0, unitBits * size / 8), '\0');
    const int n = ceilDiv(unitBits * size, regBits);
    bool good = true;
    for (int i = 0; i < n && good; ++i) {
        const quint32 value = readRegister(number + i, regBits / unitBits, &good);
        if (good)
            putBytes(bytes, regBits / 8 * orderIndex(i, n), regBits, value);
    }
    setFlag(ok, good);
    return bytes;
}

bool LocationResolver::writeMemoryBytes(quint32 address, int space, const QByteArray& bytes, int size) {
    const int unitBits = memoryUnitBits();
    for (int i = 0; i < size; ++i) {
        // Mirrors readMemoryBytes: each unit is taken from the slot that orderIndex gives. The
        // first failed write stops the loop with the earlier units already written.
        const quint32 unit = quint32(takeBytes(bytes, unitBits / 8 * orderIndex(i, size), unitBits));
        if (!writeMemory(address + quint32(i), space, unit, 1))
            return false;
    }
    return true;
}

bool LocationResolver::writeRegisterBytes(int number, const QByteArray& bytes, int size) {
    const int unitBits = memoryUnitBits(), regBits = registerBits();
    const int n = ceilDiv(unitBits * size, regBits);
    for (int i = 0; i < n; ++i) {
        // Takes each register's bytes from the same slots that readRegisterBytes fills, and stops
        // at the first failed write.
        const quint32 value = quint32(takeBytes(bytes, regBits / 8 * orderIndex(i, n), regBits));
        if (!writeRegister(number + i, value, regBits / unitBits))
            return false;
    }
    return true;
}

// ---- the DSP resolver -------------------------------------------------------------

void DorLocationResolver::setSpaces(int codeSpace, int dataSpace) {
    codeSpace_ = codeSpace;
    dataSpace_ = dataSpace;
}

void DorLocationResolver::setRegionName(int space, const QString& name) {
    if (space < 0)
        return;
    while (regionNames_.size() <= space)
        regionNames_.append(QString());
    regionNames_[space] = name;
}

QString DorLocationResolver::regionName(int space) {
    if (space >= 0 && space < regionNames_.size())
        return regionNames_.at(space);
    return QString();
}

// Only the configured code and data spaces have a memory side, so reads and writes for any other
// space fail. When both spaces are equal, program memory is chosen.
bool DorLocationResolver::memorySide(int space, bool* programMemory) const {
    if (space < 0)
        return false;
    if (space == codeSpace_)
        *programMemory = true;
    else if (space == dataSpace_)
        *programMemory = false;
    else
        return false;
    return true;
}

// The unit count is ignored, because each call reads a single word.
quint32 DorLocationResolver::readMemory(quint32 address, int space, int, bool* ok) {
    bool programMemory = false;
    unsigned value = 0;
    const bool good = debug_ && memorySide(space, &programMemory) &&
                      debug_->readWord(programMemory, address, &value) == DorDebugBase::WordDone;
    setFlag(ok, good);
    return good ? value : 0;
}

// Register access is not supported, so any location that reads a register fails with this
// resolver.
quint32 DorLocationResolver::readRegister(int, int, bool* ok) {
    setFlag(ok, false);
    return 0;
}

LocationValue DorLocationResolver::stackValue(bool* ok) {
    setFlag(ok, false);
    return LocationValue();
}

// The program counter is read as debugger register 0.
quint32 DorLocationResolver::programCounter(bool* ok) {
    unsigned value = 0;
    const bool good = debug_ && debug_->readRegister(0, &value);
    setFlag(ok, good);
    return good ? value : 0;
}

bool DorLocationResolver::writeMemory(quint32 address, int space, quint32 value, int) {
    bool programMemory = false;
    return debug_ && memorySide(space, &programMemory) &&
           debug_->writeWord(programMemory, address, value) == DorDebugBase::WordDone;
}

// Register writes always fail here, so writing through a register location fails.
bool DorLocationResolver::writeRegister(int, quint32, int) { return false; }

// Global names are never resolved here, so named memory operations fail to evaluate.
LocationValue DorLocationResolver::globalAddress(const QString&, bool* ok) {
    setFlag(ok, false);
    return LocationValue();
}
