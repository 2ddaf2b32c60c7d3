/*
 * Keeps the user's breakpoint list and turns it into the records planted in the processor, under
 * two locks: listMutex_ guards the user's list (list_), while mutex_ guards the installed records,
 * the temporary breakpoint and the directory, and run control's worker holds mutex_ while it
 * installs or removes. setBreakpoint edits list_ and revalidates it. installBreakpoints removes
 * leftovers, plans installedList_ from the enabled entries plus the pending temporary one, and
 * plants them through virtual hooks such as addressOfLine, breakpointKind and installBreakpoint.
 * Print and change notices are posted to the object itself and emitted as signals from event(), by
 * the event loop of the object's thread, whichever thread posted them.
 */
#include "dorvak/plugin/breakpoints/breakpointsbase.h"

#include "dorvak/plugin/backend/chipwait.h"
#include "morrow/core/canonicalfile.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <mutex>

namespace {

// Every disassembly location is stored under this one key, so breakpoints set in any disassembly
// view share one file name and differ only by line.
const QString kDisassembler = QStringLiteral("disassembler:");

}  // namespace

BreakpointsBase::BreakpointsBase(QObject* parent) : QObject(parent), directory_(QString()) {}

BreakpointsBase::~BreakpointsBase() = default;

// A case-insensitive substring test, so any path containing the marker, in any letter case, counts
// as disassembly.
bool BreakpointsBase::isDisassembly(const QString& file) { return file.contains(kDisassembler, Qt::CaseInsensitive); }

void BreakpointsBase::postPrint(const QString& text) {
    // The true flag reaches print's second argument, so every message posted this way is marked
    // serious.
    QCoreApplication::postEvent(this, new BreakpointsPrintEvent(text, true));
}

void BreakpointsBase::postChanged() { QCoreApplication::postEvent(this, new BreakpointsChangedEvent); }

bool BreakpointsBase::event(QEvent* event) {
    if (event->type() == BreakpointsPrintEvent::kType) {
        const auto* printEvent = static_cast<BreakpointsPrintEvent*>(event);
        emit print(printEvent->text, printEvent->serious);
        return true;
    }
    if (event->type() == BreakpointsChangedEvent::kType) {
        emit breakpointsChanged();
        return true;
    }
    return QObject::event(event);
}

void BreakpointsBase::setDirectory(const QDir& directory) {
    QMutexLocker locked(&mutex_);
    directory_ = directory;
}

// Returns a copy taken under listMutex_, so a caller can go through it while another thread edits
// list_.
QList<BreakpointEntry> BreakpointsBase::breakpoints() {
    QMutexLocker list(&listMutex_);
    return list_;
}

// Comparing through CanonicalFile lets two spellings of one path match; the lines must be equal.
bool BreakpointsBase::sameLocation(const QPair<QString, int>& location, const QString& file, int line) const {
    return location.second == line && CanonicalFile(location.first) == CanonicalFile(file);
}

// The caller must hold listMutex_. An entry matches when any one of its locations does, and every
// matching entry is updated or erased, not only the first.
void BreakpointsBase::changeState(QString file, int line, int state) {
    if (isDisassembly(file))
        file = kDisassembler;
    // Only Enabled and Disabled keep a breakpoint. Any other state erases each entry at this
    // location, and adds nothing when no entry is there.
    const bool keep = state == Enabled || state == Disabled;
    bool matched = false;
    for (auto entry = list_.begin(); entry != list_.end();) {
        bool here = false;
        for (const auto& location : entry->locations)
            here = here || sameLocation(location, file, line);
        if (!here) {
            ++entry;
            continue;
        }
        matched = true;
        if (keep) {
            entry->actualState = entry->requestedState = state;
            ++entry;
        } else {
            entry = list_.erase(entry);
        }
    }
    if (!matched && keep) {
        BreakpointEntry entry;
        entry.locations.append({file, line});
        entry.actualState = entry.requestedState = state;
        list_.append(entry);
    }
}

// Returns 0 on success and 1 when the mutex stayed busy or validation failed; in the second case
// list_ has still been changed.
int BreakpointsBase::setBreakpoint(const QString& file, int line, int state) {
    // Run control's worker holds the mutex while it installs or removes the
    // breakpoints: the change waits for it only while the chip answers it.
    const chipwait::Verdict held = chipwait::waitFor([this] { return mutex_.tryLock(10); });
    // When stuck, list_ is left as it was, and only the print notice goes out, with no change
    // notice.
    if (held.stuck) {
        postPrint(QStringLiteral("The breakpoints cannot change now: %1\n").arg(held.cause));
        return 1;
    }
    bool ok = false;
    {
        // tryLock inside waitFor already took the mutex; adopt_lock hands it to unique_lock, which
        // releases it at the end of the block without locking it again.
        std::unique_lock<QMutex> locked(mutex_, std::adopt_lock);
        // Relative names are resolved against directory_, which setDirectory writes under this
        // same mutex.
        const QString path = isDisassembly(file) ? kDisassembler : CanonicalFile(directory_, file).path();
        {
            QMutexLocker list(&listMutex_);
            changeState(path, line, state);
        }
        ok = validateBreakpoints();
    }
    // Posted after the mutex is released, and also when validation failed.
    postChanged();
    return ok ? 0 : 1;
}

bool BreakpointsBase::setTemporaryBreakpoint(const QString& file, int line) {
    QMutexLocker locked(&mutex_);
    // A temporary breakpoint is planned only by installBreakpoints, so it cannot be added while an
    // installation is in place.
    if (installed_) {
        postPrint(QStringLiteral("Internal error: cannot set temporary breakpoint when breakpoints are installed"));
        return false;
    }
    temporary_ = {{file, line}};
    // It stays pending until installBreakpoints plants it or marks it TemporaryNotNeeded; only
    // clearTemporaryBreakpoint resets it.
    temporaryState_ = TemporaryPending;
    return true;
}

void BreakpointsBase::clearTemporaryBreakpoint() {
    QMutexLocker locked(&mutex_);
    temporary_.clear();
    temporaryState_ = NoTemporary;
}

// Scans the installed records, not list_, so it reports what the last installation planted.
bool BreakpointsBase::isBreakpointAt(unsigned address) {
    QMutexLocker locked(&mutex_);
    for (const InstalledBreakpoint& record : installedList_)
        if (record.address == address)
            return true;
    return false;
}

bool BreakpointsBase::isHardwareBreakpointAt(unsigned address) {
    QMutexLocker locked(&mutex_);
    for (const InstalledBreakpoint& record : installedList_)
        if (record.kind == InstalledBreakpoint::Hardware && record.address == address)
            return true;
    return false;
}

// A hardware breakpoint already at the address lends its own slot with held set. Otherwise the
// loan gets the lowest slot no hardware record uses. Example with two slots, slot 0 at 0x10 and
// slot 1 at 0x20: asking for 0x20 gives slot 1, held; asking for 0x30 gives restoreAddress 0x10.
HardwareSlotLoan BreakpointsBase::lendHardwareSlot(unsigned address) {
    QMutexLocker locked(&mutex_);
    HardwareSlotLoan loan;
    QList<int> used;
    unsigned slotZeroAddress = 0;
    for (const InstalledBreakpoint& record : installedList_) {
        if (record.kind != InstalledBreakpoint::Hardware)
            continue;
        if (record.address == address) {
            loan.slot = unsigned(record.slot);
            loan.held = true;
            return loan;
        }
        used.append(record.slot);
        if (record.slot == 0)
            slotZeroAddress = record.address;
    }
    // Slot 0, the single breakpoint, is there even when no numbered ones are.
    const int slotCount = qMax(hardwareBreakpointCount(), 1);
    for (int slot = 0; slot < slotCount; ++slot)
        if (!used.contains(slot)) {
            loan.slot = unsigned(slot);
            return loan;
        }
    // Every slot is taken, slot 0 among them: it is lent and given back.
    loan.restoreAddress = slotZeroAddress;
    return loan;
}

void BreakpointsBase::hardwareShortage(int count) {
    // count is the slot count: 0 means this memory has no breakpoint hardware, and 1 and higher
    // differ only in wording.
    if (count == 0)
        postPrint(QStringLiteral("Breakpoints cannot be set in this memory\n"));
    else if (count == 1)
        postPrint(QStringLiteral("Too many breakpoints need the breakpoint hardware, disable some and try again\n"));
    else
        postPrint(QStringLiteral("Too many breakpoints need breakpoint hardware, disable some and try again\n"));
}

// Plans the installed list from the enabled breakpoints and the pending
// temporary one; false (after saying why) when they cannot all be installed.
// The breakpoints the hardware slots cannot take are disabled; the
// temporary one never is.
bool BreakpointsBase::plan() {
    bool ok = true;
    int nextSlot = 0;
    int disabledCount = 0;
    // The caller holds mutex_ and listMutex_. plan only appends to installedList_, so the caller
    // clears it first.
    const int slotCount = hardwareBreakpointCount();
    for (BreakpointEntry& entry : list_) {
        if (entry.actualState != Enabled || entry.locations.isEmpty())
            continue;
        const QPair<QString, int> location = entry.locations.first();
        InstalledBreakpoint record;
        unsigned address = 0;
        if (!addressOfLine(location.first, location.second, &address)) {
            // Validation was skipped (the processor was not stopped when the
            // breakpoint was set): a line without code cannot be planted.
            postPrint(QStringLiteral("No valid code at line %1\n").arg(location.second));
            continue;
        }
        record.address = address;
        record.kind = breakpointKind(record);
        if (record.kind == InstalledBreakpoint::Hardware) {
            // Slots go out in list order, and nextSlot keeps counting past the last one. With 2
            // slots and four enabled hardware breakpoints, the first two get slots 0 and 1 and are
            // installed; the third and fourth get 2 and 3, are set to Disabled in list_ and are
            // left out.
            record.slot = nextSlot++;
            if (nextSlot > slotCount) {
                ++disabledCount;
                entry.actualState = entry.requestedState = Disabled;
            }
        }
        if (entry.actualState == Enabled)
            installedList_.append(record);
    }
    if (temporaryState_ == TemporaryPending && !temporary_.isEmpty()) {
        InstalledBreakpoint record;
        unsigned address = 0;
        addressOfLine(temporary_.first().first, temporary_.first().second, &address);
        record.address = address;
        record.kind = breakpointKind(record);
        bool skip = false;
        // A hardware record already planted at the same address serves the temporary breakpoint,
        // so it takes no slot. Otherwise it needs slot nextSlot: with 2 slots both used (nextSlot
        // 2), 3 > 2 and the whole plan fails.
        if (record.kind == InstalledBreakpoint::Hardware) {
            for (const InstalledBreakpoint& other : installedList_)
                skip = skip || (other.kind == InstalledBreakpoint::Hardware && other.address == address);
            record.slot = nextSlot;
            if (!skip && nextSlot + 1 > slotCount) {
                ok = false;
                hardwareShortage(slotCount);
            }
        }
        if (ok && !skip)
            installedList_.append(record);
    }
    // Disabling changed list_, so listeners are told to read it again along with the count.
    if (disabledCount > 0) {
        postChanged();
        postPrint(
            QStringLiteral("A maximum of %1 hardware breakpoints can be enabled.\n%2 breakpoints have been disabled.\n")
                .arg(slotCount)
                .arg(disabledCount));
    }
    return ok;
}

bool BreakpointsBase::installBreakpoints() {
    // mutex_ is held for the whole installation, so setBreakpoint, which waits on the same mutex,
    // cannot change things halfway through.
    QMutexLocker locked(&mutex_);
    // Breakpoints still in the processor from an installation that was
    // never removed go first, so that every planted word is put back from
    // what was really there.
    if (!installedList_.isEmpty())
        removeInstalled();
    installed_ = false;

    // A failed validation still lets the temporary breakpoint be moved below, but ok stays false,
    // so nothing is planted.
    bool ok = validateBreakpoints();
    if (temporaryState_ == TemporaryPending && !temporary_.isEmpty()) {
        QPair<QString, int>& location = temporary_.first();
        bool found = false;
        for (int line = location.second; !found && line <= location.second + kTemporaryLines; ++line) {
            unsigned address = 0;
            if (addressOfLine(location.first, line, &address)) {
                found = true;
                location.second = line;
            }
        }
        if (!found) {
            postPrint(QStringLiteral("No valid code at line %1\n").arg(location.second));
            ok = false;
        } else {
            // When an enabled breakpoint's first location is already there, the temporary one
            // becomes TemporaryNotNeeded and plan leaves it out, so the address is not planted
            // twice.
            for (const BreakpointEntry& entry : list_)
                if (entry.actualState == Enabled && !entry.locations.isEmpty() &&
                    sameLocation(entry.locations.first(), location.first, location.second))
                    temporaryState_ = TemporaryNotNeeded;
        }
    }
    unsigned pc = 0;
    if (ok && !readProgramCounter(&pc)) {
        postPrint(QStringLiteral("Failed to read program counter when installing breakpoints\n"));
        ok = false;
    }
    if (ok) {
        installedList_.clear();
        QMutexLocker list(&listMutex_);
        ok = plan();
        if (!ok)
            installedList_.clear();  // nothing of the plan went in
    }
    if (ok) {
        // Everything away from the program counter first; the one at it is
        // planted after a step off it.
        int atPc = 0;
        // A failure stops planting, and the records stay in installedList_ with installed_ false.
        // The next installBreakpoints takes them out first.
        for (int i = 0; ok && i < installedList_.size(); ++i) {
            if (installedList_[i].address != pc)
                ok = installBreakpoint(installedList_[i]);
            else if (++atPc == 2)
                postPrint(QStringLiteral("Internal error: more than one breakpoint at current program counter\n"));
        }
        // A second breakpoint at the program counter only triggers the notice; each one there is
        // still stepped off and planted.
        if (atPc > 0) {
            for (int i = 0; ok && i < installedList_.size(); ++i)
                if (installedList_[i].address == pc)
                    ok = stepOffBreakpoint(installedList_[i]) && installBreakpoint(installedList_[i]);
            // Stepping off may have used a hardware slot or planted words:
            // the others go in once more.
            for (int i = 0; ok && i < installedList_.size(); ++i)
                if (installedList_[i].address != pc)
                    ok = installBreakpoint(installedList_[i]);
        }
        if (ok)
            ok = installDataBreakpoint();
    }
    // While installed_ is true, setTemporaryBreakpoint refuses; removeInstalled sets it back to
    // false.
    installed_ = ok;
    locked.unlock();
    postChanged();
    return ok;
}

// Takes every installed breakpoint out, stopping at the first failure; the
// list is emptied in any case.
bool BreakpointsBase::removeInstalled() {
    // The caller holds mutex_.
    bool ok = true;
    for (const InstalledBreakpoint& record : installedList_)
        if (!(ok = removeBreakpoint(record)))
            break;
    installedList_.clear();
    installed_ = false;
    return ok;
}

bool BreakpointsBase::removeBreakpoints() {
    QMutexLocker locked(&mutex_);
    bool ok = removeInstalled();
    // The data breakpoint comes out only when every code breakpoint did.
    if (ok)
        ok = removeDataBreakpoint();
    return ok;
}
