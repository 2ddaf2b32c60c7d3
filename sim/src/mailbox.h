// The firmware's VXCMD mailbox as the host reaches it over SPI, with the
// firmware's look-up table that tells the host where it is.
//
// The table sits in data memory in offset form (marker 0xD397 at word
// 0x0100, then the table's word offset): 7 and 13 the build name, 8 the
// build id, 9 the mailbox M, 11 the doorbell D, 29 the start-up words, 30
// the shallow-sleep word, 35 the HQ word.  M holds the mailbox state, M+1
// the buffer size the host asks for, M+2 the granted buffer's address.
// Every write to D makes the firmware look at the state the host set:
//   1 ask for a buffer: 2 with the buffer's address in M+2, or 0 when the
//     size is beyond the largest the firmware grants;
//   4 request written: 5 while the firmware works on it, then 6 with the
//     answer in the buffer (never, for a unit it leaves unanswered);
//   7 host done: 0.
#pragma once

#include "sim/chip.h"
#include "sim/region.h"

#include <cstdint>
#include <functional>

namespace sim {

class FirmwareMailbox final : public Region {
public:
    static constexpr uint16_t kTableMarkerWord = 0x0100;
    static constexpr uint16_t kTable = 0x1F00;
    static constexpr uint16_t kMailbox = 0x1F40;
    static constexpr uint16_t kDoorbell = 0x1F44;
    static constexpr uint16_t kBuildIdWord = 0x1F45;
    static constexpr uint16_t kStartup = 0x1F46;
    static constexpr uint16_t kShallowSleep = 0x1F48;
    static constexpr uint16_t kHqWord = 0x1F49;
    static constexpr uint16_t kBuildName = 0x1F50;
    static constexpr uint16_t kBuffer = 0x1A00;

    // `answer` answers a unit in place; false leaves it unanswered.
    using Answer = std::function<bool(uint16_t* words, size_t count)>;
    FirmwareMailbox(AddressMap& map, const MailboxControls& controls, Answer answer);

    // Writes the table into the map's RAM and claims the mailbox words.
    void install(uint16_t buildId);

    uint16_t read(uint16_t address) override;
    void write(uint16_t address, uint16_t value) override;

private:
    void ring();
    AddressMap& map_;
    const MailboxControls& controls_;
    Answer answer_;
    uint16_t state_ = 0, size_ = 0, buffer_ = 0;
    unsigned readsLeft_ = 0;  // state reads before a slow answer is ready
    bool answerPending_ = false;
};

}  // namespace sim
