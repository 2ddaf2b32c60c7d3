/*
 * Models the register behaviour of three blocks: first-generation run control with a reset-status
 * countdown, multi-processor control with one control value per selected processor and a
 * reset-done countdown, and paged windows over a sparse word store. PagedWindows reads its
 * ProcessorControl's select and page registers on every access, so writing those registers changes
 * which cell later window accesses reach.
 */
#include "blocks.h"

namespace sim {

uint16_t FirstGenerationVekControl::read(uint16_t address) {
    if (address == kControl)
        return control_;
    // Every address other than kControl reads as reset status. A write arms the countdown, so the
    // reads that follow give 1, 1, 0, 0.
    if (resetReads_ == 0)
        return 0;
    --resetReads_;
    return 1;
}

void FirstGenerationVekControl::write(uint16_t address, uint16_t value) {
    if (address == kControl) {
        control_ = value;
        stopped_ = value == 2 || value == 3;
        return;
    }
    // Any write to the reset-status register starts a reset of the core that
    // the host sees finishing two reads later.
    resetReads_ = 2;
    ++resets_;
}

void FirstGenerationVekControl::reset() {
    control_ = 0;
    stopped_ = false;
    resetReads_ = 0;
}

uint16_t ProcessorControl::read(uint16_t address) {
    const ControlRegisters& r = registers_;
    // This check comes first, so when resetDone shares an address with another register, the
    // countdown wins. If resetDone is also the reset register, writing resetValue there reads back
    // resetValue, resetValue, then 0.
    if (address == r.resetDone && r.resetDone != 0 && doneReads_ > 0) {
        // The register keeps its value while the reset runs and clears
        // when it is done.
        uint16_t& stored = address == r.reset ? resetRegister_ : preReset_;
        const uint16_t value = stored != 0 ? stored : 1;
        if (--doneReads_ == 0)
            stored = 0;
        return value;
    }
    // Only the low two bits of select_ pick the processor, so select 5 reaches processor 1 while
    // the select register still reads back 5.
    if (address == r.control)
        return control_[select_ & 3];
    if (address == r.select)
        return select_;
    // A zero address in the profile marks an absent register, so address 0 never matches it.
    if (r.runState != 0 && address == r.runState)
        return stopped_[select_ & 3] ? 1 : 0;
    if (r.window1Page != 0 && address == r.window1Page)
        return window1Page_;
    if (r.window2Page != 0 && address == r.window2Page)
        return window2Page_;
    if (address == r.reset)
        return resetRegister_;
    if (r.preReset != 0 && address == r.preReset)
        return preReset_;
    return 0;
}

void ProcessorControl::write(uint16_t address, uint16_t value) {
    const ControlRegisters& r = registers_;
    if (address == r.control) {
        control_[select_ & 3] = value;
        stopped_[select_ & 3] = value == 2 || value == 3;
    } else if (address == r.select) {
        select_ = value;
    } else if (r.window1Page != 0 && address == r.window1Page) {
        window1Page_ = value;
    } else if (r.window2Page != 0 && address == r.window2Page) {
        window2Page_ = value;
    } else if (address == r.reset) {
        resetRegister_ = value;
        if (value == r.resetValue)
            reset();
    } else if (r.preReset != 0 && address == r.preReset) {
        preReset_ = value;
    }
}

void ProcessorControl::reset() {
    control_.fill(0);
    stopped_.fill(false);
    select_ = 0;
    doneReads_ = 2;
    ++resets_;
}

uint16_t& PagedWindows::cell(uint16_t address) {
    uint64_t memory;
    uint32_t word;
    if (address >= kDataWindow) {
        memory = 0x10 + (control_.selected() & 3);
        word = address - kDataWindow;
    } else if (address >= kWindow2) {
        memory = 0x20;
        word = uint32_t(control_.window2Page()) * 2048 + (address - kWindow2);
    } else {
        memory = 0x30 + (control_.selected() & 3);
        word = uint32_t(control_.window1Page()) * 2048 + (address - kWindow1);
    }
    // The key puts the memory in the high 32 bits and the 2048-word page in the low bits. For
    // example, window 2 on page 3 at 0x4005 gives word 6149, key (0x20 << 32) | 3 and index 5. A
    // page is created zero-filled the first time it is touched.
    auto& page = pages_[(memory << 32) | (word >> 11)];
    return page[word & 0x7FF];
}

}  // namespace sim
