// The assembler's view of the message layer: located errors, warnings and
// fatal stops.  The driver connects it to the program's message output; tests
// record the messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorasm::assembler {

struct SourcePos {
    std::string_view file;  // a text that lives for the run (the front end's string pool)
    int line = -1;
    int column = 0;
    int length = 0;  // characters of the token (for the caret line)
    uint32_t serial = 0;  // the token's place in a source handed over token by token, from 1 (0: none)
    const void* origin = nullptr;  // the front end's token, when there is one
};

class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void error(const SourcePos* at, const std::string& text) = 0;
    virtual void warning(const SourcePos* at, const std::string& text) = 0;
    // Never returns: the program stops (status -1).
    [[noreturn]] virtual void fatal(const SourcePos* at, const std::string& text) = 0;
    virtual void progress(const std::string& text) = 0;
    virtual int errorCount() const = 0;
};

// Thrown by RecordingDiagnostics::fatal so that tests see fatal stops.
struct FatalStop {
    std::string text;
};

// Keeps every message as one line "ERROR:   file line: text" (the form the
// program prints, without error context).
class RecordingDiagnostics : public Diagnostics {
public:
    void error(const SourcePos* at, const std::string& text) override;
    void warning(const SourcePos* at, const std::string& text) override;
    [[noreturn]] void fatal(const SourcePos* at, const std::string& text) override;
    void progress(const std::string& text) override;
    int errorCount() const override { return errors; }

    std::vector<std::string> lines;
    int errors = 0;
    int warnings = 0;
};

std::string formatMessage(const char* prefix, const SourcePos* at, const std::string& text);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dorasm::assembler

namespace dorasm::assembler {
// Broken internal invariants: "Internal error: <source file> <line>: <condition>"
// through the diagnostics installed by the running assembler (fatal).
void setInternalErrorSink(Diagnostics* diag);
Diagnostics* internalErrorSink();
[[noreturn]] void internalError(const char* sourceFile, int sourceLine, const std::string& condition);
#define DORASM_INTERNAL(cond) ::dorasm::assembler::internalError(__FILE__, __LINE__, (cond))
}  // namespace dorasm::assembler
