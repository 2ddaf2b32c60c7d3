/*
 * Merges a firmware stack's code (.vpv) and constant (.vdv) images with an optional application or
 * file-system image. When the stack does not start at address 0, the loader_unsigned images from
 * the stack's directory go in front of it. parse fills a CommandLine, and merge reads and combines
 * the images. merge checks the extra image against the FirmwareInfo read from the constants, then
 * either reports free space (output "-") or writes output.vpv and output.vdv. Every failure is
 * thrown as FusemillError or UsageError, and runFusemill turns it into a message and status 1.
 */
#include "fusemill.h"
#include "zyk/product.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>

#include "hostlink/timeutil.h"
#include "imagetools/application.h"
#include "imagetools/filesystem.h"
#include "imagetools/firmwareinfo.h"
#include "imagetools/wordimagefile.h"
#include "platform/atomicfile.h"
#include "platform/version.h"

namespace imagetools {

namespace {

// Ends the run: "Error: " + text on standard error, status 1.
struct FusemillError {
    std::string text;
};
// These helpers throw instead of returning, so merge can stop at any point; runFusemill is the
// only place that catches.
[[noreturn]] void Fail(const std::string& text) { throw FusemillError{text}; }
[[noreturn]] void FailReading(const std::string& name) { Fail("Problem reading " + name); }
[[noreturn]] void FailCreating(const std::string& name) { Fail("Problem creating " + name); }

// Ends the run with the usage text.
struct UsageError {};

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A signed decimal number as the C library reads it: leading blanks, a sign,
// digits up to the first non-digit; none read as 0.
std::int32_t readSigned(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // The value is clamped, so an out-of-range value such as 9999999999 becomes INT32_MAX instead
    // of wrapping; trailing text is ignored, so "12k" reads as 12.
    return std::int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Places an image at a word index; an index before the image's start is an
// overlap like any other.
bool insertAt(WordImageFile& into, const WordImageFile& image, std::int64_t index) {
    // The destination takes a 32-bit index, so negative or larger offsets are refused here, and
    // any nonzero result from insertImage counts as failure.
    return index >= 0 && index <= 0xFFFFFFFFll && into.insertImage(image, std::uint32_t(index)) == 0;
}

// Writes a 0xFFFF word only where the image has nothing, so the written image reaches at least
// that index; an out-of-range index or a failed insert is ignored.
void EnsureWord(WordImageFile& image, std::int64_t index) {
    if (index < 0 || index > 0xFFFFFFFFll || image.isDefined(std::uint32_t(index)))
        return;
    const Word fill = 0xFFFF;
    insertAt(image, WordImageFile(&fill, &fill + 1), index);
}

// Model and major version must match exactly, while the firmware's minor version may be newer. A
// trap set is missing when its bit is required but not supported: a requirement of 0b101 against
// firmware 0b001 leaves bit 2. Names and findTrapInfo's detail are added only for majors that have
// a row of names; otherwise the run still fails, with just the heading.
void CheckCompatibility(const FirmwareInfo& f, Word v, TrapSetMask m, const WordImageFile& image) {
    if (versionModel(v) != f.model())
        Fail("Application requires a different model of the VM.");
    if (versionMajor(v) != f.majorVersion())
        Fail("Application requires a different major version of the VM.");
    if (versionMinor(v) > f.minorVersion())
        Fail("Application requires a more recent minor version of the VM.");
    const std::uint64_t missing = m.bits & ~f.trapSets().bits;
    if (missing == 0)
        return;
    std::string message = "Application uses trapsets which firmware doesn't support \n";
    const unsigned major = versionMajor(v);
    if (major < kTrapSetNameRows) {
        const std::vector<std::string>& names = trapSetNames(major);
        for (unsigned bit = 0; bit < 64; ++bit) {
            if (((missing >> bit) & 1) == 0)
                continue;
            message += "(" + (bit < names.size() ? names[bit] : std::string("UNKNOWN")) + ")\n";
            image.findTrapInfo(int(bit), message);
            message += "\n";
        }
    }
    Fail(message);
}

struct CommandLine {
    // This is in kilobits, and one kilobit is 64 sixteen-bit words, so the default 8192 gives
    // 524288 words of flash.
    std::int32_t flashSize = 8192;
    std::string output;
    std::string stackBase;
    std::string stackDirectory;
    std::string application;
    std::string fileSystem;
};

// False when the version line was asked for (printed).
bool parse(const std::vector<std::string>& args, CommandLine& line, std::ostream& out) {
    std::vector<std::string> names;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (names.empty() && a.size() > 1 && a[0] == '-') {
            const std::string word = lower(a);
            if (word == "-version" || word == "--version") {
                out << "fusemill from " << product::kKitRelease << ".\n" << product::kNoticeLine << "\n";
                return false;
            }
            if (word != "-size" || k + 1 >= args.size())
                throw UsageError{};
            line.flashSize = readSigned(args[++k]);
            continue;
        }
        names.push_back(a);
    }
    if (names.size() < 2 || names.size() > 3)
        throw UsageError{};
    line.output = names[0];
    if (endsWith(line.output, ".vpv"))
        line.output.resize(line.output.size() - 4);
    line.stackBase = names[1];
    if (endsWith(line.stackBase, ".vpv"))
        line.stackBase.resize(line.stackBase.size() - 4);
    const std::size_t slash = names[1].rfind('/');
    // The trailing slash is kept so the loader file names can be built beside the stack's files.
    line.stackDirectory = slash == std::string::npos ? "" : names[1].substr(0, slash + 1);
    if (names.size() == 3) {
        if (endsWith(names[2], ".app"))
            line.application = names[2];
        else if (endsWith(names[2], ".fs"))
            line.fileSystem = names[2];
        else
            throw UsageError{};
    }
    return true;
}

std::int32_t readImage(WordImageFile& image, const std::string& name, std::int32_t low) {
    const std::int32_t base = image.read(name, low, WordImageFile::kNoHighBound);
    // An empty result is treated as a read failure, whatever the cause.
    if (image.size() == 0)
        FailReading(name);
    return base;
}

std::string withCrLf(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

int merge(const CommandLine& line, std::ostream& err) {
    const bool writeOutput = line.output != "-";
    const std::string stackVpv = line.stackBase + ".vpv", stackVdv = line.stackBase + ".vdv";
    const std::string loaderVpv = line.stackDirectory + "loader_unsigned" + ".vpv";
    const std::string loaderVdv = line.stackDirectory + "loader_unsigned" + ".vdv";

    const std::int32_t first = WordImageFile::firstAddress(stackVpv);
    if (first == -1)
        Fail("File " + stackVpv + " contains no data.");
    // A stack that starts above 0 needs the loader. The loader's images become the base, and each
    // stack image is placed at its own address measured from the loader's base: loader base 0 and
    // stack base 0x4000 give index 0x4000.
    const bool loader = first != 0;
    WordImageFile code, constants;
    std::int64_t codeBase = 0, constBase = 0;
    if (!loader) {
        codeBase = readImage(code, stackVpv, WordImageFile::kNoLowBound);
        constBase = readImage(constants, stackVdv, WordImageFile::kNoLowBound);
    } else {
        codeBase = readImage(code, loaderVpv, WordImageFile::kNoLowBound);
        WordImageFile stackCode;
        const std::int64_t g = readImage(stackCode, stackVpv, WordImageFile::kNoLowBound);
        if (!insertAt(code, stackCode, g - codeBase))
            Fail("Merging of stack and loader vpv files failed.\n");
        constBase = readImage(constants, loaderVdv, WordImageFile::kNoLowBound);
        WordImageFile stackConstants;
        const std::int64_t e = readImage(stackConstants, stackVdv, WordImageFile::kNoLowBound);
        if (!insertAt(constants, stackConstants, e - constBase))
            Fail("Merging of stack and loader vdv files failed.\n");
    }

    const FirmwareInfo info(constants, true);
    const std::int64_t flashWords = std::int64_t(line.flashSize) * 64;
    // The top 1024 kilobits (65536 words) are kept out of reach, so with 8192 the usable flash
    // ends at word 458752.
    const std::int64_t usable = (std::int64_t(line.flashSize) - 1024) * 64;
    // This is the end of the code rounded up to a 4096-word boundary, using the code's size at
    // each call: base 0 and 10000 words give 12288.
    auto codeEnd = [&] { return (std::int64_t(code.size()) + codeBase + 4095) / 4096 * 4096; };

    if (!line.application.empty()) {
        WordImageFile app;
        readImage(app, line.application, kApplicationBase);
        const ApplicationHeader header(app);
        if (!header.isValid())
            Fail("Application is not valid.");
        CheckCompatibility(info, header.versionWord(), header.trapSets(), app);
        if (app.size() > info.value19())
            Fail("Application is larger than firmware accepts.");
        // Without output the application is only checked. With output, the constants get a 16-bit
        // length word of twice the application's word count at 0x8000, then the application from
        // 0x8001, both relative to the constants' base.
        if (writeOutput) {
            const Word length = Word(2 * app.size());
            if (!insertAt(constants, WordImageFile(&length, &length + 1), 0x8000 - constBase) ||
                !insertAt(constants, app, 0x8001 - constBase))
                Fail(
                    "Application overlaps with firmware; check limits on application size for this firmware "
                    "release.");
        }
    }
    if (!line.fileSystem.empty()) {
        FileSystemImage fileSystem;
        readImage(fileSystem, line.fileSystem, WordImageFile::kNoLowBound);
        if (!fileSystem.isFileSystem())
            Fail("Filesystem is not valid.");
        // A version of 0 skips the compatibility check.
        if (fileSystem.applicationVersion() != 0)
            CheckCompatibility(info, fileSystem.applicationVersion(), fileSystem.trapSets(), fileSystem);
        // The file system is placed so it ends exactly at the usable limit. For example, 20000
        // words under a 458752-word limit start at 438752; with code ending at 12288, that leaves
        // 426464 words. A start below the code's end fails, reporting by how much.
        const std::int64_t top = usable - fileSystem.size();
        const std::int64_t end = codeEnd();
        if (top < end)
            Fail("Filesystem is " + std::to_string(end - top) + " words too large for use with this firmware.");
        err << "Filesystem uses " << fileSystem.size() << " words "
            << "(" << (top - end) << " words of flash left with this firmware)\n";
        if (!insertAt(code, fileSystem, top - codeBase))
            Fail("Filesystem overlaps with firmware.");
    }

    // With output "-" nothing is written, and the space left after the code's rounded end is
    // reported in whole K words.
    if (!writeOutput) {
        err << "Maximum of " << (usable - codeEnd()) / 1024 << "K words available in filesystem.\n";
        if (!line.application.empty() || !line.fileSystem.empty())
            err << "Application and stack are compatible.\n";
        return 0;
    }

    // Forces words to exist at 0x8001 in the constants and at flashWords minus 0x10001 in the
    // code. The second is the last usable word (458751 for 8192), so both images cover these
    // addresses even without an application or file system.
    EnsureWord(constants, 0x8001 - constBase);
    EnsureWord(code, flashWords - codeBase - 0x10001);
    std::string header = "// Combination of \n//\t" + stackVpv + "\n";
    if (loader)
        header += "//\t" + loaderVpv + "\n";
    if (!line.application.empty())
        header += "//\t" + line.application + "\n";
    if (!line.fileSystem.empty())
        header += "//\t" + line.fileSystem + "\n";
    header += "// Produced by fusemill on " + hostlink::TimeStamp().toString() + "\n";
    // This is applied after the header is built, so every header line, including the file names,
    // ends in CR LF.
    header = withCrLf(header);

    const std::string codeName = line.output + ".vpv", constName = line.output + ".vdv";
    // Both files are opened before either is written, but the code file is committed before the
    // constants are written.
    platform::AtomicFile codeFile(codeName), constFile(constName);
    if (!codeFile.open())
        FailCreating(codeName);
    if (!constFile.open())
        FailCreating(constName);
    // The buffer starts with the header. Each time writeText hands it over, the piece is written
    // and cleared, and whatever is left is written at the end. Code words use 6 digits, constants
    // 4.
    auto writeImage = [&header](platform::AtomicFile& file, const WordImageFile& image, std::int64_t base, int digits) {
        std::string text = header;
        image.writeText(text, std::int32_t(base), digits, true, [&file](std::string& piece) {
            const bool ok = file.write(piece);
            piece.clear();
            return ok;
        });
        return file.write(text);
    };
    if (!writeImage(codeFile, code, codeBase, 6) || !codeFile.commit())
        FailCreating(codeName);
    if (!writeImage(constFile, constants, constBase, 4) || !constFile.commit())
        FailCreating(constName);
    err << "Merged files written to " << line.output << "\n";
    return 0;
}

}  // namespace

// Every path except a finished merge returns 1, including the version request.
int runFusemill(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string program = args.empty() ? "fusemill" : args[0];
    try {
        CommandLine line;
        if (!parse(args, line, out))
            return 1;
        return merge(line, err);
    } catch (const UsageError&) {
        err << "Usage:\n"
            << program << " [-size kbits_in_flash] output stack [application.app|filesystem.fs]\n"
            << "output written to output.vpv/vdv\n";
    } catch (const FusemillError& e) {
        err << "Error: " << e.text << "\n";
    }
    return 1;
}

}  // namespace imagetools
