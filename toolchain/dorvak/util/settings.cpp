#include "dorasm/settings.h"

namespace dorasm {

Settings& settings() {
    static Settings theSettings;
    return theSettings;
}

const char* chipVariantName(int variant) {
    switch (variant) {
    case 1: return "VX3-MM";
    case 2: return "VX5-MM";
    case 3: return "VX5-ROM";
    case 4: return "VX5-AMAP";
    default: return "";
    }
}

}  // namespace dorasm
