/*
 * Implements the Dorvak DSP side of the breakpoint machinery. The base class drives installation
 * and removal, and it calls these overrides. They map source and disassembly lines to program
 * addresses through the source symbols. They choose between a planted break instruction and a
 * hardware slot from the memory map and the back end. They read and write program words over the
 * debug back end. The back end and the symbols are set under mutex_, which is held for each whole
 * installation and removal, so neither changes in the middle of one. The data breakpoint's
 * settings are stored under their own mutex and reach the DSP only when installDataBreakpoint runs
 * with the next installation.
 */
#include "dorvak/plugin/breakpoints/dorbreakpoints.h"

#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/memory/dormemory.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"

#include <QMutexLocker>

DorBreakpoints::DorBreakpoints(DorMemory* memory, QObject* parent) : BreakpointsBase(parent), memory_(memory) {}

DorBreakpoints::~DorBreakpoints() = default;

void DorBreakpoints::setDebugger(DorDebugBase* debug) {
    QMutexLocker locked(&mutex_);
    debug_ = debug;
}

void DorBreakpoints::setSourceSymbols(SourceSymbols* sourceSymbols) {
    QMutexLocker locked(&mutex_);
    sourceSymbols_ = sourceSymbols;
}

// Removal requires an open back end, while installation and the data breakpoint only check that a
// back end is set.
bool DorBreakpoints::connected() { return debug_ && debug_->isOpen(); }

// ---- the temporary and the data breakpoint ------------------------------------------------

bool DorBreakpoints::setTemporaryBreakpointAt(unsigned address) {
    // The address becomes a line of the disassembly document, so the base class handles it like a
    // run-to-line target; the flags are set only after that succeeded, so a failed set leaves no
    // address for breakpointKind to match.
    if (!setTemporaryBreakpoint(QStringLiteral("disassembler:"), lineOfAddress(address)))
        return false;
    temporaryAtAddress_ = true;
    temporaryAddress_ = address;
    return true;
}

void DorBreakpoints::clearTemporaryBreakpoint() {
    // The flag is dropped before the base clears its list, so a later breakpoint at the same
    // address is no longer forced into a hardware slot.
    temporaryAtAddress_ = false;
    BreakpointsBase::clearTemporaryBreakpoint();
}

void DorBreakpoints::setDataBreakpoint(bool enabled, int kind, unsigned address) {
    // The three fields change together under dataMutex_, so run control's thread never sees the
    // new enabled flag paired with the old address.
    QMutexLocker locked(&dataMutex_);
    dataEnabled_ = enabled;
    dataKind_ = kind;
    dataAddress_ = address;
}

void DorBreakpoints::dataBreakpoint(bool* enabled, int* kind, unsigned* address) {
    QMutexLocker locked(&dataMutex_);
    // Each pointer may be null, letting a caller ask for only some of the settings.
    if (enabled)
        *enabled = dataEnabled_;
    if (kind)
        *kind = dataKind_;
    if (address)
        *address = dataAddress_;
}

bool DorBreakpoints::installDataBreakpoint() {
    if (!debug_)
        return false;
    bool enabled = false;
    int kind = DataRead;
    unsigned address = 0;
    dataBreakpoint(&enabled, &kind, &address);
    // When the user switched it off, any data breakpoint the DSP still holds is cleared and the
    // installation counts as done.
    if (!enabled) {
        debug_->clearDataBreakpoint();
        return true;
    }
    // A program let run without the data breakpoint the user asked for
    // would not stop where expected: the run does not start.
    if (!debug_->setDataBreakpoint(address, kind)) {
        postPrint(QStringLiteral("Could not set the data breakpoint.\n"));
        return false;
    }
    return true;
}

bool DorBreakpoints::removeDataBreakpoint() {
    if (!connected())
        return false;
    debug_->clearDataBreakpoint();
    return true;
}

// ---- the DSP-specific steps ------------------------------------------------------------

int DorBreakpoints::breakpointKind(const InstalledBreakpoint& record) {
    // The cases are checked in order. The step-over's return address takes a hardware slot, and so
    // does an address the memory map calls ROM. Anything else gets a break instruction only when
    // the back end reports restricted breakpoints; with no back end it is hardware.
    if (temporaryAtAddress_ && record.address == temporaryAddress_)
        return InstalledBreakpoint::Hardware;
    if (memory_ && memory_->memoryType(DorMemory::ProgramMemory, record.address) == DorMemory::Rom)
        return InstalledBreakpoint::Hardware;
    return debug_ && debug_->restrictedBreakpoints() ? InstalledBreakpoint::BreakInstruction
                                                     : InstalledBreakpoint::Hardware;
}

// No back end means zero hardware slots.
int DorBreakpoints::hardwareBreakpointCount() { return debug_ ? debug_->numberedBreakpointCount() : 0; }

bool DorBreakpoints::readProgramCounter(unsigned* pc) { return debug_ && debug_->readRegister(0, pc); }

// The disassembly numbers its lines from 1, one line per paragraph of the
// symbols' stride, as the IDE's disassembly view and the program location do.
unsigned DorBreakpoints::disassemblyStride() const {
    // A missing or non-positive stride falls back to 1, so the division in lineOfAddress never
    // divides by zero.
    const int stride = sourceSymbols_ ? sourceSymbols_->disassemblyStride() : 1;
    return stride > 0 ? unsigned(stride) : 1u;
}

bool DorBreakpoints::addressOfLine(const QString& file, int line, unsigned* address) {
    if (isDisassembly(file)) {
        *address = unsigned(line - 1) * disassemblyStride();
        return true;
    }
    // A source line without code fails here; validateBreakpoints deals with such lines by moving
    // or disabling them.
    int found = 0;
    if (!sourceSymbols_ || !sourceSymbols_->addressesForLine(file, line, &found))
        return false;
    *address = unsigned(found);
    return true;
}

int DorBreakpoints::lineOfAddress(unsigned address) { return int(address / disassemblyStride()) + 1; }

bool DorBreakpoints::installBreakpoint(InstalledBreakpoint& record) {
    if (!debug_)
        return false;
    if (record.kind == InstalledBreakpoint::Hardware)
        return debug_->setBreakpointInSlot(unsigned(record.slot), record.address);
    // A break instruction is planted by reading the old word, writing kBreakWord and reading back.
    unsigned word = 0;
    if (debug_->readWord(true, record.address, &word) != DorDebugBase::WordDone)
        return false;
    // A word that already is the break instruction is no program word to
    // keep: an earlier installation's saved word stays.
    if (word != kBreakWord) {
        record.savedWord = word;
        record.hasSavedWord = true;
    }
    if (debug_->writeWord(true, record.address, kBreakWord) != DorDebugBase::WordDone)
        return false;
    // The read-back catches memory that took the write without keeping it, which the message asks
    // about.
    if (debug_->readWord(true, record.address, &word) != DorDebugBase::WordDone)
        return false;
    if (word != kBreakWord) {
        postPrint(
            QString::asprintf("Failed to install breakpoint at address 0x%.4X, is this really RAM?\n", record.address));
        return false;
    }
    return true;
}

bool DorBreakpoints::removeBreakpoint(const InstalledBreakpoint& record) {
    if (!connected())
        return false;
    // Every hardware slot is cleared, the temporary breakpoint's too: a slot
    // left set would stop the DSP there on some later run.
    if (record.kind == InstalledBreakpoint::Hardware)
        return debug_->clearBreakpointInSlot(unsigned(record.slot));
    // Only a word this installation took out of the program goes back; a
    // break instruction that was there before (or a record never planted)
    // leaves the memory as it is.
    if (!record.hasSavedWord)
        return true;
    // When the write or the read-back fails, word stays kBreakWord. A saved word is never
    // kBreakWord, so such a failure always reaches the message and returns false.
    const bool written = debug_->writeWord(true, record.address, record.savedWord) == DorDebugBase::WordDone;
    unsigned word = kBreakWord;
    bool read = false;
    if (written)
        read = debug_->readWord(true, record.address, &word) == DorDebugBase::WordDone;
    if (!read)
        word = kBreakWord;
    if (word != record.savedWord) {
        postPrint(QString::asprintf(
            "Failed to remove breakpoint at address 0x%.4X (expected 0x%.8X got 0x%.8X), is this really RAM?\n",
            record.address, record.savedWord, word));
        return false;
    }
    return written && read;
}

bool DorBreakpoints::stepOffBreakpoint(InstalledBreakpoint& record) {
    if (!debug_)
        return false;
    unsigned pc = 0;
    const bool read = debug_->readRegister(0, &pc);
    if (!read)
        pc = 0;
    // A hardware breakpoint is not stepped; the result only tells whether the PC could be read.
    if (record.kind == InstalledBreakpoint::Hardware)
        return read;
    if (!debug_->step())
        return false;
    debug_->invalidateRegisters();
    unsigned after = 0;
    if (!debug_->readRegister(0, &after))
        return false;
    // A one-instruction loop is assumed only when the PC before and after the step both equal the
    // breakpoint's address. For example, a PC of 0x40 before and after, with a record at 0x40.
    if (after != pc || after != record.address)
        return true;
    // A loop of one instruction: the step left the PC where it was, so the
    // DSP runs round once more onto the single hardware breakpoint there.
    if (!debug_->setBreakpoint(record.address) || !debug_->run())
        return false;
    DorDebugBase::DorState state = DorDebugBase::Running;
    // The state is polled up to kStepOffPolls times while it stays Running, and a failed read
    // gives false. The DSP is then stopped and the single breakpoint cleared, whatever state was
    // reached.
    for (int i = 0; i < kStepOffPolls && state == DorDebugBase::Running; ++i)
        if (!debug_->readState(&state))
            return false;
    if (!debug_->stop())
        return false;
    return debug_->clearBreakpoint();
}

bool DorBreakpoints::validateBreakpoints() {
    {
        // Each entry keeps only its first location, even when nothing is connected.
        QMutexLocker list(&listMutex_);
        for (BreakpointEntry& entry : list_)
            while (entry.locations.size() > 1)
                entry.locations.removeLast();
    }
    if (!connected())
        return true;
    DorDebugBase::DorState state = DorDebugBase::OtherState;
    const bool read = debug_->readState(&state);
    // A failed state read still goes on to the check. However, `read` is returned, so the result
    // is false even when every line was found.
    if (read && state != DorDebugBase::StoppedAtBreakpoint && state != DorDebugBase::StoppedAsleep &&
        state != DorDebugBase::Stopped && state != DorDebugBase::OtherState) {
        // A running DSP (or one stopped at a data breakpoint) is not asked.
        postChanged();
        return true;
    }
    bool moved = false, disabled = false;
    QMutexLocker list(&listMutex_);
    for (int i = 0; i < list_.size();) {
        BreakpointEntry& entry = list_[i];
        if (entry.locations.isEmpty()) {
            ++i;
            continue;
        }
        const QString file = entry.locations.first().first;
        const int line = entry.locations.first().second;
        const QString path = isDisassembly(file) ? file : QDir::cleanPath(directory_.filePath(file));
        int found = -1;
        for (int at = line; found < 0 && at <= line + kMoveLines; ++at) {
            int address = 0;
            if (sourceSymbols_ && sourceSymbols_->addressesForLine(path, at, &address))
                found = at;
        }
        if (found == line) {
            ++i;
        } else if (found > line) {
            changeState(file, line, Removed);
            changeState(file, found, Enabled);
            moved = true;
            // changeState may remove and add entries, so the scan restarts from the first one. The
            // moved entry now sits on code and passes on the next round.
            i = 0;
        } else {
            // An entry that is already disabled raises no new message.
            if (entry.actualState != Disabled) {
                entry.actualState = entry.requestedState = Disabled;
                disabled = true;
            }
            ++i;
        }
    }
    list.unlock();
    if (moved)
        postPrint(QStringLiteral("Some of the breakpoints were not at valid code and have been moved\n"));
    if (disabled)
        postPrint(QStringLiteral("Some of the breakpoints were not at valid code and have been disabled\n"));
    if (moved || disabled)
        postChanged();
    return read;
}
