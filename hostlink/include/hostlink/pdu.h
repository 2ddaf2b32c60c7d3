// Protocol data units: a channel number and a block of bytes.
//
// A unit's bytes live in a shared buffer: copies and typed views share it,
// and the last holder frees it, so a received unit can pass from thread to
// thread without copying.  The reference count and the final free are under
// the buffer's critical section; reading, writing and resizing the bytes are
// not locked (a unit is filled by one thread before it is handed on).
//
// Payload words are 16-bit little-endian (low byte first).  Reads beyond the
// end of a unit give 0 and writes beyond it are ignored, except through
// setWords, which grows the unit first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostlink {

class CriticalSection;

// Channels run from 0 to 63; these carry units with typed views (11 the VM's
// debug text as raw bytes).  Other channels carry raw units.
enum PduChannel : int32_t {
    kChannelVxcmd = 2,
    kChannelHq = 3,
    kChannelHci = 5,  // HCI commands to the chip, HCI events from it
    kChannelAcl = 6,
    kChannelSco = 7,
    kChannelVmDebug = 11,
    kChannelVm = 13,
};
inline constexpr int32_t kChannelCount = 64;

// The shared bytes of one or more units.
struct PduBuffer {
    int32_t channel;
    uint32_t length;
    uint8_t* data;
    uint32_t references;
    CriticalSection* lock;
};

class PDU {
public:
    // A new unit of `length` zero bytes.
    PDU(int32_t channel, uint32_t length);
    // A new unit holding a copy of the bytes.
    PDU(int32_t channel, const uint8_t* bytes, uint32_t length);
    // Copies share the other unit's bytes.
    PDU(const PDU& other);
    PDU& operator=(const PDU& other);
    virtual ~PDU();

    // A new unit with the same channel and a copy of the bytes.
    PDU clone() const;

    uint8_t* data() { return buffer_->data; }
    const uint8_t* data() const { return buffer_->data; }
    uint32_t size() const { return buffer_->length; }
    int32_t channel() const { return buffer_->channel; }

    // Changes the length, keeping the common bytes and zero-filling growth.
    // The caller must be the only user of the bytes.
    void resize(uint32_t length);

    // The byte at a position; 0 at or beyond the end.
    uint8_t byteAt(uint32_t position) const;
    // The word at a byte position; a half outside the unit reads as 0.
    uint16_t wordAt(uint32_t position) const;
    // Stores a byte inside the unit; nothing beyond the end.
    void setByte(uint32_t position, uint8_t value);
    // Stores a word, each byte under the rule of setByte.
    void setWord(uint32_t position, uint16_t value);
    // Stores `count` words from a byte position, first growing the unit to
    // hold them when it is shorter.
    void setWords(uint32_t position, const uint16_t* words, uint32_t count);

    // Whether two units share one buffer.
    bool sharesBytesWith(const PDU& other) const { return buffer_ == other.buffer_; }

private:
    void releaseBuffer();
    PduBuffer* buffer_;
};

// Base of the chip-command channels, whose payloads are 16-bit words.
class PCPDU : public PDU {
public:
    PCPDU(int32_t channel, uint32_t length) : PDU(channel, length) {}
    PCPDU(int32_t channel, const uint8_t* bytes, uint32_t length) : PDU(channel, bytes, length) {}
    explicit PCPDU(const PDU& unit) : PDU(unit) {}
};

// A VXCMD command or reply (channel 2).  Words: 0 type, 2 length in words,
// 4 sequence number, 6 variable identifier, 8 status, then data.
class VXCMD_PDU : public PCPDU {
public:
    // The shortest VXCMD unit, in bytes.
    static constexpr uint32_t kMinimumSize = 18;
    // Command types.
    static constexpr uint16_t kTypeGetRequest = 0;
    static constexpr uint16_t kTypeGetResponse = 1;
    static constexpr uint16_t kTypeSetRequest = 2;

    // A new unit for a variable, at least kMinimumSize bytes, with its length
    // word set from its size.
    VXCMD_PDU(uint16_t variableId, uint32_t length);
    // A view of a unit (sharing its bytes; the channel is not checked).
    explicit VXCMD_PDU(const PDU& unit) : PCPDU(unit) {}

    uint16_t type() const { return wordAt(0); }
    uint16_t lengthInWords() const { return wordAt(2); }
    uint16_t sequenceNumber() const { return wordAt(4); }
    uint16_t variableId() const { return wordAt(6); }
    uint16_t status() const { return wordAt(8); }

    void setType(uint16_t type) { setWord(0, type); }
    void setSequenceNumber(uint16_t sequence) { setWord(4, sequence); }
    void setVariableId(uint16_t variableId) { setWord(6, variableId); }
    // Rewrites the length word from the unit's size (after a resize).
    void setLengthFromSize() { setWord(2, static_cast<uint16_t>(size() / 2)); }
};

// The warm reset command: variable 0x4002, a set request, 18 bytes.
class VXCMD_WARM_RESET_PDU : public VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x4002;
    VXCMD_WARM_RESET_PDU();
};

// The cold reset command: variable 0x4001, a set request, 18 bytes.
class VXCMD_COLD_RESET_PDU : public VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x4001;
    VXCMD_COLD_RESET_PDU();
};

// An HQ request from the chip or the host's answer (channel 3).  Word 0 is
// the type: 2 a request, 1 the answer.
class HQ_PDU : public PCPDU {
public:
    static constexpr uint16_t kTypeAnswer = 1;
    static constexpr uint16_t kTypeRequest = 2;

    // A new unit holding a copy of the bytes.
    HQ_PDU(const uint8_t* bytes, uint32_t length) : PCPDU(kChannelHq, bytes, length) {}
    // A view of a unit (sharing its bytes).
    explicit HQ_PDU(const PDU& unit) : PCPDU(unit) {}

    uint16_t type() const { return wordAt(0); }
    void setType(uint16_t type) { setWord(0, type); }
};

// A VM message (channel 13): word 0 the message length in words including
// itself, word 1 the message identifier, then the message's words.
class VM_PDU : public PCPDU {
public:
    // A message copied from a word list whose first word is its length.  A
    // missing list, or one whose first word is 0, gives the one-word message
    // of length 1.
    explicit VM_PDU(const uint16_t* words);
    // The same from a list of `count` words.  A first word that claims more
    // words than the list holds makes no message from it: the unit is the
    // one-word message of length 1.
    VM_PDU(const uint16_t* words, size_t count);
    explicit VM_PDU(const PDU& unit) : PCPDU(unit) {}

    uint16_t word(uint32_t index) const { return wordAt(2 * index); }
    uint16_t lengthInWords() const { return word(0); }
    uint16_t messageId() const { return word(1); }
};

}  // namespace hostlink
