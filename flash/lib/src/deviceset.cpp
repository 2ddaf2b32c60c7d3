/*
 * Tracks a fixed number of device positions on one SPI link, each in a state such as Active,
 * Unused, Failed, Done or Answered, and drives them together through tovelink calls. stopAll sets
 * the states from a bit mask, then resets and stops each position. sendCommand writes a command
 * word to the mailbox of each Active position and starts it. waitAll polls until no position is
 * Active or the timeout passes, then turns Answered back into Active so the next command reaches
 * those devices. Every outcome goes as an Event through deviceEventCallback to the reporter.
 */
#include "internal.h"

#include "tovelink/tovelink.h"

#include <string>

namespace flashlib {

// Maps each DeviceSet event to a reporter call: failures carry an error code, status changes are
// informational, kWaitProgress forwards a and b (elapsed and timeout from waitAll) as a progress
// window message, and unknown events are ignored.
void deviceEventCallback(int event, int device, long a, long b) {
    FlashReporter& r = reporter();
    switch (event) {
    case DeviceSet::kSpiError:
        r.reportCode(FLASH_ERR_SPI, FLASH_LEVEL_DEVICE, device, "SPI error.  Removed device.");
        break;
    case DeviceSet::kTimedOut:
        r.reportCode(FLASH_ERR_TIMEOUT, FLASH_LEVEL_DEVICE, device, "Timed out waiting for response.");
        break;
    case DeviceSet::kNotRestarted: r.report(FLASH_LEVEL_INFO, device, "Not restarted"); break;
    case DeviceSet::kRestarted: r.report(FLASH_LEVEL_INFO, device, "Restarted"); break;
    case DeviceSet::kRestartFailed:
        r.report(FLASH_LEVEL_WARNING, device, "Failed to restart / is not connected");
        break;
    case DeviceSet::kStopUnused: r.report(FLASH_LEVEL_INFO, device, "stop OK. Unused."); break;
    case DeviceSet::kStopUsed: r.report(FLASH_LEVEL_INFO, device, "stop OK. Used."); break;
    case DeviceSet::kStopFailed:
        r.reportCode(FLASH_ERR_STOP, FLASH_LEVEL_INFO, device, "Failed to stop / is not connected.");
        break;
    case DeviceSet::kStopFatal: r.reportCode(FLASH_ERR_STOP, FLASH_LEVEL_FATAL, device, "Could not stop VEK"); break;
    case DeviceSet::kBootHalted:
        r.reportCode(FLASH_ERR_BOOT_HALTED, FLASH_LEVEL_DEVICE, device, "Boot program halted");
        break;
    case DeviceSet::kWaitProgress:
        r.sendWindowMessage(FLASH_WM_PROGRESS, static_cast<uintptr_t>(a), static_cast<intptr_t>(b));
        break;
    case DeviceSet::kAbsent:
        // An empty position of "all present devices" is no failure: the
        // message without an error code.
        r.report(FLASH_LEVEL_INFO, device, "Failed to stop / is not connected.");
        break;
    default: break;
    }
}

// The default set stops position 0 only (mask 1) and skips unused positions; broadcast_ keeps its
// in-class default, so select and broadcast do nothing unless that default is true.
DeviceSet::DeviceSet() { stopAll(1, true); }

// Bit p of deviceBits marks position p as wanted; a mask of 0 means every position.
DeviceSet::DeviceSet(unsigned long deviceBits, bool skipUnused) : broadcast_(true) { stopAll(deviceBits, skipUnused); }

void DeviceSet::event(Event e, int device, long a, long b) { deviceEventCallback(e, device, a, b); }

// A non-negative position asks about that position only and is not range-checked; any negative
// value asks whether some position is still Active.
bool DeviceSet::isActive(int position) const {
    if (position >= 0)
        return state_[position] == Active;
    for (int s : state_)
        if (s == Active)
            return true;
    return false;
}

void DeviceSet::doneToActive() {
    for (int& s : state_)
        if (s == Done)
            s = Active;
}

// Bit p is set for each Failed position, e.g. failures at positions 0 and 3 give 0x9.
unsigned long DeviceSet::failedMask() const {
    unsigned long mask = 0;
    for (int p = 0; p < kPositions; ++p)
        if (state_[p] == Failed)
            mask |= 1ul << p;
    return mask;
}

// In single mode no multiplexer switching happens; otherwise each selection sleeps 20 ms before
// writing the position number.
void DeviceSet::select(int position) {
    if (!broadcast_)
        return;
    reporter().sleepMs(20);
    tovel_setvar("SPIMUL", std::to_string(position).c_str());
}

void DeviceSet::broadcast(unsigned period) {
    if (!broadcast_)
        return;
    reporter().sleepMs(20);
    // Broadcast writes 16 to the multiplexer instead of a position number as select does, then
    // sets the shift period.
    tovel_setvar("SPIMUL", "16");
    tovel_setvar("SPISHIFTPERIOD", std::to_string(period).c_str());
}

bool DeviceSet::stopAll(unsigned long deviceBits, bool skipUnused) {
    SpiLock lock;
    skipUnused_ = skipUnused;
    // With deviceBits 0x5, positions 0 and 2 start Active and the rest Unused; with 0 every
    // position starts Active.
    for (int p = 0; p < kPositions; ++p)
        state_[p] = (deviceBits == 0 || (deviceBits >> p) & 1) ? Active : Unused;
    // On the Aerion core a broadcast setup with period 2, processor type 4 and one verified write
    // come before the per-position stops.
    if (tovel_get_core_type() == TOVEL_CORE_AERION) {
        broadcast(2);
        tovel_set_proc_type(4);
        tovel_write_verify(0xFDBA, 0);
    }
    for (int p = 0; p < kPositions; ++p) {
        // Single mode reaches one chip: the others are never touched.
        if (!broadcast_ && state_[p] == Unused)
            continue;
        select(p);
        // In single mode this branch only sees Active positions, because Unused ones were skipped
        // just above.
        if (skipUnused_ && state_[p] == Unused) {
            if (broadcast_)
                event(kStopUnused, p);
            continue;
        }
        if (tovel_vek_reset_and_stop() != 0) {
            // Only a position the operation wants fails it: an empty one of
            // "all present" or one that is not selected is just reported.
            if (!broadcast_)
                event(kStopFatal, -1);
            else if (deviceBits == 0 || state_[p] != Active)
                event(kAbsent, p);
            else
                event(kStopFailed, p);
            // With mask 0 a position that fails to stop drops to Unused and no longer counts as
            // wanted; with an explicit mask only an Active one becomes Failed.
            if (deviceBits == 0)
                state_[p] = Unused;
            else if (state_[p] == Active)
                state_[p] = Failed;
        } else if (broadcast_) {
            event(state_[p] == Active ? kStopUsed : kStopUnused, p);
        }
    }
    return isActive(-1);
}

// tovel_vek_stopped gives -1 on error and 1 once the device has stopped; any other value leaves
// the position Active for the next poll. A stopped device with a zero mailbox becomes Answered, a
// non-zero one is reported as a halted boot program and Failed.
void DeviceSet::poll(const BootProgramInfo& boot) {
    for (int p = 0; p < kPositions; ++p) {
        if (state_[p] != Active)
            continue;
        select(p);
        const int stopped = tovel_vek_stopped();
        if (stopped == -1) {
            state_[p] = Failed;
            event(kSpiError, p);
        } else if (stopped == 1) {
            unsigned short mailbox = 0;
            if (tovel_read_verify(boot.mailbox, &mailbox) != 0) {
                state_[p] = Failed;
                event(kSpiError, p);
            } else if (mailbox != 0) {
                state_[p] = Failed;
                event(kBootHalted, p);
            } else {
                state_[p] = Answered;
            }
        }
    }
}

// Only Active positions get the command: each one is selected, its mailbox written and verified,
// then started.
void DeviceSet::sendCommand(const BootProgramInfo& boot, uint16_t command) {
    for (int p = 0; p < kPositions; ++p) {
        if (state_[p] != Active)
            continue;
        select(p);
        // A stub whose mailbox could not be written is not let run: it would
        // act on whatever the mailbox held.
        if (tovel_write_verify(boot.mailbox, command) != 0) {
            state_[p] = Failed;
            event(kSpiError, p);
            continue;
        }
        tovel_vek_go();
    }
}

// Answered positions no longer count as Active, so the loop ends once every position has answered
// or failed, or when timeoutMs has passed; the 1 ms sleep is skipped once none is Active.
bool DeviceSet::waitAll(const BootProgramInfo& boot, unsigned timeoutMs, bool reportProgress) {
    StopWatch watch;
    while (isActive(-1) && watch.elapsed() < timeoutMs) {
        poll(boot);
        if (isActive(-1))
            reporter().sleepMs(1);
        if (reportProgress)
            event(kWaitProgress, -1, static_cast<long>(watch.elapsed()), static_cast<long>(timeoutMs));
    }
    // Positions still Active after the loop are marked Failed with a timeout event.
    if (isActive(-1)) {
        for (int p = 0; p < kPositions; ++p) {
            if (state_[p] == Active) {
                state_[p] = Failed;
                event(kTimedOut, p);
            }
        }
    }
    // Answered goes back to Active so the next sendCommand reaches the device; the result is true
    // when at least one device answered.
    for (int& s : state_)
        if (s == Answered)
            s = Active;
    return isActive(-1);
}

// No select call is made here, so the reset reaches the position the link was last set to; force
// overrides the skipping of Unused positions.
void DeviceSet::restart(int position, bool force) {
    if (!force && skipUnused_ && state_[position] == Unused) {
        event(kNotRestarted, position);
        return;
    }
    if (tovel_vek_reset_and_go() == 0)
        event(kRestarted, position);
    else
        event(kRestartFailed, position);
}

}  // namespace flashlib
