/*
 * Answers a VXCMD get or set unit in place. answerVxcmdUnit checks the declared length against the
 * words available, checks the type, and dispatches on the variable id to memory access, the build
 * id, the DSP debug handler or a warm reset. It then overwrites the type with a get response and
 * stores the status. answerMemory moves the payload words through the host's word reads and
 * writes.
 */
#include "firmware.h"

#include "sim/chip.h"

namespace sim {
namespace {

enum Field : size_t { kType = 0, kLength = 1, kSequence = 2, kVariable = 3, kStatus = 4, kPayload = 5 };

uint16_t answerMemory(uint16_t* unit, size_t length, bool set, FirmwareHost& host) {
    // Payload: word address, number of words n, one unused word, n words.
    if (length < 8)
        return vxcmd::kBadPdu;
    const uint16_t address = unit[kPayload];
    const size_t n = unit[kPayload + 1];
    // With length 10, the data words sit at indices 8 and 9; an n of 3 would need 11 words and is
    // refused.
    if (8 + n > length)
        return vxcmd::kTooBig;
    for (size_t i = 0; i < n; ++i) {
        // Addresses wrap at 16 bits, so 0xFFFF plus one reaches 0x0000.
        const uint16_t at = static_cast<uint16_t>(address + i);
        if (set)
            host.writeWord(at, unit[8 + i]);
        else
            unit[8 + i] = host.readWord(at);
    }
    return vxcmd::kOk;
}

}  // namespace

uint16_t answerVxcmdUnit(uint16_t* unit, size_t count, FirmwareHost& host) {
    const size_t length = unit[kLength];
    uint16_t status;
    if (length < kPayload || length > count) {
        status = vxcmd::kBadPdu;
    } else {
        const uint16_t type = unit[kType];
        const bool set = type == vxcmd::kSetRequest;
        if (type != vxcmd::kGetRequest && !set) {
            status = vxcmd::kBadPdu;
        } else {
            switch (unit[kVariable]) {
            case vxcmd::kMemory: status = answerMemory(unit, length, set, host); break;
            case vxcmd::kBuildId:
                if (set) {
                    status = vxcmd::kReadOnly;
                } else if (length < kPayload + 1) {
                    status = vxcmd::kBadPdu;
                } else {
                    unit[kPayload] = host.buildId();
                    status = vxcmd::kOk;
                }
                break;
            case vxcmd::kDorDebug:
                status = set ? vxcmd::kBadPdu : answerDorDebugUnit(unit, length, host.dspCore());
                break;
            // A warm reset runs for a get and a set alike and needs no payload.
            case vxcmd::kWarmReset:
                host.warmReset();
                status = vxcmd::kOk;
                break;
            default: status = vxcmd::kNoSuchVariable; break;
            }
        }
    }
    // Type and status are written on every path, refused units included, so words 0 through 4 must
    // exist. The sequence number and variable id stay as received.
    unit[kType] = vxcmd::kGetResponse;
    unit[kStatus] = status;
    return status;
}

}  // namespace sim
