// The tokens of an object file and the readers of its values: numbers,
// strings (written out or taken from the module's .name table) and fixup
// expressions in prefix form.  The object reader that checks what the
// writer produced and the linker both read statements through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/objmodel.h"
#include "dorasm/asm/tree.h"

namespace dorasm {
class SourceReader;
}

namespace dorasm::assembler {

struct ObjTok {
    int kind103 = 0;  // object-file keyword kind; kDspVersionKind for .dspVersion
    int valueType = 0;  // 0 or a type code (Integer, Float24/Float16, String, Identifier)
    // Lives as long as the reader and the text it was scanned from; not
    // NUL-terminated (a number's spelling is a view of that text).
    std::string_view text;
    int64_t ival = 0;
    double fval = 0;
    std::string_view sval;  // pooled string contents or name (NUL-terminated)
    std::string_view file;  // pooled
    int line = 0;
    int column = 0;

    // The text as a string, for a message.
    std::string spelled() const { return std::string(text); }

    SourcePos pos() const {
        SourcePos p;
        p.file = file;
        p.line = line;
        p.column = column;
        p.length = int(text.size());
        return p;
    }
};

// The .dspVersion statement has no keyword of its own in the object phase.
constexpr int kDspVersionKind = -1;

class ObjectTokenReader {
public:
    explicit ObjectTokenReader(Diagnostics& d) : d_(d) {}

    // Appends every token of an open reader (or of a text) to the tokens.
    void scan(SourceReader& reader, const std::string& name);
    void scanText(const std::string& name, const std::string& text);
    // Appends the tokens of an object text through a scanner made for what
    // the object writer produces, without the general tokenizer's line
    // assembly and per-token objects.  The tokens are the ones scan() would
    // append.  False, with nothing appended, when the text holds anything the
    // scanner leaves to the general one (block comments, continuations,
    // escapes, carriage returns, unusual numbers, text the tokenizer would
    // report): the caller then scans it the general way.
    bool scanObjectText(std::string_view text, const std::string& name);

    // Adds the tokens of an opened file behind those added before.  A plain
    // text (`plainText`, when the file could be read as one) that the
    // dedicated scanner takes is only checked now and scanned again when its
    // tokens are reached, so that the reader holds the tokens of about one
    // file at a time; any other file is scanned now by the general tokenizer,
    // whose messages come now.  `dspVersion` becomes the number of the file's
    // last ".dspVersion n" when it has one.
    void addFile(SourceReader& reader, const std::string& name, std::string* plainText, int& dspVersion);

    // Gives back the tokens once every statement is read.
    void releaseTokens() {
        std::vector<ObjTok>().swap(toks_);
        std::vector<ObjTok>().swap(previous_);
        std::vector<ObjTok>().swap(spare_);
        held_.clear();
        waiting_.clear();
        nextWaiting_ = 0;
        pos_ = 0;
        statementStart_ = 0;
    }

    // Marks the start of a statement: the tokens of the statements before it
    // are no longer looked at.
    void startStatement() {
        statementStart_ = pos_;
        if (previous_.empty())
            return;
        spare_ = std::move(previous_);
        spare_.clear();
        previous_.clear();
        held_.clear();
    }

    const ObjTok* peek() { return pos_ < toks_.size() || refill() ? &toks_[pos_] : nullptr; }
    const ObjTok* take() { return pos_ < toks_.size() || refill() ? &toks_[pos_++] : nullptr; }
    // The place of the token in hand (the last one at the end), or null.
    const SourcePos* here() {
        if (pos_ >= toks_.size())
            refill();
        return toks_.empty() ? nullptr : posOf(&toks_[std::min(pos_, toks_.size() - 1)]);
    }
    // The place of a token, for a message (valid until the next call).
    const SourcePos* posOf(const ObjTok* t) {
        where_ = t->pos();
        return &where_;
    }
    // The tokens in hand (not those of files still waiting to be scanned).
    size_t tokenCount() const { return toks_.size(); }

    // "Unexpected end of file found"; false.
    bool eof();
    bool readInteger(int64_t& v);
    // A string written out, or "@n" from the module's .name table.
    bool readString(std::string& s);
    // The same, as a view of the pooled text (which lives for the run).
    bool readPooledString(std::string_view& s);
    // One expression in prefix form (fatal "Fixup is too complex" when nested
    // deeper than 1000 levels).
    std::unique_ptr<t_tree> readExpression(int depth);
    // An expression and its ";".
    bool readFixup(Fixup& f);

    // The fields of a .code statement after its keyword into `word`; false
    // after an error.
    bool readCodeWord(t_codeword& word);
    // Appends a word read from an object file, followed by the no-operation
    // word its flag 0x40 asks for.
    static void appendReadWord(t_segment& segment, t_codeword&& word);
    // The fields of a .label statement after its keyword: the label of
    // `module` (the value is a constant's value or a label's size); null
    // after an error.
    std::unique_ptr<t_labelItem> readLabel(t_module* module);

    // The fields of a .segment statement: name, link order and the group
    // names up to the ";" (with the place of each).
    struct SegmentUse {
        std::string name;
        int64_t order = 0;
        std::vector<std::pair<std::string, SourcePos>> groups;
    };
    bool readSegmentUse(SegmentUse& use);

    // The fields of a .name statement: the text joins the module's table.
    bool readName();
    // The fields of a .asmgroup statement.
    struct GroupUse {
        std::string name, tag;
        int64_t width = 0;
    };
    bool readGroupUse(GroupUse& use) { return readString(use.name) && readInteger(use.width) && readString(use.tag); }

    // The module's .name table (pooled texts): cleared at each .module.
    std::vector<std::string_view>& names() { return names_; }

protected:
    Diagnostics& d_;
    std::vector<ObjTok> toks_;
    size_t pos_ = 0;
    size_t statementStart_ = 0;
    std::vector<std::string_view> names_;
    SourcePos where_;

private:
    void scanInto(SourceReader& reader, const std::string& name, std::vector<ObjTok>& out);
    // Appends the tokens to `out` (kTokens) or only checks the text and
    // notes its DSP version in `dspVersion`.
    template <bool kTokens>
    bool scanSimple(std::string_view text, std::string_view file, std::vector<ObjTok>* out, int* dspVersion);
    // The expression kind of a binary operator token.
    int operatorKind(const ObjTok& t);
    std::vector<std::pair<std::string_view, int>> operators_;
    // Brings in the tokens of the next waiting file; false when none is left.
    bool refill();

    // Files added but not yet in hand: a plain text to be scanned, or the
    // tokens the general tokenizer made of it.
    struct WaitingFile {
        std::string text, name;
        std::vector<ObjTok> tokens;
        bool scanned = false;
    };
    std::vector<WaitingFile> waiting_;
    size_t nextWaiting_ = 0;
    // The tokens in hand before the last refill: the statement being read
    // may still hold some of them.
    std::vector<ObjTok> previous_;
    // Earlier buffers a statement running over several files still holds
    // (rare), and a cleared buffer for the next refill.
    std::vector<std::vector<ObjTok>> held_;
    std::vector<ObjTok> spare_;

    // What the dedicated scanner knows of a spelling met before: words,
    // strings and operators come again and again.
    struct KnownSpelling {
        int kind103 = 0;
        int valueType = 0;
        std::string_view text, sval;
    };
    // An open-addressed table of the spellings (keyed by their pooled text):
    // asked for nearly every token, so kept small and cheap to hash.
    class KnownSpellings {
    public:
        const KnownSpelling* find(std::string_view spelling) const;
        const KnownSpelling* add(const KnownSpelling& k);
        void clear();

    private:
        static size_t hash(std::string_view s);
        std::vector<KnownSpelling> slots_;
        size_t used_ = 0;
    };
    KnownSpellings known_;
};

}  // namespace dorasm::assembler
