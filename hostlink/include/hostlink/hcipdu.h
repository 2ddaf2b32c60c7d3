// Views of the HCI units: commands and events on channel 5, ACL data on
// channel 6, SCO data on channel 7.  The bytes are the Bluetooth HCI packets
// without the packet-type byte that a UART transport puts in front.
//
// Like every view, these share the unit's bytes and never check its channel.
// Fields read beyond the end of a unit read as 0.
#pragma once

#include "hostlink/pdu.h"

namespace hostlink {

class HCIPDU : public PDU {
public:
    HCIPDU(int32_t channel, uint32_t length) : PDU(channel, length) {}
    HCIPDU(int32_t channel, const uint8_t* bytes, uint32_t length) : PDU(channel, bytes, length) {}
    explicit HCIPDU(const PDU& unit) : PDU(unit) {}
};

// An HCI command: 16-bit opcode, 8-bit parameter length, parameters.
class HCICommandPDU : public HCIPDU {
public:
    // A command of `length` bytes in all, its parameter length set to
    // length minus 3.
    HCICommandPDU(uint16_t opcode, uint32_t length);
    HCICommandPDU(const uint8_t* bytes, uint32_t length) : HCIPDU(kChannelHci, bytes, length) {}
    explicit HCICommandPDU(const PDU& unit) : HCIPDU(unit) {}

    virtual bool sizeIsValid() const { return true; }

    uint16_t opcode() const { return wordAt(0); }
    uint8_t parameterLength() const { return byteAt(2); }
    // Sets the parameter length from the size (size minus 3).
    void setParameterLengthFromSize() { setByte(2, static_cast<uint8_t>(size() - 3)); }
};

class HCI_RESET_T_PDU : public HCICommandPDU {
public:
    static constexpr uint16_t kOpcode = 0x0C03;
    HCI_RESET_T_PDU() : HCICommandPDU(kOpcode, 3) {}
};

// An HCI event: 8-bit event code, 8-bit parameter length, parameters.
class HCIEventPDU : public HCIPDU {
public:
    explicit HCIEventPDU(const PDU& unit) : HCIPDU(unit) {}

    uint8_t eventCode() const { return byteAt(0); }
    uint8_t parameterLength() const { return byteAt(1); }
};

class HCI_EV_COMMAND_STATUS_T_PDU : public HCIEventPDU {
public:
    explicit HCI_EV_COMMAND_STATUS_T_PDU(const PDU& unit) : HCIEventPDU(unit) {}
    virtual bool sizeIsValid() const { return size() == 6; }
    uint8_t status() const { return byteAt(2); }
    uint8_t numberOfCommandPackets() const { return byteAt(3); }
    uint16_t commandOpcode() const { return wordAt(4); }
};

class HCI_EV_CONN_COMPLETE_T_PDU : public HCIEventPDU {
public:
    static constexpr uint8_t kLinkSco = 0;
    static constexpr uint8_t kLinkAcl = 1;
    explicit HCI_EV_CONN_COMPLETE_T_PDU(const PDU& unit) : HCIEventPDU(unit) {}
    virtual bool sizeIsValid() const { return size() == 13; }
    uint8_t status() const { return byteAt(2); }
    uint16_t connectionHandle() const { return wordAt(3); }
    uint8_t linkType() const { return byteAt(11); }
};

class HCI_EV_DISCONNECT_COMPLETE_T_PDU : public HCIEventPDU {
public:
    explicit HCI_EV_DISCONNECT_COMPLETE_T_PDU(const PDU& unit) : HCIEventPDU(unit) {}
    virtual bool sizeIsValid() const { return size() == 6; }
    uint8_t status() const { return byteAt(2); }
    uint16_t connectionHandle() const { return wordAt(3); }
};

class HCI_EV_SYNC_CONN_COMPLETE_T_PDU : public HCIEventPDU {
public:
    explicit HCI_EV_SYNC_CONN_COMPLETE_T_PDU(const PDU& unit) : HCIEventPDU(unit) {}
    virtual bool sizeIsValid() const { return size() == 19; }
    uint8_t status() const { return byteAt(2); }
    uint16_t connectionHandle() const { return wordAt(3); }
};

// Entries are interleaved pairs (handle, completed count), four bytes each.
class HCI_EV_NUMBER_COMPLETED_PKTS_T_PDU : public HCIEventPDU {
public:
    explicit HCI_EV_NUMBER_COMPLETED_PKTS_T_PDU(const PDU& unit) : HCIEventPDU(unit) {}
    uint8_t numberOfHandles() const { return byteAt(2); }
    uint16_t handle(uint32_t entry) const { return wordAt(3 + 4 * entry); }
    uint16_t completedPackets(uint32_t entry) const { return wordAt(5 + 4 * entry); }
};

// A command-complete event: number of command packets (byte 2), the command's
// opcode (word at 3), its status (byte 5), then its return parameters.
class HCICommandCompletePDU : public HCIEventPDU {
public:
    explicit HCICommandCompletePDU(const PDU& unit) : HCIEventPDU(unit) {}

    // Fills the argument list: when `values` is given, entry 1 the event
    // code, 2 the number of command packets, 3 the opcode, 4 the status
    // (entry 0 is left alone); the count (when given) becomes 5.  True.
    virtual bool argumentList(uint32_t* values, uint32_t* failed, uint32_t* count) const;

    // Whether the unit holds all its parameters (length = parameter length + 2).
    bool isComplete() const { return size() == static_cast<uint32_t>(parameterLength()) + 2; }

    uint8_t numberOfCommandPackets() const { return byteAt(2); }
    uint16_t commandOpcode() const { return wordAt(3); }
    uint8_t status() const { return byteAt(5); }

protected:
    // The return-parameter views: false (failure flag set to 0) when the unit
    // is incomplete or of the wrong size; otherwise the base list followed by
    // the parameters, the count advancing for each even without values.
    bool argumentListWith(const uint32_t* parameters, uint32_t parameterCount, bool sizeValid, uint32_t* values,
                          uint32_t* failed, uint32_t* count) const;
};

class HCI_READ_VOICE_SETTING_RET_T_PDU : public HCICommandCompletePDU {
public:
    explicit HCI_READ_VOICE_SETTING_RET_T_PDU(const PDU& unit) : HCICommandCompletePDU(unit) {}
    bool argumentList(uint32_t* values, uint32_t* failed, uint32_t* count) const override;
    virtual bool sizeIsValid() const { return size() == 8; }
    uint16_t voiceSetting() const { return wordAt(6); }
};

class HCI_READ_BUFFER_SIZE_RET_T_PDU : public HCICommandCompletePDU {
public:
    explicit HCI_READ_BUFFER_SIZE_RET_T_PDU(const PDU& unit) : HCICommandCompletePDU(unit) {}
    bool argumentList(uint32_t* values, uint32_t* failed, uint32_t* count) const override;
    virtual bool sizeIsValid() const { return size() == 13; }
    uint16_t aclDataPacketLength() const { return wordAt(6); }
    uint8_t scoDataPacketLength() const { return byteAt(8); }
    uint16_t totalAclDataPackets() const { return wordAt(9); }
    uint16_t totalScoDataPackets() const { return wordAt(11); }
};

class HCIDataPDU : public HCIPDU {
public:
    explicit HCIDataPDU(const PDU& unit) : HCIPDU(unit) {}
    // The connection handle: the low 12 bits of word 0 (the rest are flags).
    uint16_t connectionHandle() const { return wordAt(0) & 0x0FFF; }
};

class HCIACLPDU : public HCIDataPDU {
public:
    explicit HCIACLPDU(const PDU& unit) : HCIDataPDU(unit) {}
    uint16_t dataLength() const { return wordAt(2); }
};

class HCISCOPDU : public HCIDataPDU {
public:
    explicit HCISCOPDU(const PDU& unit) : HCIDataPDU(unit) {}
    uint8_t dataLength() const { return byteAt(2); }
};

}  // namespace hostlink
