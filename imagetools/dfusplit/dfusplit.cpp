#include "dfusplit.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dfumake.h"
#include "imagetools/dfuimage.h"
#include "imagetools/numbertext.h"
#include "imagetools/switches.h"

namespace imagetools {
namespace {

// The files a split replaces: an older file of a name the split writes is
// renamed aside before the split writes it, so that a split that fails can
// put it back as it was (whatever its size, and a symbolic link as a link),
// and nothing is copied.
class SplitUndo {
public:
    // Before the split writes `file`.
    void moveAside(const std::string& file) {
        for (const Entry& entry : entries_)
            if (entry.file == file)
                return;  // written twice: the first older file is the one kept
        std::error_code error;
        const auto status = std::filesystem::symlink_status(file, error);
        if (!std::filesystem::exists(status)) {
            entries_.push_back({file, {}});
            return;
        }
        if (std::filesystem::is_directory(status)) {
            entries_.push_back({file, {}, true});  // no file can be written there: the split fails
            return;
        }
        // A name beside it that nothing holds.
        std::string aside;
        for (unsigned n = 0;; ++n) {
            aside = file + ".dfusplit-old" + (n ? "-" + std::to_string(n) : std::string());
            if (!std::filesystem::exists(std::filesystem::symlink_status(aside, error)))
                break;
        }
        std::filesystem::rename(file, aside, error);
        if (error) {
            failed_ = true;  // the split may not replace what it could not keep
            entries_.push_back({file, {}, true});
            return;
        }
        entries_.push_back({file, aside});
    }
    // Whether every older file could be moved aside.
    bool ready() const { return !failed_; }
    // The split stands: the older files go.
    void commit() {
        std::error_code error;
        for (const Entry& entry : entries_) {
            if (entry.aside.empty())
                continue;
            if (std::filesystem::exists(std::filesystem::symlink_status(entry.file, error)))
                std::filesystem::remove(entry.aside, error);
            else
                std::filesystem::rename(entry.aside, entry.file, error);
        }
        entries_.clear();
    }
    // The split is taken back: what it wrote goes, the older files return.
    void rollBack() {
        std::error_code error;
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            if (entry->untouched)
                continue;
            if (entry->aside.empty())
                std::filesystem::remove(entry->file, error);
            else
                std::filesystem::rename(entry->aside, entry->file, error);
        }
        entries_.clear();
    }

private:
    struct Entry {
        std::string file;
        std::string aside;  // empty: there was no file of that name
        bool untouched = false;  // could not be moved aside, so left alone
    };
    std::vector<Entry> entries_;
    bool failed_ = false;
};

// Whether dfumake -c builds the file byte for byte from the split's
// command-line file: the rebuild is compared with the input's words in
// memory, never written out and read back.
bool rebuildsTheSame(const DFUImage& original, const std::string& base) {
    std::ostringstream quiet;
    bool same = false;
    runDfumakeInMemory({"dfumake", "-c", base + ".cl", "-f", base + ".check.dfu"}, quiet, quiet,
                       [&](const DFUImage& rebuilt) {
                           same = original.fileBytes() == 2 * std::uint64_t(original.words().size()) &&
                                  rebuilt.words().data() == original.words().data();
                           return same;
                       });
    return same;
}

// A split with an output base is all or nothing: its parts and command-line
// file stay only when dfumake -c rebuilds the very file from them; otherwise
// every file it wrote is taken back (an older file of the same name is put
// back as it was).
bool splitWholly(DFUImage& dfu, const std::string& base, MessageLog& log) {
    SplitUndo undo;
    dfu.setBeforeWrite([&](const std::string& file) { undo.moveAside(file); });
    bool ok = dfu.split(base) && undo.ready();
    dfu.setBeforeWrite({});
    // A firmware file's command-line file holds only its USB line (its stack
    // goes beside it): it is no recipe for the file, so it is not tried.
    if (ok && dfu.kind() == DFUImage::Kind::DfuFile && !rebuildsTheSame(dfu, base)) {
        log.add(1, "The parts would not build the same file again; nothing is kept.\n");
        ok = false;
    }
    if (ok)
        undo.commit();
    else
        undo.rollBack();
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
            ok = splitWholly(dfu, base, log);
        else if (ok)
            ok = dfu.split(base);
    }
    if (verbosity > 0)
        out << log.collect(verbosity, 0);
    out << (ok ? "File deconstructed successfully." : "Error deconstructing file.") << "\n";
    return ok ? 0 : 1;
}

}  // namespace imagetools
