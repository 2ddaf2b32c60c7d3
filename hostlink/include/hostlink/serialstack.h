// The thread of a serial link stack (H4, H4DS, H5): one protocol engine over
// one port.
//
// The engine holds the protocol and does no I/O: it takes the bytes that
// arrive, hands out the blocks to write, is told when a block was written,
// and keeps passive timers.  The thread pumps bytes between the engine and
// the port and sleeps in the port's wait until a transfer completes, another
// thread wakes it (a unit was queued), or the nearest timer is due.  The same
// engines run without a port in simulated time (tests, the simulated chip).
//
// A read or write that fails at once is reported; a failed write counts as a
// block thrown away, and reading is tried again after a short pause, so a
// port that comes back (a pipe's next client) is served again.
#pragma once

#include "hostlink/counted.h"
#include "hostlink/signalset.h"
#include "hostlink/threadable.h"
#include "hostlink/uart.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostlink {

class SerialLinkEngine {
public:
    virtual ~SerialLinkEngine() = default;
    // Called once on the stack's thread before anything else.
    virtual void begin(uint32_t now) = 0;
    // How many bytes the receiver wants next (1 to 1024).
    virtual uint32_t readSize() const = 0;
    virtual void received(const uint8_t* bytes, uint32_t count, uint32_t now) = 0;
    // The next block to write; false when nothing may go now.
    virtual bool nextBlock(std::vector<uint8_t>& block, uint32_t now) = 0;
    // The last block handed out was written (or, when false, thrown away).
    virtual void blockDone(bool written, uint32_t now) = 0;
    // Fires due timers; the time until the next one, at most the engine's limit.
    virtual uint32_t runTimers(uint32_t now) = 0;
    // The thread ends: throw away what is queued.
    virtual void finish() = 0;
};

class SerialStackThread : public Threadable {
public:
    static constexpr uint32_t kReadRetryMs = 100;
    static constexpr uint32_t kMaxRead = 1024;

    // `name` prefixes the problems reported.  `discardFirst`: throw away what
    // the port holds before the engine begins.
    // The engine may be given later (setEngine), before the thread starts.
    SerialStackThread(UARTAbstraction* port, SerialLinkEngine* engine, std::string name, bool discardFirst);
    ~SerialStackThread() override;

    // Opens the port and starts the thread (with raised priority when asked).
    bool startOn(bool raise);
    // When running: asks the body to stop, aborts the port's wait and waits
    // for the body to finish.
    void requestStop() override;
    // Whether the body has finished.
    bool finished() const { return signals_.isSet(finished_); }

    UARTAbstraction& port() { return *port_; }

protected:
    uint32_t run() override;
    void setEngine(SerialLinkEngine* engine) { engine_ = engine; }

private:
    // Writes blocks while they complete at once; true when one went.
    bool transmit();
    void readFailed();

    CountedRef<UARTAbstraction> port_;
    SerialLinkEngine* engine_;
    std::string name_;
    bool discardFirst_;
    SignalSet signals_;
    Signal finished_;
    std::vector<uint8_t> block_;
    uint8_t readBuffer_[kMaxRead];
    bool writePending_ = false;
    bool readPending_ = false;
    bool readBroken_ = false;
    bool writeFailureReported_ = false;
};

}  // namespace hostlink
