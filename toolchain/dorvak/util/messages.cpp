// Output, messages, error counting and the process exit of dorasm2.
#include "dorasm/messages.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dorasm/context.h"
#include "dorasm/settings.h"
#include "dorasm/token.h"

namespace dorasm {
namespace {

// Every message function reads and updates the message state of the current context, so the
// counts, the mid-line flag and the format buffer belong to that context and not to the process.
MessageState& state() { return currentContext().messages; }

// Keeps only what follows the last '/', so "tools/x/parse.cpp" gives "parse.cpp"; a path without
// '/' comes back whole, and backslashes are not treated as separators.
const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The source line of the location and a marker line with one caret per
// character of the token.
void printErrorContext(const SourceLocation& at) {
    // Runs only when both the context switch and the setting allow it and the location names a
    // file and a non-negative line. The file is reopened and read from its start, so a file that
    // cannot be opened just skips the context.
    if (!state().errorContextOn || !settings().errorContext || at.line < 0 || at.file.empty())
        return;
    std::FILE* file = std::fopen(at.file.c_str(), "rb");
    if (!file)
        return;
    std::string text;
    int line = 1;
    int c;
    // Counts newlines up to the 1-based target line; a file with fewer lines leaves line short,
    // and nothing is printed.
    while (line < at.line && (c = std::fgetc(file)) != EOF)
        if (c == '\n')
            ++line;
    if (line == at.line) {
        // Carriage returns are dropped, so a CRLF line prints without a stray '\r'.
        while ((c = std::fgetc(file)) != EOF && c != '\n')
            if (c != '\r')
                text.push_back(char(c));
    }
    std::fclose(file);
    if (line != at.line)
        return;
    std::string marker;
    // Pads up to the 1-based column and copies a tab wherever the source line has one, so the
    // carets line up under any tab width. For example, column 5 and a 3-character token give four
    // pad characters and then "^^^".
    for (int column = 1; column < at.column; ++column) {
        size_t index = size_t(column - 1);
        marker.push_back(index < text.size() && text[index] == '\t' ? '\t' : ' ');
    }
    marker.append(at.length, '^');
    Print(text);
    Print("\n");
    Print(marker);
    Print("\n");
}

// Starts a fresh line if output stopped mid-line, then prints the label and, when there is a
// location, "file line: ".
void printPrefix(const char* label, const SourceLocation* at) {
    StartMessageLine();
    if (at)
        PrintF("%s%s %d: ", label, at->file.c_str(), at->line);
    else
        Print(label);
}

}  // namespace

SourceLocation locationOf(const t_token& token) {
    SourceLocation at;
    at.file = token.file();
    at.line = token.line();
    at.column = token.column();
    // The token text's length in bytes sets how many carets the context line gets.
    at.length = token.text().size();
    return at;
}

void Print(std::string_view text) {
    if (text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    // An empty text leaves midLine as it was; otherwise midLine records whether output stopped
    // mid-line, which StartMessageLine reads.
    state().midLine = text.back() != '\n';
}

void PrintF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    Print(text);
}

void StartMessageLine() {
    if (state().midLine)
        Print("\n");
}

void Progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    StartMessageLine();
    // The result always ends on a newline, so whatever comes next starts a fresh line.
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    Print(text);
}

void CountError() {
    ++state().errorCount;
    int limit = settings().maxErrors;
    // A limit of zero or less means no limit. With a limit of 10, the tenth counted error prints
    // FATAL and stops the run after its own message.
    if (limit > 0 && state().errorCount >= limit) {
        printPrefix("FATAL:   ", nullptr);
        Print("Too many errors have occured\n");
        Exit(-1);
    }
}

int ErrorCount() { return state().errorCount; }
void ResetMessageCounts() {
    state().errorCount = 0;
    state().warningCount = 0;
}
int WarningCount() { return state().warningCount; }
bool ErrorContextOn() { return state().errorContextOn; }
void SetErrorContextOn(bool on) { state().errorContextOn = on; }

void VError(const SourceLocation* at, const char* format, va_list args) {
    std::string text = VFormat(format, args);
    printPrefix("ERROR:   ", at);
    Print(text);
    Print("\n");
    if (at)
        printErrorContext(*at);
    // Counted only after the message and its context are printed, so a stop at the limit still
    // shows the error that reached it.
    CountError();
}

void VWarning(const SourceLocation* at, const char* format, va_list args) {
    std::string text = VFormat(format, args);
    printPrefix("WARNING: ", at);
    Print(text);
    Print("\n");
    if (at)
        printErrorContext(*at);
    ++state().warningCount;
}

void VFatal(const SourceLocation* at, const char* format, va_list args) {
    std::string text = VFormat(format, args);
    printPrefix("FATAL:   ", at);
    Print(text);
    Print("\n");
    if (at)
        printErrorContext(*at);
    // Exit throws, so VFatal never returns to its caller.
    Exit(-1);
}

// Expects the enclosing variadic function to have a parameter named format, the last one before
// the dots.
#define DORASM_FORWARD(function, location) \
    va_list args;                          \
    va_start(args, format);                \
    function(location, format, args);      \
    va_end(args)

void Error(const t_token* at, const char* format, ...) {
    SourceLocation location;
    if (at)
        location = locationOf(*at);
    // A null token gives no location, so no file, line or source context is shown.
    DORASM_FORWARD(VError, at ? &location : nullptr);
}

void Warning(const t_token* at, const char* format, ...) {
    SourceLocation location;
    if (at)
        location = locationOf(*at);
    DORASM_FORWARD(VWarning, at ? &location : nullptr);
}

void Fatal(const t_token* at, const char* format, ...) {
    SourceLocation location;
    if (at)
        location = locationOf(*at);
    DORASM_FORWARD(VFatal, at ? &location : nullptr);
    std::abort();  // not reached
}

void ErrorAt(const SourceLocation& at, const char* format, ...) { DORASM_FORWARD(VError, &at); }
void WarningAt(const SourceLocation& at, const char* format, ...) { DORASM_FORWARD(VWarning, &at); }
void FatalAt(const SourceLocation& at, const char* format, ...) {
    DORASM_FORWARD(VFatal, &at);
    std::abort();  // not reached
}

void InternalError(const char* sourceFile, int sourceLine, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    printPrefix("FATAL:   ", nullptr);
    PrintF("Internal error: %s %d: %s\n", baseName(sourceFile), sourceLine, text.c_str());
    Exit(-1);
}

void NotImplemented(const char* sourceFile, int sourceLine) {
    printPrefix("FATAL:   ", nullptr);
    PrintF("%s %d: Function not implemented\n", baseName(sourceFile), sourceLine);
    Exit(-1);
}

void IllegalType(const char* sourceFile, int sourceLine, int typeCode) {
    printPrefix("FATAL:   ", nullptr);
    PrintF("%s %d: Illegal type %d\n", baseName(sourceFile), sourceLine, typeCode);
    Exit(-1);
}

std::string WriteFailureText(const std::string& fileName, const std::string& reason) {
    // Takes the text after the last ": " as the cause. For example, "cannot write x: No space left
    // on device" gives "Unable to write file NAME: No space left on device".
    const size_t colon = reason.rfind(": ");
    const std::string why = colon == std::string::npos ? reason : reason.substr(colon + 2);
    if (reason.rfind("cannot write", 0) == 0)
        return "Unable to write file " + fileName + ": " + why;
    if (reason.rfind("cannot replace", 0) == 0)
        return "Unable to replace file " + fileName + ": " + why;
    // A reason with neither prefix is dropped, and only the file name is reported.
    return "Unable to open file " + fileName;
}

void SetExitCleanup(void (*cleanup)()) { state().exitCleanup = cleanup; }

void Exit(int status) {
    // A fatal stop while the clean-up runs must not loop.
    if (!state().exiting) {
        state().exiting = true;
        // Done clears the flag when the block is left, even if the clean-up throws, so a later
        // Exit runs the clean-up again. An Exit made during the clean-up skips it and throws at
        // once.
        struct Done {
            ~Done() { state().exiting = false; }
        } done;
        if (state().exitCleanup)
            state().exitCleanup();
    }
    // Exit ends by throwing ProgramExit rather than leaving the process; EndProcess is what ends
    // the process.
    throw ProgramExit{status};
}

void EndProcess(int status) {
    // Both streams are flushed by hand because _Exit runs no atexit handlers and flushes no
    // streams. The mask turns a status of -1 into 255.
    std::fflush(stdout);
    std::fflush(stderr);
    // The run's memory goes back with the process rather than piece by piece.
    std::_Exit(status & 0xFF);
}

std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measures with a copy because vsnprintf uses up the list it is given. It then formats into a
    // string one byte longer, for the terminator, and trims that byte. A format error yields an
    // empty string.
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0)
        return {};
    std::string text(size_t(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(needed));
    return text;
}

const char* Format(const char* format, ...) {
    // Returns the context's one shared buffer, so each call overwrites the text of the previous
    // call in the same context. Text of kFormatBufferSize bytes or more is an internal error.
    char* buffer = state().formatted;
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    if (text.size() >= kFormatBufferSize)
        DORASM_INTERNAL_ERROR("string '%s' converts to more than %d bytes", format, int(kFormatBufferSize));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// Escapes quote, backslash, tab, newline and carriage return. Other control or non-ASCII bytes
// become octal with a leading zero, so byte 0xE9 gives "\0351", which fits the 8-byte buffer.
std::string QuoteString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x80 && std::isprint(c)) {
            out.push_back(char(c));
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%#o", unsigned(c));
            out += octal;
        }
    }
    out.push_back('"');
    return out;
}

// Compares byte by byte as unsigned values, upper-casing both sides unless the buffer is
// case-sensitive. When one text is a prefix of the other, the shorter sorts first:
// case-insensitively, "ab" against "ABC" gives -1.
int TextBuffer::compare(std::string_view other) const {
    size_t n = std::min(text_.size(), other.size());
    for (size_t i = 0; i < n; ++i) {
        int a = (unsigned char)text_[i];
        int b = (unsigned char)other[i];
        if (!caseSensitive_) {
            a = std::toupper(a);
            b = std::toupper(b);
        }
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (text_.size() == other.size())
        return 0;
    return text_.size() < other.size() ? -1 : 1;
}

// Width and precision are both set to the length, so exactly the stored bytes are printed, with no
// extra padding.
void TextBuffer::print() const { PrintF("%*.*s", int(text_.size()), int(text_.size()), text_.c_str()); }

}  // namespace dorasm
