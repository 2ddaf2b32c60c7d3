#include "assemble.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parse.h"
#include "platform/atomicfile.h"
#include "zyk/product.h"
#include "settings.h"

namespace vek {

Settings& settings() {
    static Settings instance;
    return instance;
}

namespace {

// A table's file is written by a thread of its own: the bytes go to the file,
// and the file is put in place (replacing a large file takes milliseconds on
// ext4, which frees the old file's blocks and writes the new one's out),
// while the next lines are being formed.  Nothing is reported from that
// thread; a failure is kept for the one who waits.
class FileWriter {
public:
    explicit FileWriter(const std::string& fileName) : file_(fileName) {}
    ~FileWriter() {
        if (worker_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                abandoned_ = true;
                closing_ = true;
            }
            changed_.notify_all();
            worker_.join();
        }
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool open(std::string* error) {
        if (!file_.open(error))
            return false;
        worker_ = std::thread([this] { run(); });
        return true;
    }

    // Queues a piece; waits while a few pieces are still unwritten, so that
    // memory stays bounded.  Returns a written piece (or an empty string) for
    // its room, to be overwritten.
    std::string hand(std::string piece) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pieces_.size() < kMaximumQueued; });
        pieces_.push_back(std::move(piece));
        std::string next;
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
        return next;
    }

    // No more pieces: the file is put in place once they are written.
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
    }

    // Waits for the file to be in place; false (with the reason) when it
    // could not be written.
    bool wait(std::string* error) {
        worker_.join();
        *error = error_;
        return ok_;
    }

private:
    static constexpr size_t kMaximumQueued = 4;

    void run() {
        for (;;) {
            std::string piece;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !pieces_.empty() || closing_; });
                if (abandoned_)
                    return;  // the destructor of the AtomicFile removes the temporary file
                if (pieces_.empty())
                    break;
                piece = std::move(pieces_.front());
                pieces_.pop_front();
            }
            changed_.notify_all();
            file_.write(piece);
            // Kept at its size: the next writer overwrites it rather than
            // having it filled with zeros again.
            std::lock_guard<std::mutex> lock(mutex_);
            spare_.push_back(std::move(piece));
        }
        ok_ = file_.commit(&error_);
    }

    platform::AtomicFile file_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    std::vector<std::string> spare_;  // written pieces, kept for their room
    bool closing_ = false;
    bool abandoned_ = false;
    bool ok_ = false;
    std::string error_;
};

// The last file handed over may still be being written when its writer
// returns.  Its message keeps its place: anything written to standard error,
// and the next file's hand-over, first wait for it.
class PendingReplacement {
public:
    void start(std::unique_ptr<FileWriter> writer, std::string fileName) {
        settle();
        fileName_ = std::move(fileName);
        writer_ = std::move(writer);
        writer_->close();
    }

    // Waits for the pending file and reports its failure.
    void settle() {
        if (!writer_)
            return;
        std::string error;
        const bool ok = writer_->wait(&error);
        writer_.reset();
        if (ok)
            return;
        failed_ = true;
        const std::string text = "Unable to write " + fileName_ + ": " + error + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

    // Settles; false when any file since the last call failed.
    bool finish() {
        settle();
        const bool ok = !failed_;
        failed_ = false;
        return ok;
    }

    ~PendingReplacement() { settle(); }

private:
    std::unique_ptr<FileWriter> writer_;
    std::string fileName_;
    bool failed_ = false;
};

PendingReplacement& pendingReplacement() {
    static PendingReplacement instance;
    return instance;
}

}  // namespace

void errorText(const std::string& text) {
    pendingReplacement().settle();
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool FinishFileReplacement() { return pendingReplacement().finish(); }

namespace {

void outText(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string versionLine() { return std::string("vekasmzyk from ") + product::kKitRelease; }

void printBanner() {
    outText("vekasmzyk  - a vek assembler\n");
    outText(versionLine() + "\n");
    outText(std::string(product::kNoticeLine) + "\n");
}

// ---------------------------------------------------------------- text output

// A file's text, with "\n" stored as CR LF.  Large tables are handed to the
// file in pieces as they grow; the file replaces its target only when
// finished, so a failure never leaves half a table behind.
class OutText {
public:
    explicit OutText(std::string fileName)
        : fileName_(std::move(fileName)), file_(std::make_unique<FileWriter>(fileName_)) {
        opened_ = file_->open(&error_);
        buffer_.resize(kPiece + kSlack);
    }

    // Hands what is left to the file, to be put in place; false (reported)
    // when the file could not be created.  Writing may still be going on when
    // this returns (see PendingReplacement).
    bool finish() {
        if (!opened_) {
            errorText("Unable to write " + fileName_ + ": " + error_ + "\n");
            return false;
        }
        if (used_ > 0) {
            buffer_.resize(used_);
            buffer_ = file_->hand(std::move(buffer_));
            used_ = 0;
        }
        pendingReplacement().start(std::move(file_), fileName_);
        return true;
    }

    // Hands a full piece to the file; called between lines.
    void flushIfFull() {
        if (used_ >= kPiece) {
            buffer_.resize(used_);
            if (opened_)
                buffer_ = file_->hand(std::move(buffer_));
            used_ = 0;
            buffer_.resize(kPiece + kSlack);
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
        // Formed back to front in place and appended at once.
        char text[48];
        char* end = text + sizeof text;
        char* p = end;
        const bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : value;
        p = digitsBackwards(magnitude, p);
        const int width = std::min(minimumDigits, 24);
        while (end - p < width)
            *--p = '0';
        if (negative)
            *--p = '-';
        put(p, static_cast<size_t>(end - p));
    }
    // The location text of an item ("[" file ":" line "] "), right-aligned
    // in a field of 30 characters.
    void location(const SourceLoc& loc) {
        static const std::string noFile;
        const std::string& file = loc.File ? loc.File->Name() : noFile;
        // The line number in at least five digits, formed back to front.
        char number[24];
        char* end = number + sizeof number;
        char* p = end;
        const bool negative = loc.LineNo < 0;
        unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(static_cast<long long>(loc.LineNo))
                                                : static_cast<unsigned long long>(loc.LineNo);
        p = digitsBackwards(magnitude, p);
        while (end - p < 5)
            *--p = '0';
        if (negative)
            *--p = '-';
        const size_t digits = static_cast<size_t>(end - p);
        const size_t length = file.size() + digits + 4;
        if (length < 30) {
            static constexpr char kBlanks[] = "                              ";
            put(kBlanks, 30 - length);
        }
        put("[", 1);
        put(file.data(), file.size());
        put(":", 1);
        put(p, digits);
        put("] ", 2);
    }
    void hex(uint32_t value, int minimumDigits) {
        // Formed in place and appended at once: tables hold millions of these.
        static constexpr char kDigits[] = "0123456789abcdef";
        char text[16];
        const int n = value ? (35 - std::countl_zero(value)) / 4 : 1;
        const int width = std::min(std::max(n, minimumDigits), static_cast<int>(sizeof text));
        for (int i = width - 1; i >= 0; --i, value >>= 4)
            text[i] = kDigits[value & 0xF];
        put(text, static_cast<size_t>(width));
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

private:
    static constexpr size_t kPiece = 1 << 18;
    std::string fileName_;
    std::unique_ptr<FileWriter> file_;
    bool opened_ = false;
    std::string error_;
    // Lines are formed in place: buffer_ holds room beyond used_, so that the
    // many short pieces of a line are copied without a call each.
    std::string buffer_;
    size_t used_ = 0;
    static constexpr size_t kSlack = 4096;

    void put(const char* bytes, size_t n) {
        if (n > buffer_.size() - used_) [[unlikely]]
            makeRoom(n);
        std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
    }
    [[gnu::noinline]] void makeRoom(size_t n) { buffer_.resize(std::max(buffer_.size() * 2, used_ + n)); }
};

void headerLines(OutText& out, const char* title) {
    out.text("// Version      : " + versionLine() + "\n");
    out.text(std::string("// Title        : \"") + title + "\"\n");
    out.text("// Date         : " + HeaderDate(settings().startTime));
    std::string commandLine;
    for (const std::string& argument : settings().arguments)
        commandLine += argument + " ";
    out.text("// Command Line : " + commandLine + "\n");
}

std::vector<const CSegment*> segmentsByAddress(const ProgramRep& rep, bool (*wanted)(const CSegment*)) {
    std::vector<const CSegment*> chosen;
    for (const auto& segment : rep.segments)
        if (wanted(segment.get()))
            chosen.push_back(segment.get());
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const CSegment* a, const CSegment* b) { return SegmentStart(a) < SegmentStart(b); });
    return chosen;
}

bool isCodeWithItems(const CSegment* s) { return s->baseSeg == SEG_CODE && !s->Insts.empty(); }
bool isOtherWithItems(const CSegment* s) { return s->baseSeg != SEG_CODE && !s->Insts.empty(); }
bool isConstantSegment(const CSegment* s) { return isOtherWithItems(s) && HasInitialisedItems(s); }

// The location text right-aligned in 30 characters, a blank, and the item's
// line without its leading white space.
void itemComment(OutText& out, const Inst& item) {
    out.location(item.loc);
    out.raw(" ");
    std::string_view line = item.loc.LineText();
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
void wordLines(OutText& out, const CSegment& segment, bool codeTable, int romStart, std::vector<uint16_t>& instbuf) {
    const bool comments = !settings().suppressComments;
    for (const auto& item : segment.Insts) {
        out.flushIfFull();
        const int n = item->Size();
        if (n <= 0) {
            if (comments && item->loc.File) {
                out.text(codeTable ? "\t\t\t\t\t// " : "\t\t\t// ");
                itemComment(out, *item);
            }
            continue;
        }
        if (instbuf.size() < static_cast<size_t>(n))
            instbuf.resize(static_cast<size_t>(n));
        item->Encode(instbuf.data());
        const int address = item->Address();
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
                itemComment(out, *item);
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

bool parseCount(const char* text, int& value) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    value = n > 2147483647L ? 2147483647 : n < -2147483647L ? -2147483647 : static_cast<int>(n);
    return true;
}

std::string baseNameOf(const std::string& source) {
    const size_t separator = source.find_last_of("\\/");
    const size_t dot = source.rfind('.');
    if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
        return source;
    return source.substr(0, dot);
}

}  // namespace

std::string HeaderDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", days[local.tm_wday % 7], months[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
    return text;
}

// ---------------------------------------------------------------- writers

bool WriteCodeTable(const ProgramRep& rep, const std::string& fileName) {
    const auto segments = segmentsByAddress(rep, isCodeWithItems);
    if (segments.empty())
        return true;
    OutText out(fileName);
    headerLines(out, "Code Table");
    std::vector<uint16_t> instbuf(4);
    for (const CSegment* segment : segments) {
        if (!settings().suppressComments)
            out.text("\n// Segment " + segment->Name + "\n\n");
        wordLines(out, *segment, true, 0, instbuf);
    }
    return out.finish();
}

bool WriteConstantTable(const ProgramRep& rep, const std::string& fileName) {
    const auto segments = segmentsByAddress(rep, isConstantSegment);
    if (segments.empty())
        return true;
    const int romStart = SegmentStart(segments.front());
    OutText out(fileName);
    headerLines(out, "Constant Table");
    out.text("\n");
    out.text("// ROM START ADDRESS ");
    out.hex(static_cast<int32_t>(romStart), 0);
    out.text("\n// WORDSIZE 16\n// BASE HEX : HEX\n\n");
    std::vector<uint16_t> instbuf(4);
    for (const CSegment* segment : segments) {
        if (!settings().suppressComments)
            out.text("\n// Segment " + segment->Name + "\n\n");
        wordLines(out, *segment, false, romStart, instbuf);
    }
    return out.finish();
}

bool WriteSymbolTable(const ProgramRep& rep, const std::string& fileName) {
    OutText out(fileName);
    headerLines(out, "Symbol Table");
    out.text("//\n//\n.CODE\n");
    const auto code = segmentsByAddress(rep, isCodeWithItems);
    // Without code the table ends here, data labels or not.
    if (code.empty())
        return out.finish();
    {
        const std::unordered_set<std::string>& taken = rep.addressTaken;
        for (const CSegment* segment : code)
            for (const auto& item : segment->Insts) {
                out.flushIfFull();
                if (item->GetType() != INST_TYPE_MARKER)
                    continue;
                const std::string& name = rep.symbols.GetName(static_cast<const MarkerInst&>(*item).symbol);
                out.text(shownName(name));
                out.raw(", ");
                out.hex(static_cast<int32_t>(item->Address()), 6);
                out.raw(!taken.empty() && taken.count(name) ? " *\r\n" : "\r\n");
            }
        // Consecutive items mostly share their module and file, and so the
        // start of their entries.
        const SourceFile* prefixFile = nullptr;
        int prefixModule = -2;
        std::string prefix;
        bool prefixHasLineFeed = false;
        for (const CSegment* segment : code)
            for (const auto& item : segment->Insts) {
                out.flushIfFull();
                const int type = item->GetType();
                if (type != INST_TYPE_VEK && type != INST_TYPE_DC)
                    continue;
                if (item->loc.File != prefixFile || item->moduleNo != prefixModule) {
                    prefixFile = item->loc.File;
                    prefixModule = item->moduleNo;
                    prefix = rep.ModuleName(item->moduleNo) + ".'" + (prefixFile ? prefixFile->Name() : "") + "'.?";
                    prefixHasLineFeed = prefix.find('\n') != std::string::npos;
                }
                if (prefixHasLineFeed)
                    out.text(prefix);
                else
                    out.raw(prefix);
                out.decimal(item->loc.LineNo);
                out.raw(".");
                out.decimal(item->loc.Column);
                out.raw(", ");
                out.hex(static_cast<int32_t>(item->Address()), 6);
                out.raw("\r\n");
            }
        for (const auto& [name, entry] : rep.cequ) {
            out.text(name + ", ");
            out.hex(entry.value, 6);
            out.text("\n");
        }
    }
    out.text(".DATA\n");
    const auto other = segmentsByAddress(rep, isOtherWithItems);
    if (!other.empty()) {
        for (const CSegment* segment : other)
            for (const auto& item : segment->Insts) {
                out.flushIfFull();
                if (item->GetType() != INST_TYPE_MARKER)
                    continue;
                out.text(shownName(rep.symbols.GetName(static_cast<const MarkerInst&>(*item).symbol)));
                out.raw(", ");
                out.hex(static_cast<int32_t>(item->Address()), 4);
                out.text("\n");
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

bool WriteGlobalSymbolList(const ProgramRep& rep, const std::string& fileName) {
    OutText out(fileName);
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
        if (data && !data->loc.File && !data->references.empty())
            out.text(symbols.GetName(code) + "\n");
    }
    out.text(".END\n");
    return out.finish();
}

bool WriteSegmentSizes(const ProgramRep& rep, const std::string& fileName) {
    OutText out(fileName);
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

// ---------------------------------------------------------------- driver

void PrintUsage() {
    printBanner();
    outText("\n"
            "vekasmzyk src_file1 [src_file2 ...] [-cmdfile file] [-list]\n"
            "\t   [-supmac] [-supinc] [-supcmt] [-quiet] [-o out_file] [-c|s]\n"
            "\t   [-small|large] [-pass n] [-opt n] [-code n]\n"
            "\n"
            "\toptions:\n"
            "\t\t-cmdfile file  - read arguments from 'file'.  Unsupported.\n"
            "\t\t-list          - generate list file.\n"
            "\t\t-quiet         - suppress the screen banner.\n"
            "\t\t-supmac        - suppress MACRO expansion in list file.\n"
            "\t\t-supinc        - suppress INCLUDE expansion in list file.\n"
            "\t\t-supcmt        - suppress comments in output files.\n"
            "\t\t-o out_file    - set the output file name to 'file'.\n"
            "\t\t-c             - generate global symbol list.\n"
            "\t\t-s             - generate segment sizing info.\n"
            "\t\t-small         - small memory model.\n"
            "\t\t-large         - large memory model.\n"
            "\t\t-pass n        - set number of passes (default 6).\n"
            "\t\t-opt n         - set optimization level.\n"
            "\t\t                   (acceptable change in code size per pass)\n"
            "\t\t-code n        - set the number of address bits for code\n"
            "\t\t                 (small default 16, large default 24).  Must be 16.\n"
            "\t\t-I path        - add a path to search for include files.\n"
            "\t\tNo Args        - display a command format help message.\n");
}

namespace {

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// An output that names a file the run read (a source or an included file)
// would replace it.  Reports each such name; true when there is none.
bool outputsSpareInputs(const ProgramRep& rep, const std::vector<std::string>& outputs) {
    std::vector<std::string> inputs = settings().sourceFiles;
    for (const std::string& name : rep.sources.Names()) {
        inputs.push_back(name);
        // Opened with its backslashes as slashes when that was what worked.
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        if (slashed != name)
            inputs.push_back(slashed);
    }
    bool spared = true;
    for (const std::string& output : outputs)
        for (const std::string& input : inputs)
            if (sameFile(output, input)) {
                errorText("Output file " + output + " would replace the input file " + input + "\n");
                spared = false;
                break;
            }
    return spared;
}

}  // namespace

int AssembleProgram(ProgramRep& rep) {
    Settings& s = settings();
    KeywordTables tables;
    s.startTime = std::time(nullptr);
    rep.CreateDefaultSegments();

    for (const std::string& source : s.sourceFiles) {
        if (s.banner)
            errorText("Reading file " + source + "\n");
        Parser parser(source, &rep, tables);
        if (!parser.IsOpen()) {
            // The others are still assembled, but the program lacks this
            // file's code: a failed run.
            errorText(parser.OpenFailure() + "\n");
            s.errorFlag = true;
            continue;
        }
        parser.ParseFile();
    }

    const std::string listName = s.outputFileName.empty() ? s.outputBaseName + ".lif" : s.outputFileName;
    if (s.globalSymbolList) {
        if (!outputsSpareInputs(rep, {listName}))
            return 1;
        // A list that could not be written is a failed run, as for the tables.
        const bool listed = WriteGlobalSymbolList(rep, listName);
        if (!(FinishFileReplacement() && listed))
            s.errorFlag = true;
        return s.errorFlag ? 1 : 0;
    }

    if (!CheckSegmentPlacement(rep))
        s.errorFlag = true;

    int pass = 1;
    int change = -1;
    while (pass <= s.maximumPasses && change != 0) {
        change = RunPass(rep);
        errorText("Pass " + std::to_string(pass) + " (" + std::to_string(change) + ")  ");
        ++pass;
        if (change == -1)
            return 1;
    }
    if (pass > s.maximumPasses)
        return 1;
    for (int i = 0; i < 2; ++i) {
        // A pass that changed nothing at all leaves the state it found; the
        // next would repeat it exactly, so its result is known.
        const int result = rep.settled ? 0 : RunPass(rep);
        if (s.banner)
            errorText("Pass " + std::to_string(pass) + " (" + std::to_string(result) + ")  ");
        ++pass;
    }
    if (!EvaluateEquates(rep))
        s.errorFlag = true;
    if (!CheckReservations(rep))
        s.errorFlag = true;

    const std::vector<std::string> outputs =
        s.segmentSizes ? std::vector<std::string>{listName}
                       : std::vector<std::string>{s.outputBaseName + ".vdv", s.outputBaseName + ".vpv",
                                                  s.outputBaseName + ".sym"};
    if (!outputsSpareInputs(rep, outputs))
        return 1;
    bool written = true;
    if (s.segmentSizes) {
        written = WriteSegmentSizes(rep, listName);
    } else {
        written = WriteConstantTable(rep, s.outputBaseName + ".vdv") && written;
        written = WriteCodeTable(rep, s.outputBaseName + ".vpv") && written;
        // The listing and log steps write no file.
        written = WriteSymbolTable(rep, s.outputBaseName + ".sym") && written;
    }
    written = FinishFileReplacement() && written;
    if (!written)
        s.errorFlag = true;
    return s.errorFlag ? 1 : 0;
}

int VekasmMain(int argc, char** argv) {
    Settings& s = settings();
    for (int i = 0; i < argc; ++i)
        s.arguments.push_back(argv[i]);
    if (argc < 2) {
        PrintUsage();
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] != '-') {
            s.sourceFiles.push_back(argument);
            continue;
        }
        const std::string name = argument.substr(1);
        const std::string upper = ToUpper(name);
        const bool hasValue = i + 1 < argc;
        if (name.empty()) {
            outText("Non existent option #" + std::to_string(i) + "\n");
            return 1;
        } else if (upper == "CMDFILE") {
            outText("cmdfile unsupported\n");
            return 1;
        } else if (upper == "LIST") {
            s.list = true;
        } else if (upper == "SUPMAC") {
            s.suppressMacroListing = true;
        } else if (upper == "SUPINC") {
            s.suppressIncludeListing = true;
        } else if (upper == "SUPCMT") {
            s.suppressComments = true;
        } else if (upper == "QUIET") {
            s.banner = false;
        } else if (upper == "O") {
            if (!hasValue) {
                errorText("Output filename missing from -o option\n");
                return 1;
            }
            s.outputFileName = argv[++i];
        } else if (upper == "C") {
            s.globalSymbolList = true;
        } else if (upper == "S") {
            s.segmentSizes = true;
        } else if (upper == "SMALL") {
            s.memoryModel = 0;
        } else if (upper == "LARGE") {
            s.memoryModel = 1;
        } else if (upper == "PASS") {
            if (!hasValue) {
                errorText("maximum number of passes missing from -pass option\n");
                return 1;
            }
            parseCount(argv[++i], s.maximumPasses);
            if (s.maximumPasses <= 1) {
                errorText("maximum number of passes too small - must be at least 2\n");
                return 1;
            }
        } else if (upper == "OPT") {
            if (!hasValue) {
                errorText("optimisation size missing from -opt option\n");
                return 1;
            }
            parseCount(argv[++i], s.optimisationSize);
            if (s.optimisationSize <= 1) {
                errorText("optimisation size too small - must be at least 2\n");
                return 1;
            }
        } else if (upper == "CODE") {
            if (!hasValue) {
                errorText("code address size missing from -code option\n");
                return 1;
            }
            parseCount(argv[++i], s.codeAddressBits);
            if (s.codeAddressBits != 16) {
                errorText("code address size must be 16\n");
                return 1;
            }
        } else if (name == "I") {
            if (!hasValue) {
                errorText("include path missing from -I option\n");
                return 1;
            }
            s.includeDirectories.push_back(argv[++i]);
        } else if (upper == "VERSION" || upper == "-VERSION") {
            outText(versionLine() + "\n" + product::kNoticeLine + "\n");
            return 1;
        } else {
            errorText("Unknown switch '" + argument + "'\n");
            std::fflush(stderr);
            PrintUsage();
            return 1;
        }
    }
    if (s.sourceFiles.empty()) {
        // Options alone name no program to assemble.
        PrintUsage();
        return 1;
    }
    s.outputBaseName = baseNameOf(s.sourceFiles.front());
    if (s.banner)
        printBanner();
    std::fflush(stdout);

    // The representation lives to the end of the process: the system takes
    // its memory back faster than freeing it piece by piece would.
    static ProgramRep* rep = new ProgramRep;
    try {
        return AssembleProgram(*rep);
    } catch (const FatalStop& stop) {
        return stop.status;
    }
}

}  // namespace vek
