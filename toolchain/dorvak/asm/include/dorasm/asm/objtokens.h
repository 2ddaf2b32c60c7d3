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
#include "dorasm/asm/exprcode.h"
#include "dorasm/asm/objmodel.h"
#include "dorasm/asm/tree.h"
#include "platform/files.h"

namespace dorasm {
class SourceReader;
}

namespace dorasm::assembler {

struct ObjTok {
    int kind103 = 0;  // object-file keyword kind; kDspVersionKind for .dspVersion
    int valueType = 0;  // 0 or a type code (Integer, Float24/Float16, String, Identifier)
    // Lives as long as the token is in the reader's hand (the text of the
    // file it was scanned from stays that long); not NUL-terminated.
    std::string_view text;
    int64_t ival = 0;
    double fval = 0;
    std::string_view sval;  // pooled string contents or name (NUL-terminated)
    std::string_view file;  // pooled
    int line = 0;
    int column = 0;
    uint32_t source = 0;  // the file added as which it was read (its number)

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
    // dedicated scanner takes is only checked now and scanned as its tokens
    // are reached, a statement's worth at a time, so that the reader holds
    // about one statement's tokens and one file's text; any other file is
    // scanned now by the general tokenizer, whose messages come now.
    // `dspVersion` becomes the number of the file's last ".dspVersion n" when
    // it has one.
    void addFile(SourceReader& reader, const std::string& name, const std::string_view* plainText, int& dspVersion);
    // From now on a plain text added is not kept once checked: it is read
    // again from its file when its tokens are reached (for a reader of many
    // files on disk, which then holds the text of the file in hand only).
    void readTextsAgain() { readTextsAgain_ = true; }
    // Adds a file whose text the dedicated scanner was found to take whole
    // (it is read again from the file when reached, and must still have
    // `size` bytes): for a reader made afresh over files it has read before.
    void addTakenFile(const std::string& name, size_t size);

    // Takes up a text (which the caller keeps while its tokens are read) to
    // be read now, through the dedicated scanner and without a check first:
    // for a reader that reads each file's statements as soon as it is
    // loaded.  Only when no text or file waits to be read; false, nothing
    // taken, for a text too large for the dedicated scanner.  Where the
    // scanner leaves the rest of the text to the general tokenizer, the
    // reader gives no more tokens of it and refused() says so.  As its
    // tokens come, `dspVersion` becomes the number of each ".dspVersion n".
    bool readTextNow(std::string_view text, const std::string& name, int& dspVersion);
    bool refused() const { return refused_; }

    // Gives back the tokens once every statement is read.
    void releaseTokens();

    // Marks the start of a statement: the tokens of the statements before it
    // are no longer looked at.
    void startStatement() {
        statementStart_ = pos_;
        if (!held_.empty())
            held_.clear();
    }

    // The head of a code-word statement as the writer writes it, ".i" (or
    // ".code"), value, flags, "@" and the number of the source file's name,
    // line and fixup count, the numbers plain decimals or 0x hexadecimals,
    // read straight from the text when no token is in hand: nearly every
    // statement of an object file, made into no tokens.  False, nothing
    // read, for anything else (the statement is then read token by token);
    // the fixups that follow are read as tokens.
    struct CodeWordHead {
        int64_t value = 0, flags = 0, line = 0, count = 0;
        std::string_view file;
    };
    bool scanCodeWordHead(CodeWordHead& head);
    // The `count` fixups that follow such a head, each an expression and its
    // ";", read straight from the text into `code` (their starts appended to
    // `fixups`) when they have the forms the writer writes, the numbers of
    // the symbols they name (in `code`'s name table, in their order) appended
    // to `symbols`.  False, nothing read, for anything else: they are then
    // read token by token.
    bool scanFixups(int64_t count, ExprCode& code, std::vector<ExprCode::Ref>& fixups, std::vector<uint32_t>& symbols);

    // A name statement as the writer writes it, ".k" and a quoted string
    // without escapes, read straight from the text when no token is in hand:
    // the string joins the module's .name table.  False, nothing read, for
    // anything else (the statement is then read token by token).
    bool scanNameStatement();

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
    // One expression in prefix form into `code` (fatal "Fixup is too
    // complex" when nested deeper than 1000 levels); kNone after an error.
    ExprCode::Ref readExpression(ExprCode& code);
    // An expression and its ";".
    bool readFixup(ExprCode& code, ExprCode::Ref& expression);
    // The same as a tree.
    bool readFixup(Fixup& f);

    // The fields of a .code statement after its keyword into `word`, its
    // file numbered in `files` (those of the output it goes to); false after
    // an error.
    bool readCodeWord(t_codeword& word, WordFiles& files);
    // Appends a word read from an object file, followed by the no-operation
    // word its flag 0x40 asks for.
    static void appendReadWord(t_segment& segment, t_codeword&& word);
    // The fields of a .label statement after its keyword: the label (the
    // value is a constant's value or a label's size); null after an error.
    std::unique_ptr<t_labelItem> readLabel();
    // The head of a label statement as the writer writes it, ".j", "@" and
    // the number of its name, flags, value, "@" and the number of the source
    // file's name and line, the numbers plain decimals or 0x hexadecimals,
    // read straight from the text when no token is in hand, with the place
    // of its keyword.  False, nothing read, for anything else (the statement
    // is then read token by token).  labelOf() makes the label of it.
    struct LabelHead {
        std::string_view name, file;
        int64_t flags = 0, value = 0, line = 0;
        SourcePos at;
    };
    bool scanLabelHead(LabelHead& head);
    // The label with these fields, and the fixup that follows a pending one
    // read; null after an error.
    std::unique_ptr<t_labelItem> labelOf(std::string_view name, int64_t flags, int64_t value, std::string_view file,
                                         int64_t line);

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
    // Where a statement read straight from the text starts (after blanks,
    // whose lines are counted into `line` and `lineStart`); null when a
    // token is in hand or no text is being scanned.
    const char* directStart(int& line, const char*& lineStart) const;
    // Takes the text up to `p` as read.
    void directTaken(const char* p, int line, const char* lineStart);
    void scanInto(SourceReader& reader, const std::string& name, std::vector<ObjTok>& out, uint32_t source);
    bool readElement(ExprCode& code, int depth);
    bool scanExpression(ExprCode& code, std::vector<uint32_t>& symbols);
    std::vector<uint8_t> openOperands_;  // scanExpression's
    // The expression kind of a binary operator token.
    int operatorKind(const ObjTok& t);
    std::vector<std::pair<std::string_view, int>> operators_;
    // Brings in further tokens (the rest of the text in hand, or the next
    // waiting file); false when none is left.  The tokens of the statement
    // being read stay where they are until the next one starts.
    bool refill();
    // Room in the hand for `more` tokens without moving those held.
    void makeRoom(size_t more);
    std::vector<std::vector<ObjTok>> held_;  // hands the statement's tokens were moved from

    // The dedicated scanner over one text, which it can leave and take up
    // again: it appends tokens until a number of them is reached.
    struct KnownSpelling {
        int kind103 = 0;
        int valueType = 0;
        std::string_view text, sval;
    };
    struct Scan {
        std::string_view text, file;
        const char* p = nullptr;
        const char* lineStart = nullptr;
        int line = 1;
        uint32_t source = 0;
        // The last token read was ".dspVersion" (noted by a check, or by the
        // reader as the tokens of a text read now come).
        bool afterDspVersion = false;
        // The object-phase kinds of the four value keywords.
        int identKind = 0, stringKind = 0, intKind = 0, floatKind = 0;
        KnownSpelling singles[256]{};  // the spellings of one character met so far
    };
    void startScan(Scan& scan, std::string_view text, std::string_view file, uint32_t source);
    // Appends tokens to `out` (kTokens) until `most` more are there or the
    // text ends, or only checks the text and notes its DSP version in
    // `dspVersion`; false when the text is one to leave to the general
    // tokenizer.
    template <bool kTokens>
    bool scanSimple(Scan& scan, std::vector<ObjTok>* out, int* dspVersion, size_t most);
    template <bool kTokens>
    class SimpleScanner;

    // Files added but not yet in hand: a plain text to be scanned (kept, or
    // read again from the file), or the tokens the general tokenizer made of it.
    struct WaitingFile {
        std::string text, name;
        std::vector<ObjTok> tokens;
        bool scanned = false;
        size_t size = 0;  // the text's, to check it when it is read again
    };
    std::vector<WaitingFile> waiting_;
    size_t nextWaiting_ = 0;
    bool readTextsAgain_ = false;
    // The text in hand is one taken up by readTextNow: its DSP version is
    // noted in *nowVersion_ as its tokens come (the integer after a
    // ".dspVersion" token, which the scan remembers), and a refusal of the
    // scanner ends it.
    bool readingNow_ = false;
    bool refused_ = false;
    int* nowVersion_ = nullptr;
    // The text being scanned, and the texts of earlier files whose tokens
    // the reader may still hold (by the file's number); the buffers of the
    // texts read again go round.
    struct Text {
        uint32_t source;
        std::unique_ptr<std::string> kept;  // a text kept from when it was added
        std::unique_ptr<platform::FileBuffer> file;  // or one read again
        std::string_view text() const { return file ? file->text() : std::string_view(*kept); }
    };
    Scan scan_;
    bool scanning_ = false;
    std::vector<Text> texts_;
    std::vector<std::unique_ptr<platform::FileBuffer>> spareBuffers_;
    uint32_t sources_ = 0;  // files numbered so far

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
