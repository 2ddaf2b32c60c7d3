// The VXCMD units the DSP debugger sends: the DSP debug unit (DORDEBUG) with
// its typed views, and the BUILDID, MEMORY and HQ scraping units the
// transaction layer uses.  Every unit is a VXCMD_PDU of 16-bit words: type,
// length, sequence, variable id, status, then the payload from byte 10.
#pragma once

#include "hostlink/pdu.h"

#include <cstdint>
#include <vector>

// The DSP debug commands (byte 10 of a DORDEBUG unit).
enum DorDebugCommand : uint16_t {
    kDorVersion = 0,
    kDorStep = 1,
    kDorGetContext = 2,
    kDorWriteRegister = 3,
    kDorReadDm = 4,
    kDorReadPm = 5,
    kDorWriteDm = 6,
    kDorWritePm = 7,
    kDorSetDataBreakpoint = 8,
    kDorClearDataBreakpoint = 9,
    kDorStop = 10,
    kDorWakeup = 11,
    kDorInterrupt = 12,
    kDorReset = 13,
    kDorRun = 14,
    kDorStart = 15,
    kDorEnd = 16,
    kDorGetState = 17,
    kDorSetBreakpoint = 18,
    kDorClearBreakpoint = 19,
    kDorSetNumberedBreakpoint = 20,
    kDorClearNumberedBreakpoint = 21,
};

class VXCMD_DORDEBUG_PDU : public hostlink::VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x7017;
    static constexpr uint32_t kDataOffset = 16;

    VXCMD_DORDEBUG_PDU() : VXCMD_PDU(kVariableId, kMinimumSize) {}

    uint16_t command() const { return wordAt(10); }
    void setCommand(uint16_t command) { setWord(10, command); }
    // Also the result word of an answer.
    uint16_t firstValue() const { return wordAt(12); }
    void setFirstValue(uint16_t value) { setWord(12, value); }
    // Also the data length of an answer.
    uint16_t secondValue() const { return wordAt(14); }
    void setSecondValue(uint16_t value) { setWord(14, value); }
    uint16_t thirdValue() const { return wordAt(16); }
    void setThirdValue(uint16_t value) { setWord(16, value); }

    // Up to `count` data words from byte 16, as many as the unit holds.
    std::vector<uint16_t> dataWords(uint32_t count) const;
    // Stores the words from byte 16, growing the unit when needed.
    void setDataWords(const uint16_t* words, uint32_t count);
};

class VXCMD_DORDEBUG_SIMPLE_PDU : public VXCMD_DORDEBUG_PDU {};

// The answer carries a register context: 56 data words from byte 16.
class VXCMD_DORDEBUG_CONTEXT_PDU : public VXCMD_DORDEBUG_PDU {
public:
    static constexpr uint32_t kDataWords = 56;
    VXCMD_DORDEBUG_CONTEXT_PDU() {
        resize(kDataOffset + 2 * kDataWords);
        setLengthFromSize();
    }
};

class VXCMD_DORDEBUG_WRITEREG_PDU : public VXCMD_DORDEBUG_PDU {
public:
    VXCMD_DORDEBUG_WRITEREG_PDU() { setCommand(kDorWriteRegister); }
};

// The memory views: the command is set when used; setting the data length
// sizes the unit for that many data words.
class VXCMD_DORDEBUG_MEMORY_PDU : public VXCMD_DORDEBUG_PDU {
public:
    void setDataLength(uint16_t words) {
        resize(kDataOffset + 2u * words);
        setLengthFromSize();
        setSecondValue(words);
    }
};
class VXCMD_DORDEBUG_READDM_PDU : public VXCMD_DORDEBUG_MEMORY_PDU {};
class VXCMD_DORDEBUG_READPM_PDU : public VXCMD_DORDEBUG_MEMORY_PDU {};
class VXCMD_DORDEBUG_WRITEDM_PDU : public VXCMD_DORDEBUG_MEMORY_PDU {};
class VXCMD_DORDEBUG_WRITEPM_PDU : public VXCMD_DORDEBUG_MEMORY_PDU {};

class VXCMD_DORDEBUG_SETDATABREAKPOINT_PDU : public VXCMD_DORDEBUG_PDU {
public:
    VXCMD_DORDEBUG_SETDATABREAKPOINT_PDU() { setCommand(kDorSetDataBreakpoint); }
};

class VXCMD_DORDEBUG_SETNUMBEREDPMBREAKPOINT_PDU : public VXCMD_DORDEBUG_PDU {
public:
    VXCMD_DORDEBUG_SETNUMBEREDPMBREAKPOINT_PDU() { setCommand(kDorSetNumberedBreakpoint); }
};

// The firmware's build id (byte 10 of the answer).
class VXCMD_BUILDID_PDU : public hostlink::VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x2819;
    VXCMD_BUILDID_PDU() : VXCMD_PDU(kVariableId, kMinimumSize) {}
    uint16_t buildId() const { return wordAt(10); }
};

// Chip memory: word address at byte 10, n at 12, the n words from byte 16.
class VXCMD_MEMORY_PDU : public hostlink::VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x1001;
    VXCMD_MEMORY_PDU(uint16_t wordAddress, uint16_t count);
    uint16_t count() const { return wordAt(12); }
    uint16_t word(uint32_t index) const { return wordAt(16 + 2 * index); }
};

// How many words of HQ data wait (byte 10 of the answer).
class VXCMD_HQ_SCRAPING_LEN_PDU : public hostlink::VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x485E;
    VXCMD_HQ_SCRAPING_LEN_PDU() : VXCMD_PDU(kVariableId, kMinimumSize) {}
    uint16_t waiting() const { return wordAt(10); }
};

// Switches HQ scraping on or off (a set request).
class VXCMD_HQ_SCRAPING_ENABLE_PDU : public hostlink::VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x685F;
    explicit VXCMD_HQ_SCRAPING_ENABLE_PDU(bool enable) : VXCMD_PDU(kVariableId, kMinimumSize) {
        setType(kTypeSetRequest);
        setWord(10, enable ? 1 : 0);
    }
};

// One HQ message: n at byte 10, its words from byte 12.
class VXCMD_HQ_SCRAPING_PDU : public hostlink::VXCMD_PDU {
public:
    static constexpr uint16_t kVariableId = 0x3038;
    explicit VXCMD_HQ_SCRAPING_PDU(uint16_t count);
    // The message as an HQ unit.
    hostlink::HQ_PDU message() const;
};
