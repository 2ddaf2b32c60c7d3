#include "dfusplit.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/files.h"

#include "dfumake.h"
#include "imagetools/dfuimage.h"
#include "imagetools/numbertext.h"
#include "imagetools/switches.h"

namespace imagetools {
namespace {

// What was in the files a split replaces, to put back if it fails: their
// bytes, or none where there was no file.
using Saved = std::vector<std::pair<std::string, std::optional<std::string>>>;

Saved saveFiles(const std::vector<std::string>& files) {
    Saved saved;
    for (const std::string& file : files) {
        std::string bytes;
        std::error_code error;
        const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error));
        saved.emplace_back(
            file, regular && platform::readWholeFile(file, bytes) ? std::optional<std::string>(bytes) : std::nullopt);
    }
    return saved;
}

void restoreFiles(const Saved& saved) {
    for (const auto& [file, bytes] : saved) {
        std::error_code error;
        if (bytes)
            platform::writeFileAtomically(file, *bytes);
        else
            std::filesystem::remove(file, error);
    }
}

// Whether dfumake -c builds the file byte for byte from the split's
// command-line file.
bool rebuildsTheSame(const std::string& input, const std::string& base) {
    std::string original;
    if (!platform::readWholeFile(input, original))
        return false;
    const std::string again = base + ".check.dfu";
    std::ostringstream quiet;
    const bool built = runDfumake({"dfumake", "-c", base + ".cl", "-f", again}, quiet, quiet) == 0;
    std::string rebuilt;
    const bool same = built && platform::readWholeFile(again, rebuilt) && rebuilt == original;
    std::error_code error;
    std::filesystem::remove(again, error);
    return same;
}

// A split with an output base is all or nothing: its parts and command-line
// file stay only when dfumake -c rebuilds the very file from them; otherwise
// every file it wrote is taken back (an older file of the same name is put
// back as it was).
bool splitWholly(DFUImage& dfu, const std::string& input, const std::string& base, MessageLog& log) {
    MessageLog checkLog;
    DFUImage check(checkLog);
    std::string report;
    if (check.readFile(input) == 0 || !check.read(report))
        return false;
    check.split(base, false);
    const Saved saved = saveFiles(check.splitFiles());
    bool ok = dfu.split(base);
    // A firmware file's command-line file holds only its USB line (its stack
    // goes beside it): it is no recipe for the file, so it is not tried.
    if (ok && dfu.kind() == DFUImage::Kind::DfuFile && !rebuildsTheSame(input, base)) {
        log.add(1, "The parts would not build the same file again; nothing is kept.\n");
        ok = false;
    }
    if (!ok)
        restoreFiles(saved);
    return ok;
}

}  // namespace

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
        if (ok && haveBase && !base.empty())
            ok = splitWholly(dfu, input, base, log);
        else if (ok)
            ok = dfu.split(base);
    }
    if (verbosity > 0)
        out << log.collect(verbosity, 0);
    out << (ok ? "File deconstructed successfully." : "Error deconstructing file.") << "\n";
    return ok ? 0 : 1;
}

}  // namespace imagetools
