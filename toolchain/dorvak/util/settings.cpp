/*
 * Reads the run's settings from the current context and turns a chip variant number into its
 * printed name.
 */
#include "dorasm/settings.h"

#include "dorasm/context.h"

namespace dorasm {

Settings& settings() { return currentContext().settings; }

const char* chipVariantName(int variant) {
    switch (variant) {
    case 1: return "VX3-MM";
    case 2: return "VX5-MM";
    case 3: return "VX5-ROM";
    case 4: return "VX5-AMAP";
    // Any number other than 1 to 4 gives an empty name.
    default: return "";
    }
}

}  // namespace dorasm
