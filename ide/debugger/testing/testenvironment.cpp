/*
 * Implements the test environment's interfaces over public fields that the test sets and inspects.
 * queryInterface answers only identifiers present in offered, and addRef and release only count.
 * Most calls append a line to calls before acting. Breakpoints live in a list keyed by their first
 * location, and register values live in a map of 32-bit parts per name. Memory is stored as
 * address units in a hash keyed by space and address, and each read or write joins or splits units
 * into a cell according to the region's word order. TestExtension answers for itself and forwards
 * the execution-environment interface to its environment.
 */
#include "morrow/debugger/testing/testenvironment.h"

#include <chrono>
#include <thread>

namespace debugtest {

namespace {

// Bits in one cell for an access mode; any mode not listed counts as 32.
int cellBits(int mode) {
    switch (mode) {
    case AccessByte: return 8;
    case AccessWord16: return 16;
    case AccessWord24: return 24;
    default: return 32;
    }
}

// Handles 32 bits separately because shifting 1u by 32 is undefined; mask(8) is 0xFF.
quint32 mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

MemoryRegion region(const char* name, int space, int width, bool bigEndian, quint32 low, quint32 high, bool readOnly,
                    int modes) {
    MemoryRegion region;
    region.name = QLatin1String(name);
    region.space = space;
    region.wordWidth = width;
    region.bigEndian = bigEndian;
    // Bounds are stored as int, and regionOf converts them back to quint32, so ROM's 0xFFFF0000 to
    // 0xFFFFFFFF compares as unsigned.
    region.lowAddress = int(low);
    region.highAddress = int(high);
    region.readOnly = readOnly;
    region.accessModes = modes;
    return region;
}

RegisterDescription registerOf(const char* name, int width, const char* flags, int format, int formats,
                               const char* group) {
    // Empty flag and group strings give a plain, ungrouped register.
    return {QLatin1String(name), width, QLatin1String(flags), format, formats, QLatin1String(group), 0};
}

}  // namespace

TestEnvironment::TestEnvironment()
    : offered{IID_IExecutionEnvironment, IID_IBreakpoints, IID_IDisassembly, IID_IMultiProcessorSupport} {}

QList<MemoryRegion> TestEnvironment::dspRegions() {
    return {region("PM", 0, 32, false, 0, 0x3FFF, false, AccessWord32),
            region("DM", 1, 24, false, 0, 0xFFFF, false, AccessWord24),
            region("DM1", 2, 24, false, 0, 0x7FFF, false, AccessWord24),
            region("DM2", 3, 24, false, 0, 0x7FFF, false, AccessWord24),
            region("SRAM", 4, 8, false, 0, 0xFFFF, false, AccessByte | AccessWord16 | AccessWord32),
            region("EXT", 5, 16, true, 0x1000, 0x1FFF, false, AccessWord16 | AccessWord32),
            region("ROM", 6, 8, false, 0xFFFF0000, 0xFFFFFFFF, true, AccessByte | AccessWord16 | AccessWord32)};
}

QList<RegisterDescription> TestEnvironment::dspRegisters() {
    // MR and MR0 are adjacent and share a group, so a register tree built from this list has one
    // heading holding both.
    return {registerOf("AX0", 24, "", 4, 31, ""), registerOf("MR", 56, "", 4, 4, "Accumulators"),
            registerOf("MR0", 24, "", 1, 1, "Accumulators"), registerOf("ASTAT", 8, "UM,BR,SV,UD,V,C,Z,N", 4, 4, "")};
}

TestEnvironment::~TestEnvironment() = default;

// A null out answers no interface. Otherwise *out is cleared first and stays null on failure.
// IID_QUnknown is always answered, through the IExecutionEnvironment base, even when that
// interface is not offered. Each success adds a reference.
QRESULT TestEnvironment::queryInterface(const QUuid& id, QUnknownInterface** out) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || (id == IID_IExecutionEnvironment && offered.contains(id)))
        *out = static_cast<IExecutionEnvironment*>(this);
    else if (id == IID_IBreakpoints && offered.contains(id))
        *out = static_cast<IBreakpoints*>(this);
    else if (id == IID_IDisassembly && offered.contains(id))
        *out = static_cast<IDisassembly*>(this);
    else if (id == IID_IMultiProcessorSupport && offered.contains(id))
        *out = static_cast<IMultiProcessorSupport*>(this);
    else if (id == IID_IMemory && offered.contains(id))
        *out = static_cast<IMemory*>(this);
    else if (id == IID_IRegisters && offered.contains(id))
        *out = static_cast<IRegisters*>(this);
    else if (id == IID_IPeripherals && offered.contains(id))
        *out = static_cast<IPeripherals*>(this);
    else if (id == IID_IDebugSessionEnd && offered.contains(id))
        *out = static_cast<IDebugSessionEnd*>(this);
    if (!*out)
        return QE_NOINTERFACE;
    addRef();
    return QS_OK;
}

// addRef returns the count before the increment and release the count after the decrement. Nothing
// is deleted at zero: starting at 1, addRef returns 1 and leaves 2.
unsigned long TestEnvironment::addRef() { return static_cast<unsigned long>(references_++); }
unsigned long TestEnvironment::release() { return static_cast<unsigned long>(--references_); }

// Of these run-control calls only run() and pause() are logged.
bool TestEnvironment::initialise(IProject*, IExecutionEvents*, const QString&) { return true; }
bool TestEnvironment::start(bool) { return true; }
bool TestEnvironment::canAttach() { return false; }
void TestEnvironment::run() { calls << QStringLiteral("run()"); }
void TestEnvironment::runTo(const QString&, int) {}
void TestEnvironment::stepInto(const QString&) {}
void TestEnvironment::stepOver(const QString&) {}
void TestEnvironment::pause() { calls << QStringLiteral("pause()"); }
void TestEnvironment::stop() {}
void TestEnvironment::reset() {}
void TestEnvironment::wakeup() {}
bool TestEnvironment::currentProgramLocation(QString&, int&) { return false; }
QString TestEnvironment::evaluate(const QString& expression) {
    calls << QStringLiteral("evaluate(%1)").arg(expression);
    // The expression is split at its first '='. "x=5" stores "5" under "x" and returns "5", and
    // "a=b=c" stores "b=c" under "a".
    const int assignment = expression.indexOf(QLatin1Char('='));
    if (assignment < 0)
        return values.value(expression, QStringLiteral("No symbol \"%1\"").arg(expression));
    values[expression.left(assignment)] = expression.mid(assignment + 1);
    return expression.mid(assignment + 1);
}
_object* TestEnvironment::pythonObject() { return nullptr; }
int TestEnvironment::queryInteger(int) { return 0; }
QString TestEnvironment::propertiesXml() { return QString(); }

QList<BreakpointEntry> TestEnvironment::breakpoints() {
    calls << QStringLiteral("breakpoints()");
    return breakpointList;
}

// A breakpoint is matched only by the exact file string and line of its first location, so
// "main.c" and a full path to it are different breakpoints. A match takes the new state as both
// requested and actual state. State 0 for an unknown location changes nothing and still answers 0.
int TestEnvironment::setBreakpoint(const QString& file, int line, int requestedState) {
    calls << QStringLiteral("setBreakpoint(%1, %2, %3)").arg(file).arg(line).arg(requestedState);
    if (setStatus != 0)
        return setStatus;
    const QPair<QString, int> location(file, line);
    for (int i = 0; i < breakpointList.size(); ++i) {
        if (breakpointList.at(i).locations.value(0) != location)
            continue;
        if (requestedState == 0)
            breakpointList.removeAt(i);
        else
            breakpointList[i].requestedState = breakpointList[i].actualState = requestedState;
        return 0;
    }
    if (requestedState != 0)
        breakpointList.append(breakpointAt(file, line, requestedState));
    return 0;
}

void TestEnvironment::range(unsigned* size, unsigned* paragraphSize) {
    calls << QStringLiteral("range()");
    // Null out-pointers are skipped.
    if (size)
        *size = lines;
    if (paragraphSize)
        *paragraphSize = stride;
}

// Lowercase hex address followed by a colon: 31 gives "1f:".
QString TestEnvironment::paragraphText(unsigned address) { return QStringLiteral("%1:").arg(address, 0, 16); }
QStringList TestEnvironment::paragraphLines(unsigned address) { return {paragraphText(address)}; }

QStringList TestEnvironment::processorGroups() { return groups; }
// An unknown group or event answers 0, and eventFlags answers the same as eventSupport.
int TestEnvironment::eventSupport(const QString& group, int event) { return support.value(group).value(event, 0); }
int TestEnvironment::eventFlags(const QString& group, int event) { return eventSupport(group, event); }
void TestEnvironment::groupRun() { calls << QStringLiteral("groupRun()"); }
void TestEnvironment::groupPause() { calls << QStringLiteral("groupPause()"); }
void TestEnvironment::groupRestart() { calls << QStringLiteral("groupRestart()"); }
void TestEnvironment::groupWakeup() { calls << QStringLiteral("groupWakeup()"); }
void TestEnvironment::setBehaviour(bool stopAll) {
    calls << QStringLiteral("setBehaviour(%1)").arg(stopAll ? "true" : "false");
    stopAllOnBreakpoint = stopAll;
}

void TestEnvironment::wait() const {
    // Sleeps on the calling thread.
    if (callDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(callDelayMs));
}

const MemoryRegion* TestEnvironment::regionOf(int space, quint32 address) const {
    // Answers the first region in the list whose space matches and whose inclusive range holds the
    // address.
    for (const MemoryRegion& region : regions)
        if (region.space == space && quint32(region.lowAddress) <= address && address <= quint32(region.highAddress))
            return &region;
    return nullptr;
}

// A cell is its region's address units joined in the region's word order.
int TestEnvironment::readCell(int space, int mode, quint32 address, quint32* value) {
    *value = 0;
    // The cell's region is taken from its first address.
    const MemoryRegion* region = regionOf(space, address);
    if (!region)
        return MemoryFailed;
    // Bits per unit are the mode's cell bits divided by the units per cell. If memoryCellUnits
    // answers 2 for a 32-bit mode, each unit gives 16 bits. Big-endian puts the first unit at
    // shift 16 and little-endian at shift 0.
    const unsigned units = memoryCellUnits(*region, mode);
    const int bits = cellBits(mode) / int(units);
    for (unsigned i = 0; i < units; ++i) {
        const quint32 at = address + i;
        // Every unit must lie in some region and be readable. A failure partway returns with value
        // holding the units already joined.
        if (!regionOf(space, at) || unreadable.contains(key(space, at)))
            return MemoryFailed;
        const unsigned shift = region->bigEndian ? (units - 1 - i) * unsigned(bits) : i * unsigned(bits);
        *value |= (unit(space, at) & mask(bits)) << shift;
    }
    return MemoryOk;
}

int TestEnvironment::writeCell(int space, int mode, quint32 address, quint32 value) {
    const MemoryRegion* region = regionOf(space, address);
    if (!region)
        return MemoryFailed;
    // Read-only is checked only for the region of the first address.
    if (region->readOnly)
        return MemoryReadOnly;
    const unsigned units = memoryCellUnits(*region, mode);
    const int bits = cellBits(mode) / int(units);
    for (unsigned i = 0; i < units; ++i) {
        const unsigned shift = region->bigEndian ? (units - 1 - i) * unsigned(bits) : i * unsigned(bits);
        // Units that fall outside every region are skipped, and the write still answers MemoryOk.
        if (regionOf(space, address + i))
            setUnit(space, address + i, (value >> shift) & mask(bits));
    }
    return MemoryOk;
}

QList<MemoryRegion> TestEnvironment::memoryRegions() {
    calls << QStringLiteral("memoryRegions()");
    return regions;
}

int TestEnvironment::readMemory(int space, int mode, unsigned address, unsigned* value) {
    wait();
    // Counting single reads apart from block reads lets a test tell whether a block call was used.
    ++singleReads;
    calls << QStringLiteral("readMemory(%1, %2, 0x%3)").arg(space).arg(mode).arg(address, 0, 16);
    quint32 read = 0;
    const int status = readCell(space, mode, address, &read);
    // The value is written even when the read fails, holding zero or the units joined so far.
    if (value)
        *value = read;
    return status;
}

int TestEnvironment::writeMemory(int space, int mode, unsigned address, unsigned value, int flag) {
    wait();
    calls << QStringLiteral("writeMemory(%1, %2, 0x%3, 0x%4, %5)")
                 .arg(space)
                 .arg(mode)
                 .arg(address, 0, 16)
                 .arg(value, 0, 16)
                 .arg(flag);
    return writeCell(space, mode, address, value);
}

void TestEnvironment::readMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer) {
    wait();
    ++blockReads;
    calls << QStringLiteral("readMemoryBlock(%1, %2, 0x%3, %4)").arg(space).arg(mode).arg(address, 0, 16).arg(count);
    const MemoryRegion* region = regionOf(space, address);
    // The step comes from the region of the starting address, and cells are read at address + i *
    // step. With step 2, address 0x1000 and count 3, the cells are read at 0x1000, 0x1002 and
    // 0x1004. Each cell keeps its own status, so one unreadable cell does not stop the rest.
    const unsigned step = region ? memoryCellUnits(*region, mode) : 1;
    // A negative count gives an empty buffer.
    buffer.resize(qMax(count, 0));
    for (int i = 0; i < count; ++i)
        buffer[i].status = unsigned(readCell(space, mode, address + unsigned(i) * step, &buffer[i].value));
}

void TestEnvironment::writeMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer,
                                       int flag) {
    wait();
    calls << QStringLiteral("writeMemoryBlock(%1, %2, 0x%3, %4, %5)")
                 .arg(space)
                 .arg(mode)
                 .arg(address, 0, 16)
                 .arg(count)
                 .arg(flag);
    const MemoryRegion* region = regionOf(space, address);
    const unsigned step = region ? memoryCellUnits(*region, mode) : 1;
    // Stops at the shorter of count and the buffer, and writes each cell's status back into the
    // buffer.
    for (int i = 0; i < count && i < buffer.size(); ++i)
        buffer[i].status = unsigned(writeCell(space, mode, address + unsigned(i) * step, buffer[i].value));
}

QList<RegisterDescription> TestEnvironment::registers() {
    calls << QStringLiteral("registers()");
    return registerList;
}

int TestEnvironment::readRegister(const QString& name, quint32* value, int part) {
    calls << QStringLiteral("readRegister(%1, %2)").arg(name).arg(part);
    // A status set for this name and part wins and leaves value untouched; a part never written
    // reads 0.
    if (const int status = registerStatus.value({name, part}, 0))
        return status;
    if (value)
        *value = registerValues.value(name).value(part, 0);
    return RegisterOk;
}

int TestEnvironment::writeRegister(const QString& name, quint32 value, int part) {
    calls << QStringLiteral("writeRegister(%1, 0x%2, %3)").arg(name).arg(value, 0, 16).arg(part);
    if (const int status = registerStatus.value({name, part}, 0))
        return status;
    QList<quint32>& parts = registerValues[name];
    // Missing parts are filled with zeros first: writing part 1 of a new name gives {0, value}.
    while (parts.size() <= part)
        parts.append(0);
    parts[part] = value;
    return RegisterOk;
}

// Only part 0 of each listed register is reported, this call is not logged, and entries already in
// values for other names are kept.
void TestEnvironment::readRegisters(QMap<QString, quint32>& values) {
    for (const RegisterDescription& description : registerList)
        values[description.name] = registerValues.value(description.name).value(0, 0);
}

TestExtension::TestExtension(int type, QString name, TestEnvironment* environment)
    : type_(type), name_(std::move(name)), environment_(environment) {}

TestExtension::~TestExtension() = default;

QRESULT TestExtension::queryInterface(const QUuid& id, QUnknownInterface** out) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || id == IID_IExtension) {
        *out = this;
        addRef();
        return QS_OK;
    }
    // The execution-environment interface is forwarded, so its reference is counted on the
    // environment, not on the extension. Any other identifier is refused.
    if (id == IID_IExecutionEnvironment && environment_ && type_ == ExecutionEnvironmentExtension)
        return environment_->queryInterface(id, out);
    return QE_NOINTERFACE;
}

unsigned long TestExtension::addRef() { return static_cast<unsigned long>(references_++); }
unsigned long TestExtension::release() { return static_cast<unsigned long>(--references_); }

BreakpointEntry breakpointAt(const QString& file, int line, int state) {
    BreakpointEntry entry;
    // One location, with requested and actual states equal.
    entry.locations.append({file, line});
    entry.requestedState = entry.actualState = state;
    return entry;
}

}  // namespace debugtest
