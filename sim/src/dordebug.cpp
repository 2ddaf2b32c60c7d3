// The firmware's DSP debug unit (DORDEBUG): one command per unit, answered
// from the chip's DSP core.  Byte 10 carries the command, bytes 12, 14 and 16
// its values (for the memory commands 14 is the number of data words and the
// data words start at 16); the answer's result word is at 12.
#include "firmware.h"

#include "sim/chip.h"
#include "sim/dspcore.h"

#include <vector>

namespace sim {
namespace {

enum Field : size_t { kLength = 1, kCommand = 5, kFirst = 6, kSecond = 7, kData = 8 };
// A unit with a register context carries 56 data words.
constexpr size_t kContextWords = 56;
// A running core gets this many instructions per unit answered, so that a
// program runs while a debugger only talks to the firmware.
constexpr uint64_t kInstructionsPerUnit = 4096;

bool twoWords(unsigned index) { return (index >= 2 && index <= 15) || (index >= 35 && index <= 37); }

uint16_t context(uint16_t* unit, size_t length, const DspCore& dsp) {
    if (length < kData + kContextWords)
        return vxcmd::kBadPdu;
    size_t at = kData;
    for (unsigned i = 0; i < dsp.registerCount(); ++i) {
        uint32_t value = 0;
        dsp.readRegister(i, value);
        unit[at++] = static_cast<uint16_t>(value);
        if (twoWords(i))
            unit[at++] = static_cast<uint16_t>(value >> 16);
    }
    for (; at < kData + kContextWords; ++at)
        unit[at] = 0;
    return vxcmd::kOk;
}

// The DSP's run state as the debugger numbers it.
uint16_t runState(const DspCore& dsp) {
    const uint16_t status = dsp.status();
    const bool running = status & DspCore::kStatusRunning;
    if (status & DspCore::kStatusBreakpoint)
        return running ? 0 : 1;
    if (status & DspCore::kStatusDataBreakpoint)
        return 4;
    if (status & DspCore::kStatusAsleep)
        return running ? 2 : 3;
    return running ? 5 : 6;
}

uint16_t memory(uint16_t* unit, size_t length, DspCore& dsp, bool programMemory, bool write) {
    const size_t dataWords = unit[kSecond];
    if (kData + dataWords > length)
        return vxcmd::kTooBig;
    const uint16_t address = unit[kFirst];
    uint16_t* data = unit + kData;
    if (programMemory) {
        for (size_t i = 0; i < dataWords / 2; ++i) {
            const uint16_t at = static_cast<uint16_t>(address + i);
            if (write) {
                dsp.writeProgram(at, data[2 * i] | (uint32_t(data[2 * i + 1]) << 16));
            } else {
                const uint32_t value = dsp.readProgram(at);
                data[2 * i] = static_cast<uint16_t>(value);
                data[2 * i + 1] = static_cast<uint16_t>(value >> 16);
            }
        }
        return vxcmd::kOk;
    }
    // Data words are 3 bytes each, packed low byte first into the 16-bit words.
    const size_t words = dataWords * 2 / 3;
    auto byteAt = [data](size_t i) { return static_cast<uint8_t>(data[i / 2] >> (8 * (i % 2))); };
    auto setByte = [data](size_t i, uint8_t b) {
        data[i / 2] = static_cast<uint16_t>((data[i / 2] & ~(0xFF << (8 * (i % 2)))) | (b << (8 * (i % 2))));
    };
    if (!write)
        for (size_t i = 0; i < dataWords; ++i)
            data[i] = 0;
    for (size_t i = 0; i < words; ++i) {
        const uint16_t at = static_cast<uint16_t>(address + i);
        if (write) {
            dsp.writeData(at, byteAt(3 * i) | (byteAt(3 * i + 1) << 8) | (uint32_t(byteAt(3 * i + 2)) << 16));
        } else {
            const uint32_t value = dsp.readData(at);
            for (int b = 0; b < 3; ++b)
                setByte(3 * i + b, static_cast<uint8_t>(value >> (8 * b)));
        }
    }
    return vxcmd::kOk;
}

}  // namespace

uint16_t answerDorDebugUnit(uint16_t* unit, size_t length, DspCore* dsp) {
    if (length < kData + 1)
        return vxcmd::kBadPdu;
    const uint16_t command = unit[kCommand];
    if (command == 0) {  // the DSP's version; 0 when the chip has none
        unit[kFirst] = dsp ? dsp->version() : 0;
        return vxcmd::kOk;
    }
    if (command == 15 || command == 16)  // start and end of a debug session
        return vxcmd::kOk;
    if (!dsp || dsp->generation() == DspCore::Generation::Unsupported)
        return vxcmd::kProcessingFailed;
    dsp->execute(kInstructionsPerUnit);
    const unsigned slots = dsp->breakpointSlots();
    switch (command) {
    case 1: dsp->step(); return context(unit, length, *dsp);
    case 2: return context(unit, length, *dsp);
    case 10: dsp->stop(); return context(unit, length, *dsp);
    case 3:
        return dsp->writeRegister(unit[kFirst], unit[kSecond] | (uint32_t(unit[kData]) << 16))
                   ? vxcmd::kOk
                   : vxcmd::kProcessingFailed;
    case 4: return memory(unit, length, *dsp, false, false);
    case 5: return memory(unit, length, *dsp, true, false);
    case 6: return memory(unit, length, *dsp, false, true);
    case 7: return memory(unit, length, *dsp, true, true);
    case 8:
        dsp->setDataBreakpoint(unit[kFirst]);
        dsp->enableDataBreakpoint(unit[kSecond] != 0, unit[kData] != 0);
        return vxcmd::kOk;
    case 9: dsp->enableDataBreakpoint(false, false); return vxcmd::kOk;
    case 11: dsp->wake(); return vxcmd::kOk;
    case 12: dsp->interrupt(); return vxcmd::kOk;
    case 13: dsp->reset(); return vxcmd::kOk;
    case 14: dsp->run(); return vxcmd::kOk;
    case 17: unit[kFirst] = runState(*dsp); return vxcmd::kOk;
    case 18:
        dsp->setBreakpoint(0, unit[kFirst]);
        dsp->enableBreakpoint(0, true);
        return vxcmd::kOk;
    case 19: dsp->enableBreakpoint(0, false); return vxcmd::kOk;
    case 20:
        if (unit[kSecond] >= slots)
            return vxcmd::kProcessingFailed;
        dsp->setBreakpoint(unit[kSecond], unit[kFirst]);
        dsp->enableBreakpoint(unit[kSecond], true);
        return vxcmd::kOk;
    case 21:
        if (unit[kFirst] >= slots)
            return vxcmd::kProcessingFailed;
        dsp->enableBreakpoint(unit[kFirst], false);
        return vxcmd::kOk;
    default: return vxcmd::kProcessingFailed;
    }
}

}  // namespace sim
