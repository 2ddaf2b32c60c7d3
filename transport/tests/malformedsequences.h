// "sequ" messages that are not whole messages of their layout, for every far
// side's tests (tovelink's tovel_remote_cmd, netlaced): no far side runs any
// of them.  Each is made from the one encoder's message and then spoilt, and
// each that can begins with a write of kWord at kAt and ends with a setting of
// SPIMUL, so that a far side that ran any of it would leave a trace.
#pragma once

#include "tovelink/remotewire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace malformed {

inline constexpr uint16_t kAt = 0x0A60;
inline constexpr uint16_t kWord = 0xBAD1;

struct Case {
    const char* what;
    std::vector<uint8_t> message;
};

inline std::vector<Case> sequences() {
    using tovelink::remote::SequenceItem;
    using tovelink::remote::sequenceMessage;
    const SequenceItem write = SequenceItem::write(kAt, {kWord});
    // "SPIMUL" and "02", each with its zero, take a pad byte each.
    const SequenceItem setting = SequenceItem::setting("SPIMUL", "02");
    const std::vector<uint8_t> whole = sequenceMessage({write, setting});
    const auto without = [](std::vector<uint8_t> bytes, size_t at, size_t count) {
        bytes.erase(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + count));
        return bytes;
    };
    const size_t settingAt = sequenceMessage({write}).size();  // where the setting's kind starts
    const size_t namePadAt = settingAt + 2 + 7;  // after the kind, "SPIMUL" and its zero
    std::vector<uint8_t> moreItemsCounted = whole;
    moreItemsCounted[4] = 3;
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {0, 0});
    const std::vector<uint8_t> withRead = sequenceMessage({write, SequenceItem::read(kAt, 1)});
    const std::vector<uint8_t> twoWords = sequenceMessage({write, SequenceItem::write(kAt + 1, {kWord, kWord})});
    return {
        {"the last setting without its pad byte", without(whole, whole.size() - 1, 1)},
        {"a setting's name without its pad byte", without(whole, namePadAt, 1)},
        {"a setting's name without its zero", without(whole, namePadAt - 1, whole.size() - namePadAt + 1)},
        {"more items counted than it holds", moreItemsCounted},
        {"a write cut short of its words", without(twoWords, twoWords.size() - 2, 2)},
        {"a read cut short of its count", without(withRead, withRead.size() - 2, 2)},
        {"bytes after its last item", trailing},
        {"a count cut short", {'s', 'e', 'q', 'u', 1}},
    };
}

}  // namespace malformed
