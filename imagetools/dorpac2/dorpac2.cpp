/*
 * Reads a .dlo text listing into named memory areas (16-bit address to value) and DEBUG symbols,
 * hashing its lines that are not // comments into a 32-bit signature, then packs the areas into a
 * .dap word image. The first "// DSP: " line picks the layout: version 0 or 1 gives DorPac2's
 * tagged sections, anything higher gives PellamDorPac2's typed records headed by that version.
 * Both layouts write each flash segment to its own numbered text file and list the segments'
 * address symbols in the .dap. The .dlo gets a signature line only when no data value was
 * truncated. runDorpac2 parses switches, derives the base name, dispatches and turns a PackError
 * into exit status 1.
 */
#include "dorpac2.h"
#include "zyk/product.h"

#include <cstdio>
#include <fstream>
#include <ostream>

#include "imagetools/wordimagefile.h"
#include "platform/files.h"
#include "platform/version.h"

namespace imagetools {

namespace {

// Written by PellamDorPac2::pack with -b as one program-memory run at address 0: 27 values of two
// words each plus the address word give the record length of 55.
constexpr std::uint32_t kBootTableA[27] = {
    0x03000000, 0x03000000, 0x01200001, 0x1920FF40, 0x1920FF3C, 0x51900001, 0x51A02000, 0x51B00003, 0x0180C001,
    0x449000AF, 0x08B0000F, 0xE1F017F3, 0x01C04000, 0x5010000F, 0x0020000F, 0xE5F00011, 0x0300A500, 0x01C03000,
    0xFD000000, 0x51108000, 0xE5F00016, 0x0300A500, 0x01C017C0, 0x51104000, 0x51406000, 0x0020000F, 0xDDF017C0};
// Written with -b as the second run, at address 0x17C0: 58 values give 116 words, so the record
// length is 117.
constexpr std::uint32_t kBootTableB[58] = {
    0xE5F017C2, 0x0300A5A1, 0x6900BFF6, 0xE18017F1, 0x7F112100, 0x8D320078, 0x8DC20010, 0x83402100, 0x03C22100,
    0x21CC0001, 0x01500003, 0x5040002F, 0xE1F017F6, 0x21030001, 0xDD0017D6, 0x21030002, 0xDD0017DE, 0xFD000000,
    0x01508000, 0x1950FF0A, 0x1900FF40, 0xDDF017D5, 0x59444000, 0xE5F017DA, 0x50A0219F, 0x8A9800A2, 0x00C000AF,
    0xDDD017C2, 0xE1F017F3, 0xDDF017D7, 0xE5F017ED, 0x03002100, 0x8D320078, 0x8D440008, 0x87430000, 0x21550001,
    0xDD1017E6, 0x475B00C1, 0x813200FF, 0x8D440008, 0x87430000, 0x21550001, 0xDD1017EC, 0x475B00C1, 0x03000000,
    0x00C000AF, 0xDDD017C2, 0xE1F017F3, 0xDDF017DE, 0x6DA0C000, 0x23BA0000, 0x19B0FF36, 0x01BB1000, 0x5100B000,
    0x6DA0C000, 0x20AC00AF, 0x20CC00A5, 0xDFF00000};

// Only these three separate tokens; a carriage return is stripped from the line beforehand, and
// other whitespace stays inside a token.
bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == '\a'; }

// Takes the first token off the line, with the delimiters after it.
std::string SplitToken(std::string& line) {
    // A line that starts with a delimiter yields an empty token, so the constructor skips such a
    // line entirely; "AB  12" yields "AB" and leaves "12".
    std::size_t end = 0;
    while (end < line.size() && !isDelimiter(line[end]))
        ++end;
    std::string token = line.substr(0, end);
    while (end < line.size() && isDelimiter(line[end]))
        ++end;
    line.erase(0, end);
    return token;
}

// The C library's unsigned conversion on a 32-bit platform: blanks, a sign,
// "0x" for hexadecimal, digits up to the first other character; a minus
// negates modulo 2^32 and a value beyond 32 bits reads as 0xFFFFFFFF.
std::uint32_t readUnsigned(const std::string& text, int radix) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // "0x" is skipped only when a hex digit follows, so "0x" alone reads the '0' as the value 0.
    if (radix == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (radix == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            digit = (c | 0x20) - 'a' + 10;
        else
            break;
        if (digit >= radix)
            break;
        value = value * std::uint64_t(radix) + std::uint64_t(digit);
        // Clamping at each step keeps value * radix within 64 bits; hex "100000000" reaches
        // 0x100000000 and returns 0xFFFFFFFF.
        if (value > 0xFFFFFFFFull)
            overflow = true, value = 0xFFFFFFFFull;
    }
    if (overflow)
        return 0xFFFFFFFFu;
    const std::uint32_t v = std::uint32_t(value);
    // "-1" gives 0xFFFFFFFF.
    return negative ? std::uint32_t(0u - v) : v;
}

// Upper-case and zero-padded to at least `digits`: hex(0x1A, 4) is "001A"; wider values print in
// full.
std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Consecutive runs of a map, as (first, last) iterators pairs.
template <typename Map, typename Visit>
void forEachRun(const Map& map, Visit visit) {
    // Expects keys in ascending order; visit gets the run's first iterator and the one after its
    // last, so keys 1,2,3,7 give the runs {1,2,3} and {7}.
    auto it = map.begin();
    while (it != map.end()) {
        auto first = it, last = it;
        ++it;
        while (it != map.end() && std::uint32_t(it->first) == std::uint32_t(last->first) + 1) {
            last = it;
            ++it;
        }
        visit(first, it);
    }
}

// Two words: the type in the high byte with bits 23-16 of the length, then its low 16 bits; type 1
// with length 55 gives 0x0100, 0x0037.
void appendRecordHeader(WordVector& words, unsigned type, std::uint32_t length) {
    words.append(Word((type << 8) | ((length >> 16) & 0xFF)));
    words.append(Word(length & 0xFFFF));
}

// Writers of one memory kind into typed records.
class DorMemArea {
public:
    virtual ~DorMemArea() = default;
    // runLength must equal the number of words appendRun emits for the same run, since
    // AppendAreaRecords puts it in the record header before the data.
    virtual void appendRun(WordVector& words, const std::vector<std::uint32_t>& run) const = 0;
    virtual std::uint32_t runLength(const std::vector<std::uint32_t>& run) const = 0;
};

class DorPmArea : public DorMemArea {
public:
    // Two words per value, the bits above 16 first.
    void appendRun(WordVector& words, const std::vector<std::uint32_t>& run) const override {
        for (std::uint32_t v : run) {
            words.append(Word(v >> 16));
            words.append(Word(v));
        }
    }
    std::uint32_t runLength(const std::vector<std::uint32_t>& run) const override {
        return 2 * std::uint32_t(run.size());
    }
};

// 24-bit values in pairs: the 48 bits of the first value, then the second,
// most significant first.
class DorDmArea : public DorMemArea {
public:
    // 0x123456 and 0xABCDEF become 0x1234, 0x56AB, 0xCDEF; an odd last value is paired with zero.
    void appendRun(WordVector& words, const std::vector<std::uint32_t>& run) const override {
        for (std::size_t k = 0; k < run.size(); k += 2) {
            const std::uint32_t first = run[k];
            const std::uint32_t second = k + 1 < run.size() ? run[k + 1] : 0;
            words.append(Word(first >> 8));
            words.append(Word((first << 8) | (second >> 16)));
            words.append(Word(second));
        }
    }
    std::uint32_t runLength(const std::vector<std::uint32_t>& run) const override {
        // Three values count as two pairs, so six words.
        return 3 * std::uint32_t((run.size() + 1) / 2);
    }
};

void AppendAreaRecords(WordVector& words, unsigned type, const MemoryMap& map, const DorMemArea& area) {
    forEachRun(map, [&](MemoryMap::const_iterator first, MemoryMap::const_iterator end) {
        std::vector<std::uint32_t> run;
        for (auto it = first; it != end; ++it)
            run.push_back(it->second);
        // The +1 covers the start-address word; a program-memory run of three values has length 7.
        appendRecordHeader(words, type, area.runLength(run) + 1);
        words.append(first->first);
        area.appendRun(words, run);
    });
}

// The tagged format's section of one memory: its tag, then its runs, none
// crossing a 4096-word page.
void AppendMemoryTag(WordVector& words, Word tag, const MemoryMap& map) {
    if (map.empty())
        return;
    words.append(tag);
    // Grouping by address / 0x1000 splits runs at page edges: 0x0FFF and 0x1000 end up in two
    // runs.
    std::map<unsigned, MemoryMap> pages;
    for (const auto& [address, value] : map)
        pages[address / 0x1000][address] = value;
    for (const auto& page : pages) {
        forEachRun(page.second, [&](MemoryMap::const_iterator first, MemoryMap::const_iterator end) {
            // Runs are consecutive, so this span equals the number of values; all high halves then
            // all low halves follow it.
            const std::uint16_t count = std::uint16_t(std::prev(end)->first - first->first + 1);
            words.append(first->first);
            words.append(count);
            for (auto it = first; it != end; ++it)
                words.append(Word(it->second >> 16));
            for (auto it = first; it != end; ++it)
                words.append(Word(it->second));
        });
    }
}

void writeOrThrow(const std::string& file, const std::string& text) {
    // A failed write becomes a PackError, which runDorpac2 prints before returning 1.
    if (!platform::writeFileAtomically(file, text))
        throw PackError{"Unable to write to " + file};
}

void WriteHexListing(const std::string& file, const MemoryMap& map, int digits, std::uint32_t offset) {
    std::string text;
    for (const auto& [address, value] : map)
        text += "@" + hex(address + offset, 4) + " " + hex(value, digits) + "\n";
    writeOrThrow(file, text);
}

// Addresses from 0x8000 up go to dm2 rebased to zero, 0x8010 becoming 0x0010; WriteHexListing adds
// the 0x8000 back.
void splitData(const MemoryMap& data, MemoryMap& dm1, MemoryMap& dm2) {
    for (const auto& [address, value] : data) {
        if (address < 0x8000)
            dm1[address] = value;
        else
            dm2[std::uint16_t(address - 0x8000)] = value;
    }
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Pads to three digits without truncating: 7 gives "007", 1000 gives "1000".
std::string threeDigits(std::size_t index) {
    char text[24];
    std::snprintf(text, sizeof text, "%03zu", index);
    return text;
}

}  // namespace

void LineDigest::addLine(const std::string& line) {
    // The length is taken modulo 65536, so an empty line or one of exactly 65536 characters adds
    // nothing, and longer lines contribute only their first n characters.
    const std::size_t n = line.size() % 65536;
    if (n == 0)
        return;
    std::vector<Word> words(n);
    for (std::size_t k = 0; k < n; ++k)
        words[k] = Word(std::int16_t(static_cast<signed char>(line[k])));
    digest_.update(words.data(), n);
}

std::uint32_t LineDigest::value() {
    // Finalizes the digest, so it is read once after every line has been added, as the constructor
    // does.
    digest_.finalize();
    const Md5Lane& lane = digest_.lanes()[0];
    return lane[0] + lane[1] + lane[2] + lane[3];
}

// In each run, leading and trailing zeros go, as does any inner stretch of three or more; shorter
// stretches stay, so 5,0,0,7,0,0,0,9,0 keeps 5,0,0,7 and 9.
void StripZeroWords(MemoryMap& map) {
    std::vector<std::uint16_t> removed;
    forEachRun(map, [&](MemoryMap::const_iterator first, MemoryMap::const_iterator end) {
        std::vector<MemoryMap::const_iterator> run;
        for (auto it = first; it != end; ++it)
            run.push_back(it);
        std::size_t begin = 0, stop = run.size();
        while (begin < stop && run[begin]->second == 0)
            removed.push_back(run[begin++]->first);
        while (stop > begin && run[stop - 1]->second == 0)
            removed.push_back(run[--stop]->first);
        for (std::size_t k = begin; k < stop;) {
            if (run[k]->second != 0) {
                ++k;
                continue;
            }
            std::size_t zeros = k;
            while (zeros < stop && run[zeros]->second == 0)
                ++zeros;
            if (zeros - k >= 3)
                for (std::size_t j = k; j < zeros; ++j)
                    removed.push_back(run[j]->first);
            k = zeros;
        }
    });
    // Erasing waits until every run has been visited, since the runs hold iterators into the map.
    for (std::uint16_t address : removed)
        map.erase(address);
}

DorPac2::DorPac2(const std::string& dloPath) {
    std::string bytes;
    if (!platform::readWholeFile(dloPath, bytes))
        throw PackError{"File: " + dloPath + " not found"};
    LineDigest digest;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        // A CR before the LF is part of the line end, whichever system wrote the file.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // // lines stay out of the digest, so the appended "// SIGNATURE" line leaves the
        // signature unchanged for the next pack.
        if (!(line.size() >= 2 && line[0] == '/' && line[1] == '/'))
            digest.addLine(line);

        const std::string first = SplitToken(line);
        if (first.empty())
            continue;
        // symbolLines_ keeps every DEBUG line without its DEBUG token for .dsm; a symbol is taken
        // only from exactly four fields, the fourth read as decimal and cut to 16 bits, a later
        // duplicate name replacing the earlier.
        if (first == "DEBUG") {
            symbolLines_.push_back(line);
            std::string rest = line;
            std::string fields[4];
            for (std::string& field : fields)
                field = SplitToken(rest);
            if (!fields[3].empty() && rest.empty())
                symbols_[fields[0]] = std::uint16_t(readUnsigned(fields[3], 10));
            continue;
        }
        // Other lines must be exactly an area name, a hex address and a hex value, otherwise they
        // are silently dropped; the address is cut to 16 bits and a repeated address keeps the
        // last value.
        const std::string address = SplitToken(line);
        const std::string value = SplitToken(line);
        if (!value.empty() && line.empty())
            areas_[first][std::uint16_t(readUnsigned(address, 16))] = readUnsigned(value, 16);
    }
    signature_ = digest.value();
}

// Returns a copy, empty for an unknown area.
MemoryMap DorPac2::area(const std::string& name) const {
    const auto it = areas_.find(name);
    return it == areas_.end() ? MemoryMap() : it->second;
}

bool DorPac2::writeFlashSegments(std::vector<std::uint16_t>& indices, const std::string& prefix, std::ostream& err) {
    bool truncatedAny = false;
    for (const auto& [areaName, map] : areas_) {
        std::string segment;
        // Names containing a dot are used whole and names starting with FLASH lose that prefix;
        // "CODE.boot" looks up "$flash.boot.address", then "$boot.address".
        if (areaName.find('.') != std::string::npos)
            segment = areaName;
        else if (startsWith(areaName, "FLASH"))
            segment = areaName.substr(5);
        else
            continue;

        std::string n = segment;
        if (startsWith(n, "CODE.") || startsWith(n, "DATA."))
            n = n.substr(5);
        // A dot left after removing CODE. or DATA. only changes the error text.
        const bool relocatable = n.find('.') != std::string::npos;
        auto symbol = symbols_.find("$flash." + n + ".address");
        if (symbol == symbols_.end())
            symbol = symbols_.find("$" + n + ".address");
        if (symbol == symbols_.end()) {
            if (relocatable)
                throw PackError{"Can't find symbol '$" + n + ".address' for relocatable segment '" + segment + "'"};
            throw PackError{"Can't find symbol '$flash." + n + ".address' for flash segment '" + segment + "'"};
        }
        // Each segment's file number is its position in indices, so the first goes to prefix +
        // "000".
        indices.push_back(symbol->second);
        const std::string file = prefix + threeDigits(indices.size() - 1);

        const bool code = areaName.find("CODE.") != std::string::npos;
        // The span from first to last address must equal the count: 0x10 to 0x13 needs all four
        // addresses.
        if (!map.empty() && std::uint32_t(map.rbegin()->first) - map.begin()->first + 1 != map.size())
            throw PackError{"Segment '" + areaName + "' has holes in it."};
        WordImageFile image;
        if (!code && map.size() <= 4096)
            image.setAlignment(4096);
        bool truncated = false;
        for (const auto& [address, value] : map) {
            // Code values give two words each; data values give only their low word.
            if (code) {
                image.words().append(Word(value >> 16));
            } else {
                // Bits 23-16 must be a sign extension of bit 15.
                if ((value & 0xFF0000u) != 0 && (value & 0xFF8000u) != 0xFF8000u)
                    truncated = true;
            }
            image.words().append(Word(value));
        }
        std::string text = "# Contents of segment " + areaName + "\r\n";
        image.writeText(text, 0, 4, true);
        if (truncated) {
            err << "Warning: values in segment have ben truncated " << areaName << "\n";
            truncatedAny = true;
        }
        // The warning is printed before the write, and the caller learns of any truncation through
        // the return value.
        if (!platform::writeFileAtomically(file, text))
            throw PackError{"Error writing contents of '" + areaName + "' to '" + file + "'"};
    }
    return truncatedAny;
}

bool DorPac2::signInput(const std::string& base, bool truncated) const {
    // The input is signed last, and only by a run that succeeds: a run that
    // fails leaves the .dlo byte for byte as it was.
    if (truncated)
        return false;
    // Returning false makes runDorpac2 exit with 1 even though every output file was written.
    appendSignatureLine(base);
    return true;
}

void DorPac2::appendSignatureLine(const std::string& base) const {
    const std::string dlo = base + ".dlo";
    char digits[16];
    // Eight lower-case hex digits, the form the comparison below matches.
    std::snprintf(digits, sizeof digits, "%08x", signature_);
    const std::string line = "// SIGNATURE " + std::string(digits) + "\n";
    // A .dlo that already ends in this signature keeps a single line of it,
    // so packing again leaves the file as it was.
    std::string bytes;
    std::string text = line;
    if (platform::readWholeFile(dlo, bytes)) {
        // A last line without its line end would swallow the signature line
        // and lose its own meaning; it gets its line end first.
        if (!bytes.empty() && bytes.back() != '\n')
            text = "\n" + line;
        std::string last = bytes;
        if (!last.empty() && last.back() == '\n')
            last.pop_back();
        if (!last.empty() && last.back() == '\r')
            last.pop_back();
        // The last line is taken after stripping one LF and one CR, so a file ending in "//
        // SIGNATURE 0000abcd\r\n" counts as already signed with that value.
        const std::size_t start = last.rfind('\n');
        last = start == std::string::npos ? last : last.substr(start + 1);
        if (last + "\n" == line)
            return;
    }
    // Binary append keeps the line end a bare LF on every platform; failing to open, write or
    // flush throws.
    std::ofstream out(dlo, std::ios::app | std::ios::binary);
    if (!out || !(out << text) || !out.flush())
        throw PackError{"Error appending to " + dlo};
}

void DorPac2::writeLegacyFiles(const std::string& base, const MemoryMap& dm1, const MemoryMap& dm2) const {
    // These go to base without the prefix the .dap and segment files get; .dsm holds the DEBUG
    // lines without their DEBUG token.
    WriteHexListing(base + ".pm", area("CODE"), 8, 0);
    WriteHexListing(base + ".dm1", dm1, 6, 0);
    WriteHexListing(base + ".dm2", dm2, 6, 0x8000);
    std::string text;
    for (const std::string& line : symbolLines_)
        text += line + "\n";
    writeOrThrow(base + ".dsm", text);
}

void DorPac2::writeDap(const WordVector& words, const std::string& name) const {
    if (!WordImageFile(words).writeFile(name, 0, 4))
        throw PackError{"Error writing to " + name};
}

bool DorPac2::pack(const std::string& prefix, const std::string& base, const PackOptions& options, std::ostream& err) {
    MemoryMap dm1, dm2;
    splitData(area("DATA"), dm1, dm2);
    std::vector<std::uint16_t> indices;
    // Segments are written first, so a segment error throws before any .dap is written and the
    // .dlo stays unsigned.
    const bool truncated = writeFlashSegments(indices, prefix, err);

    WordVector words;
    // Tags 0xFFF1-0xFFF3 are omitted for empty memories; then 0xFFF4 with the segment count and
    // addresses, 0xFFF5 with the two signature words, and 0xFFF0 at the end.
    AppendMemoryTag(words, 0xFFF1, area("CODE"));
    AppendMemoryTag(words, 0xFFF2, dm1);
    AppendMemoryTag(words, 0xFFF3, dm2);
    if (!indices.empty()) {
        words.append(0xFFF4);
        words.append(0x0000);
        words.append(Word(indices.size()));
        for (std::uint16_t address : indices)
            words.append(address);
    }
    for (Word w : {Word(0xFFF5), Word(0x0000), Word(0x0002), Word(signature_ >> 16), Word(signature_)})
        words.append(w);
    words.append(0xFFF0);
    writeDap(words, prefix + base + ".dap");
    if (options.legacy)
        writeLegacyFiles(base, dm1, dm2);
    return signInput(base, truncated);
}

bool PellamDorPac2::pack(const std::string& prefix, const std::string& base, const PackOptions& options,
                         std::ostream& err) {
    WordVector words{version_};
    std::uint32_t containerStart = 0;
    // The type-3 header is written with length 0 and patched once its contents are known;
    // containerStart is the index of the word after it.
    if (options.boot) {
        appendRecordHeader(words, 1, 55);
        words.append(0x0000);
        DorPmArea().appendRun(words, std::vector<std::uint32_t>(std::begin(kBootTableA), std::end(kBootTableA)));
        appendRecordHeader(words, 1, 117);
        words.append(0x17C0);
        DorPmArea().appendRun(words, std::vector<std::uint32_t>(std::begin(kBootTableB), std::end(kBootTableB)));
        appendRecordHeader(words, 3, 0);
        containerStart = words.size();
        words.append(0x0000);
    } else if (options.stripZeros) {
        // Without -b, a type-7 record of length 1 holding 0x0007 is written when stripZeros is
        // set.
        appendRecordHeader(words, 7, 1);
        words.append(0x0007);
    }
    MemoryMap data = area("DATA");
    if (options.legacy) {
        MemoryMap dm1, dm2;
        splitData(data, dm1, dm2);
        writeLegacyFiles(base, dm1, dm2);
    }
    if (options.boot || options.stripZeros)
        StripZeroWords(data);
    AppendAreaRecords(words, 1, area("CODE"), DorPmArea());
    AppendAreaRecords(words, 2, data, DorDmArea());
    if (options.boot) {
        appendRecordHeader(words, 0, 0);
        // The span runs from containerStart through the type-0 header; containerStart 200 and size
        // 1200 give 1000, patched in as 0x0300, 0x03E8.
        const std::uint32_t span = words.size() - containerStart;
        words.setWord(containerStart - 2, Word(0x0300 | ((span >> 16) & 0xFF)));
        words.setWord(containerStart - 1, Word(span & 0xFFFF));
        appendRecordHeader(words, 5, 0);
    }
    std::vector<std::uint16_t> indices;
    const bool truncated = writeFlashSegments(indices, prefix, err);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::string name = threeDigits(i);
        // The length counts the index word and one word per character, so "000" gives 4.
        appendRecordHeader(words, 4, std::uint32_t(name.size() + 1));
        words.append(indices[i]);
        for (char c : name)
            words.append(Word(std::int16_t(static_cast<signed char>(c))));
    }
    // A type-6 record carries the signature, then types 5 and 0 close the image.
    appendRecordHeader(words, 6, 2);
    words.append(Word(signature_ >> 16));
    words.append(Word(signature_));
    appendRecordHeader(words, 5, 0);
    appendRecordHeader(words, 0, 0);
    writeDap(words, prefix + base + ".dap");
    return signInput(base, truncated);
}

int runDorpac2(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() > 1 && (args[1] == "-version" || args[1] == "--version")) {
        out << "dorpac2 from " << product::kKitRelease << ".\n" << product::kNoticeLine << "\n";
        // Printing the version still returns 1.
        return 1;
    }
    PackOptions options;
    std::vector<std::string> names;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& a = args[k];
        // Unknown switches are ignored without a message.
        if (!a.empty() && a[0] == '-') {
            if (a == "-legacy")
                options.legacy = true;
            else if (a == "-nozero")
                options.stripZeros = false;
            else if (a == "-b")
                options.boot = true;
            continue;
        }
        names.push_back(a);
    }
    if (names.size() > 2) {
        err << "Error : Unrecognised input : ";
        for (std::size_t k = 2; k < names.size(); ++k)
            err << names[k] << " ";
        err << "\n";
        return 1;
    }
    const std::string input = names.empty() ? "" : names[0];
    const std::string prefix = names.size() > 1 ? names[1] : "";
    std::string base = input;
    const std::size_t dot = base.rfind('.');
    // The extension goes only if the last dot follows every path separator: "dir/prog.x" becomes
    // "dir/prog", while "dir.v1/prog" stays whole.
    if (dot != std::string::npos && base.find_first_of("/\\", dot) == std::string::npos)
        base.resize(dot);
    const std::string dlo = base + ".dlo";

    std::ifstream in(dlo, std::ios::binary);
    if (!in) {
        err << "File: " << dlo << " not found\n";
        return 1;
    }
    // A file with no "// DSP: " line reads as version 0 and gets the tagged layout.
    unsigned long version = 0;
    for (std::string line; std::getline(in, line);) {
        if (startsWith(line, "// DSP: ")) {
            version = readUnsigned(line.substr(8), 10);
            break;
        }
    }
    in.close();
    try {
        bool clean;
        if (version <= 1) {
            DorPac2 packer(dlo);
            clean = packer.pack(prefix, base, options, err);
        } else {
            PellamDorPac2 packer(dlo, std::uint16_t(version));
            clean = packer.pack(prefix, base, options, err);
        }
        // A truncation warning still gives exit status 1.
        return clean ? 0 : 1;
    } catch (const PackError& e) {
        err << e.message << "\n";
        return 1;
    }
}

}  // namespace imagetools
