/*
 * Builds a DFU file from command-line switches. run parses the switches, applies -v and -pedantic,
 * and reads any -c files, which may add more switches. readSettings then collects the destination,
 * the input lists, the comments, the USB ids and the type. defaultDataFiles pairs every program
 * file with a data file, and build adds the comments, stacks, PS triples, applications, file
 * systems and suffix in that order. failed_ and showUsage_ gather problems from every step, so
 * usage is printed once and build is skipped after any failure.
 */
#include "dfumake.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <utility>

#include "imagetools/dfuimage.h"
#include "imagetools/fwimage.h"
#include "imagetools/numbertext.h"
#include "imagetools/switches.h"

namespace imagetools {

namespace {

// opt(sw("t", "0|1|2")) gives "[ -t 0|1|2 ] ", and rep("APPFILE") gives "APPFILE [ APPFILE ... ]".
std::string opt(const std::string& x) { return "[ " + x + "] "; }
std::string sw(const std::string& name, const std::string& argument = "") {
    return argument.empty() ? "-" + name + " " : "-" + name + " " + argument + " ";
}
std::string rep(const std::string& a) { return a + " [ " + a + " ... ]"; }

std::string usage(const std::string& program) {
    // The indent is one wider than the program name, so continuation lines line up after "dfumake
    // ".
    const std::string indent(program.size() + 1, ' ');
    return "usage: \n" + program + " " + opt(sw("v")) + opt(sw("pedantic")) + opt(sw("t", "0|1|2")) +
           opt(sw("c", rep("COMMANDLINEFILE"))) + "\n" + indent + sw("f", "DESTFILE") + sw("uv", "VENDOR_ID") +
           sw("up", "PRODUCT_ID") + "\n" + indent + opt(sw("i", "INFORMATION(max 64 char)")) +
           opt(sw("ui", "LONGINFORMATION")) + "\n" + indent +
           opt(sw("s", rep("STACKPROGFILE")) + opt(sw("d", rep("STACKDATAFILE")))) + "\n" + indent +
           opt(sw("a", rep("APPFILE"))) + "\n" + indent + opt(sw("p3", rep("PSFILE STACKPSFILE APPPSFILE"))) + "\n" +
           indent + opt(sw("h", rep("FILESYSTEM"))) + "\n";
}

// What one kind of input says about itself while it is added.
struct AddStep {
    // added is said on success, and extra after it when the count is over limit. tooMany (only
    // when over limit) and failed are said on failure.
    const char* added;
    const char* extra;
    const char* tooMany;
    const char* failed;
    // Compared with the number of input names, not groups: 48 PS files are 16 triples.
    std::size_t limit;
};

class Dfumake {
public:
    // An empty built_ means the image is written to dest_.
    Dfumake(std::ostream& out, std::function<bool(const DFUImage&)> built) : out_(out), built_(std::move(built)) {}
    int run(const std::vector<std::string>& args);

private:
    void say(const std::string& line) {
        if (verbosity_ > 0)
            out_ << line << "\n";
    }
    void readCommandLineFiles();
    bool readSettings();
    bool defaultDataFiles();
    bool build();
    // Adds inputs one call at a time, stopping at the first failure (and, in
    // pedantic mode, at the first redundant input).
    bool addEach(std::size_t count, std::size_t step, const AddStep& texts, DFUImage& dfu,
                 const std::function<bool(std::size_t)>& add);

    std::ostream& out_;
    std::function<bool(const DFUImage&)> built_;
    SwitchParser parser_{{"f", "uv", "up", "ub", "t", "i", "ui", "s", "d", "a", "p3", "h", "c", "v", "pedantic"}};
    // At 0, say prints nothing; a few messages go to out_ directly so they show at any verbosity.
    int verbosity_ = 0;
    bool pedantic_ = false;
    bool failed_ = false;
    bool showUsage_ = false;

    std::string dest_;
    std::vector<std::string> progs_, datas_, apps_, psFiles_, fileSystems_;
    std::string information_, longInformation_;
    Word vendor_ = 0, product_ = 0;
    // Used when -t is absent or unreadable.
    int type_ = 2;
};

void Dfumake::readCommandLineFiles() {
    std::vector<std::string> files;
    // The -c values are fetched again on each pass, because parsing a file can add more -c names.
    // i walks that growing list.
    for (std::size_t i = 0;; ++i) {
        files.clear();
        parser_.values("c", files);
        if (i >= files.size())
            return;
        const std::string name = files[i];
        // A name equal to an earlier -c entry stops the run, so no file is read twice and files
        // naming each other cannot loop.
        if (std::find(files.begin(), files.begin() + std::ptrdiff_t(i), name) != files.begin() + std::ptrdiff_t(i)) {
            say(name + " has already been read.");
            failed_ = true;
            return;
        }
        std::string text;
        const CommandLineFileRead read = readCommandLineFile(name, text);
        if (read == CommandLineFileRead::TooLarge) {
            out_ << name << " is larger than a command-line file can be (" << kMaxCommandLineFileBytes << " bytes).\n";
            failed_ = true;
            return;
        }
        if (read != CommandLineFileRead::Read) {
            say("Couldn't open " + name + ".");
            failed_ = true;
            return;
        }
        say(name + " contains " + text);
        if (!parser_.parseText(text)) {
            out_ << "Problem reading " << name << ".\n" << parser_.errors() << "\n";
            showUsage_ = true;
            failed_ = true;
            return;
        }
        // Re-read after each file, so -v or -pedantic inside a file takes effect.
        verbosity_ = parser_.has("v") ? 1 : 0;
        pedantic_ = parser_.has("pedantic");
        say(name + " processed correctly.");
    }
}

bool Dfumake::readSettings() {
    say(kToolVersionLine);
    if (pedantic_)
        say("Redundant files will cause error.");
    parser_.value("f", dest_);
    if (dest_.empty()) {
        say("Must supply dfu output filename.");
        showUsage_ = true;
        return false;
    }
    say("dfuname = " + dest_);

    parser_.values("s", progs_);
    parser_.values("d", datas_);
    parser_.values("a", apps_);
    parser_.values("p3", psFiles_);
    parser_.values("h", fileSystems_);
    parser_.value("i", information_);
    parser_.value("ui", longInformation_);
    if (verbosity_ > 0) {
        const std::pair<const char*, const std::vector<std::string>*> lists[] = {{"prognames", &progs_},
                                                                                 {"dataname", &datas_},
                                                                                 {"appname", &apps_},
                                                                                 {"psnames (vx2 or later)", &psFiles_},
                                                                                 {"fsname", &fileSystems_}};
        for (const auto& [label, list] : lists) {
            out_ << label << " = ";
            for (const std::string& v : *list)
                out_ << v << "; ";
            out_ << "\n";
        }
        out_ << "information = " << information_ << "\n";
        out_ << "long info = " << longInformation_ << "\n";
    }

    // A number switch that is present but unreadable says so at any verbosity.
    auto readNumber = [this](const char* name, std::uint32_t& value) {
        std::string text;
        if (!parser_.value(name, text))
            return false;
        if (!readCNumber(text, value)) {
            out_ << "Couldn't read " << text << "\n";
            return false;
        }
        return true;
    };
    std::uint32_t vendor = 0, product = 0;
    // Both ids are required. A missing or bad vendor id skips reading the product id.
    if (!readNumber("uv", vendor) || !readNumber("up", product)) {
        say("Must supply complete USB suffix info.");
        showUsage_ = true;
        return false;
    }
    vendor_ = static_cast<Word>(vendor);
    product_ = static_cast<Word>(product);
    say("usb vid = " + std::to_string(vendor_));
    say("usb pid = " + std::to_string(product_));

    std::string version;
    if (parser_.value("ub", version)) {
        // The device version now comes from the stacks; the switch is only
        // read, so that old command lines still work.
        std::int32_t number = 0;
        // -1 marks text that is neither "ignore" nor a decimal from 0 to 9999.
        int bcd = -1;
        if (version == "ignore")
            bcd = 0xFFFF;
        else if (readDecimalNumber(version, number) && number >= 0 && number < 10000)
            bcd = ((number / 1000) << 12) | (((number / 100) % 10) << 8) | (((number / 10) % 10) << 4) | (number % 10);
        if (bcd < 0) {
            out_ << "Couldn't read " << version << "\n";
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", unsigned(bcd));
            say(std::string("You might think usb ver = ") + hex + " but infact it is no longer written here.");
        }
    }
    std::uint32_t type = 0;
    if (readNumber("t", type))
        type_ = static_cast<int>(type);
    say("DFU file version " + std::to_string(type_));
    return true;
}

bool Dfumake::defaultDataFiles() {
    // Missing data names are derived, by position, from the matching program names: 3 programs and
    // 1 data file derive names from progs_[1] and progs_[2].
    while (datas_.size() < progs_.size()) {
        std::string name;
        if (!defaultDataFileName(progs_[datas_.size()], name)) {
            say("Cannot default data file name, unless programme file name ends in vpv.");
            return false;
        }
        say("dataname = " + name);
        datas_.push_back(name);
    }
    if (datas_.size() > progs_.size()) {
        say("More vdv filenames than vpv filenames.");
        showUsage_ = true;
        return false;
    }
    return true;
}

bool Dfumake::addEach(std::size_t count, std::size_t step, const AddStep& texts, DFUImage& dfu,
                      const std::function<bool(std::size_t)>& add) {
    bool good = true;
    // Only complete groups of step inputs are taken. Requiring k + step <= count keeps k + 2 in
    // range for triples.
    for (std::size_t k = 0; good && k + step <= count; k += step) {
        good = add(k);
        // In pedantic mode, a redundant file reported so far fails this step and stops the loop.
        if (pedantic_ && !dfu.redundantFiles().empty())
            good = false;
    }
    if (good) {
        say(texts.added);
        // With 17 stack files and a limit of 16, a successful run says "Stack(s) added." and then
        // "Extra stacks ignored.".
        if (count > texts.limit)
            say(texts.extra);
    } else {
        if (count > texts.limit)
            say(texts.tooMany);
        say(texts.failed);
    }
    return good;
}

bool Dfumake::build() {
    MessageLog log;
    DFUImage dfu(log, type_);
    bool good = true;

    // An empty short comment takes the long one; a comment too long for the
    // header is shortened there and kept whole as the long comment.
    std::string comment = information_;
    std::string longComment = longInformation_;
    const bool exchanged = comment.empty();
    if (exchanged)
        std::swap(comment, longComment);
    const bool tooLong = characterCount(comment) > kDfuCommentLength;
    const std::string shortComment = tooLong && longComment.empty()
                                         ? firstCharacters(comment, kDfuCommentLength - 3) + "..."
                                         : comment;
    good = dfu.setComment(shortComment);
    say(good ? "Short comment added." : "Adding short comment failed.");
    if (good) {
        const std::string text = !longComment.empty() ? longComment : (exchanged && tooLong ? comment : "");
        if (!text.empty()) {
            good = dfu.setLongComment(text);
            say(good ? "Long comment added." : "Adding long comment failed.");
        }
    }

    // datas_[k] is in range because defaultDataFiles has made datas_ exactly as long as progs_.
    good = good && addEach(progs_.size(), 1,
                           {"Stack(s) added.", "Extra stacks ignored.", "Too many stacks.", "Adding Stack failed.", 16},
                           dfu, [&](std::size_t k) { return dfu.addStacks(progs_[k], datas_[k]); });
    // Checked before any PS file is added: 7 PS files fail here.
    if (good && psFiles_.size() % 3 != 0) {
        say("Must enter PS files in triples.");
        good = false;
    }
    good = good &&
           addEach(psFiles_.size(), 3,
                   {"PS blocks added.", "Extra psfiles ignored.", "Too many PS files.", "Adding PS blocks failed.", 48},
                   dfu, [&](std::size_t k) { return dfu.addPsTriples(psFiles_[k], psFiles_[k + 1], psFiles_[k + 2]); });
    good = good && addEach(apps_.size(), 1,
                           {"Application added.", "Extra applications ignored.", "Too many applications.",
                            "Adding Application failed.", 16},
                           dfu, [&](std::size_t k) { return dfu.addApplication(apps_[k]); });
    good = good && addEach(fileSystems_.size(), 1,
                           {"File System added.", "Extra File Systems ignored.", "Too many File Systems.",
                            "Adding File System failed.", 16},
                           dfu, [&](std::size_t k) { return dfu.addFileSystem(fileSystems_[k]); });
    // The USB suffix goes after every block, and the file is written (or handed to built_) only
    // when all steps succeeded.
    if (good) {
        good = dfu.addSuffix(vendor_, product_);
        say(good ? "Suffix added." : "Adding suffix failed.");
        good = good && (built_ ? built_(dfu) : dfu.writeFile(dest_));
    }

    // The log is only printed when verbose, but the redundant-file list and the final verdict are
    // printed at any verbosity.
    if (verbosity_ > 0)
        out_ << log.collect(verbosity_, 0);
    if (!dfu.redundantFiles().empty())
        out_ << (pedantic_ ? "The following files cause an error:" : "The following files were redundant:")
             << dfu.redundantFiles() << "\n";
    out_ << (good ? "File built successfully." : "Error building file.") << "\n";
    return good;
}

int Dfumake::run(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? std::string("dfumake") : args[0];
    // A switch error still goes on to print usage, but skips the later steps.
    if (!parser_.ParseSwitches(args)) {
        out_ << parser_.errors() << "\n";
        showUsage_ = true;
        failed_ = true;
    } else {
        std::string level;
        if (parser_.value("v", level)) {
            std::int32_t n = 0;
            readDecimalNumber(level, n);
            // A -v level that reads as 0 or below still gives verbosity 1.
            verbosity_ = std::max(n, 1);
        }
        pedantic_ = parser_.has("pedantic");
        readCommandLineFiles();
    }
    if (!failed_ && !readSettings())
        failed_ = true;
    if (!failed_ && !defaultDataFiles())
        failed_ = true;
    // Usage is printed once, whichever step asked for it.
    if (showUsage_)
        out_ << usage(program);
    if (failed_) {
        say("Errors encountered.  Ending without attempting build.");
        return 1;
    }
    return build() ? 0 : 1;
}

}  // namespace

// The error stream is unused; every message goes to out.
int runDfumake(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    return Dfumake(out, {}).run(args);
}

// Runs the same steps, but built gets the finished image instead of it being written to the -f
// file.
int runDfumakeInMemory(const std::vector<std::string>& args, std::ostream& out, std::ostream&,
                       const std::function<bool(const DFUImage&)>& built) {
    return Dfumake(out, built).run(args);
}

}  // namespace imagetools
