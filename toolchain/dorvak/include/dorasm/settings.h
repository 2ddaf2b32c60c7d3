// Program-wide settings of dorasm2, filled while the command line is read
// and read-only afterwards.
#pragma once

#include <string>
#include <vector>

namespace dorasm {

struct Settings {
    bool link = true;  // -c turns it off
    bool assemble = true;  // -Po turns it off
    bool warnMissingAmpersand = true;  // -&
    bool warnMissingComma = true;  // -es, -ns
    bool commasRequired = false;  // -es on, -ns off
    int maxErrors = 20;  // -ec; 0 means no limit
    int chipVariant = 1;  // -k1 .. -k4
    bool warnCarryOverflow = true;  // -nocv
    bool switchesRecognised = true;  // --
    bool warningsAsErrors = false;  // -W: .warning acts as .error
    bool lineDirectives = false;  // -Pl: .file/.line in the .dpp output
    bool fullObjectStyle = false;  // -f
    bool errorContext = true;  // -nc turns it off for the whole run
    bool debugInfo = true;  // -nd
    bool showLinkerModules = false;  // -lp
    bool mode16 = false;  // -m16
    bool privateModules = false;  // -p
    std::string groupFile;  // -Fg (default beside the program)
    std::string defaultFile;  // -Fd (default beside the program)
    std::string outputFile = "a.dlo";  // -Fe
    bool mapWanted = false;  // -Fm given
    std::string mapFile;  // the -Fm name (empty: derived)
    std::vector<std::string> includePaths;  // -I, each ending in a separator
};

// The one settings object of the run.
Settings& settings();

// Chip variant names by number 1..4 ("VX3-MM", ...); empty for others.
const char* chipVariantName(int variant);

}  // namespace dorasm
