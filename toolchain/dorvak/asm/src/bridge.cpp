// Connects the assembler to the rest of dorasm2: the driver's back end,
// the front end's tokens, its message layer and its source listing.
#include <deque>
#include <filesystem>
#include <memory>
#include <utility>

#include "dorasm/asm/assembler.h"
#include "dorasm/context.h"
#include "dorasm/asm/frontend.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/asm/objwriter.h"
#include "dorasm/keywords.h"
#include "dorasm/list.h"
#include "dorasm/listing.h"
#include "dorasm/messages.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "dorasm/stringpool.h"
#include "dorasm/token.h"

namespace dorasm {
namespace {

using assembler::SourcePos;
using assembler::Tok;
using assembler::TokenVector;

SourceLocation toLocation(const SourcePos& p) {
    SourceLocation l;
    l.file = p.file;
    l.line = p.line;
    l.column = p.column;
    l.length = size_t(p.length);
    return l;
}

// The assembler's messages through the program's message layer (error
// context, counting, the error limit).
class ProgramDiagnostics : public assembler::Diagnostics {
public:
    void error(const SourcePos* at, const std::string& text) override {
        if (at && at->origin)
            Error(static_cast<const t_token*>(at->origin), "%s", text.c_str());
        else if (at)
            ErrorAt(toLocation(*at), "%s", text.c_str());
        else
            Error(nullptr, "%s", text.c_str());
    }
    void warning(const SourcePos* at, const std::string& text) override {
        if (at && at->origin)
            Warning(static_cast<const t_token*>(at->origin), "%s", text.c_str());
        else if (at)
            WarningAt(toLocation(*at), "%s", text.c_str());
        else
            Warning(nullptr, "%s", text.c_str());
    }
    [[noreturn]] void fatal(const SourcePos* at, const std::string& text) override {
        if (at && at->origin)
            Fatal(static_cast<const t_token*>(at->origin), "%s", text.c_str());
        if (at)
            FatalAt(toLocation(*at), "%s", text.c_str());
        Fatal(nullptr, "%s", text.c_str());
    }
    void progress(const std::string& text) override { Progress("%s", text.c_str()); }
    int errorCount() const override { return ErrorCount(); }
};

Tok convert(const t_token& t) {
    Tok out;
    ToAssemblerToken(t, out);
    return out;
}

TokenVector convertList(const TokenList& list) {
    TokenVector out;
    out.reserve(list.size());
    for (t_token* t = list.first(); t; t = t->next())
        out.push_back(convert(*t));
    return out;
}

// What the source listing shows of one code word.
class ListedWord : public t_item {
public:
    ListedWord(const assembler::t_codeword* w, const assembler::WordFiles& files) : word_(w), files_(files) {}
    bool describeForListing(ListingCodeWord& out) const override {
        out.address = word_->address;
        out.value = word_->value;
        out.hasFixups = !word_->fixups.empty();
        out.placeholder = (word_->flags & assembler::CwReserved) != 0;
        out.file = files_.name(word_->fileNumber());
        out.line = word_->line();
        return true;
    }

private:
    const assembler::t_codeword* word_;
    const assembler::WordFiles& files_;  // those of the output that holds the word
};

bool exists(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// Initialiser files of .var and .block: as named, beside the source, then
// along the include paths.
bool loadInitialiserFile(const std::string& name, const std::string& sourceFolder, const SourcePos& at,
                         TokenVector& out, assembler::Diagnostics& diag) {
    std::string found;
    if (exists(name))
        found = name;
    else if (exists(sourceFolder + "/" + name))
        found = sourceFolder + "/" + name;
    else
        for (const std::string& path : settings().includePaths)
            if (exists(path + name)) {
                found = path + name;
                break;
            }
    if (found.empty()) {
        diag.error(&at, assembler::format("Unable to open file %s", name.c_str()));
        return false;
    }
    std::unique_ptr<TokenList> list(Preprocess({found, ""}, nullptr, PreprocessMode::Assembler));
    out = convertList(*list);
    // The tokens belong to a list that is released here; their messages
    // point at the file and line without a token.
    for (Tok& t : out)
        t.pos.origin = nullptr;
    return true;
}

}  // namespace

assembler::Diagnostics& ProgramMessages() {
    static ProgramDiagnostics messages;
    return messages;
}

namespace {

// Sets every field of a token but its value, which it leaves empty: the
// assembler's window hands over used slots to be filled in place.
void setKeywordToken(Tok& out, int kind, std::string_view text, std::string_view file, int line, int column,
                     const void* origin) {
    out.kind = kind;
    out.valueType = 0;
    out.ival = 0;
    out.overflow = false;
    out.fval = 0;
    out.sval = {};
    out.text = text;
    out.pos.file = file;
    out.pos.line = line;
    out.pos.column = column;
    out.pos.length = int(text.size());
    out.pos.origin = origin;
    out.pos.serial = 0;
}

}  // namespace

void ToAssemblerToken(const t_token& t, Tok& out) {
    setKeywordToken(out, t.kind(kPhaseAssembler), t.text(), t.file(), t.line(), t.column(), &t);
    const t_symNotList* value = t.value();
    if (!value) {
        // a keyword: nothing more to carry
    } else if (const t_symString* s = value->typeCode() == type::String ? t.stringValue() : nullptr) {
        out.valueType = type::String;
        out.sval = *pooled(s->contents);
    } else if (const t_symIdent* v = t.identValue()) {
        out.valueType = v->typeCode();
        switch (out.valueType) {
        case type::Integer:
            out.ival = v->intValue.value();
            out.overflow = v->intValue.overflow();
            break;
        case type::Float24:
        case type::Float16: out.fval = v->floatValue.value(); break;
        default:
            out.valueType = type::Identifier;
            out.sval = v->name();
            break;
        }
    }
}

namespace {

// The same for a token passed on as scanned (no origin: it never becomes a
// t_token).
void ToAssemblerToken(const ScannedToken& t, Tok& out) {
    setKeywordToken(out, t.assemblerKind, t.view, *t.file, t.line, t.column, nullptr);
    out.valueType = t.valueType;
    switch (t.valueType) {
    case type::String: out.sval = *pooled(t.contents); break;
    case type::Identifier: out.sval = t.view; break;
    case type::Integer:
        out.ival = t.intValue.value();
        out.overflow = t.intValue.overflow();
        break;
    case type::Float24:
    case type::Float16: out.fval = t.floatValue.value(); break;
    default: break;
    }
}

// Lines passed on as scanned go to `out` (null: none) while it lives.
class DirectLines {
public:
    explicit DirectLines(ScannedTokens* out) { SetDirectOutput(out); }
    ~DirectLines() { SetDirectOutput(nullptr); }
    DirectLines(const DirectLines&) = delete;
    DirectLines& operator=(const DirectLines&) = delete;
};

}  // namespace

assembler::TokenVector TokenizeText(const std::string& name, std::string_view text) {
    assembler::TokenVector out;
    SourceReader reader;
    reader.openText(name, text);
    while (reader.readLogicalLine()) {
        while (t_token* token = reader.nextToken()) {
            std::unique_ptr<t_token> owned(token);
            if (token->keywordFlag(kPhasePreprocessor, kFlagWhitespaceMarker))
                continue;
            ToAssemblerToken(*token, out.emplace_back());
            out.back().pos.origin = nullptr;
        }
    }
    return out;
}

namespace {

assembler::AsmOptions programOptions(const Context& context, assembler::Diagnostics& diag, int& anonymousBlocks) {
    const Settings& s = context.settings;
    assembler::AsmOptions options;
    options.variant = s.chipVariant;
    options.mode16 = s.mode16;
    options.warnMissingAmp = s.warnMissingAmpersand;
    options.warnMissingComma = s.warnMissingComma;
    options.commasRequired = s.commasRequired;
    options.warnCarryOverflow = s.warnCarryOverflow;
    options.allowPrivate = s.privateModules;
    options.fullStyle = s.fullObjectStyle;
    options.loadFile = [&diag](const std::string& name, const std::string& folder, const SourcePos& at,
                               TokenVector& out) { return loadInitialiserFile(name, folder, at, out, diag); };
    options.dictionary = BuildPresetDictionary();
    options.anonymousBlocks = &anonymousBlocks;
    options.mayWrite = [](const std::string& name) { return OutputSparesInputs(name); };
    options.writeFailureText = WriteFailureText;
    return options;
}

// The source listing of a source assembled while it is preprocessed: the
// tokens handed to the assembler stay in the list until the listing has
// passed their line, then go.  A line is listed once the statement at hand
// starts on a later line (the statements before it have appended all their
// words) and no block is open (a block's words change up to its end).
class StreamedListing {
public:
    StreamedListing(TokenList& tokens, const std::string& listingFile) : tokens_(tokens), writer_(listingFile) {}
    ~StreamedListing() {
        for (t_token* t = tokens_.firstRaw(); t; t = t->nextRaw())
            dropWords(*t);
    }
    StreamedListing(const StreamedListing&) = delete;
    StreamedListing& operator=(const StreamedListing&) = delete;

    // The serial number the token handed over gets.
    uint32_t handedOver(t_token* token) {
        handed_.push_back(token);
        return uint32_t(firstSerial_ + handed_.size() - 1);
    }

    // Keeps a code word on the first token of its statement's line, where the
    // listing looks for a line's words; its file is numbered in `files`.
    void attach(const SourcePos& at, const assembler::t_codeword& word, const assembler::WordFiles& files) {
        t_token* token = handedToken(at.serial);
        if (!token)
            return;
        token->addCodeWord(new ListedWord(&word, files));
    }

    // Lists and releases the lines before the line of the statement about to start.
    void statementStarts(const SourcePos& first) {
        t_token* lineStart = handedToken(first.serial);
        if (!lineStart)
            return;
        size_t released = 0;
        for (t_token* t = tokens_.firstRaw(); t && t != lineStart; t = t->nextRaw()) {
            writer_.add(*t);
            dropWords(*t);
            if (!t->skippedByNext())
                ++released;
        }
        tokens_.releaseBefore(lineStart);
        handed_.erase(handed_.begin(), handed_.begin() + std::ptrdiff_t(released));
        firstSerial_ += released;
    }

    // Lists the rest of the list and writes the listing.
    void finish() {
        for (t_token* t = tokens_.firstRaw(); t; t = t->nextRaw())
            writer_.add(*t);
        writer_.finish();
    }

private:
    // The first token of the line of a token handed over, or null.
    t_token* handedToken(uint32_t serial) const {
        if (serial < firstSerial_ || serial - firstSerial_ >= handed_.size())
            return nullptr;
        return firstOfLine(handed_[serial - firstSerial_]);
    }
    static t_token* firstOfLine(t_token* token) {
        while (t_token* before = token->previousRaw()) {
            if (before->filePointer() != token->filePointer() || before->line() != token->line())
                break;
            token = before;
        }
        return token;
    }
    static void dropWords(t_token& token) {
        if (std::as_const(token).codeWords().empty())
            return;
        for (t_item* word : token.codeWords())
            delete word;
        token.codeWords().clear();
    }

    TokenList& tokens_;
    ListingWriter writer_;
    std::deque<t_token*> handed_;  // handed over and not yet released, in order
    uint32_t firstSerial_ = 1;  // the serial number of handed_.front()
};

// Thrown through the assembler when the preprocessing it ran beside failed.
struct AssemblyDropped {};

// The assembler's messages while the preprocessor is still at work: kept in
// order, and printed (or dropped) once preprocessing has finished.
class HeldDiagnostics : public assembler::Diagnostics {
public:
    // Finishes preprocessing (throws AssemblyDropped after an error in it).
    std::function<void()> finishPreprocessing;

    void error(const SourcePos* at, const std::string& text) override { hold(Held::Error, at, text); }
    void warning(const SourcePos* at, const std::string& text) override { hold(Held::Warning, at, text); }
    [[noreturn]] void fatal(const SourcePos* at, const std::string& text) override {
        if (holding_) {
            held_.push_back({Held::Fatal, at != nullptr, at ? *at : SourcePos{}, text});
            finishPreprocessing();  // prints the fatal stop when preprocessing went well
            throw AssemblyDropped{};
        }
        direct_.fatal(at, text);
    }
    void progress(const std::string& text) override {
        if (holding_)
            held_.push_back({Held::Progress, false, SourcePos{}, text});
        else
            direct_.progress(text);
    }
    int errorCount() const override { return direct_.errorCount() + heldErrors_; }

    // Prints what was held; later messages go straight out.
    void release() {
        holding_ = false;
        heldErrors_ = 0;
        for (const Held& h : held_) {
            const SourcePos* at = h.located ? &h.pos : nullptr;
            switch (h.kind) {
            case Held::Error: direct_.error(at, h.text); break;
            case Held::Warning: direct_.warning(at, h.text); break;
            case Held::Fatal: direct_.fatal(at, h.text);
            case Held::Progress: direct_.progress(h.text); break;
            }
        }
        held_.clear();
    }

private:
    struct Held {
        enum Kind { Error, Warning, Fatal, Progress } kind;
        bool located;
        SourcePos pos;
        std::string text;
    };
    void hold(Held::Kind kind, const SourcePos* at, const std::string& text) {
        if (!holding_) {
            if (kind == Held::Error)
                direct_.error(at, text);
            else
                direct_.warning(at, text);
            return;
        }
        held_.push_back({kind, at != nullptr, at ? *at : SourcePos{}, text});
        if (kind == Held::Error)
            ++heldErrors_;
    }

    ProgramDiagnostics direct_;
    bool holding_ = true;
    int heldErrors_ = 0;
    std::vector<Held> held_;
};

// Tokens the assembler is handed at once, at least.  The preprocessor and
// the assembler each run over many lines in turn rather than a few, so that
// the code of each stays in the instruction cache; the window of the
// assembler holds no more than this many tokens beyond the statement at hand.
constexpr size_t kFeedBatch = 256;

}  // namespace

AssemblerBackend::AssemblerBackend() = default;
AssemblerBackend::~AssemblerBackend() = default;

void AssemblerBackend::keep(std::unique_ptr<assembler::Assembler> finished) {
    // The assembly's messages went to objects of the call that ran it.
    assembler::setInternalErrorSink(nullptr);
    finished_ = std::move(finished);
}

bool AssemblerBackend::assembleWhilePreprocessing(Context& context, TokenList& tokens, TokenSource& source,
                                                  const std::string& objectFile, const std::string& listingFile,
                                                  const std::string& sourceFolder) {
    finished_.reset();  // the previous source's
    const int errorsBefore = ErrorCount();
    HeldDiagnostics diag;
    bool preprocessed = false;
    // Without a preprocessor output or a listing nothing needs a t_token of a
    // line that the preprocessor only passes on: such lines come as scanned.
    ScannedTokens direct;
    const bool passDirect = directLines_ && listingFile.empty() && !tokens.writesOutput();
    DirectLines directLines(passDirect ? &direct : nullptr);
    diag.finishPreprocessing = [&]() {
        if (preprocessed)
            return;
        // The rest goes to the list, after the lines in hand.
        SetDirectOutput(nullptr);
        while (source.more()) {
        }
        preprocessed = true;
        if (ErrorCount() != errorsBefore)
            throw AssemblyDropped{};
        diag.release();
    };
    assembler::AsmOptions options = programOptions(context, diag, anonymousBlocks_);
    // An initialiser file is preprocessed with the preprocessor's own state:
    // the source is finished first.
    auto loadFile = options.loadFile;
    options.loadFile = [&diag, loadFile](const std::string& name, const std::string& folder, const SourcePos& at,
                                         TokenVector& out) {
        diag.finishPreprocessing();
        return loadFile(name, folder, at, out);
    };

    std::unique_ptr<StreamedListing> listing;
    if (!listingFile.empty())
        listing = std::make_unique<StreamedListing>(tokens, listingFile);
    // The token handed over last stays in the list until the next one is
    // found, so that the preprocessor always finds the list's last token (it
    // marks the end of a file there and expands macros after it).
    t_token* handed = nullptr;
    // The last whitespace marker already passed over after `handed`: lines of
    // directives leave only markers, and each search for the next token goes
    // on from there rather than over all of them again.
    t_token* passed = nullptr;
    auto findNext = [&]() {
        t_token* t = passed ? passed->nextRaw() : handed ? handed->nextRaw() : tokens.firstRaw();
        while (t && t->skippedByNext()) {
            passed = t;
            t = t->nextRaw();
        }
        return t;
    };
    // The lines passed on as scanned, all at once: nothing is read before
    // they are handed over.
    auto handOverDirect = [&](assembler::TokenQueue& window) {
        for (size_t i = 0; i < direct.size();) {
            size_t run;
            Tok* slot = window.appendRun(direct.size() - i, run);
            for (const size_t end = i + run; i < end; ++i, ++slot)
                ToAssemblerToken(direct[i], *slot);
        }
        direct.clear();
    };
    // A token of the list, handed over: what lies before it (the token
    // handed over last and the markers after it) goes, into the
    // preprocessor output when one is written; with a listing it goes once
    // it is listed.
    auto handOverListed = [&](t_token* next, assembler::TokenQueue& window) {
        if (!listing)
            tokens.releaseBefore(next);
        Tok& out = window.appendUnset();
        ToAssemblerToken(*next, out);
        out.pos.origin = nullptr;  // the token goes: messages locate it by file, line and column
        if (listing)
            out.pos.serial = listing->handedOver(next);
        handed = next;
        passed = nullptr;
    };
    auto feed = [&](assembler::TokenQueue& window) {
        // Lines are read one at a time and their tokens handed over at once,
        // in the order of the lines.  A line goes to the lines passed on as
        // scanned, to the list, or its start to the one and the rest to the
        // other; a line is read only when both are spent.
        const size_t full = window.size() + kFeedBatch;
        bool any = false;
        while (window.size() < full) {
            if (!direct.empty()) {
                handOverDirect(window);
                any = true;
            } else if (t_token* next = findNext()) {
                handOverListed(next, window);
                any = true;
            } else if (preprocessed) {
                break;
            } else {
                if (passDirect) {
                    // All the list holds is handed over or a whitespace
                    // marker, and without an output or a listing no one reads
                    // it again (the token handed over last only takes a
                    // file-end mark).
                    tokens.releaseBefore(nullptr);
                    handed = passed = nullptr;
                }
                if (!source.more())
                    diag.finishPreprocessing();
            }
        }
        return any;
    };
    try {
        auto as = std::make_unique<assembler::Assembler>(options, diag);
        if (listing) {
            as->onCodeWord = [&listing, &as = *as](const SourcePos& at, const assembler::t_codeword& w) {
                listing->attach(at, w, as.output().wordFiles);
            };
            as->onStatement = [&listing, &as = *as](const SourcePos& first) {
                if (!as.inBlock())
                    listing->statementStarts(first);
            };
        }
        const bool ok = as->assembleFile(feed, objectFile, sourceFolder, [&diag, &listing]() {
            diag.finishPreprocessing();
            if (listing)
                listing->finish();
        });
        keep(std::move(as));
        return ok;
    } catch (const AssemblyDropped&) {
        // Preprocessing reported an error: as after a whole preprocessing with
        // errors, nothing of the assembly is shown or written.
        return false;
    }
}

bool AssemblerBackend::assembleFile(Context& context, TokenList& tokens, const std::string& objectFile,
                                    const std::string& listingFile, const std::string& sourceFolder) {
    finished_.reset();  // the previous source's
    ProgramDiagnostics diag;
    assembler::AsmOptions options = programOptions(context, diag, anonymousBlocks_);

    auto as = std::make_unique<assembler::Assembler>(options, diag);
    std::unique_ptr<StreamedListing> listing;
    if (!listingFile.empty()) {
        listing = std::make_unique<StreamedListing>(tokens, listingFile);
        as->onCodeWord = [&listing, &as = *as](const SourcePos& at, const assembler::t_codeword& w) {
            listing->attach(at, w, as.output().wordFiles);
        };
        as->onStatement = [&listing, &as = *as](const SourcePos& first) {
            if (!as.inBlock())
                listing->statementStarts(first);
        };
    }
    t_token* next = tokens.first();
    // Without a listing or a preprocessor output nothing looks at a token
    // again once the assembler has its copy: each one is released as it is
    // taken, so that the list shrinks while the object model grows.  The
    // listing releases the tokens once it has passed their line.
    const bool keepTokens = tokens.writesOutput();
    auto source = [&next, keepTokens, &listing](Tok& out) {
        if (!next)
            return false;
        ToAssemblerToken(*next, out);
        t_token* taken = next;
        next = next->next();
        if (listing || !keepTokens)
            out.pos.origin = nullptr;  // messages locate it by file, line and column
        if (listing) {
            out.pos.serial = listing->handedOver(taken);
        } else if (!keepTokens) {
            for (t_token* t = taken; t != next;) {  // with the markers skipped over
                t_token* after = t->nextRaw();
                delete t;
                t = after;
            }
        }
        return true;
    };
    bool ok = as->assembleFile(source, objectFile, sourceFolder, [&listing]() {
        if (listing)
            listing->finish();
    });
    keep(std::move(as));
    return ok;
}

}  // namespace dorasm
