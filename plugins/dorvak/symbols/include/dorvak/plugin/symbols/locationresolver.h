// The target-side half of location evaluation: memory and registers, the
// program counter and the frame base, unit and pointer widths, the order of
// units in a multi-unit value and the memory spaces.  Nothing here throws;
// every operation reports through its optional ok flag or its result.
#pragma once

#include "dorvak/plugin/symbols/location.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SymbolContext;
class DorDebugBase;

class LocationResolver {
public:
    virtual ~LocationResolver() = default;

    virtual quint32 readMemory(quint32 address, int space, int size, bool* ok) = 0;
    virtual quint32 readRegister(int number, int size, bool* ok) = 0;
    virtual LocationValue stackValue(bool* ok) = 0;
    virtual quint32 programCounter(bool* ok) = 0;
    virtual bool writeMemory(quint32 address, int space, quint32 value, int size) = 0;
    virtual bool writeRegister(int number, quint32 value, int size) = 0;
    virtual LocationValue globalAddress(const QString& name, bool* ok) = 0;
    virtual int memoryUnitBits() = 0;
    virtual int registerBits() = 0;
    virtual int dataPointerSize() = 0;  // memory units
    virtual int codePointerSize() = 0;
    // False: the unit at the lowest address (lowest register) is the most
    // significant.
    virtual bool isLittleEndian() = 0;
    virtual int reservedA(int, int) = 0;
    virtual int reservedB() = 0;
    virtual int dataSpace() { return -1; }
    virtual int codeSpace() { return -1; }
    virtual QString regionName(int /*space*/) { return QStringLiteral(""); }
    virtual LocationValue frameBase(bool* ok);
    virtual void setContext(SymbolContext* context) { context_ = context; }

    // Conversions between byte values and units or registers, through the
    // operations above; `size` counts memory units.
    quint64 readRegisterValue(int number, int size, bool* ok);
    QByteArray readMemoryBytes(quint32 address, int space, int size, bool* ok);
    QByteArray readRegisterBytes(int number, int size, bool* ok);
    bool writeMemoryBytes(quint32 address, int space, const QByteArray& bytes, int size);
    bool writeRegisterBytes(int number, const QByteArray& bytes, int size);

protected:
    SymbolContext* context() const { return context_; }

private:
    int orderIndex(int i, int n) { return isLittleEndian() ? i : n - 1 - i; }

    SymbolContext* context_ = nullptr;
};

// The Dorvak DSP over a debug back end: 24-bit data words, one word per
// access, program and data memory as the only spaces, no registers.
class DorLocationResolver : public LocationResolver {
public:
    DorLocationResolver() = default;

    void setDebug(DorDebugBase* debug) { debug_ = debug; }
    void setSpaces(int codeSpace, int dataSpace);
    void setRegionName(int space, const QString& name);

    quint32 readMemory(quint32 address, int space, int size, bool* ok) override;
    quint32 readRegister(int number, int size, bool* ok) override;
    LocationValue stackValue(bool* ok) override;
    quint32 programCounter(bool* ok) override;
    bool writeMemory(quint32 address, int space, quint32 value, int size) override;
    bool writeRegister(int number, quint32 value, int size) override;
    LocationValue globalAddress(const QString& name, bool* ok) override;
    int memoryUnitBits() override { return 24; }
    int registerBits() override { return 16; }
    int dataPointerSize() override { return 1; }
    int codePointerSize() override { return 1; }
    bool isLittleEndian() override { return false; }
    int reservedA(int, int) override { return 1; }
    int reservedB() override { return 1; }
    int dataSpace() override { return dataSpace_; }
    int codeSpace() override { return codeSpace_; }
    QString regionName(int space) override;

private:
    // Program memory for the code space, data memory for the data space;
    // false for any other space.
    bool memorySide(int space, bool* programMemory) const;

    DorDebugBase* debug_ = nullptr;
    int codeSpace_ = -1;
    int dataSpace_ = -1;
    QStringList regionNames_;
};
