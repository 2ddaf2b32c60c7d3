// How the simulated chip answers the units a host link brings it, whatever
// carries them: VXCMD units go to the firmware (BUILDID, MEMORY get and set,
// warm reset) and come back answered, VM units (channel 13) and ACL data are
// echoed, anything on channel 11 asks for debug text, an HCI reset is
// completed with success and any other HCI command with "unknown HCI
// command".
#pragma once

#include "sim/chip.h"
#include "sim/chiplink.h"

#include <string>
#include <vector>

namespace sim {

class ChipAnswers {
public:
    explicit ChipAnswers(Chip& chip) : chip_(chip) {}

    // The units the chip sends back for one unit; a line for the traffic
    // log about each step goes to `notes` when given.
    std::vector<ChipUnit> answer(const ChipUnit& unit, std::vector<std::string>* notes = nullptr);

    // Whether a unit is a VXCMD set of a reset variable (the chip restarts
    // once it has answered it).
    static bool isResetCommand(const ChipUnit& unit);
    // Whether a unit is a VXCMD set of the warm reset.
    static bool isWarmReset(const ChipUnit& unit);

private:
    Chip& chip_;
};

}  // namespace sim
