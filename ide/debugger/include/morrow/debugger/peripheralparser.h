// The chip's peripheral registers as its execution environment describes
// them (an XML text from IPeripherals), read into records with formats,
// access rules and regions resolved; every problem is reported on output().
#pragma once

#include "morrow/interfaces.h"

#include <QList>
#include <QObject>
#include <QString>

class QDomElement;

// Format bits of a peripheral register.
enum PeripheralFormat {
    PeripheralSigned = 1,
    PeripheralUnsigned = 2,
    PeripheralHexadecimal = 4,
    PeripheralBinary = 8,
    PeripheralFractional = 16
};

struct PeripheralRegister {
    QString name;
    int address = 0;  // unsigned, bit for bit
    int region = 0;  // the region's space
    int width = 0;
    QString flags;
    int defaultFormat = PeripheralHexadecimal;
    int supportedFormats = PeripheralHexadecimal;
    QString tooltip;
    bool readable = true;
    bool writable = true;
    bool avoidRead = false;
    bool avoidWrite = false;
};

struct PeripheralInfo {
    QString name;
    QString tooltip;
    QList<PeripheralRegister> registers;
    int defaultFormat = PeripheralHexadecimal;
    int supportedFormats = PeripheralHexadecimal;
    int address = 0;
    int region = 0;
};

class PeripheralParser : public QObject {
    Q_OBJECT
public:
    explicit PeripheralParser(QObject* parent = nullptr);
    ~PeripheralParser() override;

    // The widest register a description may give: views hold and read a
    // register whole, so a width is bounded by what a register can be.
    static constexpr int kMaxRegisterBits = 1024;

    // Keeps both (either may be null) with a reference each.
    void setSources(IPeripherals* peripherals, IMemory* memory);
    // Fills `peripherals` afresh from the description; false without an
    // IPeripherals or when the text breaks a rule (the list then holds the
    // peripherals completed before).
    bool parse(QList<PeripheralInfo>& peripherals);

signals:
    void output(const QString& message);

private:
    QList<int> parseFormats(const QString& text);
    int supportedFormats(const QString& text);
    int defaultFormat(const QString& text);
    int regionForName(const QString& name);
    // Each answers false when the parse must end; `skipped` is set for one
    // whose address is no number, or a register whose width is none from 1
    // to kMaxRegisterBits, reported and left out.
    bool parsePeripheral(const QDomElement& element, const PeripheralInfo& chip, PeripheralInfo& peripheral,
                         bool& skipped);
    bool parseRegister(const QDomElement& element, const PeripheralInfo& peripheral, PeripheralRegister& reg,
                       bool& skipped);

    IPeripherals* peripherals_ = nullptr;
    IMemory* memory_ = nullptr;
};
