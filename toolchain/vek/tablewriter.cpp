#include "tablewriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "zyk/product.h"

namespace vek {

namespace {

std::string tableVersionLine() { return std::string("vekasmzyk from ") + product::kKitRelease; }

// ---------------------------------------------------------------- text output

// A file's text, with "\n" stored as CR LF.  Large tables are handed to the
// file in pieces as they grow; the file replaces its target only when
// finished, so a failure never leaves half a table behind.
class OutText {
public:
    OutText(Assembly& assembly, std::string fileName)
        : assembly_(assembly),
          fileName_(std::move(fileName)),
          file_(std::make_unique<FileWriter>(fileName_, assembly.diagnostics.files.pieces)) {
        opened_ = file_->open(&error_);
        buffer_ = assembly.diagnostics.files.pieces.take();
        fullSize();
    }

    // Hands what is left to the file, to be put in place; false (reported)
    // when the file could not be created.  Writing may still be going on when
    // this returns (see PendingReplacement).
    bool finish() {
        if (!opened_) {
            assembly_.diagnostics.text("Unable to write " + fileName_ + ": " + error_ + "\n");
            return false;
        }
        if (used_ > 0) {
            buffer_ = file_->hand(std::move(buffer_), used_);
            used_ = 0;
        }
        assembly_.diagnostics.files.pieces.give(std::move(buffer_));
        assembly_.diagnostics.files.start(std::move(file_), fileName_);
        return true;
    }

    // Hands a full piece to the file; called between lines.
    void flushIfFull() {
        if (used_ >= kPiece) {
            if (opened_)
                buffer_ = file_->hand(std::move(buffer_), used_);
            used_ = 0;
            fullSize();
        }
    }

    void text(std::string_view s) {
        size_t from = 0;
        for (;;) {
            const size_t lineEnd = s.find('\n', from);
            if (lineEnd == std::string_view::npos) {
                put(s.data() + from, s.size() - from);
                return;
            }
            put(s.data() + from, lineEnd - from);
            put("\r\n", 2);
            from = lineEnd + 1;
        }
    }
    // Text known to hold no line end.
    void raw(std::string_view s) { put(s.data(), s.size()); }
    void decimal(long long value, int minimumDigits = 1) {
        // Formed back to front straight in the buffer.
        const bool negative = value < 0;
        const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : value;
        const size_t digits = std::max(decimalDigits(magnitude), static_cast<size_t>(std::clamp(minimumDigits, 0, 24)));
        char* at = room(digits + 1);
        if (negative)
            *at++ = '-';
        zeroPadded(magnitude, at, digits);
        used_ += digits + (negative ? 1 : 0);
    }
    // The location text of an item ("[" file ":" line "] "), right-aligned
    // in a field of 30 characters.
    void location(const SourceLoc& loc) {
        static const std::string noFile;
        const std::string& file = loc.File ? loc.File->Name() : noFile;
        // The line number in at least five digits.
        const bool negative = loc.LineNo < 0;
        const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(
                                                                   static_cast<long long>(loc.LineNo))
                                                      : static_cast<unsigned long long>(loc.LineNo);
        const size_t digits = std::max<size_t>(decimalDigits(magnitude), 5);
        const size_t length = file.size() + digits + (negative ? 1 : 0) + 4;
        const size_t blanks = length < 30 ? 30 - length : 0;
        char* at = room(30 + length);
        // All thirty blanks at once; the text then starts where it belongs.
        static constexpr char kBlanks[] = "                              ";
        std::memcpy(at, kBlanks, 30);
        at += blanks;
        *at++ = '[';
        std::memcpy(at, file.data(), file.size());
        at += file.size();
        *at++ = ':';
        if (negative)
            *at++ = '-';
        zeroPadded(magnitude, at, digits);
        at += digits;
        *at++ = ']';
        *at++ = ' ';
        used_ += blanks + length;
    }
    void hex(uint32_t value, int minimumDigits) {
        // Formed back to front straight in the buffer, two digits at a time:
        // tables hold millions of these.
        static constexpr char kPairs[] =
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
            "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
            "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
            "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
            "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
            "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
            "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
        const int n = value ? (35 - std::countl_zero(value)) / 4 : 1;
        const int width = std::min(std::max(n, minimumDigits), 16);
        char* p = room(16) + width;
        int left = width;
        for (; left >= 2; left -= 2, value >>= 8) {
            p -= 2;
            std::memcpy(p, kPairs + (value & 0xFF) * 2, 2);
        }
        if (left)
            *--p = kPairs[(value & 0xF) * 2 + 1];
        used_ += static_cast<size_t>(width);
    }
    void hex(int32_t value, int minimumDigits) { hex(static_cast<uint32_t>(value), minimumDigits); }

    // Writes the decimal digits of a number so that they end just before
    // `end`; returns where they start.  Two digits at a time: line numbers
    // are written for every line of every table.
    static char* digitsBackwards(unsigned long long magnitude, char* end) {
        static constexpr char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char* p = end;
        while (magnitude >= 100) {
            const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
            magnitude /= 100;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        }
        if (magnitude >= 10) {
            const unsigned pair = static_cast<unsigned>(magnitude) * 2;
            *--p = kPairs[pair + 1];
            *--p = kPairs[pair];
        } else {
            *--p = static_cast<char>('0' + magnitude);
        }
        return p;
    }

    // The number of decimal digits of a number.
    static size_t decimalDigits(unsigned long long magnitude) {
        size_t n = 1;
        for (; magnitude >= 100; magnitude /= 100)
            n += 2;
        return magnitude >= 10 ? n + 1 : n;
    }
    // Writes a number in exactly `digits` digits (at least its own) at `at`,
    // zeros first.
    static void zeroPadded(unsigned long long magnitude, char* at, size_t digits) {
        char* p = digitsBackwards(magnitude, at + digits);
        while (p > at)
            *--p = '0';
    }

    const Settings& settings() const { return assembly_.settings; }

private:
    static constexpr size_t kPiece = 1 << 16;
    Assembly& assembly_;
    std::string fileName_;
    std::unique_ptr<FileWriter> file_;
    bool opened_ = false;
    std::string error_;
    // Lines are formed in place: buffer_ holds room beyond used_, so that the
    // many short pieces of a line are copied without a call each.
    std::string buffer_;
    size_t used_ = 0;
    static constexpr size_t kSlack = 4096;

    // A room from the store comes at the size it had; only a new one is
    // made (and cleared) here.
    void fullSize() {
        if (buffer_.size() < kPiece + kSlack)
            buffer_.resize(kPiece + kSlack);
    }
    void put(const char* bytes, size_t n) {
        std::memcpy(room(n), bytes, n);
        used_ += n;
    }
    // Where the next n bytes go; the caller counts them into used_.
    char* room(size_t n) {
        if (n > buffer_.size() - used_) [[unlikely]]
            makeRoom(n);
        return buffer_.data() + used_;
    }
    [[gnu::noinline]] void makeRoom(size_t n) { buffer_.resize(std::max(buffer_.size() * 2, used_ + n)); }
};

void headerLines(OutText& out, const char* title) {
    out.text("// Version      : " + tableVersionLine() + "\n");
    out.text(std::string("// Title        : \"") + title + "\"\n");
    out.text("// Date         : " + HeaderDate(out.settings().startTime));
    std::string commandLine;
    for (const std::string& argument : out.settings().arguments)
        commandLine += argument + " ";
    out.text("// Command Line : " + commandLine + "\n");
}

bool isOtherWithItems(const CSegment* s) { return s->baseSeg != SEG_CODE && !s->Insts.empty(); }
bool isConstantSegment(const CSegment* s) { return isOtherWithItems(s) && HasInitialisedItems(s); }

// The location text right-aligned in 30 characters, a blank, and the item's
// line without its leading white space.
void itemComment(OutText& out, const SourceLoc& loc) {
    out.location(loc);
    out.raw(" ");
    std::string_view line = loc.LineText();
    while (!line.empty() && IsAsciiSpace(static_cast<unsigned char>(line.front())))
        line.remove_prefix(1);
    // A stored line holds one line feed, at its end.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    out.raw(line);
    out.raw("\r\n");
}

// The word lines of one table.  Code tables show absolute addresses in six
// digits and four blanks; constant tables addresses from the ROM start in
// four digits and one blank.
void wordLines(OutText& out, const ProgramRep& rep, const CSegment& segment, bool codeTable, int romStart,
               std::vector<uint16_t>& instbuf) {
    const bool comments = !out.settings().suppressComments;
    const int start = SegmentStart(&segment);
    size_t run = 0;
    for (size_t index = 0; index < segment.Insts.size(); ++index) {
        const Item& item = segment.Insts[index];
        out.flushIfFull();
        const int n = item.Size(start);
        if (n <= 0) {
            if (comments) {
                const SourceLoc loc = rep.Location(item, segment.Insts.RunOf(index, run));
                if (loc.File) {
                    out.text(codeTable ? "\t\t\t\t\t// " : "\t\t\t// ");
                    itemComment(out, loc);
                }
            }
            continue;
        }
        if (instbuf.size() < static_cast<size_t>(n))
            instbuf.resize(static_cast<size_t>(n));
        item.Encode(rep, start, instbuf.data());
        const int address = WrapAdd(start, item.offset);
        for (int k = 0; k < n; ++k) {
            out.raw("@");
            if (codeTable) {
                out.hex(static_cast<int32_t>(WrapAdd(address, k)), 6);
                out.raw("    ");
            } else {
                out.hex(static_cast<int32_t>(WrapAdd(WrapAdd(address, k), -romStart)), 4);
                out.raw(" ");
            }
            out.hex(static_cast<uint32_t>(instbuf[k]), 4);
            if (k == 0 && comments) {
                out.raw(" \t// ");
                itemComment(out, rep.Location(item, segment.Insts.RunOf(index, run)));
            } else {
                out.raw("\r\n");
            }
        }
    }
}

// A symbol's name as the symbol table shows it: without a leading "^".
std::string_view shownName(const std::string& name) {
    std::string_view shown = name;
    if (!shown.empty() && shown[0] == '^')
        shown.remove_prefix(1);
    return shown;
}

}  // namespace

std::string HeaderDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", days[local.tm_wday % 7],
                  months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return text;
}

// ---------------------------------------------------------------- writers

bool WriteCodeTable(Assembly& assembly, const std::string& fileName) {
    const ProgramRep& rep = assembly.program;
    const auto segments = SegmentsByAddress(rep, IsCodeWithItems);
    if (segments.empty())
        return true;
    OutText out(assembly, fileName);
    headerLines(out, "Code Table");
    std::vector<uint16_t> instbuf(4);
    for (const CSegment* segment : segments) {
        if (!assembly.settings.suppressComments)
            out.text("\n// Segment " + segment->Name + "\n\n");
        wordLines(out, rep, *segment, true, 0, instbuf);
    }
    return out.finish();
}

bool WriteConstantTable(Assembly& assembly, const std::string& fileName) {
    const ProgramRep& rep = assembly.program;
    const auto segments = SegmentsByAddress(rep, isConstantSegment);
    if (segments.empty())
        return true;
    const int romStart = SegmentStart(segments.front());
    OutText out(assembly, fileName);
    headerLines(out, "Constant Table");
    out.text("\n");
    out.text("// ROM START ADDRESS ");
    out.hex(static_cast<int32_t>(romStart), 0);
    out.text("\n// WORDSIZE 16\n// BASE HEX : HEX\n\n");
    std::vector<uint16_t> instbuf(4);
    for (const CSegment* segment : segments) {
        if (!assembly.settings.suppressComments)
            out.text("\n// Segment " + segment->Name + "\n\n");
        wordLines(out, rep, *segment, false, romStart, instbuf);
    }
    return out.finish();
}

bool WriteSymbolTable(Assembly& assembly, const std::string& fileName) {
    const ProgramRep& rep = assembly.program;
    OutText out(assembly, fileName);
    headerLines(out, "Symbol Table");
    out.text("//\n//\n.CODE\n");
    const auto code = SegmentsByAddress(rep, IsCodeWithItems);
    // Without code the table ends here, data labels or not.
    if (code.empty())
        return out.finish();
    {
        const std::unordered_set<std::string>& taken = rep.addressTaken;
        for (const CSegment* segment : code) {
            const int start = SegmentStart(segment);
            for (const Item& item : segment->Insts) {
                out.flushIfFull();
                if (item.Kind() != ItemKind::Label)
                    continue;
                const std::string& name = rep.symbols.GetName(item.Symbol());
                out.text(shownName(name));
                out.raw(", ");
                out.hex(static_cast<int32_t>(WrapAdd(start, item.offset)), 6);
                out.raw(!taken.empty() && taken.count(name) ? " *\r\n" : "\r\n");
            }
        }
        // Consecutive items mostly share their module and file, and so the
        // start of their entries.
        uint32_t prefixPlace = UINT32_MAX;
        std::string prefix;
        bool prefixHasLineFeed = false;
        for (const CSegment* segment : code) {
            const int start = SegmentStart(segment);
            size_t run = 0;
            for (size_t index = 0; index < segment->Insts.size(); ++index) {
                const Item& item = segment->Insts[index];
                out.flushIfFull();
                const int type = item.Type();
                if (type != INST_TYPE_VEK && type != INST_TYPE_DC)
                    continue;
                const ItemList::Run& from = segment->Insts.RunOf(index, run);
                if (from.place != prefixPlace) {
                    prefixPlace = from.place;
                    const ProgramRep::Place& place = rep.PlaceOf(from);
                    prefix = rep.ModuleName(place.module) + ".'" + (place.file ? place.file->Name() : "") + "'.?";
                    prefixHasLineFeed = prefix.find('\n') != std::string::npos;
                }
                if (prefixHasLineFeed)
                    out.text(prefix);
                else
                    out.raw(prefix);
                out.decimal(item.line);
                out.raw(".");
                out.decimal(ItemList::Column(item, from));
                out.raw(", ");
                out.hex(static_cast<int32_t>(WrapAdd(start, item.offset)), 6);
                out.raw("\r\n");
            }
        }
        for (const auto& [name, entry] : rep.cequ) {
            out.text(name + ", ");
            out.hex(entry.value, 6);
            out.text("\n");
        }
    }
    out.text(".DATA\n");
    const auto other = SegmentsByAddress(rep, isOtherWithItems);
    if (!other.empty()) {
        for (const CSegment* segment : other) {
            const int start = SegmentStart(segment);
            for (const Item& item : segment->Insts) {
                out.flushIfFull();
                if (item.Kind() != ItemKind::Label)
                    continue;
                out.text(shownName(rep.symbols.GetName(item.Symbol())));
                out.raw(", ");
                out.hex(static_cast<int32_t>(WrapAdd(start, item.offset)), 4);
                out.text("\n");
            }
        }
        for (const auto& [name, entry] : rep.dequ) {
            out.text(name + ", ");
            out.hex(entry.value, 6);
            out.text("\n");
        }
        out.text(".END\n");
    }
    return out.finish();
}

bool WriteGlobalSymbolList(Assembly& assembly, const std::string& fileName) {
    const ProgramRep& rep = assembly.program;
    OutText out(assembly, fileName);
    out.text(".DECLARED\n");
    const CSymTab& symbols = rep.symbols;
    for (int code = 0; code < symbols.CodeLimit(); ++code) {
        out.flushIfFull();
        const CSourceSymbolData* data = symbols.GetData(code);
        const std::string& name = symbols.GetName(code);
        if (data && data->loc.File && !name.empty() && name[0] == '$')
            out.text(name + "\n");
    }
    out.text(".UNDECLARED\n");
    for (int code = 0; code < symbols.CodeLimit(); ++code) {
        out.flushIfFull();
        const CSourceSymbolData* data = symbols.GetData(code);
        if (data && !data->loc.File && data->referenced)
            out.text(symbols.GetName(code) + "\n");
    }
    out.text(".END\n");
    return out.finish();
}

bool WriteSegmentSizes(Assembly& assembly, const std::string& fileName) {
    const ProgramRep& rep = assembly.program;
    OutText out(assembly, fileName);
    out.text(".SEGMENTS\n");
    for (const auto& segment : rep.segments) {
        if (segment->baseSeg == SEG_UNDEFINED)
            throw EAsm("(*i)->baseSeg != SEG_UNDEFINED");
        if (segment->baseSeg == SEG_CODE || segment->Insts.empty())
            continue;
        out.text(segment->Name + ", ");
        out.hex(static_cast<int32_t>(SegmentStart(segment.get())), 0);
        out.text(", ");
        out.hex(static_cast<int32_t>(segment->size < 0 ? 0 : segment->size), 0);
        out.text("\n");
    }
    out.text(".END\n");
    return out.finish();
}

bool FinishFileReplacement(Assembly& assembly) { return assembly.diagnostics.files.finish(); }

}  // namespace vek
