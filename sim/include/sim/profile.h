// The chips the simulator can stand in for.
//
// A profile fixes the identity registers a chip answers with and the
// register set of its processor control.  Veltrix chips of the first
// generation control their Vek processor through register 0x6A; next-
// generation Veltrix chips and Aerion chips through a control register per
// processor behind a processor-select register, with a reset register that
// reports its completion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class ChipFamily { VeltrixFirstGeneration, VeltrixNextGeneration, Aerion };

// Processor-control registers of next-generation Veltrix and Aerion chips.
struct ControlRegisters {
    uint16_t control = 0;  // per selected processor: 2 stops, 0 and 1 run
    uint16_t select = 0;  // processor select
    uint16_t runState = 0;  // non-zero while the selected processor is stopped (0: none)
    uint16_t window1Page = 0;  // page register of window 1 (0: no windows)
    uint16_t window2Page = 0;  // page register of window 2
    uint16_t reset = 0;  // writing resetValue here resets the processors
    uint16_t resetValue = 0;
    uint16_t preReset = 0;  // written before a reset (0: none)
    uint16_t resetDone = 0;  // reads non-zero until the reset has finished
};

struct ChipProfile {
    std::string name;  // as selected by SIMPROFILE
    std::string model;  // the chip's model name, for people
    ChipFamily family;
    uint16_t version;  // register 0xFF9A
    uint16_t identity;  // register 0xFE81
    ControlRegisters registers;  // unused for the first generation
};

inline constexpr uint16_t kVersionRegister = 0xFF9A;
inline constexpr uint16_t kIdentityRegister = 0xFE81;

// The profile a fresh chip starts with: a first-generation Veltrix chip.
const ChipProfile& defaultProfile();
// A profile by name (case ignored), or null.
const ChipProfile* findProfile(const std::string& name);
// Every profile, in a fixed order.
const std::vector<ChipProfile>& allProfiles();

}  // namespace sim
