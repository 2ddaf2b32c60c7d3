/*
 * Emulates the firmware side of the VXCMD mailbox as a Region of an AddressMap. install writes the
 * look-up table, build id and build name into RAM, and claims the mailbox and doorbell words so
 * the map routes their reads and writes here. A write to the doorbell calls ring, which acts on
 * the state the host last wrote, and the Answer callback rewrites a request in place. The controls
 * are held by reference and read at each access, so a change to them takes effect on the next read
 * or ring.
 */
#include "mailbox.h"

#include <vector>

namespace sim {
namespace {

enum State : uint16_t {
    kIdle = 0,
    kAskBuffer = 1,
    kGranted = 2,
    kRequestWritten = 4,
    kBusy = 5,
    kAnswerReady = 6,
    kHostDone = 7
};
constexpr uint16_t kMarker = 0xD397;
constexpr char kName[] = "DORSIM firmware";

}  // namespace

FirmwareMailbox::FirmwareMailbox(AddressMap& map, const MailboxControls& controls, Answer answer)
    : map_(map), controls_(controls), answer_(std::move(answer)) {}

// Eight key/value pairs fill 16 words from kTable, so the zero that ends the table lands at
// 0x1F10, below the mailbox.
void FirmwareMailbox::install(uint16_t buildId) {
    map_.ram(kTableMarkerWord) = kMarker;
    map_.ram(kTableMarkerWord + 1) = kTable;
    const uint16_t entries[][2] = {{7, 0},           {8, kBuildIdWord}, {9, kMailbox},       {11, kDoorbell},
                                   {13, kBuildName}, {29, kStartup},    {30, kShallowSleep}, {35, kHqWord}};
    uint16_t at = kTable;
    for (const auto& entry : entries) {
        map_.ram(at++) = entry[0];
        map_.ram(at++) = entry[1];
    }
    map_.ram(at) = 0;
    map_.ram(kBuildIdWord) = buildId;
    at = kBuildName;
    for (const char* c = kName; *c; ++c)
        map_.ram(at++) = static_cast<uint16_t>(*c);
    map_.ram(at) = 0;
    // Only 0x1F40 to 0x1F42 and the doorbell at 0x1F44 are claimed; 0x1F43 is left to the map.
    map_.claim(kMailbox, 3, this);
    map_.claim(kDoorbell, 1, this);
}

uint16_t FirmwareMailbox::read(uint16_t address) {
    switch (address - kMailbox) {
    case 0:
        // A stuck mailbox reports busy whatever its state, and the slow-answer count does not
        // move.
        if (controls_.stuck)
            return kBusy;
        // Each state read counts down a slow answer: with slowReads 3, the first two reads return
        // 5 and the third turns the state to 6.
        if (state_ == kBusy && answerPending_ && readsLeft_ > 0 && --readsLeft_ == 0) {
            answerPending_ = false;
            state_ = kAnswerReady;
        }
        return state_;
    case 1: return size_;
    case 2: return buffer_;
    default: return 0;  // the doorbell
    }
}

void FirmwareMailbox::write(uint16_t address, uint16_t value) {
    switch (address - kMailbox) {
    // The host's state is stored unchecked; ring decides what it means.
    case 0: state_ = value; break;
    case 1: size_ = value; break;
    case 2: buffer_ = value; break;
    default: ring(); break;
    }
}

void FirmwareMailbox::ring() {
    switch (state_) {
    case kAskBuffer:
        // A zero size or one beyond largestBuffer sends the mailbox back to idle; every granted
        // buffer starts at kBuffer.
        if (size_ == 0 || size_ > controls_.largestBuffer) {
            state_ = kIdle;
        } else {
            buffer_ = kBuffer;
            state_ = kGranted;
        }
        break;
    case kRequestWritten: {
        state_ = kBusy;
        // The request is taken from whatever address is in M+2, and the answer is written back
        // over the same size_ words, so it can be no longer than the request.
        std::vector<uint16_t> words(size_);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = map_.read(static_cast<uint16_t>(buffer_ + i));
        if (!answer_(words.data(), words.size()))
            break;  // left unanswered: the state stays at 5
        for (size_t i = 0; i < words.size(); ++i)
            map_.write(static_cast<uint16_t>(buffer_ + i), words[i]);
        if (controls_.slowReads > 0) {
            answerPending_ = true;
            readsLeft_ = controls_.slowReads;
        } else {
            state_ = kAnswerReady;
        }
        break;
    }
    // A ring in any other state, granted or busy included, changes nothing.
    case kHostDone: state_ = kIdle; break;
    default: break;
    }
}

}  // namespace sim
