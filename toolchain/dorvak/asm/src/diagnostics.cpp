/*
 * Formats the text of diagnostics and provides RecordingDiagnostics, which keeps each message as a
 * prefixed line and counts errors and warnings. Its fatal records the line, then throws FatalStop.
 * A thread-local sink lets internalError reach the running assembly's diagnostics, falling back to
 * stdout when none is set.
 */
#include "dorasm/asm/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace dorasm::assembler {

// The length is measured on a copy of the va_list, since a va_list can be consumed only once. The
// +1 lets vsnprintf write its terminator into the slot std::string keeps after its data. A
// negative length gives an empty string.
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

std::string formatMessage(const char* prefix, const SourcePos* at, const std::string& text) {
    std::string out = prefix;
    if (at)
        out += format("%s %d: ", std::string(at->file).c_str(), at->line);
    return out + text;
}

void RecordingDiagnostics::error(const SourcePos* at, const std::string& text) {
    lines.push_back(formatMessage("ERROR:   ", at, text));
    ++errors;
}
void RecordingDiagnostics::warning(const SourcePos* at, const std::string& text) {
    lines.push_back(formatMessage("WARNING: ", at, text));
    ++warnings;
}
void RecordingDiagnostics::fatal(const SourcePos* at, const std::string& text) {
    lines.push_back(formatMessage("FATAL:   ", at, text));
    throw FatalStop{text};
}
void RecordingDiagnostics::progress(const std::string&) {}

}  // namespace dorasm::assembler

namespace dorasm::assembler {
// The diagnostics of the assembly running on this thread.
static thread_local Diagnostics* g_internalSink = nullptr;
void setInternalErrorSink(Diagnostics* diag) { g_internalSink = diag; }
Diagnostics* internalErrorSink() { return g_internalSink; }
// When a sink is set, its fatal normally throws, so the stdout line and the throw below run only
// without a sink, or if the sink's fatal returns.
void internalError(const char* sourceFile, int sourceLine, const std::string& condition) {
    std::string text = format("Internal error: %s %d: ", sourceFile, sourceLine) + condition;
    if (g_internalSink)
        g_internalSink->fatal(nullptr, text);
    std::fprintf(stdout, "FATAL:   %s\n", text.c_str());
    throw FatalStop{text};
}
}  // namespace dorasm::assembler
