/*
 * Builds HCI command units and flattens command-complete events into a numbered value list. Each
 * return-parameter type gathers its own fields into an array and passes them to argumentListWith.
 * That method fills the common event fields first and appends the extra fields after them.
 */
#include "hostlink/hcipdu.h"

namespace hostlink {

// Bytes 0 and 1 hold the opcode, low byte first. Byte 2 holds the parameter length, which is the
// total less the three header bytes, so a 7-byte command gets 4.
HCICommandPDU::HCICommandPDU(uint16_t opcode, uint32_t length) : HCIPDU(kChannelHci, length) {
    setWord(0, opcode);
    setByte(2, static_cast<uint8_t>(length - 3));
}

// Fills slots 1 to 4 and leaves slot 0 untouched, yet reports a count of 5, so appended values
// start at index 5.
bool HCICommandCompletePDU::argumentList(uint32_t* values, uint32_t* /*failed*/, uint32_t* count) const {
    if (values) {
        values[1] = eventCode();
        values[2] = numberOfCommandPackets();
        values[3] = commandOpcode();
        values[4] = status();
    }
    if (count)
        *count = 5;
    return true;
}

// values must hold 5 plus parameterCount slots. Example: the buffer-size reply writes its four
// fields to values[5..8] and reports a count of 9.
bool HCICommandCompletePDU::argumentListWith(const uint32_t* parameters, uint32_t parameterCount, bool sizeValid,
                                             uint32_t* values, uint32_t* failed, uint32_t* count) const {
    if (!isComplete() || !sizeValid) {
        if (failed)
            *failed = 0;
        return false;
    }
    uint32_t at = 5;
    HCICommandCompletePDU::argumentList(values, failed, count);
    if (count)
        at = *count;
    for (uint32_t i = 0; i < parameterCount; ++i, ++at) {
        if (values)
            values[at] = parameters[i];
    }
    if (count)
        *count = at;
    return true;
}

bool HCI_READ_VOICE_SETTING_RET_T_PDU::argumentList(uint32_t* values, uint32_t* failed, uint32_t* count) const {
    const uint32_t parameters[] = {voiceSetting()};
    return argumentListWith(parameters, 1, sizeIsValid(), values, failed, count);
}

bool HCI_READ_BUFFER_SIZE_RET_T_PDU::argumentList(uint32_t* values, uint32_t* failed, uint32_t* count) const {
    const uint32_t parameters[] = {aclDataPacketLength(), scoDataPacketLength(), totalAclDataPackets(),
                                   totalScoDataPackets()};
    return argumentListWith(parameters, 4, sizeIsValid(), values, failed, count);
}

}  // namespace hostlink
