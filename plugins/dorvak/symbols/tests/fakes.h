// Test doubles of the target: a DSP debug back end over two word maps, and
// a resolver over plain tables with registers, for the stack machine.
#pragma once

#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/symbols/symboltypes.h"

#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>

// Program and data memory as maps (absent words read as 0); addresses in
// `failing` fail both ways; register 0 is the program counter.
class FakeDsp : public DorDebugBase {
public:
    // readWord and writeWord choose one of these two maps by their programMemory flag, so a word
    // written to one memory reads back only from that memory.
    QMap<unsigned, unsigned> pm, dm;
    // Both readWord and writeWord check this set before touching a map, so a failing address
    // neither yields a value nor changes memory, though reads still counts the attempt.
    QSet<unsigned> failing;
    unsigned pc = 0;
    // A test clears this to make readRegister refuse even register 0.
    bool pcReadable = true;
    // Counts every readWord call, failed ones included, so a test can show that a path read no
    // memory at all.
    int reads = 0;
    // Only successful writes are logged, with the address and value in unpadded lowercase hex.
    QStringList writes;  // "pm 0x10=0x5" in order

    bool open(const char*) override { return true; }
    bool initialise(const QString&) override { return true; }
    void close() override {}
    bool isOpen() override { return true; }
    bool run() override { return true; }
    bool step() override { return true; }
    bool stop() override { return true; }
    bool wakeup() override { return true; }
    bool reset() override { return true; }
    bool interrupt() override { return true; }
    // Succeeds only for index 0 while pcReadable is set; in every other case *value is left
    // untouched.
    bool readRegister(unsigned index, unsigned* value) override {
        if (index != 0 || !pcReadable)
            return false;
        *value = pc;
        return true;
    }
    bool writeRegister(unsigned, unsigned) override { return false; }
    bool readState(DorState* state) override {
        *state = Stopped;
        return true;
    }
    bool setNumberedBreakpoint(unsigned, unsigned) override { return false; }
    bool setBreakpoint(unsigned) override { return false; }
    bool clearNumberedBreakpoint(unsigned) override { return false; }
    bool clearBreakpoint() override { return false; }
    bool setDataBreakpoint(unsigned, int) override { return false; }
    bool clearDataBreakpoint() override { return false; }
    // Returns the WordDone or WordFailed code rather than a bool, and leaves *value untouched on
    // failure.
    int readWord(bool programMemory, unsigned address, unsigned* value) override {
        ++reads;
        if (failing.contains(address))
            return WordFailed;
        *value = (programMemory ? pm : dm).value(address);
        return WordDone;
    }
    int writeWord(bool programMemory, unsigned address, unsigned value) override {
        if (failing.contains(address))
            return WordFailed;
        writes << QStringLiteral("%1 0x%2=0x%3").arg(programMemory ? "pm" : "dm").arg(address, 0, 16).arg(value, 0, 16);
        (programMemory ? pm : dm)[address] = value;
        return WordDone;
    }
    void readBlock(bool, unsigned, int, QVector<MemoryWord>*) override {}
    void writeBlock(bool, unsigned, int, QVector<MemoryWord>*) override {}
    void reserved(quint32) override {}
    void invalidateRegisters() override {}
    bool restrictedBreakpoints() override { return false; }
    quint16 numberedBreakpointCount() override { return 0; }
    bool loopBounds(unsigned*, unsigned*) override { return false; }
    bool stepGuard(bool) override { return false; }
};

// The DSP resolver over a FakeDsp, with the code space 3 ("PM") and the data
// space 0 ("DM"), as the DSP memory map numbers its regions.
struct DspTarget {
    // These are the region numbers the constructor passes to setSpaces: 3 is the code space and 0
    // is the data space.
    static constexpr int kCode = 3, kData = 0;
    FakeDsp dsp;
    DorLocationResolver resolver;

    // Names four regions, 0 to 3, and then marks which of them is code and which is data; regions
    // 1 and 2 are only named.
    DspTarget() {
        resolver.setDebug(&dsp);
        resolver.setRegionName(kData, QStringLiteral("DM"));
        resolver.setRegionName(1, QStringLiteral("DM1"));
        resolver.setRegionName(2, QStringLiteral("DM2"));
        resolver.setRegionName(kCode, QStringLiteral("PM"));
        resolver.setSpaces(kCode, kData);
    }
};

// A resolver over tables: memory per (space, address), registers, global
// names; widths and unit order as set.
class TableResolver : public LocationResolver {
public:
    // Keyed by (space, address), so the same address in two spaces holds two separate words.
    QMap<QPair<int, quint32>, quint32> memory;
    // A register exists only if it has an entry here; readRegister reports ok=false for any other
    // number, and the stack tests use that as a missing register.
    QMap<int, quint32> registers;
    // Backs globalAddress: a name that is absent gives ok=false and a default LocationValue.
    QMap<QString, LocationValue> globals;
    // Shared by readMemory and writeMemory; a failing read returns 0 and a failing write stores
    // nothing and logs nothing.
    QSet<quint32> failingAddresses;
    // At 24 bits a one-unit read comes back as three bytes in the location tests;
    // MergeByByteOffsets lowers this to 16.
    int unitBits = 24;
    // Registers are 16 bits wide, so a 24-bit value needs two consecutive registers, as the
    // register-piece test shows.
    int regBits = 16;
    bool littleEndian = false;
    // Counts every readMemory call, failed ones included.
    int memoryReads = 0;
    // Memory writes are logged as "space:address=value" and register writes as "rN=value", all in
    // unpadded hex, in the order they happen.
    QStringList writes;

    // The width argument is ignored, and ok may be null.
    quint32 readMemory(quint32 address, int space, int, bool* ok) override {
        ++memoryReads;
        const bool good = !failingAddresses.contains(address);
        if (ok)
            *ok = good;
        return good ? memory.value({space, address}) : 0;
    }
    // A missing register sets ok=false and still returns 0, because QMap::value falls back to a
    // default-constructed value.
    quint32 readRegister(int number, int, bool* ok) override {
        const bool good = registers.contains(number);
        if (ok)
            *ok = good;
        return registers.value(number);
    }
    // Always fails, so any Stack operation fails to evaluate against this resolver.
    LocationValue stackValue(bool* ok) override {
        if (ok)
            *ok = false;
        return LocationValue();
    }
    // Always reports a readable program counter of 0.
    quint32 programCounter(bool* ok) override {
        if (ok)
            *ok = true;
        return 0;
    }
    bool writeMemory(quint32 address, int space, quint32 value, int) override {
        if (failingAddresses.contains(address))
            return false;
        writes << QStringLiteral("%1:%2=%3").arg(space).arg(address, 0, 16).arg(value, 0, 16);
        memory[{space, address}] = value;
        return true;
    }
    // Never fails, and it creates a register that was not present before.
    bool writeRegister(int number, quint32 value, int) override {
        writes << QStringLiteral("r%1=%2").arg(number).arg(value, 0, 16);
        registers[number] = value;
        return true;
    }
    LocationValue globalAddress(const QString& name, bool* ok) override {
        if (ok)
            *ok = globals.contains(name);
        return globals.value(name);
    }
    int memoryUnitBits() override { return unitBits; }
    int registerBits() override { return regBits; }
    int dataPointerSize() override { return 1; }
    int codePointerSize() override { return 1; }
    bool isLittleEndian() override { return littleEndian; }
    int reservedA(int, int) override { return 1; }
    int reservedB() override { return 1; }
    // Data space 2 and code space 1 differ from DspTarget's 0 and 3; the stack cases expect
    // data-pointer results in space 2 and code-pointer results in space 1.
    int dataSpace() override { return 2; }
    int codeSpace() override { return 1; }
    // Only space 2 has a name, so locations in any other space print with no region.
    QString regionName(int space) override { return space == 2 ? QStringLiteral("DM") : QString(); }
};

// A symbol tree that a test fills by hand, with a 24-bit word type for its
// symbols and literals.
class TreeBuilder : public SymbolBuilder {
public:
    // Every literal carries the same name, "literal", and points at the shared word member, so all
    // literals share one type object.
    Symbol makeLiteral(int value) override {
        return Symbol(QStringLiteral("literal"), &word, Location().withLiteral(value), false);
    }
    // Held as a member so that its address stays valid for as long as the builder exists; every
    // literal's symbol refers to it.
    IntegerType word{QStringLiteral(" "), 24, false, false};
};
