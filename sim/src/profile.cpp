#include "sim/profile.h"

#include "platform/process.h"

#include <strings.h>

namespace sim {
namespace {

// Aerion-1 to -3 keep their registers in the 0xFExx block; Aerion-4, the
// Panaerion and next-generation Veltrix chips in the 0xF8xx block.
constexpr ControlRegisters kAerion1{0xFE9C, 0xFE91, 0xFE8D, 0xFE9E, 0xFE9D, 0xFE92, 1, 0xFDA0, 0xFE92};
constexpr ControlRegisters kAerion2{0xFE9C, 0xFE91, 0xFE8D, 0xFE9E, 0xFE9D, 0xFE92, 0, 0xFDE9, 0xFDE9};
constexpr ControlRegisters kAerion4{0xF81D, 0xF830, 0xF831, 0xF8FA, 0xF8FB, 0xF82F, 1, 0, 0xF82F};
constexpr ControlRegisters kNextGeneration{0xF81D, 0xF830, 0, 0, 0, 0xF82F, 1, 0, 0xF82F};

// Never destroyed: a chip of the process's own is used on any thread, also
// while the program ends.
const std::vector<ChipProfile>& profiles() {
    static const std::vector<ChipProfile>& list = platform::keptForLife(std::vector<ChipProfile>{
        {"veltrix", "Veltrix (first generation)", ChipFamily::VeltrixFirstGeneration, 0x1100, 0x0000, {}},
        {"veltrix-nextgen", "Veltrix (next generation)", ChipFamily::VeltrixNextGeneration, 0x0012, 0x0030,
         kNextGeneration},
        {"aerion-1", "Aerion-1", ChipFamily::Aerion, 0x0005, 0x1001, kAerion1},
        {"aerion-2", "Aerion-2", ChipFamily::Aerion, 0x0005, 0x2001, kAerion2},
        {"aerion-3", "Aerion-3", ChipFamily::Aerion, 0x0005, 0x3001, kAerion2},
        {"aerion-4", "Aerion-4", ChipFamily::Aerion, 0x0005, 0x0022, kAerion4},
        {"panaerion", "Panaerion", ChipFamily::Aerion, 0x0005, 0x0023, kAerion4},
    });
    return list;
}

}  // namespace

const ChipProfile& defaultProfile() { return profiles().front(); }

const ChipProfile* findProfile(const std::string& name) {
    for (const ChipProfile& profile : profiles())
        if (::strcasecmp(profile.name.c_str(), name.c_str()) == 0)
            return &profile;
    return nullptr;
}

const std::vector<ChipProfile>& allProfiles() { return profiles(); }

}  // namespace sim
