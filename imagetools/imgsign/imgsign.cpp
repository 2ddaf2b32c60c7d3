/*
 * Signs firmware images with key files: a stack's program and data pair, an application, stack and
 * application PS files, and a file-system image. run parses the switches, and checkCommandLine and
 * checkKeys must both pass before any image is read. The signing steps then run in a fixed order:
 * stack, application, stack PS, application PS, file system. ok_ gathers their outcomes; once a
 * step clears it, the later application, PS and file-system steps still read their inputs but no
 * longer sign or write. Outputs replace the inputs unless -o gives a base name.
 */
#include "imgsign.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "imagetools/consolemain.h"
#include "imagetools/application.h"
#include "imagetools/filesystem.h"
#include "imagetools/fwimage.h"
#include "imagetools/psimage.h"
#include "imagetools/sappimage.h"
#include "imagetools/signingkey.h"
#include "imagetools/switches.h"

namespace fs = std::filesystem;

namespace imagetools {

namespace {

std::string usage(const std::string& program) {
    return "usage: \n" + program +
           " [ -v ] [ -o OUTPUTBASENAME ] -s STACKPROGFILE [ -d STACKDATAFILE ] [ -ks STACKKEYFILE ] | "
           "-a APPFILE -ka APPKEYFILE | -ps STACKPSFILE -ks STACKKEYFILE | -pa APPPSFILE -ka APPKEYFILE | "
           "-h FSFILE -ka FSKEYFILE \n";
}

class Imgsign {
public:
    explicit Imgsign(std::ostream& out) : out_(out) {}
    int run(const std::vector<std::string>& args);

private:
    // Progress text appears only with -v; the usage text and a few results are written regardless.
    void say(const std::string& text) {
        if (verbosity_ > 0)
            out_ << text << "\n";
    }
    bool checkCommandLine(const std::string& program);
    bool checkKeys();
    void signStack();
    void signApplication();
    void signPs(const std::string& name, const std::string& key, const std::string& extension, bool stack);
    void signFileSystem();
    // The output name for an input: B + extension with -o, the input itself without.
    std::string outputFor(const std::string& input, const std::string& extension) const {
        return base_.empty() ? input : base_ + extension;
    }

    std::ostream& out_;
    SwitchParser parser_{{"s", "d", "ks", "a", "pa", "ka", "ps", "h", "o", "v"}};
    int verbosity_ = 0;
    // Any failed step clears this and nothing sets it again; the exit status is 0 only while it is
    // still true.
    bool ok_ = true;
    std::string stack_, data_, stackKey_, app_, appPs_, appKey_, stackPs_, fileSystem_, base_;
};

bool Imgsign::checkCommandLine(const std::string& program) {
    if (!parser_.ok()) {
        out_ << "Unrecognised Switches.\n" << usage(program);
        return false;
    }
    verbosity_ = switchVerbosity(parser_);
    if (verbosity_ > 0)
        out_ << kToolVersionLine << "\n";
    parser_.value("s", stack_);
    parser_.value("d", data_);
    parser_.value("ks", stackKey_);
    parser_.value("a", app_);
    parser_.value("pa", appPs_);
    parser_.value("ka", appKey_);
    parser_.value("ps", stackPs_);
    parser_.value("h", fileSystem_);
    parser_.value("o", base_);
    // The file-system key shows appKey_, because -ka serves the file system too.
    const std::pair<const char*, const std::string*> echoes[] = {{"Stack vpvname = ", &stack_},
                                                                 {"Stack PS name = ", &stackPs_},
                                                                 {"stack key = ", &stackKey_},
                                                                 {"Application name = ", &app_},
                                                                 {"Application PS name = ", &appPs_},
                                                                 {"app key = ", &appKey_},
                                                                 {"File system filename = ", &fileSystem_},
                                                                 {"fs key = ", &appKey_},
                                                                 {"outputbasename = ", &base_}};
    for (const auto& [label, value] : echoes)
        if (!value->empty())
            say(label + *value);

    bool ok = true;
    // A stack program needs no key and is then written unsigned, but a stack PS file does need
    // one. Each of these checks prints the usage, but prints its reason only with -v.
    if (!stackPs_.empty() && stackKey_.empty()) {
        say("Must supply stack encryption key filename with stack or stack PS.");
        out_ << usage(program);
        ok = false;
    }
    if ((!app_.empty() || !appPs_.empty()) && appKey_.empty()) {
        say("Must supply application encryption key filename with application or application PS.");
        out_ << usage(program);
        ok = false;
    }
    if (!fileSystem_.empty() && appKey_.empty()) {
        say("Must supply file system encryption key filename with file system.");
        out_ << usage(program);
        ok = false;
    }
    if (stack_.empty() && app_.empty() && stackPs_.empty() && appPs_.empty() && fileSystem_.empty()) {
        say("Must supply stack vpv filename or application filename or stack PS filename or application PS "
            "filename or file system filename.");
        out_ << usage(program);
        ok = false;
    }
    // Without -d, the data file name is derived from the stack's name; if that fails, the run
    // stops.
    if (!stack_.empty() && data_.empty()) {
        if (defaultDataFileName(stack_, data_)) {
            say("dataname = " + data_);
        } else {
            say("Cannot default data file name, unless programme file name ends in vpv.");
            ok = false;
        }
    }
    return ok;
}

// A signature made with the public half of a pair could never be checked, so
// a public key file is refused, by name, before anything is read or written.
// A key file that cannot be read at all fails later, where it is applied.
bool Imgsign::checkKeys() {
    bool ok = true;
    for (const std::string* file : {&stackKey_, &appKey_}) {
        // The application key is skipped when it names the same file as the stack key, so that
        // file is checked only once.
        if (file->empty() || (file == &appKey_ && appKey_ == stackKey_))
            continue;
        SigningKey key;
        std::string description;
        if (ReadKeyFile(*file, key, description) && key.isPublicOnly()) {
            out_ << "Key file " << *file
                 << " holds only the public half of its key pair; sign with the pair's private key file.\n";
            ok = false;
        }
    }
    return ok;
}

void Imgsign::signStack() {
    MessageLog log;
    FWImage image(log, 0);
    bool stackOk = image.readFiles(stack_, data_);
    if (stackOk) {
        // The order is checksum, optional signature, CRC, then write; with no stack key the image
        // still gets its checksum and CRC.
        image.applyChecksum();
        if (!stackKey_.empty()) {
            say("Attempting to sign file.");
            stackOk = image.signWithKey(stackKey_);
        } else {
            say("Not signing file.");
        }
    }
    if (stackOk) {
        image.appendCrc();
        std::string error;
        // With -o the pair becomes base.vpv and base.vdv; without it, the stack and data files are
        // overwritten.
        stackOk = WriteFirmwarePair(image, outputFor(stack_, ".vpv"), outputFor(data_, ".vdv"), &error);
        reportWriteFailure(out_, error);
    }
    if (!stackOk)
        ok_ = false;
    if (verbosity_ > 0) {
        out_ << log.collect(verbosity_, 0);
        say(stackOk ? "Stack processed successfully." : "Error processing stack.");
    }
}

void Imgsign::signApplication() {
    SAppImage image(app_);
    // ok_ is checked first, so an earlier failure stops signing here, and an empty read also
    // counts as failure. The result is written from kApplicationBase with 6 digits.
    bool signedOk = ok_ && image.size() != 0 && image.signWithKey(appKey_);
    if (signedOk) {
        std::string error;
        signedOk = image.writeFile(outputFor(app_, ".app"), kApplicationBase, 6, &error);
        reportWriteFailure(out_, error);
    }
    if (!signedOk)
        ok_ = false;
    say(signedOk ? "Application file signed successfully." : "Error signing application file.");
}

void Imgsign::signPs(const std::string& name, const std::string& key, const std::string& extension, bool stack) {
    PSImage image;
    const PSImage::ParseResult result = image.parse(name);
    bool signedOk = false;
    // Only a complete read is signed; a file that cannot be opened and unreadable data get
    // different messages, but both count as failures.
    if (result == PSImage::kCannotOpen) {
        say("Couldn't open " + name);
    } else if (result != PSImage::kRead) {
        say("Unreadable data in " + name);
    } else if (ok_ && image.signWithKey(key)) {
        std::string error;
        // With -o, the extension (".stack.psr" or ".app.psr") follows the base name; without it,
        // the PS file itself is overwritten.
        signedOk = image.writeFile(outputFor(name, extension), &error);
        reportWriteFailure(out_, error);
    }
    if (!signedOk)
        ok_ = false;
    if (stack)
        say(signedOk ? "Stack PS file signed successfully." : "Error signing stack PS file.");
    else
        say(signedOk ? "Application PS file signed successfully." : "Error signing application PS file.");
}

void Imgsign::signFileSystem() {
    SignedFileSystemImage image;
    const std::int32_t base = image.read(fileSystem_, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound);
    const std::uint32_t n = image.size();
    bool signedOk = false;
    // Before it is wrapped, a file with no id must read as a plain file system that fills every
    // word read. A partial match, such as extra words after the file system, counts as corrupt.
    bool intact = n != 0;
    if (intact && !image.hasId()) {
        const FileSystemImage plain(image);
        intact = plain.isFileSystem() && plain.size() == n;
        if (intact)
            image.wrap();
    }
    if (!intact) {
        say(fileSystem_ + " seems corrupt.");
    } else {
        // The CRC is appended before signing, and success is reported even without -v.
        image.appendCrc();
        if (ok_ && image.signWithKey(appKey_)) {
            out_ << "Signing succeeded (" << appKey_ << ").\n";
            // The new base keeps the image's last word at the same address as the image grows. For
            // example, base 1000 with 500 words read and 540 words after wrapping, CRC and
            // signature gives a new base of 960. A base of 0 stays 0.
            const std::int32_t newBase = base == 0 ? 0 : std::int32_t(base + std::int64_t(n) - image.size());
            std::string error;
            signedOk = image.writeFile(outputFor(fileSystem_, ".fs"), newBase, 6, &error);
            reportWriteFailure(out_, error);
        } else {
            say("Signing failed (" + appKey_ + ").");
        }
    }
    if (!signedOk)
        ok_ = false;
    say(signedOk ? "File system signed successfully." : "Error signing file system.");
}

int Imgsign::run(const std::vector<std::string>& args) {
    // Switches are parsed once. A failed command-line check skips checkKeys, and either failure
    // ends the run before any image is read.
    parser_.ParseSwitches(args);
    if (!checkCommandLine(args.empty() ? "imgsign" : args[0]) || !checkKeys()) {
        if (verbosity_ > 0)
            out_ << "Errors encountered.  Ending without attempting signing.\n";
        return 1;
    }
    if (!stack_.empty())
        signStack();
    if (!app_.empty())
        signApplication();
    if (!stackPs_.empty())
        signPs(stackPs_, stackKey_, ".stack.psr", true);
    if (!appPs_.empty())
        signPs(appPs_, appKey_, ".app.psr", false);
    if (!fileSystem_.empty())
        signFileSystem();
    return ok_ ? 0 : 1;
}

}  // namespace

// The error stream is unused; all messages go to out.
int runImgsign(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    return Imgsign(out).run(args);
}

}  // namespace imagetools
