/*
 * Answers units sent to a simulated chip, choosing the answer by channel number. VXCMD units go to
 * the chip's vxcmd handler and come back rewritten, VM and ACL units are echoed, HCI commands get
 * a command-complete event, and debug text is wrapped and returned. Reset requests are told apart
 * by reading the variable that a VXCMD set request names. Notes on what was answered go to a list,
 * if the caller supplies one.
 */
#include "sim/chipanswers.h"

#include <cstdio>

namespace sim {
namespace {

constexpr int kChannelVxcmd = 2;
constexpr int kChannelHci = 5;
constexpr int kChannelAcl = 6;
constexpr int kChannelDebug = 11;
constexpr int kChannelVm = 13;
constexpr uint16_t kHciReset = 0x0C03;
constexpr uint8_t kCommandComplete = 0x0E;
constexpr uint8_t kUnknownCommand = 0x01;
constexpr uint16_t kColdReset = 0x4001;

// Formats the low 16 bits as four lowercase hex digits; the buffer holds them plus the terminator.
std::string fourHexDigits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// Reads the little-endian word at word index `index`, and bytes past the end read as zero, so a
// short unit gives 0 or half a word instead of reading out of range; e.g. bytes {0x34, 0x12} at
// index 0 give 0x1234.
uint16_t wordAt(const std::vector<uint8_t>& bytes, size_t index) {
    const size_t at = 2 * index;
    return static_cast<uint16_t>((at < bytes.size() ? bytes[at] : 0) |
                                 (at + 1 < bytes.size() ? bytes[at + 1] << 8 : 0));
}

}  // namespace

namespace {

// The variable a VXCMD set request names; 0 for anything else.
uint16_t setVariable(const ChipUnit& unit) {
    // A set request needs at least ten bytes, which is five words: word 0 marks it as a set
    // request and word 3 holds the variable.
    if (unit.channel != kChannelVxcmd || unit.bytes.size() < 10 || wordAt(unit.bytes, 0) != vxcmd::kSetRequest)
        return 0;
    return wordAt(unit.bytes, 3);
}

}  // namespace

// True for either a cold or a warm reset; isWarmReset narrows this to warm only.
bool ChipAnswers::isResetCommand(const ChipUnit& unit) {
    const uint16_t variable = setVariable(unit);
    return variable == kColdReset || variable == vxcmd::kWarmReset;
}

bool ChipAnswers::isWarmReset(const ChipUnit& unit) { return setVariable(unit) == vxcmd::kWarmReset; }

// Returns zero or one reply unit: unknown channels, HCI units under three bytes and VXCMD units
// the chip refuses get none.
std::vector<ChipUnit> ChipAnswers::answer(const ChipUnit& unit, std::vector<std::string>* notes) {
    auto note = [notes](std::string line) {
        if (notes)
            notes->push_back(std::move(line));
    };
    std::vector<ChipUnit> replies;
    switch (unit.channel) {
    case kChannelVxcmd: {
        // Packs bytes into little-endian words, rounding up so an odd last byte fills the low half
        // of the last word; e.g. 5 bytes make 3 words.
        std::vector<uint16_t> words((unit.bytes.size() + 1) / 2);
        for (size_t i = 0; i < unit.bytes.size(); ++i)
            words[i / 2] |= static_cast<uint16_t>(unit.bytes[i] << (8 * (i % 2)));
        Failure failure;
        // The chip rewrites the words in place, and the reply is unpacked from them back to the
        // unit's own byte count.
        if (!chip_.vxcmdCommand(words.data(), words.size(), true, failure)) {
            note("vxcmd not answered: " + failure.text);
            break;
        }
        std::vector<uint8_t> reply(unit.bytes.size());
        for (size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<uint8_t>(words[i / 2] >> (8 * (i % 2)));
        // Words 3 and 4 are reported when present, and 0 is reported otherwise.
        note("vxcmd " + fourHexDigits(words.size() > 3 ? words[3] : 0) + " status " +
             std::to_string(words.size() > 4 ? words[4] : 0));
        replies.push_back({kChannelVxcmd, std::move(reply)});
        break;
    }
    case kChannelVm:
    case kChannelAcl: replies.push_back(unit); break;  // echoed, as a loop-back
    case kChannelHci: {
        if (unit.bytes.size() < 3)
            break;
        // The opcode is the first two bytes, little-endian; only HCI reset succeeds, and every
        // other opcode gets the unknown-command status.
        const uint16_t opcode = static_cast<uint16_t>(unit.bytes[0] | (unit.bytes[1] << 8));
        const uint8_t status = opcode == kHciReset ? 0 : kUnknownCommand;
        note("hci command " + fourHexDigits(opcode) + " status " + std::to_string(status));
        // The event code, a parameter length of 4, then 1, the echoed opcode bytes and the status.
        replies.push_back({kChannelHci, {kCommandComplete, 4, 1, unit.bytes[0], unit.bytes[1], status}});
        break;
    }
    case kChannelDebug: {
        const std::string text = "VM debug: " + std::string(unit.bytes.begin(), unit.bytes.end()) + "\n";
        replies.push_back({kChannelDebug, std::vector<uint8_t>(text.begin(), text.end())});
        break;
    }
    default: break;
    }
    return replies;
}

}  // namespace sim
