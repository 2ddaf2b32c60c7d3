// Taking an upgrade file apart: the checks of its suffix, header and CRCs,
// and writing every part back out in the form the builder takes, with a
// command-line file (.cl) from which the builder makes the same file again.
#include <algorithm>

#include "imagetools/dfuimage.h"
#include "imagetools/numbertext.h"
#include "platform/files.h"

namespace imagetools {

namespace {

using namespace messages;

// Compared with the eight characters idOf builds from the file's first four words.
const std::string kDfuId1 = "ZYK-dfu1";
const std::string kDfuId2 = "ZYK-dfu2";
const std::string kFirmwareId = "ZYKvxfw1";

// Each of words 0 to 3 gives its low byte and then its high byte, so a first word 0x4241 starts
// the id with "AB". read calls it only after checkSuffix has passed, so the words exist.
std::string idOf(const WordVector& words) {
    std::string id;
    for (std::uint32_t i = 0; i < 4; ++i) {
        id += char(words.word(i) & 0xFF);
        id += char(words.word(i) >> 8);
    }
    return id;
}

// The register of a CRC over words from..to-1.
std::uint32_t crcOver(const WordVector& words, std::uint32_t from, std::uint32_t to) {
    // The finished words go into a vector that is then dropped; only the register is returned, and
    // callers take a register of zero as a good check.
    crcgen crc;
    const Word* w = words.data().data();
    crc.feed(w + from, w + to);
    WordVector result;
    crc.finish(result);
    return crc.crcRegister();
}

// Latin-1 bytes as UTF-8, for messages.
std::string latin1ToText(const std::string& bytes) {
    // Each byte is handed to encodeCharacter as its own code point, so bytes 128 to 255 come out
    // as two-byte UTF-8.
    std::string text;
    for (char c : bytes)
        text += encodeCharacter(static_cast<unsigned char>(c));
    return text;
}

// A file name as one token of a command-line file.
std::string nameToken(const std::string& name) {
    std::string token;
    for (char c : name) {
        if (c == ' ' || c == '"' || c == '\'' || c == '\\')
            token += '\\';
        token += c;
    }
    return token;
}

}  // namespace

// Wraps text in double quotes and escapes double quotes and backslashes, so a"b becomes "a\"b".
std::string quoteCommandLineText(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // The unsigned byte keeps characters from 128 up out of the below-32 test; as a signed
        // char they would be negative and turn into blanks.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            quoted += '\\';
        // A line end would end the line of the file; the reader joins lines
        // with a blank, so a blank is what it would have read anyway.
        quoted += byte < 32 ? ' ' : c;
    }
    return quoted + "\"";
}

// An empty base means no file is wanted; that counts as success, so callers need not check for it.
bool WriteCommandLineFile(const std::string& base, const std::string& text, MessageLog& log) {
    if (base.empty())
        return true;
    const std::string name = base + ".cl";
    // The text gets a closing line end before it is written. A failure is logged and returned,
    // with nothing else undone.
    if (!platform::writeFileAtomically(name, text + "\n")) {
        log.add(1, output(name, false));
        return false;
    }
    log.add(1, "Wrote command line options to " + name + ".\n");
    return true;
}

// Packs the file's bytes in pairs, low byte first, so bytes 0x34 0x12 give word 0x1234. A trailing
// odd byte is dropped from the words but still counted in fileBytes_. Returns the word count, or 0
// when the file cannot be read.
std::uint32_t DFUImage::readFile(const std::filesystem::path& file) {
    words_.clear();
    std::string bytes;
    if (!platform::readWholeFile(file, bytes)) {
        log(1, missing(file.string()));
        return 0;
    }
    log(2, opened(file.string()));
    fileBytes_ = bytes.size();
    std::vector<Word>& w = words_.data();
    w.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<Word>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    // Fewer than 16 words is only logged; the count is still returned and later checks decide.
    if (words_.size() < 16)
        log(1, "File contains insufficient data.\n");
    return words_.size();
}

// The suffix lies at the end of the words and is read backwards from n. Wrong identifiers fail at
// once. A bad CRC with the right identifiers still fills the report and the -uv line, but returns
// false.
bool DFUImage::checkSuffix(std::string& report) {
    const std::uint32_t n = words_.size();
    if (n < kDfuSuffixWords) {
        report += "File too short to contain a DFU suffix. ";
        return false;
    }
    // Runs over every word, the suffix included.
    const bool crcGood = crcOver(words_, 0, n) == 0;
    log(1, std::string(crcGood ? "Good" : "Bad") + " CRC in " + "DFU suffix.\n");
    if (words_.word(n - 3) != 0x1044 || words_.word(n - 4) != 0x4655 || words_.word(n - 5) != 0x0100) {
        log(1, "DFU identifiers incorrect.\n");
        return false;
    }
    log(1, "DFU identifiers correct.\n");
    const Word vendor = words_.word(n - 6);
    const Word product = words_.word(n - 7);
    const Word device = words_.word(n - 8);
    report += "DFU suffix infomation:\nVendor Id = " + Hex4OrIgnore(vendor) +
              ",\nProduct Id = " + Hex4OrIgnore(product) + ",\nBCD Device Code = " + Hex4OrIgnore(device) + ".\n";
    // The device code is reported but put on no line; the builder is given only vendor and
    // product.
    commandLine_ += "-uv 0x" + Hex4(vendor) + " -up 0x" + Hex4(product) + "\n";
    return crcGood;
}

// Resets the kind and the command line first, so a failed read leaves no state from an earlier
// file. split depends on kind_ being set here.
bool DFUImage::read(std::string& report) {
    kind_ = Kind::None;
    commandLine_.clear();
    if (!checkSuffix(report))
        return false;
    const std::uint32_t n = words_.size();
    const std::string id = idOf(words_);
    // Only the DFU branch needs the first twelve words; the firmware id is tested on the id alone.
    if (n >= 12 && (id == kDfuId1 || id == kDfuId2)) {
        kind_ = Kind::DfuFile;
        log(1, "ZYK DFU File.\n");
        // Word 7 is the header length in bytes, so it is halved for the slice and capped at the
        // word count.
        const Word headerBytes = words_.word(7);
        log(1, "File Header length = " + Hex4(headerBytes) + ".\n");
        fhaImage fha;
        fha.words() = words_.slice(0, std::min<std::uint32_t>(headerBytes / 2, n));
        if (!fha.validate() || !fha.parse(header_)) {
            log(1, "Error validating header.\n");
            return false;
        }
        // Widened to 64 bits so that adding 16 to a length near the top of 32 bits cannot wrap.
        // With imageLength 0x1000 the file must be 4112 bytes.
        const std::uint64_t expected = std::uint64_t(header_.imageLength) + 16;
        log(1, "File length (" + Hex8(header_.imageLength) + ") is " +
                   (fileBytes_ == expected ? std::string("correct.\n")
                                           : "incorrect (should be " + Hex8(std::uint32_t(fileBytes_ - 16)) + ").\n"));
        std::string comment = header_.comment;
        // Trailing blanks are cut. For an all-blank comment find_last_not_of gives npos, which
        // plus one is 0, so the whole comment is erased and counts as empty.
        comment.erase(comment.find_last_not_of(' ') + 1);
        if (comment.empty())
            log(1, "Comment is empty.\n");
        else
            log(1, "Comment reads \"" + latin1ToText(comment) + "\".\n");
        // The builder turns every unprintable character of a comment into a
        // blank, so writing a blank in its place rebuilds the same bytes.
        std::string printable = comment;
        for (char& c : printable)
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
                c = ' ';
        commandLine_ += "-i " + quoteCommandLineText(printable) + "\n";
        // The builder's default type is 2, and file systems make a file type
        // 3; any other type must be asked for to come out the same.
        const bool fileSystems = header_.fileSystems[0].size != 0;
        if (header_.type == 1 || (header_.type == 3 && !fileSystems))
            commandLine_ += "-t " + std::to_string(header_.type) + "\n";
    } else if (id == kFirmwareId) {
        kind_ = Kind::FirmwareFile;
        log(1, "ZYK VXFW File.\n");
        return true;
    } else {
        log(1, "Unrecognised File Id string.\n");
        return false;
    }

    log(1, "Checking file footer.\n");
    log(1, "Creating DFU Image from other Image.\n");
    // Covers everything before the suffix, so the file's own footer CRC has to bring the register
    // to zero.
    const bool footerGood = crcOver(words_, 0, n - kDfuSuffixWords) == 0;
    log(1, std::string(footerGood ? "Good" : "Bad") + " CRC in " + "file footer.\n");
    if (!footerGood)
        return false;
    // The parts the header describes have to end before the suffix starts.
    if (partsEnd() >= n - kDfuSuffixWords) {
        log(1, "File Header error - header promises more data in known sections than can fit into file.\n");
        return false;
    }
    log(1, "Known blocks can fit into file.\n");
    return true;
}

void DFUImage::logArea(const std::string& label, std::uint32_t bytes) {
    log(1, label + " area length = " + Hex8(bytes) + ".\n");
}

// Marks a failure only when files were meant to be written; a check-only run never sets
// writeFailed_. Returns written unchanged.
bool DFUImage::noteWrite(bool written, bool writing) {
    if (writing && !written)
        writeFailed_ = true;
    return written;
}

// Both names are noted even when nothing is written. fromWords runs either way, so a check-only
// pass still tests that the stack can be taken apart.
bool DFUImage::writeStack(const WordVector& part, const std::string& label, const std::string& name, bool writing) {
    noteFile(name + ".vpv");
    noteFile(name + ".vdv");
    FWImage firmware(log_, 0);
    bool ok = firmware.fromWords(part);
    if (ok && writing)
        ok = firmware.writeFiles(name + ".vpv", name + ".vdv");
    log(1, output(label, ok));
    return noteWrite(ok, writing);
}

// Word 0 of the part sets its form: an odd value marks a null part, and any other value gives the
// byte length of the words that follow.
bool DFUImage::writeApplication(const WordVector& part, const std::string& label, const std::string& name,
                                bool writing) {
    noteFile(name + ".app");
    const Word c = part.word(0);
    if (c & 1) {
        log(1, "Null " + label + ".\n");
        // A null part leaves an empty .app file when writing, so the command line can still name
        // it.
        return writing ? noteWrite(platform::writeFileAtomically(name + ".app", ""), writing) : true;
    }
    // With c = 0x0010, words 1 to 8 are taken, which needs at least 9 words in the part. This test
    // refuses anything shorter.
    if (c / 2u >= part.size()) {
        log(1, label + " claims to be bigger than File Header expects.\n");
        return noteWrite(false, writing);
    }
    if (!writing) {
        log(2, label + ": OK.\n");
        return true;
    }
    const WordImageFile image(part.slice(1, 1 + c / 2u));
    const bool ok = image.size() != 0 && image.writeFile(name + ".app", 0x8001, 6);
    log(1, output(label, ok));
    return noteWrite(ok, writing);
}

// Nothing is checked on a check-only run; the part is only taken apart when it is to be written.
bool DFUImage::writePs(const WordVector& part, std::uint64_t variant, const std::string& label, const std::string& name,
                       bool writing) {
    noteFile(name + ".psr");
    if (!writing)
        return true;
    const PSImage image(part, variant);
    std::string text;
    bool ok = !image.words().empty() && image.writeWords(text);
    if (ok)
        ok = platform::writeFileAtomically(name + ".psr", text);
    log(1, output(label, ok));
    return noteWrite(ok, writing);
}

bool DFUImage::writeFileSystem(const WordVector& part, const std::string& label, const std::string& name,
                               bool writing) {
    noteFile(name + ".fs");
    if (!writing)
        return true;
    const WordImageFile image(part);
    const bool ok = image.size() != 0 && image.writeFile(name + ".fs", 0, 6);
    log(1, output(label, ok));
    return noteWrite(ok, writing);
}

// Files are written only when asked and base is non-empty. B is base escaped for the command line,
// while base itself makes the file names.
bool DFUImage::split(const std::string& base, bool write) {
    const bool writing = write && !base.empty();
    const std::string B = nameToken(base);
    writeFailed_ = false;
    writingSplit_ = writing;
    splitFiles_.clear();
    bool ok = true;
    // The .cl name is noted even on a check-only run. The file is written last, only after the
    // parts it names.
    auto writeCommandLine = [&] {
        noteFile(base + ".cl");
        return !writing || WriteCommandLineFile(base, commandLine_, log_);
    };

    if (kind_ == Kind::FirmwareFile) {
        FWImage firmware(log_, 0);
        // A firmware file is all stack: everything before the suffix.
        ok = firmware.fromWords(words_.slice(0, words_.size() - kDfuSuffixWords));
        noteFile(base + ".vpv");
        noteFile(base + ".vdv");
        if (writing && ok)
            ok = noteWrite(firmware.writeFiles(base + ".vpv", base + ".vdv"), writing);
        log(1, output("Stack", ok));
        return ok && writeCommandLine();
    }
    if (kind_ != Kind::DfuFile)
        return false;

    const DfuHeader& h = header_;
    // from counts words and bytes counts bytes, so a start of 0x40 with 0x100 bytes gives words
    // 0x40 up to 0xC0.
    auto region = [this](std::uint64_t from, std::uint32_t bytes) {
        return words_.slice(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(from + bytes / 2));
    };
    // Where the stack and application tables start, and their parts, to tell
    // whether a VX01 part is also one of the table's parts.
    const std::uint64_t stackTable = dfuRegionEnd(h, DfuRegion::LongComment);
    const std::uint64_t applicationTable = dfuRegionEnd(h, DfuRegion::StackTable);
    // The entries the split visits: stacks while their variant is set,
    // applications while their size is.
    std::vector<std::uint32_t> stackSizes, applicationSizes;
    // Stacks are counted up to the first variant of zero and applications up to the first size of
    // zero, matching the loops further down.
    for (std::size_t i = 0; i < kDfuTableEntries && h.stacks[i].variant != 0; ++i)
        stackSizes.push_back(h.stacks[i].size);
    for (std::size_t i = 0; i < kDfuTableEntries && h.applications[i].size != 0; ++i)
        applicationSizes.push_back(h.applications[i].size);
    // Walks the table's parts in order. A part matches one of them when the byte size and every
    // word are equal.
    auto inTable = [&](const WordVector& part, std::uint64_t offset, const std::vector<std::uint32_t>& sizes) {
        for (std::uint32_t size : sizes) {
            if (size == part.byteSize() && region(offset, size) == part)
                return true;
            offset += size / 2;
        }
        return false;
    };
    // A part for both generations sits in its VX01 slot and in its table;
    // the builder puts it in both from its table position, so the slot's own
    // line is kept only as a note.
    auto slotLine = [&](const WordVector& part, std::uint64_t table, const std::vector<std::uint32_t>& sizes,
                        const std::string& line) {
        // A leading "#" turns the line into a note that the builder skips.
        commandLine_ += std::string(inTable(part, table, sizes) ? "#" : "") + line + "\n";
    };

    // One PS triple from `offset` on: each update of non-zero size is
    // written to name + suffix + ".psr"; gives the -p3 line ("." for an
    // update that is absent).
    static const char* const kPsSuffixes[3] = {"", ".stack", ".app"};
    // offset is taken by value and moves only past updates of non-zero size. With sizes {0x20, 0,
    // 0x10} the line reads "-p3 name.psr . name.app.psr". writePs's result is not kept here; a
    // failed write still reaches writeFailed_ through noteWrite.
    auto splitTriple = [&](const std::array<std::uint32_t, 3>& sizes, std::uint64_t offset, std::uint64_t variant,
                           const std::array<std::string, 3>& labels, const std::string& name) {
        std::string line = "-p3 ";
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string last = k == 2 ? "" : " ";
            if (sizes[k] == 0) {
                line += "." + last;
                continue;
            }
            logArea(labels[k], sizes[k]);
            writePs(region(offset, sizes[k]), variant, labels[k], name + kPsSuffixes[k], writing);
            offset += sizes[k] / 2;
            line += nameToken(name) + kPsSuffixes[k] + ".psr" + last;
        }
        return line + "\n";
    };

    // The vx01 stack starts right after the header, at headerLength bytes halved to words.
    if (h.vx01StackSize != 0) {
        const WordVector part = region(h.headerLength / 2, h.vx01StackSize);
        logArea("vx01 Stack", h.vx01StackSize);
        commandLine_ += "#Warning, this file may be unnecessary.\n";
        slotLine(part, stackTable, stackSizes, "-s " + B + ".vpv");
        ok = writeStack(part, "vx01 Stack", base, writing);
    }
    // Each vx01 step runs only while every step before it succeeded.
    if (ok && h.vx01ApplicationSize != 0) {
        const WordVector part = region(dfuRegionEnd(h, DfuRegion::Vx01Stack), h.vx01ApplicationSize);
        logArea("vx01 Application", h.vx01ApplicationSize);
        slotLine(part, applicationTable, applicationSizes, "-a " + B + ".app");
        ok = writeApplication(part, "vx01 Application", base, writing);
    }
    // Skipped only when all three sizes are zero.
    if (ok && h.vx01PsSizes != std::array<std::uint32_t, 3>{}) {
        commandLine_ += splitTriple(h.vx01PsSizes, dfuRegionEnd(h, DfuRegion::Vx01Application), kVx01Variant,
                                    {"Unsigned PS update", "Stack signed PS update", "Application signed PS update"},
                                    base);
    }
    // The long comment is UTF-16 words. A high surrogate followed by a low one is joined, so D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate right after a high one
    // is skipped, and a lone surrogate is passed on as it is.
    if (ok && h.longCommentSize != 0) {
        const WordVector part = region(dfuRegionEnd(h, DfuRegion::Vx01ApplicationPs), h.longCommentSize);
        std::string shown;
        std::string escaped;
        const std::vector<Word>& units = part.data();
        for (std::size_t i = 0; i < units.size(); ++i) {
            const Word w = units[i];
            if (w >= 0xD800 && w < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
                shown += encodeCharacter(0x10000 + ((char32_t(w) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            else if (!(w >= 0xDC00 && w < 0xE000 && i > 0 && units[i - 1] >= 0xD800 && units[i - 1] < 0xDC00))
                shown += encodeCharacter(w);
            // Printable ASCII stands for itself; everything else, and the
            // backslash that would start an escape, is written as an escape.
            if (w >= 0x20 && w < 0x7F && w != '\\')
                escaped += char(w);
            else
                escaped += "\\u" + Hex4(w);
        }
        log(1, "Unicode Comment:\n" + shown + "\n");
        commandLine_ += "-ui " + quoteCommandLineText(escaped) + "\n";
    }
    // The table loops ignore each write's result; failures show up only through writeFailed_,
    // checked below.
    if (ok) {
        std::uint64_t offset = stackTable;
        if (h.stacks[0].variant != 0) {
            for (std::size_t i = 0; i < kDfuTableEntries && h.stacks[i].variant != 0; ++i) {
                const std::string label = "vx2 or later Stack (" + Hex4(std::uint32_t(i)) + ")";
                const std::uint32_t size = h.stacks[i].size;
                logArea(label, size);
                // A stack of size zero writes no file, yet its -s line is still added.
                if (size != 0)
                    writeStack(region(offset, size), label, base + Hex4(std::uint32_t(i)), writing);
                offset += size / 2;
                commandLine_ += "-s " + B + Hex4(std::uint32_t(i)) + ".vpv\n";
            }
        }
        offset = applicationTable;
        for (std::size_t i = 0; i < kDfuTableEntries && h.applications[i].size != 0; ++i) {
            const std::string label = "vx2 or later Application (" + Hex4(std::uint32_t(i)) + ")";
            const std::uint32_t size = h.applications[i].size;
            logArea(label, size);
            writeApplication(region(offset, size), label, base + Hex4(std::uint32_t(i)), writing);
            offset += size / 2;
            commandLine_ += "-a " + B + Hex4(std::uint32_t(i)) + ".app\n";
        }
        offset = dfuRegionEnd(h, DfuRegion::ApplicationTable);
        if (h.psUpdates[0].variant != 0) {
            for (std::size_t i = 0; i < kDfuTableEntries && h.psUpdates[i].variant != 0; ++i) {
                const std::string entry = " vx2 or later PS update (" + Hex4(std::uint32_t(i)) + ")";
                commandLine_ += splitTriple(h.psUpdates[i].sizes, offset, h.psUpdates[i].variant,
                                            {"Unsigned" + entry, "Stack signed" + entry, "App signed" + entry},
                                            base + Hex4(std::uint32_t(i)));
                // splitTriple does not hand back its moved offset, so the three sizes are added
                // again here to reach the next update.
                for (std::uint32_t size : h.psUpdates[i].sizes)
                    offset += size / 2;
            }
        }
        offset = dfuRegionEnd(h, DfuRegion::PsTable);
        for (std::size_t i = 0; i < kDfuTableEntries && h.fileSystems[i].size != 0; ++i) {
            const std::string label = "File System (" + Hex4(std::uint32_t(i)) + ")";
            const std::uint32_t size = h.fileSystems[i].size;
            logArea(label, size);
            writeFileSystem(region(offset, size), label, base + Hex4(std::uint32_t(i)), writing);
            offset += size / 2;
            // File system options end in a blank, not a line end, so they all share one line.
            commandLine_ += "-h " + B + Hex4(std::uint32_t(i)) + ".fs ";
        }
    }
    // A part that was to be written and was not (it could not be taken
    // apart, or its file could not be made) fails the run, and the
    // command-line file, which would name it, is not written.
    if (!ok || writeFailed_)
        return false;
    // Reached only when every part went through, so the command-line file never names a part that
    // is missing.
    return writeCommandLine();
}

}  // namespace imagetools
