#include "dfusplit.h"

#include <algorithm>
#include <ostream>

#include "imagetools/dfuimage.h"
#include "imagetools/numbertext.h"
#include "imagetools/switches.h"

namespace imagetools {

int runDfusplit(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    const std::string program = args.empty() ? std::string("dfusplit") : args[0];
    const std::string usage = "usage: \n" + program + " [ -v ] -f INPUTFILE [ -o OUTPUTBASEFILENAME ] \n";
    SwitchParser parser({"f", "o", "v"});
    if (!parser.ParseSwitches(args)) {
        out << usage;
        return 1;
    }
    int verbosity = 0;
    std::string level;
    if (parser.value("v", level)) {
        std::int32_t n = 0;
        readDecimalNumber(level, n);
        verbosity = std::max(n, 1);
        out << kToolVersionLine << "\n";
    }
    auto say = [&](const std::string& line) {
        if (verbosity > 0)
            out << line << "\n";
    };

    std::string input;
    std::string base;
    parser.value("f", input);
    const bool haveBase = parser.value("o", base);
    if (input.empty()) {
        say("Must supply dfu input filename.");
        out << usage;
        say("Errors encountered.  Ending without attempting build.");
        return 1;
    }
    say("dfuname = " + input);
    if (haveBase)
        say("output base = " + base);

    MessageLog log;
    DFUImage dfu(log);
    std::string report;
    bool ok = dfu.readFile(input) != 0;
    if (ok) {
        ok = dfu.read(report);
        // The report says why a file was refused as well as what it holds.
        if (verbosity > 0)
            out << report;
        if (ok)
            ok = dfu.split(base);
    }
    if (verbosity > 0)
        out << log.collect(verbosity, 0);
    out << (ok ? "File deconstructed successfully." : "Error deconstructing file.") << "\n";
    return ok ? 0 : 1;
}

}  // namespace imagetools
