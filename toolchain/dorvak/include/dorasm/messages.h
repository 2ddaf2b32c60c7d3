// The message layer of dorasm2: every line the program shows goes through
// here.  Errors and warnings are counted, the error limit is enforced, and a
// located message is followed by the offending source line with a caret
// marker under the token ("error context").
//
// Errors and warnings report and return, and callers compare the error count
// before and after a step.  Fatal messages end the run with status -1 (seen
// as 255 by the shell): they throw ProgramExit, which the driver turns into
// its status; only the program's main ends the process.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace dorasm {

class t_token;

// Where a message points: file, line (negative: no source line, for example
// text read from the command line), column (1-based) and the token's width.
struct SourceLocation {
    std::string file;
    int line = -1;
    int column = 0;
    size_t length = 0;
};

// The location of a token (its file, line, column and text length).
SourceLocation locationOf(const t_token& token);

// The size of the buffer Format writes into.
constexpr size_t kFormatBufferSize = 9999;

// What the message layer keeps for a run (see Context).
struct MessageState {
    bool midLine = false;
    int errorCount = 0;
    int warningCount = 0;
    bool errorContextOn = true;
    void (*exitCleanup)() = nullptr;
    bool exiting = false;
    char formatted[kFormatBufferSize] = {};  // what Format returned last
};

// --- plain output -------------------------------------------------------
// Writes text to standard output, keeping track of whether the output is in
// the middle of a line.
void Print(std::string_view text);
void PrintF(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a line break when the output is in the middle of a line.
void StartMessageLine();

// A progress line ("Preprocessing file %s...", "Assembling..."): the text on a
// line of its own.
void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- errors, warnings, fatal stops -------------------------------------
// `at` may be null: the message then carries no location.
void Error(const t_token* at, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Warning(const t_token* at, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void Fatal(const t_token* at, const char* format, ...) __attribute__((format(printf, 2, 3)));

void ErrorAt(const SourceLocation& at, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WarningAt(const SourceLocation& at, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void FatalAt(const SourceLocation& at, const char* format, ...) __attribute__((format(printf, 2, 3)));

void VError(const SourceLocation* at, const char* format, va_list args);
void VWarning(const SourceLocation* at, const char* format, va_list args);
[[noreturn]] void VFatal(const SourceLocation* at, const char* format, va_list args);

// A broken internal invariant: "FATAL:   Internal error: <file> <line>: <text>".
[[noreturn]] void InternalError(const char* sourceFile, int sourceLine, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "FATAL:   <file> <line>: Function not implemented".
[[noreturn]] void NotImplemented(const char* sourceFile, int sourceLine);
// "FATAL:   <file> <line>: Illegal type <type>".
[[noreturn]] void IllegalType(const char* sourceFile, int sourceLine, int typeCode);

#define DORASM_INTERNAL_ERROR(...) ::dorasm::InternalError(__FILE__, __LINE__, __VA_ARGS__)
#define DORASM_NOT_IMPLEMENTED() ::dorasm::NotImplemented(__FILE__, __LINE__)
#define DORASM_ILLEGAL_TYPE(typeCode) ::dorasm::IllegalType(__FILE__, __LINE__, (typeCode))
#define DORASM_REQUIRE(pointer)                            \
    do {                                                   \
        if (!(pointer))                                    \
            DORASM_INTERNAL_ERROR("Item may not be NULL"); \
    } while (0)

// The text for an output file that could not be written, from the reason
// the platform gave: "Unable to open file %s" when it could not be created,
// "Unable to write file %s: <why>" when writing it failed (a full disk, say),
// "Unable to replace file %s: <why>" when it could not be put in place.
std::string WriteFailureText(const std::string& fileName, const std::string& reason);

// Counts one more error and enforces the error limit (used by messages that
// print their own line, such as the .error directive).
void CountError();
int ErrorCount();
int WarningCount();
// Starts the counts afresh, for another run in the same process.
void ResetMessageCounts();

// Error context: the source line and caret after a located message.  On by
// default; .file and .line switch it off for the rest of the run, the linker
// switches it on while it links.  Switch -nc (settings().errorContext) wins.
bool ErrorContextOn();
void SetErrorContextOn(bool on);

// --- ending the run -----------------------------------------------------
// What a fatal stop throws: the run's exit status.
struct ProgramExit {
    int status;
};
// Runs the exit clean-up (which writes the preprocessor output of the token
// list being filled) and ends the run with the status (throws ProgramExit).
[[noreturn]] void Exit(int status);
// The clean-up that Exit runs first; replaced, not chained.
void SetExitCleanup(void (*cleanup)());
// Flushes the output and ends the process with the status: for main only.
[[noreturn]] void EndProcess(int status);

// --- formatting ---------------------------------------------------------
// Formats into the run's 9999-byte buffer; a longer text is an internal
// error.  The result stays valid until the next call.
const char* Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args);

// --- strings ------------------------------------------------------------
// The quoted form used in object files and the preprocessor output: printable
// characters as they are (a backslash before " and \), \t \n \r, anything else
// as a backslash and its octal value with a leading zero.
std::string QuoteString(std::string_view text);

// A growable byte string with a case-sensitivity flag, used for building
// lines.
class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(std::string_view text, bool caseSensitive = true)
        : text_(text), caseSensitive_(caseSensitive) {}

    void assign(std::string_view text) { text_.assign(text); }
    void assign(char c) { text_.assign(1, c); }
    void append(std::string_view text) { text_.append(text); }
    void append(char c) { text_.push_back(c); }
    void append(const TextBuffer& other) { text_.append(other.text_); }

    // Three-way comparison: negative, 0 or positive.  Byte order, or with both
    // sides upper-cased when this buffer is case-insensitive.
    int compare(std::string_view other) const;
    // Index of the last occurrence of c, or npos.
    size_t findLast(char c) const { return text_.rfind(c); }
    // Prints through the message layer ("%*.*s").
    void print() const;
    // The quoted form (QuoteString).
    TextBuffer quoted() const { return TextBuffer(QuoteString(text_), caseSensitive_); }

    bool caseSensitive() const { return caseSensitive_; }
    void setCaseSensitive(bool on) { caseSensitive_ = on; }
    const std::string& str() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
    bool caseSensitive_ = true;
};

}  // namespace dorasm
