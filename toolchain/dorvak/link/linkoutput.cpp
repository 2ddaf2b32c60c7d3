// The linker output file: every placed word of code and data memory, the
// constants, and the debug records that tie addresses to source lines and
// labels.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dorasm/asm/diagnostics.h"
#include "chunkwriter.h"
#include "linkstate.h"

namespace dorasm::link {
namespace {

using assembler::format;

// A word that goes out, with what its lines show (its source line and
// file, which only the debug lines show, from the word itself).
struct WordLine {
    const std::string* tag;
    uint32_t address;
    uint32_t value;
    Item word;
    const std::string* module;
    bool relocatable;
};

const std::string kNoText;

// The output has a line for every word and every debug record: each line
// is put together in the sink's room, its numbers written directly rather
// than through a format.
char* putText(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

char* putDecimal(char* at, int v) { return std::to_chars(at, at + 16, v).ptr; }

// The decimal text of a number that mostly grows by one from line to line
// (a word's address, its source line): the text before is counted up, and
// made afresh otherwise.  The digits are kept as one number, a character to
// a byte with the last in the lowest, so that counting up and copying out
// are a few operations on it (no character is stored and read back).
class DecimalCounter {
public:
    char* put(char* at, int v) {
        if (v != value_ && !(int64_t(v) == int64_t(value_) + 1 && v > 0 && countUp(v)))
            make(v);
        if (size_ > kMostDigits)
            return putDecimal(at, v);
        uint64_t text = digits_ << (8 * (kMostDigits - size_));  // the first digit in the highest byte
        if constexpr (std::endian::native == std::endian::little)
            text = __builtin_bswap64(text);
        std::memcpy(at, &text, kMostDigits);
        return at + size_;
    }
    static constexpr size_t kRoom = 16;  // asked of the sink for one

private:
    static constexpr size_t kMostDigits = 8;
    bool countUp(int v) {
        // The nines at the end become zeros and the digit before them one more.
        if (size_ > kMostDigits)
            return false;
        const uint64_t nines = digits_ ^ 0x3939393939393939u;
        const size_t trailing = nines ? size_t(std::countr_zero(nines)) / 8 : kMostDigits;
        if (trailing >= size_)
            return false;  // one digit more
        const uint64_t ends = trailing ? ~uint64_t(0) >> (64 - 8 * trailing) : 0;
        digits_ = digits_ - (0x0909090909090909u & ends) + (uint64_t(1) << (8 * trailing));
        value_ = v;
        return true;
    }
    void make(int v) {
        char text[16];
        value_ = v;
        size_ = size_t(putDecimal(text, v) - text);
        digits_ = 0;
        for (size_t i = 0; i < size_ && i < kMostDigits; ++i)
            digits_ = digits_ << 8 | uint8_t(text[i]);
    }
    uint64_t digits_ = '0';
    size_t size_ = 1;
    int value_ = 0;
};

// The text that starts a run of lines (the same for long runs of words),
// kept with room after it so that it is copied in one move of a fixed size
// when it is short, as it mostly is.  The room asked of the sink for a
// line counts roomFor() for it.
class LineStart {
public:
    void assign(std::string_view text) {
        size_ = text.size();
        buf_.assign(text);
        buf_.resize(std::max(size_, kFixed));
    }
    size_t roomFor() const { return buf_.size(); }
    char* put(char* at) const {
        std::memcpy(at, buf_.data(), buf_.size());
        return at + size_;
    }

private:
    static constexpr size_t kFixed = 32;
    std::string buf_;
    size_t size_ = 0;
};

// The output lists the words by tag and address.  A run's words are in
// rising addresses in one group: when the runs, put in order of tag and
// first address, do not overlap within a tag, the words are taken run by
// run in that order; otherwise (groups of one tag over the same
// addresses) from a list of all the words, sorted.
class WordLines {
public:
    WordLines(const LinkState& state, const LinkedSegment& s) : state_(state), s_(s) {
        struct Span {
            const Run* run;
            const std::string* tag;
            uint32_t low, high;
        };
        std::vector<Span> spans;
        for (const Run& run : s.runs) {
            // The first and the last word that goes out hold the lowest and
            // the highest address.
            const std::vector<Item>& items = run.segment->items;
            uint32_t first = run.first, last = run.last;
            while (first < last && !goesOut(items[first]))
                ++first;
            while (last > first && !goesOut(items[last - 1]))
                --last;
            if (first < last)
                spans.push_back({&run, run.group ? &run.group->tag : &kNoText, state.word(items[first]).address,
                                 state.word(items[last - 1]).address});
        }
        std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
            if (a.tag != b.tag)
                if (int c = a.tag->compare(*b.tag))
                    return c < 0;
            return a.low < b.low;
        });
        bool apart = true;
        for (size_t i = 1; i < spans.size() && apart; ++i)
            apart = *spans[i].tag != *spans[i - 1].tag || spans[i].low > spans[i - 1].high;
        if (apart) {
            for (const Span& span : spans)
                order_.push_back(span.run);
            return;
        }
        WordLine line{};
        s.forEach([&](Item item, const Run& run) {
            if (lineAt(item, run, line))
                sorted_.push_back(line);
        });
        std::stable_sort(sorted_.begin(), sorted_.end(), before);
    }

    // Places that cut the lines into chunks of `items` items (of the runs
    // taken in order, or of the sorted list, by their places in it).
    std::vector<RunPlace> cut(uint32_t items) const {
        if (!order_.empty())
            return CutRuns(
                order_.size(), [&](size_t r) -> const Run& { return *order_[r]; }, items);
        std::vector<RunPlace> cuts;
        for (size_t i = 0; i < sorted_.size() || cuts.empty(); i += items)
            cuts.push_back({0, uint32_t(i)});
        cuts.push_back({0, uint32_t(sorted_.size())});
        return cuts;
    }

    // Calls visit(line) for the lines from one cut up to another.
    template <typename Visit>
    void forEachBetween(RunPlace from, RunPlace to, Visit&& visit) const {
        if (order_.empty()) {
            for (uint32_t i = from.item; i < to.item; ++i)
                visit(sorted_[i]);
            return;
        }
        WordLine line{};
        ForEachBetween(
            from, to, order_.size(), [&](size_t r) -> const Run& { return *order_[r]; },
            [&](const Run& run, uint32_t i) {
                if (lineAt(run.segment->items[i], run, line))
                    visit(line);
            });
    }

private:
    static bool before(const WordLine& a, const WordLine& b) {
        if (a.tag != b.tag)
            if (int c = a.tag->compare(*b.tag))
                return c < 0;
        return a.address < b.address;
    }

    // Whether an item is a word that goes out.
    bool goesOut(Item item) const {
        return item.kind() == Item::Word &&
               !(state_.word(item).flags & (assembler::CwReserved | assembler::CwPrefixRemoved));
    }

    // The line of a word that goes out; false for anything else.
    bool lineAt(Item item, const Run& run, WordLine& line) const {
        if (!goesOut(item))
            return false;
        const LinkWord& w = state_.word(item);
        const t_defgroup* g = run.group;
        line = {g ? &g->tag : &kNoText, w.address, w.value, item, run.module ? &run.module->name : &kNoText,
                g && g->relocatable};
        return true;
    }

    const LinkState& state_;
    const LinkedSegment& s_;
    std::vector<const Run*> order_;  // the runs in output order, when they serve
    std::vector<WordLine> sorted_;
};

// Each of a section's parts with a line for every word or label is made
// by chunks of its items; a chunk's lines start from nothing made before.
void renderSection(const LinkState& state, const LinkedSegment& s, bool code, const ChunkPlan& plan, TextSink& out) {
    if (!state.fixupsResolved)
        DORASM_INTERNAL("Placed word with a fixup left");
    const WordLines lines(state, s);
    const std::vector<RunPlace> cuts = lines.cut(plan.items);
    out += "\n";
    const std::string section = code ? "CODE." : "DATA.";
    WriteChunksInOrder(plan, cuts.size() - 1, out, [&] {
        return [&](size_t chunk, TextSink& out) {
            // The tag as a line starts with it (a tag with a "." takes the section's name first).
            const std::string* lastTag = nullptr;
            LineStart wordStart;
            lines.forEachBetween(cuts[chunk], cuts[chunk + 1], [&](const WordLine& l) {
                if (l.tag != lastTag) {
                    lastTag = l.tag;
                    wordStart.assign((l.tag->find('.') != std::string::npos ? section : std::string()) + *l.tag + " ");
                }
                char* at = wordStart.put(out.room(wordStart.roomFor() + 16));
                at = putHex(at, l.address & 0xFFFF, 4);
                *at++ = ' ';
                at = code ? putHex(at, l.value, 8) : putHex(at, l.value & 0xFFFFFF, 6);
                *at++ = '\n';
                out.commit(at);
            });
        };
    });
    if (!state.settings.debugInfo)
        return;
    out += "\n// Debug data\n";
    if (code) {
        WriteChunksInOrder(plan, cuts.size() - 1, out, [&] {
            return [&](size_t chunk, TextSink& out) {
                // The start of a line, up to the line number, as made for the
                // last tag and module.  The tag is its group's own, so it
                // tells whether the group is relocatable as well.  The file's
                // name ends the line, made again when the file changes.
                LineStart debugStart, fileEnd;
                const std::string *startTag = nullptr, *startModule = nullptr;
                uint32_t lastFile = UINT32_MAX;  // no name's number
                DecimalCounter lineText, addressText;
                WordTable::ReadingPlace place;
                lines.forEachBetween(cuts[chunk], cuts[chunk + 1], [&](const WordLine& l) {
                    if (l.tag != startTag || l.module != startModule) {
                        startTag = l.tag;
                        startModule = l.module;
                        debugStart.assign("DEBUG" + (l.relocatable ? "." + *l.tag : std::string()) + " " + *l.module +
                                          "\al\a");
                    }
                    const uint32_t file = state.words.fileOf(l.word.index(), place);
                    if (file != lastFile) {
                        lastFile = file;
                        const std::string_view name = state.expressions.names().text(file);
                        fileEnd.assign(std::string(name.empty() ? std::string_view("Unknown") : name) + "\n");
                    }
                    char* at = debugStart.put(
                        out.room(debugStart.roomFor() + fileEnd.roomFor() + 2 * DecimalCounter::kRoom + 2));
                    at = lineText.put(at, state.words.lineOf(l.word.index(), place));
                    *at++ = '\a';
                    at = addressText.put(at, int(l.address & 0xFFFF));
                    *at++ = '\a';
                    out.commit(fileEnd.put(at));
                });
            };
        });
    }
    const std::vector<RunPlace> labelCuts = CutSegment(s, plan.items);
    WriteChunksInOrder(plan, labelCuts.size() - 1, out, [&] {
        return [&](size_t chunk, TextSink& out) {
            ForEachItemBetween(s, labelCuts[chunk], labelCuts[chunk + 1], [&](Item item, const Run& run) {
                if (item.kind() != Item::Label)
                    return;
                const t_labelItem& o = state.labelItem(*run.segment, item);
                const t_label& l = *o.label;
                auto tag = state.relocatableTag.find(l.name);
                const std::string_view suffix = tag != state.relocatableTag.end() ? std::string_view(tag->second) : "";
                char* const first = out.room(suffix.size() + l.name.size() + 48);
                char* at = putText(first, "DEBUG");
                if (!suffix.empty() || tag != state.relocatableTag.end()) {
                    *at++ = '.';
                    at = putText(at, suffix);
                }
                *at++ = ' ';
                at = putText(at, l.name);
                *at++ = '\a';
                *at++ = code ? 'a' : 'v';
                *at++ = '\a';
                at = putDecimal(at, int(l.size));
                *at++ = '\a';
                at = putDecimal(at, int(o.address & 0xFFFF));
                *at++ = '\n';
                out.commit(at);
            });
        };
    });
}

}  // namespace

void WriteLinkerOutput(const LinkState& state, const std::string& outputName, TextSink& out, const ChunkPlan& plan) {
    out += format("// Dorvak output file %s\n// DSP: %d\n", outputName.c_str(), state.settings.dspVersion);
    if (state.settings.debugInfo) {
        out += "\n// Const values\n";
        state.forEachConstant([&](const t_module&, const t_label& l) {
            out += format("DEBUG %s\ac\a%d\a%d\n", l.name.c_str(), int(l.size), int32_t(uint32_t(l.value)));
        });
    }
    renderSection(state, state.code, true, plan, out);
    renderSection(state, state.data, false, plan, out);
}

}  // namespace dorasm::link
