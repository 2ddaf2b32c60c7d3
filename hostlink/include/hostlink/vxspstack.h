// The VXSP stack thread: one VXSP engine over one port, on a thread of its
// own.  It gives the engine its memory, lock, wake-up, descriptors and clock
// (the host link clock's millisecond tick), and pumps bytes between the
// engine's 32-byte rings and the port.
//
// The transport that owns it opens the engine's channels and submits sends
// and receive buffers on the engine context directly, from any thread.
//
// A write that stays pending for more than half a second (a peer that stopped
// reading) makes the thread reopen the port; the bytes of that write and the
// part of the frame already written before them are written again, so no
// frame is left half on the wire.
#pragma once

#include "hostlink/counted.h"
#include "hostlink/threadable.h"
#include "hostlink/uart.h"
#include "hostlink/vxsp.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hostlink {

// Follows the frames through the bytes whose write completed, so that after
// a reopen (which throws away what the port held) the frame in progress can
// be written again whole.
class FrameInProgress {
public:
    void written(const uint8_t* bytes, size_t count);
    // What to write after a reopen instead of `pending` (the bytes whose write
    // did not complete): when a frame was partly written, a delimiter that
    // ends whatever part of it reached the far end and the written part
    // again, then `pending`.  Starts following afresh.
    std::vector<uint8_t> rewrite(const std::vector<uint8_t>& pending);

private:
    std::vector<uint8_t> frame_;  // from its opening delimiter on
    bool inside_ = false;
};

class VXSPImplementation : public Threadable {
public:
    using Hook = void (*)(void* user);
    static constexpr uint32_t kDescriptors = 10;
    static constexpr uint32_t kStalledWriteMs = 500;

    // Takes a reference to the port (opened by start).
    explicit VXSPImplementation(UARTAbstraction* port);
    ~VXSPImplementation() override;

    // Opens the port and starts the thread; false when either fails.
    bool start();
    void requestStop() override;
    // True once the engine reports the link up; false after `milliseconds`.
    bool waitForLink(uint32_t milliseconds);

    void setPeerRestartedHook(Hook hook, void* user);
    void setRetryLimitHook(Hook hook, void* user);
    void setThirdHook(Hook hook, void* user);

    VXSPContext* context() { return context_; }
    UARTAbstraction& port() { return *port_; }
    // How often a stalled write made the thread reopen the port.
    uint32_t reopenCount() const { return reopens_; }

protected:
    uint32_t run() override;

private:
    static void* alloc(void* user, uint32_t length);
    static void release(void* user, void* buffer);
    static void lock(void* user);
    static void unlock(void* user);
    static void signal(void* user);
    static void peerRestarted(void* user);
    static void retryLimit(void* user);
    static void releaseDescriptor(void* user, VXSPDescriptor* descriptor);

    void loop();
    void wroteBuffer();
    void reopenStalledPort(uint32_t now);

    CountedRef<UARTAbstraction> port_;
    VXSPContext* context_;
    VXSPCallbacks callbacks_;
    std::recursive_mutex lock_;
    bool writePending_ = false;
    bool readPending_ = false;
    std::vector<uint8_t> writeBuffer_;
    uint32_t readBytes_ = 0;
    uint8_t readBuffer_[kVxspRingSize];
    uint32_t writeStarted_ = 0;
    std::atomic<bool> stop_{false};
    FrameInProgress frame_;
    std::atomic<uint32_t> reopens_{0};
    struct HookSlot {
        Hook hook = nullptr;
        void* user = nullptr;
    };
    HookSlot peerRestartedHook_, retryLimitHook_, thirdHook_;
    VXSPDescriptor* descriptors_[kDescriptors];
};

}  // namespace hostlink
