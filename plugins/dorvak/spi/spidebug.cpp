/*
 * Implements SPI debug back ends for three chip generations. A shared base maps logical debug
 * register ids to SPI word addresses, opens and reconnects the SPI connection, and builds run
 * control (step pulses, double stop, wake-up, interrupt, data breakpoints) out of
 * read-modify-write cycles on the debug control register. The Vx3 class reaches registers and
 * memory through dedicated read/write register pairs, and for blocks on a non-running DSP through
 * a paged 0x1000-word memory window. The access-command class used by Vx5 and Vx7 writes a command
 * and an address, then moves data words. Multi-word exchanges hold a Sequence, which ties the
 * connection's lock and the back end's mutex to its scope. open must succeed before initialise
 * starts a session, and the Vx5 step guard keeps the real PC in savedPc_ while the core's PC sits
 * at 0.
 */
#include "dorvak/plugin/spi/spidebug.h"

#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/spi/spiconnection.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <vector>

using namespace spiregister;

namespace {

// Access commands of Vx5 and Vx7.
enum AccessCommandCode : unsigned {
    // Codes written to AccessCommand before AccessAddress. Each write code is its read code plus
    // 8. The increment reads (5, 6) let readBlock set the address once and then read successive
    // words.
    ReadRegisterCommand = 0,
    ReadProgramCommand = 1,
    ReadDataCommand = 2,
    ReadProgramIncrementCommand = 5,
    ReadDataIncrementCommand = 6,
    WriteRegisterCommand = 8,
    WriteProgramCommand = 9,
    WriteDataCommand = 10,
};

// Status register bits.
constexpr unsigned kStatusRunning = 0x01;
// readState turns these bits into a state number, and the Running bit also decides whether Vx3
// block transfers go word by word or through the memory window.
constexpr unsigned kStatusAsleep = 0x02;
constexpr unsigned kStatusDataBreakpoint = 0x08;
constexpr unsigned kStatusBreakpoint = 0x10;

// Register widths: 8 and 16-bit registers move as one low data word.
bool validRegister(unsigned index) { return index <= 37; }
// validRegister admits indices 0 to 37. Narrow ones move only the low data word. For example,
// index 15 is wide, 16 through 34 are narrow, and 35 is wide again.
bool narrowRegister(unsigned index) { return index <= 1 || (index >= 16 && index <= 34); }

// The configuration word open writes, which the session's chip keeps.
constexpr unsigned kConfiguration = 0x8000;

// Vx3's memory window.
constexpr unsigned kWindow = 0xE000;
// An address's offset in the window is address & 0xFFF and its page is address >> 12. For example,
// data address 0x8123 appears at SPI word 0xE123 once the page register selects page 8.
constexpr unsigned kWindowWords = 0x1000;

// Marks entries Done or Failed and zeroes the value of failed ones. The callers shown pass from as
// 0, so the loop covers the first count entries.
void fillStatus(QVector<MemoryWord>* words, int from, int count, bool ok) {
    for (int i = from; i < count; ++i) {
        (*words)[i].status = ok ? MemoryWord::Done : MemoryWord::Failed;
        if (!ok)
            (*words)[i].value = 0;
    }
}

// Grows the vector so indices 0 to count-1 exist, but never shrinks it. A longer vector keeps its
// extra entries untouched.
void sizeFor(QVector<MemoryWord>* words, int count) {
    if (words->size() < count)
        words->resize(count);
}

}  // namespace

// ---- register maps -----------------------------------------------------------------------

namespace {

// What Vx5 and Vx7 share: the access registers and the common ones.
SpiRegisterMap accessRegisterMap() {
    // A copy of these registers underlies the Vx5 and Vx7 maps, which add breakpoints, status and
    // chip-specific words on top.
    return {{AccessControl, 0xFF90},  {AccessReadHigh, 0xFF20}, {AccessReadLow, 0xFF21},     {AccessWriteHigh, 0xFF23},
            {AccessWriteLow, 0xFF24}, {DspEnable, 0xFF34},      {ConfigurationWord, 0xFF33}, {DebugControl, 0xFF2B},
            {AccessCommand, 0xFF22},  {AccessAddress, 0xFF25}};
}

}  // namespace

// Vx3 has separate register pairs for core registers, program memory and data memory, plus the
// window page and second control register used by the window path. LoopStartWord is not read as an
// SPI register: dataWordAddress hands its value to readWord as a data-memory address.
SpiRegisterMap vx3RegisterMap() {
    return {{AccessControl, 0xFF90},    {ProgramBreakpoint, 0xFF1B}, {RegisterReadLow, 0xFF27},
            {RegisterReadHigh, 0xFF26}, {ProgramReadLow, 0xFF22},    {ProgramReadHigh, 0xFF21},
            {DataReadLow, 0xFF1D},      {DataReadHigh, 0xFF1C},      {RegisterSelect, 0xFF2A},
            {RegisterWriteLow, 0xFF29}, {RegisterWriteHigh, 0xFF28}, {ProgramAddress, 0xFF25},
            {ProgramWriteLow, 0xFF24},  {ProgramWriteHigh, 0xFF23},  {DataAddress, 0xFF20},
            {DataWriteLow, 0xFF1F},     {DataWriteHigh, 0xFF1E},     {WindowPage, 0xFF32},
            {SecondControl, 0xFF7E},    {DspEnable, 0xFF34},         {ConfigurationWord, 0xFF33},
            {DebugControl, 0xFF2B},     {DataBreakpoint, 0xFF1A},    {Status, 0xFF18},
            {LoopStartWord, 0xFF20}};
}

// StepGuardWord and LoopStartWord are data-memory addresses, read through the access command, not
// SPI registers.
SpiRegisterMap vx5RegisterMap() {
    SpiRegisterMap map = accessRegisterMap();
    map.insert(StepGuardWord, 0xFF5D);
    // For n from 0 to 3 this maps the ids Breakpoint0 to Breakpoint0+3 to the consecutive SPI
    // words 0xFF1B to 0xFF1E.
    for (int n = 0; n < 4; ++n)
        map.insert(Breakpoint0 + n, 0xFF1B + unsigned(n));
    map.insert(DataBreakpoint, 0xFF1A);
    map.insert(Status, 0xFF18);
    map.insert(LoopStartWord, 0xFF21);
    return map;
}

// AccessControl maps to kAbsent, so its reads return true with 0 and its writes return true
// without traffic. setPortAccess then succeeds without touching the chip. With no StepGuardWord,
// guardWordSet returns false, and with no LoopStartWord, loopBounds returns false.
SpiRegisterMap vx5OtherChipsRegisterMap() {
    // The step-guard word and the loop's words are unknown on these chips:
    // the step guard stays off and the loop's bounds cannot be read.
    return {
        {AccessControl, kAbsent},  {AccessReadHigh, 0xFE40},  {AccessReadLow, 0xFE42},     {AccessWriteHigh, 0xFE46},
        {AccessWriteLow, 0xFE48},  {DspEnable, 0xFE68},       {ConfigurationWord, 0xFE66}, {DebugControl, 0xFE56},
        {AccessCommand, 0xFE44},   {AccessAddress, 0xFE4A},   {Breakpoint0, 0xFE36},       {Breakpoint0 + 1, 0xFE38},
        {Breakpoint0 + 2, 0xFE3A}, {Breakpoint0 + 3, 0xFE3C}, {DataBreakpoint, 0xFE34},    {Status, 0xFE30}};
}

SpiRegisterMap vx7RegisterMap() {
    SpiRegisterMap map = accessRegisterMap();
    map.insert(StepGuardWord, 0x000F);
    for (int n = 0; n < 4; ++n)
        map.insert(Breakpoint0 + n, 0xFAED + unsigned(n));
    map.insert(DataBreakpoint, 0xFB8E);
    map.insert(Status, 0xFAE0);
    map.insert(LoopStartWord, 0x000F);
    return map;
}

// ---- what every generation shares ------------------------------------------------------------

const DorSpiDebugBase::ControlBits DorSpiDebugBase::kVx3Bits{0x001, 0x002, {0x004, 0, 0, 0}, 0x008, 0x010, 0x020,
                                                             0x040, 0x080};
// The debug-control bit masks of each generation, in ControlBits' field order. The four-entry
// array holds the breakpoint enables. Vx3 fills only its first slot and leaves 0 in the other
// three, so its later masks sit two bits lower than Vx5's.
const DorSpiDebugBase::ControlBits DorSpiDebugBase::kVx5Bits{
    0x001, 0x002, {0x004, 0x008, 0x010, 0x020}, 0x040, 0x080, 0x100, 0x200, 0x400};

// Keeps the events sink and a copy of the map. Until open creates a connection, accesses to mapped
// registers fail, while kAbsent ones still report success.
DorSpiDebugBase::DorSpiDebugBase(IExecutionEvents* events, const SpiRegisterMap& map, QObject* parent)
    : events_(events), map_(map) {
    setParent(parent);
}

DorSpiDebugBase::~DorSpiDebugBase() = default;

// Returns null before open and after letGoOfChip, so callers that use it directly must check.
SpiConnection* DorSpiDebugBase::connection() { return connection_.get(); }

// Without a connection an empty LockHold is built, so a Sequence can still be made and holds only
// the mutex part.
DorSpiDebugBase::Sequence::Sequence(DorSpiDebugBase& backEnd)
    : lock_(backEnd.connection_ ? backEnd.connection_->holdLock()
                                : chipwait::LockHold(nullptr, nullptr, nullptr, chipwait::Carrier::Chip)),
      mutex_(&backEnd.mutex_) {}

// Does nothing while there is no connection.
void DorSpiDebugBase::operationBegun() {
    if (connection_)
        connection_->beginOperation();
}

// open calls this on every open, and the new connection replaces any earlier one.
std::unique_ptr<SpiConnection> DorSpiDebugBase::createConnection() { return std::make_unique<SpiConnection>(); }

// Zeroes *value first, so any failure leaves 0. An unmapped id returns false. An id mapped at or
// above kAbsent returns true with 0 and sends nothing. Otherwise one word is read from the mapped
// SPI address.
bool DorSpiDebugBase::readDebugRegister(int id, unsigned* value) {
    if (value)
        *value = 0;
    const auto found = map_.constFind(id);
    if (found == map_.constEnd())
        return false;
    if (*found >= kAbsent)
        return true;
    unsigned read = 0;
    if (!connection_ || !connection_->readWord(*found, &read, false))
        return false;
    if (value)
        *value = read;
    return true;
}

// Only the low 16 bits are sent; for example, 0x12345 writes 0x2345. This is why callers split
// wide values into High (value >> 16) and Low writes.
bool DorSpiDebugBase::writeDebugRegister(int id, unsigned value) {
    const auto found = map_.constFind(id);
    if (found == map_.constEnd())
        return false;
    if (*found >= kAbsent)
        return true;
    return connection_ && connection_->writeWord(*found, value & 0xFFFF, false);
}

// Clear is applied before set, so a bit named in both ends up set. With onlyOnChange an unchanged
// result skips the write. For example, value 0x0006 with set 0x2 and clear 0 stays 0x0006, and
// nothing is written.
bool DorSpiDebugBase::changeRegister(int id, unsigned set, unsigned clear, bool onlyOnChange) {
    const Sequence locked(*this);
    unsigned value = 0;
    if (!readDebugRegister(id, &value))
        return false;
    const unsigned changed = (value & ~clear) | set;
    if (onlyOnChange && changed == value)
        return true;
    return writeDebugRegister(id, changed);
}

bool DorSpiDebugBase::open(const char* transport) {
    // The old connection, if any, is destroyed as the unique_ptr takes the new one.
    connection_ = createConnection();
    // What the connection says of its transport (a tovelink that does not
    // load, settings a remote transport left behind) reaches the Debug page.
    // Directly, on whatever thread opens it (a gate's access thread keeps
    // the text in its place among the window's lines).
    connect(connection_.get(), &SpiConnection::print, this, &DorDebugBase::print, Qt::DirectConnection);
    QString problem;
    // A null transport is treated as empty text. Any problem reported here stops open before the
    // connection's own open is tried.
    const QString options = directSpiOptions(QString::fromLatin1(transport ? transport : ""), &problem);
    if (!problem.isEmpty())
        emit print(problem + QLatin1Char('\n'));
    bool ok = problem.isEmpty() && connection_->open(events_, options);
    if (ok) {
        connection_->setShiftPeriodMode(1);
        {
            const Sequence locked(*this);
            // DebugControl is cleared under its own Sequence before the rest. Each later step
            // takes its own lock.
            ok = writeDebugRegister(DebugControl, 0);
        }
        // The order is: the DSP disabled, port access off while the configuration word is written,
        // port access back on, the debug flag set, data and program breakpoints cleared, then
        // DspEnable 3. && stops at the first failure, and later steps are not written.
        ok = ok && writeDebugRegister(DspEnable, 0) && setPortAccess(false) && writeConfigWord(kConfiguration) &&
             setPortAccess(true) && setDebugFlag(true) && clearDataBreakpoint() && clearBreakpoint() &&
             writeDebugRegister(DspEnable, 3);
    }
    if (ok) {
        // The session's marks are set before reconnect, because reconnect checks them to tell the
        // session's chip from a blank or different one.
        takeUpSession();
        // What open wrote must read back before there is a session to
        // speak of: on an empty multiplexer position, an unpowered module or
        // a wrong one every word reads all ones, and no write fails.  Such a
        // start says what it read, as the mailbox's does, before the line
        // every failed open ends with.
        const SpiConnection::Reached reached = connection_->reconnect();
        // A silent chip's read-back text is printed before the generic failure line below.
        if (reached == SpiConnection::Reached::Silent)
            emit print(connection_->lastFailure() + QLatin1Char('\n'));
        // Only the session's own chip counts as a working open. Any other outcome prints the
        // failure line.
        ok = reached == SpiConnection::Reached::SessionsChip;
    }
    if (!ok)
        emit print(tr("SPI connection is not functioning\n"));
    return ok;
}

// Each mark pairs a mapped SPI address with a mask and the value open left under it: the debug bit
// in DebugControl, and the whole configuration word. Registers mapped to kAbsent add no mark.
void DorSpiDebugBase::takeUpSession() {
    SpiConnection::Session session;
    // What open set up and nothing after it changes.
    const unsigned control = map_.value(DebugControl, kAbsent), configuration = map_.value(ConfigurationWord, kAbsent);
    if (control < kAbsent)
        session.marks.append({control, bits().debug, bits().debug});
    if (configuration < kAbsent)
        session.marks.append({configuration, 0xFFFF, kConfiguration});
    // Only the IDE's accesses try a stopped link again: run control waits
    // for them (the IDE's next access, a run command's reconnect).
    session.mayReconnect = [this] { return inSession_ && !hasEnded() && onIdesBehalf(); };
    // Outside a session this does nothing. Silent refuses access but keeps the session.
    // StartedAgain ends it for that reason. Other failures end it only on the IDE's behalf.
    session.failed = [this](SpiConnection::Reached reached, const QString& failure) {
        if (!inSession_)
            return;
        // No chip answers at the session's position: a wait, as on a silent
        // chip, which ends nothing.
        if (reached == SpiConnection::Reached::Silent)
            refuseAccess(failure);
        else if (reached == SpiConnection::Reached::StartedAgain)
            endSessionChipStartedAgain();
        else if (onIdesBehalf())
            endSession(spiConnectionFailure(failure));
    };
    connection_->setSession(session);
}

// The QString argument is ignored. A missing or unusable connection, or a refusal from mayConnect,
// returns false without touching the chip.
bool DorSpiDebugBase::initialise(const QString&) {
    // A back end whose open failed has said why.
    if (!connection_ || !connection_->isUsable() || !mayConnect())
        return false;
    // Stays Unreachable if reconnect is never reached; here it always is, inside the block below.
    SpiConnection::Reached reached = SpiConnection::Reached::Unreachable;
    {
        // The connection is the run-control thread's too.
        const Sequence locked(*this);
        // The session counts as begun (again) only on its own chip: enabling
        // the connection alone would claim a chip that may be gone or another.
        reached = connection_->reconnect();
        // inSession_ becomes true only here, when the chip answering is the session's own. This is
        // the condition the failed callback and mayReconnect test.
        if (reached == SpiConnection::Reached::SessionsChip) {
            inSession_ = true;
            sessionTakenUp();
            return true;
        }
    }
    // A connect that was refused (the adapter in use, a wait given up)
    // reached nothing: the session stays as it was.  So does one that found
    // no chip answering, which is refused with what it read.
    if (reached == SpiConnection::Reached::Refused)
        return false;
    if (reached == SpiConnection::Reached::Silent) {
        refuseAccess(connection_->lastFailure());
        return false;
    }
    // The session stays ended, or ends here when only run control had met
    // the outage, and the Debug page says why, as for the mailbox back end.
    if (reached == SpiConnection::Reached::StartedAgain)
        connectFoundChipStartedAgain();
    else
        connectFailed(spiConnectionFailure(connection_->lastFailure()));
    // Both remaining outcomes, StartedAgain and the others, leave the session ended and return
    // false.
    return false;
}

// Returns false without a connection, outside a session, or once the chip is known to have started
// again.
bool DorSpiDebugBase::resume() {
    // Not under the back end's mutex: the IDE's accesses do not wait for
    // this one's chip.  The connection reads the session's marks as any
    // reconnect does.
    if (!connection_ || !inSession_ || chipWasStartedAgain())
        return false;
    // Only SessionsChip resumes. The other results leave the session flags alone.
    switch (connection_->reconnect()) {
    case SpiConnection::Reached::SessionsChip: sessionTakenUp(); return true;
    case SpiConnection::Reached::StartedAgain: connectFoundChipStartedAgain(); return false;
    case SpiConnection::Reached::Unreachable:
    case SpiConnection::Reached::Refused:
    case SpiConnection::Reached::Silent: return false;
    }
    // Reached only if reconnect returns a value outside the listed enumerators.
    return false;
}

// The connection is disabled but kept, so isOpen then follows its enabled state, and initialise
// can reconnect later.
void DorSpiDebugBase::close() {
    inSession_ = false;
    if (connection_)
        connection_->enable(false);
}

// After this, connection() returns null, and only a new open creates a connection.
void DorSpiDebugBase::letGoOfChip() {
    close();
    // The connection releases the SPI and closes tovelink as it goes.
    connection_.reset();
}

bool DorSpiDebugBase::isOpen() { return connection_ && connection_->isEnabled(); }

// The disable and enable writes run under two separate Sequences, releasing the lock between them.
// If the first write fails, the second is not attempted.
bool DorSpiDebugBase::reset() {
    bool ok = false;
    {
        const Sequence locked(*this);
        ok = writeDebugRegister(DspEnable, 0);
    }
    if (!ok)
        return false;
    const Sequence locked(*this);
    return writeDebugRegister(DspEnable, 3);
}

// An index outside 0 to 37 returns false with *value 0.
bool DorSpiDebugBase::readRegister(unsigned index, unsigned* value) {
    *value = 0;
    if (!validRegister(index))
        return false;
    return readRegisterRaw(index, value, narrowRegister(index));
}

// registersWritten_ records a successful write to any register but 0. runWithPcRewrite then
// rewrites the PC before running. For example, writing register 5 sets the flag, but writing only
// register 0 does not.
bool DorSpiDebugBase::writeRegister(unsigned index, unsigned value) {
    if (!validRegister(index))
        return false;
    const bool ok = writeRegisterRaw(index, value, narrowRegister(index));
    if (ok && index != 0)
        registersWritten_ = true;
    return ok;
}

// A data breakpoint gives 4. Otherwise a breakpoint gives 1, asleep gives 3, and anything else
// gives 6; Running then subtracts 1. For example, status 0x11 gives 0, 0x03 gives 2, 0x01 gives 5
// and 0x00 gives 6.
bool DorSpiDebugBase::readState(DorState* state) {
    const Sequence locked(*this);
    unsigned status = 0;
    if (!readDebugRegister(Status, &status))
        return false;
    int value = 6;
    if (status & kStatusDataBreakpoint) {
        value = 4;
    } else {
        value = (status & kStatusBreakpoint) ? 1 : (status & kStatusAsleep) ? 3 : 6;
        if (status & kStatusRunning)
            value -= 1;
    }
    *state = static_cast<DorState>(value);
    return true;
}

// Reads the data word at LoopStartWord's address and the word after it through the generation's
// readWord, and succeeds only if both report WordDone. Maps without LoopStartWord return false.
bool DorSpiDebugBase::loopBounds(unsigned* start, unsigned* end) {
    const Sequence locked(*this);
    unsigned where = 0;
    if (!dataWordAddress(LoopStartWord, &where))
        return false;
    return readWord(false, where, start) == WordDone && readWord(false, where + 1, end) == WordDone;
}

// The mapped value is returned as a memory address, for use with readWord or accessRead, not as an
// SPI register.
bool DorSpiDebugBase::dataWordAddress(int id, unsigned* address) const {
    const auto found = map_.constFind(id);
    if (found == map_.constEnd())
        return false;
    *address = *found;
    return true;
}

// The PC is read and written as a narrow register. A failed read skips the write, and the write's
// result is not reported.
void DorSpiDebugBase::rewritePc() {
    unsigned pc = 0;
    if (readRegisterRaw(0, &pc, true))
        writeRegisterRaw(0, pc, true);
}

// Both writes derive from one read. If control held run plus other bits X, the first write is
// X|step and the second is X. Run therefore ends cleared either way.
bool DorSpiDebugBase::pulseStep() {
    const Sequence locked(*this);
    const ControlBits& b = bits();
    unsigned control = 0;
    return readDebugRegister(DebugControl, &control) && writeDebugRegister(DebugControl, (control & ~b.run) | b.step) &&
           writeDebugRegister(DebugControl, control & ~(b.run | b.step));
}

// Control is read before stepGuard(false) and the PC rewrite, so the run bit is added to that
// earlier value. With unlessRunning and run already set, it returns true without writing.
bool DorSpiDebugBase::runWithPcRewrite(bool unlessRunning) {
    const Sequence locked(*this);
    unsigned control = 0;
    if (!readDebugRegister(DebugControl, &control))
        return false;
    // A DSP that keeps a step-guard word gets its PC back first; the others
    // have no guard and this touches nothing.
    stepGuard(false);
    // A Vx5 stepGuard(false) that restores the PC also clears registersWritten_, so this rewrite
    // is skipped after it.
    if (registersWritten_) {
        rewritePc();
        registersWritten_ = false;
    }
    return (unlessRunning && (control & bits().run)) || writeDebugRegister(DebugControl, control | bits().run);
}

// Writes the quiet word (run and both data breakpoint enables cleared) twice, then the original
// with only run cleared. The data breakpoint enables therefore end as they were.
bool DorSpiDebugBase::stopTwice() {
    const Sequence locked(*this);
    const ControlBits& b = bits();
    unsigned control = 0;
    if (!readDebugRegister(DebugControl, &control))
        return false;
    const unsigned quiet = control & ~(b.run | b.dataRead | b.dataWrite);
    return writeDebugRegister(DebugControl, quiet) && writeDebugRegister(DebugControl, quiet) &&
           writeDebugRegister(DebugControl, control & ~b.run);
}

// step(), stop() and run() are the generation's own versions. If the DSP was running it is
// stopped, and it is run again at the end. The wake bit is set around exactly two steps.
bool DorSpiDebugBase::wakeupSequence() {
    const Sequence locked(*this);
    unsigned status = 0;
    if (!readDebugRegister(Status, &status))
        return false;
    const bool running = (status & kStatusRunning) != 0;
    if (running && !stop())
        return false;
    const unsigned wake = bits().wake;
    if (!changeControl(wake, 0) || !step() || !step() || !changeControl(0, wake))
        return false;
    return !running || run();
}

// Sets the interrupt bit and then writes the original word back, leaving the bit as it was read.
bool DorSpiDebugBase::interruptPulse() {
    const Sequence locked(*this);
    unsigned control = 0;
    return readDebugRegister(DebugControl, &control) && writeDebugRegister(DebugControl, control | bits().interrupt) &&
           writeDebugRegister(DebugControl, control);
}

// Mode 0 enables reads only, mode 1 writes only, and mode 2 both. Any other mode prints a message
// and keeps the enables as read.
bool DorSpiDebugBase::setDataBreakpointBits(unsigned address, int mode, bool onlyOnChange) {
    const Sequence locked(*this);
    const ControlBits& b = bits();
    unsigned control = 0;
    if (!readDebugRegister(DebugControl, &control))
        return false;
    unsigned changed = control;
    switch (mode) {
    case 0: changed = (control & ~b.dataWrite) | b.dataRead; break;
    case 1: changed = (control & ~b.dataRead) | b.dataWrite; break;
    case 2: changed = control | b.dataRead | b.dataWrite; break;
    default: emit print(tr("Unknown breakpoint type\n")); break;
    }
    // Vx7 passes onlyOnChange, so an unchanged control word is not rewritten. The address is
    // written whenever this step succeeds.
    if ((!onlyOnChange || changed != control) && !writeDebugRegister(DebugControl, changed))
        return false;
    return writeDebugRegister(DataBreakpoint, address);
}

// ---- Vx3 --------------------------------------------------------------------------------------------

bool DorSpiDebugVx3::run() { return runWithPcRewrite(); }
bool DorSpiDebugVx3::step() { return pulseStep(); }
bool DorSpiDebugVx3::stop() { return stopTwice(); }
bool DorSpiDebugVx3::wakeup() { return wakeupSequence(); }
bool DorSpiDebugVx3::interrupt() { return interruptPulse(); }

// The enable is cleared, the address written, then the enable set, so the address changes while
// the breakpoint is off.
bool DorSpiDebugVx3::setBreakpoint(unsigned address) {
    const Sequence locked(*this);
    const unsigned enable = bits().breakpoint[0];
    return changeControl(0, enable) && writeDebugRegister(ProgramBreakpoint, address) && changeControl(enable, 0);
}

bool DorSpiDebugVx3::clearBreakpoint() { return changeControl(0, bits().breakpoint[0]); }

bool DorSpiDebugVx3::setDataBreakpoint(unsigned address, int mode) {
    return setDataBreakpointBits(address, mode, false);
}

bool DorSpiDebugVx3::clearDataBreakpoint() { return changeControl(0, bits().dataRead | bits().dataWrite); }

// Data addresses above 0x7FFF need the Vek stopped. A running connection is stopped for the read
// and restarted afterwards, whatever the read's outcome. A failed stop fails the read with 0.
int DorSpiDebugVx3::readWord(bool programMemory, unsigned address, unsigned* value) {
    const Sequence locked(*this);
    *value = 0;
    // The Vek must be stopped for the DSP's upper data memory.
    const bool pauseVek = !programMemory && address > 0x7FFF && connection() && !connection()->isStopped();
    if (pauseVek && !connection()->stop())
        return WordFailed;
    const int status = readWordLocked(programMemory, address, value);
    if (pauseVek)
        connection()->go();
    return status;
}

// The address is written, then high and low are read and combined as high << 16 | low. For
// example, high 0x0012 and low 0x3456 give 0x123456. Any failure yields 0 and WordFailed.
int DorSpiDebugVx3::readWordLocked(bool programMemory, unsigned address, unsigned* value) {
    unsigned low = 0, high = 0;
    const bool ok = programMemory
                        ? writeDebugRegister(ProgramAddress, address) && readDebugRegister(ProgramReadHigh, &high) &&
                              readDebugRegister(ProgramReadLow, &low)
                        : writeDebugRegister(DataAddress, address) && readDebugRegister(DataReadHigh, &high) &&
                              readDebugRegister(DataReadLow, &low);
    *value = ok ? high << 16 | low : 0;
    return ok ? WordDone : WordFailed;
}

// Unlike the read path, both halves are staged first and the address is written last.
int DorSpiDebugVx3::writeWord(bool programMemory, unsigned address, unsigned value) {
    const Sequence locked(*this);
    const bool ok = programMemory ? writeDebugRegister(ProgramWriteHigh, value >> 16) &&
                                        writeDebugRegister(ProgramWriteLow, value & 0xFFFF) &&
                                        writeDebugRegister(ProgramAddress, address)
                                  : writeDebugRegister(DataWriteHigh, value >> 16) &&
                                        writeDebugRegister(DataWriteLow, value & 0xFFFF) &&
                                        writeDebugRegister(DataAddress, address);
    return ok ? WordDone : WordFailed;
}

// Region is 1 for program memory, 2 for data below 0x8000, and 3 for data from 0x8000, where the
// page keeps only 3 bits. The shift leaves bit 0 free for windowPiece's half selector. For
// example, data 0x9123 gives page 1 and region 3, so (3|4)<<1 = 14. Program 0x2345 gives (1|8)<<1
// = 18.
unsigned DorSpiDebugVx3::pageValue(bool programMemory, unsigned address) {
    unsigned region = 2, page = address >> 12;
    if (programMemory) {
        region = 1;
    } else if (address >= 0x8000) {
        region = 3;
        page &= 7;
    }
    return (region | page << 2) << 1;
}

// Two passes: the first moves low halves with WindowPage set to page, the second high halves with
// page+1. Port access is turned off before each page write. The words must not cross a 0x1000
// boundary, so callers split at each one.
bool DorSpiDebugVx3::windowPiece(bool read, bool programMemory, unsigned address, int count, quint32* words) {
    const unsigned page = pageValue(programMemory, address);
    const unsigned spiAddress = kWindow + (address & (kWindowWords - 1));
    // Holds one 16-bit half per word as int, the element type the connection's block calls take.
    std::vector<int> half(size_t(count), 0);
    for (int high = 0; high < 2; ++high) {
        if (!setPortAccess(false) || !writeDebugRegister(WindowPage, page + unsigned(high)))
            return false;
        if (!read) {
            for (int i = 0; i < count; ++i)
                half[size_t(i)] = int(high ? words[i] >> 16 : words[i] & 0xFFFF);
        }
        if (!(read ? connection()->readBlock(spiAddress, count, half.data(), false)
                   : connection()->writeBlock(spiAddress, count, half.data(), false)))
            return false;
        if (read) {
            for (int i = 0; i < count; ++i)
                words[i] = high ? (words[i] & 0xFFFF) | quint32(half[size_t(i)]) << 16 : quint32(half[size_t(i)]);
        }
    }
    return true;
}

// Registers at 0xFF00 and above, and any DSP that is running, are read word by word. Other reads
// go through the window in pieces. Afterwards WindowPage 0 and port access are restored, and any
// failure marks every word Failed with value 0.
void DorSpiDebugVx3::readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    const Sequence locked(*this);
    sizeFor(words, count);
    if (count <= 0)
        return;
    SpiConnection* spi = connection();
    const bool pauseVek = !programMemory && address > 0x7FFF && spi && !spi->isStopped();
    // paused is true only if this call stopped the Vek. A failed stop makes ok false, and every
    // word is marked Failed.
    const bool paused = pauseVek && spi->stop();
    bool ok = spi && (!pauseVek || paused);
    unsigned status = 0;
    ok = ok && readDebugRegister(Status, &status);
    if (ok && (address >= 0xFF00 || (status & kStatusRunning))) {
        for (int i = 0; i < count; ++i) {
            unsigned value = 0;
            (*words)[i].status = readWordLocked(programMemory, address + unsigned(i), &value);
            (*words)[i].value = value;
        }
    } else if (ok) {
        std::vector<quint32> values(size_t(count), 0);
        for (int done = 0; ok && done < count;) {
            const unsigned at = address + unsigned(done);
            // A piece ends at the next window boundary. For example, address 0x0FF0 with count
            // 0x30 splits into 0x10 words, then 0x20.
            const int piece = std::min<int>(count - done, int(kWindowWords - (at & (kWindowWords - 1))));
            ok = windowPiece(true, programMemory, at, piece, values.data() + done);
            done += piece;
        }
        ok = ok && writeDebugRegister(WindowPage, 0) && setPortAccess(true);
        for (int i = 0; i < count; ++i) {
            (*words)[i].value = ok ? values[size_t(i)] : 0;
            (*words)[i].status = ok ? MemoryWord::Done : MemoryWord::Failed;
        }
    } else {
        fillStatus(words, 0, count, false);
    }
    // Restarts the Vek only if this call stopped it.
    if (paused)
        spi->go();
}

// On a running DSP each word goes through writeWord under its own Sequence and gets its own
// status. Otherwise the words go through the window in boundary-limited pieces, like readBlock,
// but with no Vek pause.
void DorSpiDebugVx3::writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    const Sequence locked(*this);
    sizeFor(words, count);
    if (count <= 0)
        return;
    unsigned status = 0;
    if (!readDebugRegister(Status, &status)) {
        fillStatus(words, 0, count, false);
        return;
    }
    if (status & kStatusRunning) {
        for (int i = 0; i < count; ++i)
            (*words)[i].status = writeWord(programMemory, address + unsigned(i), (*words)[i].value);
        return;
    }
    std::vector<quint32> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[size_t(i)] = (*words)[i].value;
    bool ok = true;
    int done = 0;
    while (ok && done < count) {
        const unsigned at = address + unsigned(done);
        const int piece = std::min<int>(count - done, int(kWindowWords - (at & (kWindowWords - 1))));
        ok = windowPiece(false, programMemory, at, piece, values.data() + done);
        // A failed piece and every later one are not written.
        for (int i = done; i < done + piece; ++i)
            (*words)[i].status = ok ? MemoryWord::Done : MemoryWord::Failed;
        // After a failed piece the loop stops, so done marks where unwritten words begin.
        done += piece;
    }
    for (int i = done; i < count; ++i)
        (*words)[i].status = MemoryWord::Failed;
    // If restoring the page or port access fails, every word is marked Failed, including pieces
    // that were written.
    if (ok && !(writeDebugRegister(WindowPage, 0) && setPortAccess(true)))
        fillStatus(words, 0, count, false);
}

// Bit 0x2 of AccessControl and bit 0x200 of SecondControl move together. Both registers are read
// first, and neither is written if a read fails.
bool DorSpiDebugVx3::setPortAccess(bool on) {
    const Sequence locked(*this);
    unsigned access = 0, second = 0;
    if (!readDebugRegister(AccessControl, &access) || !readDebugRegister(SecondControl, &second))
        return false;
    access = on ? access | 0x2 : access & ~0x2u;
    second = on ? second | 0x200 : second & ~0x200u;
    return writeDebugRegister(AccessControl, access) && writeDebugRegister(SecondControl, second);
}

// After the configuration word, bit 0x400 of SecondControl is cleared if set. If it is already
// clear, SecondControl is not written.
bool DorSpiDebugVx3::writeConfigWord(unsigned value) {
    const Sequence locked(*this);
    unsigned second = 0;
    if (!writeDebugRegister(ConfigurationWord, value) || !readDebugRegister(SecondControl, &second))
        return false;
    return !(second & 0x400) || writeDebugRegister(SecondControl, second & ~0x400u);
}

// Returns true whatever changeControl reports, so open's chain never stops at this step on Vx3.
bool DorSpiDebugVx3::setDebugFlag(bool on) {
    changeControl(on ? bits().debug : 0, on ? 0 : bits().debug);
    return true;
}

// The index is selected first. The high word is read only for wide registers, so narrow values
// have 0 in their upper half.
bool DorSpiDebugVx3::readRegisterRaw(unsigned index, unsigned* value, bool narrow) {
    const Sequence locked(*this);
    *value = 0;
    unsigned low = 0, high = 0;
    if (!writeDebugRegister(RegisterSelect, index) || (!narrow && !readDebugRegister(RegisterReadHigh, &high)) ||
        !readDebugRegister(RegisterReadLow, &low))
        return false;
    *value = high << 16 | low;
    return true;
}

// Low and, for wide registers, high are staged first, and the index is written last.
bool DorSpiDebugVx3::writeRegisterRaw(unsigned index, unsigned value, bool narrow) {
    const Sequence locked(*this);
    return writeDebugRegister(RegisterWriteLow, value & 0xFFFF) &&
           (narrow || writeDebugRegister(RegisterWriteHigh, value >> 16)) && writeDebugRegister(RegisterSelect, index);
}

// ---- Vx5 and Vx7: the access command ---------------------------------------------------------

bool DorSpiAccessDebug::accessRead(unsigned command, unsigned address, unsigned* value, bool narrow) {
    const Sequence locked(*this);
    *value = 0;
    // Command, address, low word, then the high word for wide accesses only. Narrow reads leave
    // the upper half 0.
    unsigned low = 0, high = 0;
    if (!writeDebugRegister(AccessCommand, command) || !writeDebugRegister(AccessAddress, address) ||
        !readDebugRegister(AccessReadLow, &low) || (!narrow && !readDebugRegister(AccessReadHigh, &high)))
        return false;
    *value = high << 16 | low;
    return true;
}

// Narrow writes send only the low 16 bits. The high word goes out only for wide accesses.
bool DorSpiAccessDebug::accessWrite(unsigned command, unsigned address, unsigned value, bool narrow) {
    const Sequence locked(*this);
    return writeDebugRegister(AccessCommand, command) && writeDebugRegister(AccessAddress, address) &&
           writeDebugRegister(AccessWriteLow, value & 0xFFFF) &&
           (narrow || writeDebugRegister(AccessWriteHigh, value >> 16));
}

// Memory words are always moved wide, as two halves.
int DorSpiAccessDebug::readWord(bool programMemory, unsigned address, unsigned* value) {
    return accessRead(programMemory ? ReadProgramCommand : ReadDataCommand, address, value, false) ? WordDone
                                                                                                   : WordFailed;
}

int DorSpiAccessDebug::writeWord(bool programMemory, unsigned address, unsigned value) {
    return accessWrite(programMemory ? WriteProgramCommand : WriteDataCommand, address, value, false) ? WordDone
                                                                                                      : WordFailed;
}

// The command and address are written once, and each iteration reads low then high. After the
// first failure ok stays false, so later words fail with 0 and no traffic. The command and address
// are written even when count is 0.
void DorSpiAccessDebug::readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    const Sequence locked(*this);
    sizeFor(words, count);
    bool ok = writeDebugRegister(AccessCommand,
                                 programMemory ? ReadProgramIncrementCommand : ReadDataIncrementCommand) &&
              writeDebugRegister(AccessAddress, address);
    for (int i = 0; i < count; ++i) {
        unsigned low = 0, high = 0;
        ok = ok && readDebugRegister(AccessReadLow, &low) && readDebugRegister(AccessReadHigh, &high);
        (*words)[i].value = ok ? (high << 16 | low) : 0;
        (*words)[i].status = ok ? MemoryWord::Done : MemoryWord::Failed;
    }
}

// Each word resends command and address through writeWord, so a failure affects only its own word.
void DorSpiAccessDebug::writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    const Sequence locked(*this);
    sizeFor(words, count);
    for (int i = 0; i < count; ++i)
        (*words)[i].status = writeWord(programMemory, address + unsigned(i), (*words)[i].value);
}

// No SecondControl step here, unlike Vx3.
bool DorSpiAccessDebug::writeConfigWord(unsigned value) { return writeDebugRegister(ConfigurationWord, value); }

// ---- Vx5 --------------------------------------------------------------------------------------------

bool DorSpiDebugVx5::run() { return runWithPcRewrite(); }

// With the guard active, the saved PC is put back into the core before stepping. The write passes
// the guard check because it equals savedPc_.
bool DorSpiDebugVx5::step() {
    const Sequence locked(*this);
    if (guardActive_ && !writeRegisterRaw(0, savedPc_, true))
        return false;
    if (!pulseStep())
        return false;
    if (guardActive_) {
        // The PC the step reached is kept; the core's own is parked at 0.
        unsigned pc = 0;
        // Reads through accessRead, because readRegisterRaw would return savedPc_ instead of the
        // core's PC while the guard is active.
        const bool read = accessRead(ReadRegisterCommand, 0, &pc, true);
        // savedPc_ is set to 0 first, because writeRegisterRaw refuses a PC write that differs
        // from savedPc_ while the guard is active. The reached PC is kept afterwards.
        savedPc_ = 0;
        if (read)
            writeRegisterRaw(0, 0, true);
        savedPc_ = pc;
    }
    return true;
}

bool DorSpiDebugVx5::stop() { return stopTwice(); }
bool DorSpiDebugVx5::wakeup() { return wakeupSequence(); }
bool DorSpiDebugVx5::interrupt() { return interruptPulse(); }

// Guard state is cleared before the base toggles DspEnable, so later register reads are no longer
// adjusted.
bool DorSpiDebugVx5::reset() {
    const Sequence locked(*this);
    guardActive_ = false;
    savedPc_ = savedR15_ = 0;
    guardSteps_ = 0;
    return DorSpiDebugBase::reset();
}

// Numbers 0 to 3 only. The enable is off while the address is written, then turned on.
bool DorSpiDebugVx5::setNumberedBreakpoint(unsigned number, unsigned address) {
    if (number >= 4)
        return false;
    const Sequence locked(*this);
    const unsigned enable = bits().breakpoint[number];
    return changeControl(0, enable) && writeDebugRegister(Breakpoint0 + int(number), address) &&
           changeControl(enable, 0);
}

bool DorSpiDebugVx5::clearNumberedBreakpoint(unsigned number) {
    return number < 4 && changeControl(0, bits().breakpoint[number]);
}

bool DorSpiDebugVx5::setDataBreakpoint(unsigned address, int mode) {
    return setDataBreakpointBits(address, mode, false);
}

bool DorSpiDebugVx5::clearDataBreakpoint() { return changeControl(0, bits().dataRead | bits().dataWrite); }

// A non-zero data word at StepGuardWord's address turns the guard on. A failed read counts as off.
bool DorSpiDebugVx5::guardWordSet() {
    const Sequence locked(*this);
    unsigned word = 0;
    unsigned where = 0;
    // Chips without the word's address have no step guard.
    if (!dataWordAddress(StepGuardWord, &where))
        return false;
    return accessRead(ReadDataCommand, where, &word, false) && word != 0;
}

// With before true, and only when the guard word is set and no guard is active, R15 (wide) and the
// PC are saved, the PC is parked at 0, and one step runs. With before false, an active guard is
// undone.
bool DorSpiDebugVx5::stepGuard(bool before) {
    const Sequence locked(*this);
    if (!guardWordSet())
        return false;
    if (before) {
        if (guardActive_)
            return false;
        if (!readRegisterRaw(15, &savedR15_, false) || !readRegisterRaw(0, &savedPc_, true) ||
            !writeRegisterRaw(0, 0, true))
            return false;
        // This step runs while guardActive_ is still false, so the Vx5 step leaves the PC alone.
        // guardSteps_ counts the step even if it fails.
        const bool stepped = step();
        ++guardSteps_;
        guardActive_ = stepped;
        return stepped;
    }
    if (!guardActive_)
        return false;
    unsigned start = 0, end = 0;
    // If the loop spans more than two words, ends right after the saved PC, and R15 is non-zero,
    // R15 is advanced by one. For example, start 0x100, end 0x120, saved PC 0x11F and R15 5 write
    // 6.
    if (loopBounds(&start, &end) && end != start && end != start + 1 && end == savedPc_ + 1 && savedR15_ != 0)
        writeRegisterRaw(15, savedR15_ + 1, false);
    const bool ok = writeRegisterRaw(0, savedPc_, true);
    // Cleared so runWithPcRewrite does not rewrite the PC that was just restored.
    registersWritten_ = false;
    guardActive_ = false;
    return ok;
}

// Only AccessControl's bit 0x2 changes. On chips where AccessControl is kAbsent this succeeds
// without traffic.
bool DorSpiDebugVx5::setPortAccess(bool on) { return changeRegister(AccessControl, on ? 0x2 : 0, on ? 0 : 0x2); }

bool DorSpiDebugVx5::setDebugFlag(bool on) { return changeControl(on ? bits().debug : 0, on ? 0 : bits().debug); }

// While the guard is active, PC reads give savedPc_. Register 36 is reduced by the guard's step
// count; for example, 100 on the chip after 2 guard steps reads as 98.
bool DorSpiDebugVx5::readRegisterRaw(unsigned index, unsigned* value, bool narrow) {
    const Sequence locked(*this);
    if (!accessRead(ReadRegisterCommand, index, value, narrow))
        return false;
    if (guardActive_ && index == 0)
        *value = savedPc_;
    else if (index == 36)
        *value -= unsigned(guardSteps_);
    return true;
}

// While the guard is active, only a PC write equal to savedPc_ passes, so the parked core PC
// cannot be moved by other callers.
bool DorSpiDebugVx5::writeRegisterRaw(unsigned index, unsigned value, bool narrow) {
    const Sequence locked(*this);
    if (guardActive_ && index == 0 && value != savedPc_)
        return false;
    return accessWrite(WriteRegisterCommand, index, value, narrow);
}

// ---- Vx7 --------------------------------------------------------------------------------------------

// The run bit is written only when it changes.
bool DorSpiDebugVx7::run() { return runWithPcRewrite(true); }

// The first write is skipped when step is already set and run is clear. The second write always
// clears both bits.
bool DorSpiDebugVx7::step() {
    const Sequence locked(*this);
    const ControlBits& b = bits();
    unsigned control = 0;
    if (!readDebugRegister(DebugControl, &control))
        return false;
    if ((control & (b.run | b.step)) != b.step && !writeDebugRegister(DebugControl, (control & ~b.run) | b.step))
        return false;
    return writeDebugRegister(DebugControl, control & ~(b.run | b.step));
}

// Writes only when run is set. A stopped DSP gives true with no traffic.
bool DorSpiDebugVx7::stop() {
    const Sequence locked(*this);
    unsigned control = 0;
    if (!readDebugRegister(DebugControl, &control))
        return false;
    return !(control & bits().run) || writeDebugRegister(DebugControl, control & ~bits().run);
}

bool DorSpiDebugVx7::wakeup() { return wakeupSequence(); }
bool DorSpiDebugVx7::interrupt() { return interruptPulse(); }

// The address is written with the enable unchanged, then the enable is set only if it was not
// already.
bool DorSpiDebugVx7::setNumberedBreakpoint(unsigned number, unsigned address) {
    if (number >= 4)
        return false;
    const Sequence locked(*this);
    return writeDebugRegister(Breakpoint0 + int(number), address) && changeControl(bits().breakpoint[number], 0, true);
}

// Numbers 4 and above return false. Vx7 rewrites the control word only when it changes, here and
// in the data breakpoint, port access and debug flag methods.
bool DorSpiDebugVx7::clearNumberedBreakpoint(unsigned number) {
    return number < 4 && changeControl(0, bits().breakpoint[number], true);
}

bool DorSpiDebugVx7::setDataBreakpoint(unsigned address, int mode) {
    return setDataBreakpointBits(address, mode, true);
}

bool DorSpiDebugVx7::clearDataBreakpoint() { return changeControl(0, bits().dataRead | bits().dataWrite, true); }

bool DorSpiDebugVx7::setPortAccess(bool on) { return changeRegister(AccessControl, on ? 0x2 : 0, on ? 0 : 0x2, true); }

bool DorSpiDebugVx7::setDebugFlag(bool on) { return changeControl(on ? bits().debug : 0, on ? 0 : bits().debug, true); }

// Unlike Vx5, there is no guard adjustment: every read and write goes straight to the access
// command.
bool DorSpiDebugVx7::readRegisterRaw(unsigned index, unsigned* value, bool narrow) {
    return accessRead(ReadRegisterCommand, index, value, narrow);
}

bool DorSpiDebugVx7::writeRegisterRaw(unsigned index, unsigned value, bool narrow) {
    return accessWrite(WriteRegisterCommand, index, value, narrow);
}
