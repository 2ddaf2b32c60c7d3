// Command lines of the switch-taking image tools (dfumake, dfusplit, imgsign,
// keyplant, keyforge), and the command-line files (.cl) that store them.
//
// Texts are kept as the bytes the system gives us (UTF-8 on Linux), which is
// what the wide-character command lines of the original platform become here.
#pragma once

#include <map>
#include <cstddef>
#include <string>
#include <vector>

namespace imagetools {

// The line these tools print first when asked to be verbose.
inline constexpr const char* kToolVersionLine = "Version Harrowset-2.1.1-Release";

class SwitchParser {
public:
    // The names of every switch any tool takes; each tool passes its own subset.
    static const std::vector<std::string>& allSwitchNames();

    SwitchParser(std::vector<std::string> known, char switchChar = '-');

    // Parses an argument vector (argv[0] is the program name).  Parsing again
    // adds to the switches and positional arguments already collected.
    bool ParseSwitches(int argc, const char* const* argv);
    bool ParseSwitches(const std::vector<std::string>& args);
    // Splits a command-line file's text into arguments and parses them, with
    // "dummy application name" standing for the program name.
    bool parseText(const std::string& text);

    // False when the last parse failed or the switch is absent; otherwise
    // true, and the first value (if any) is copied out.
    bool value(const std::string& name, std::string& out) const;
    bool values(const std::string& name, std::vector<std::string>& out) const;
    bool has(const std::string& name) const;
    // The last parse's result; when true and the index exists, that
    // positional argument is copied out (a missing index answers false).
    bool positional(std::size_t index, std::string& out) const;
    const std::string& errors() const { return errors_; }
    bool ok() const { return ok_; }

private:
    char switchChar_;
    std::vector<std::string> known_;
    std::map<std::string, std::vector<std::string>> switches_;
    std::vector<std::string> positional_;
    std::string errors_;
    bool ok_ = true;
};

// The verbosity of a tool's "-v" switch: 0 without it; its value read as a
// decimal number up to the first non-digit, a missing value or one below 1
// counting as 1.
int switchVerbosity(const SwitchParser& parser);

// Reads a command-line file: every line not starting with "#" (empty ones
// included) followed by one blank.  False when the result is empty (a missing
// or empty file) or the file is larger than a command-line file can be.
bool ReadCommandLineFile(const std::string& fileName, std::string& text);

// The most a command-line file holds: room for many thousands of switches
// and names, and a bound on what is read of an endless input (/dev/zero).
inline constexpr std::size_t kMaxCommandLineFileBytes = 1 << 20;
enum class CommandLineFileRead { Read, CannotOpenOrEmpty, TooLarge };
CommandLineFileRead readCommandLineFile(const std::string& fileName, std::string& text);

// Splits a command-line file's text into tokens (blanks separate; double and
// single quotes group; a backslash takes the next character as it is).
std::vector<std::string> splitCommandLineText(const std::string& text);

}  // namespace imagetools
