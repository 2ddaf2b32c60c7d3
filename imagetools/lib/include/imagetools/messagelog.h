// The message log of the image classes: they never print, they queue
// messages with a verbosity level, and the program prints the levels it wants.
// Levels: 1 what was done to each input and every failure; 2 details (files
// opened, kinds an input is not, version mismatches); 5 placement arithmetic.
#pragma once

#include <string>
#include <vector>

namespace imagetools {

class MessageLog {
public:
    struct Message {
        int level = 0;
        std::string text;
    };

    void add(int level, const std::string& text) { messages_.push_back({level, text}); }
    // The texts whose level lies from lower to upper inclusive, in the order added.
    std::string collect(int upper, int lower) const;
    const std::vector<Message>& messages() const { return messages_; }

private:
    std::vector<Message> messages_;
};

// The fixed message forms that the image classes compose.
namespace messages {

// Kinds of input.
inline constexpr const char* kVx01Stack = "vx01 stack";
inline constexpr const char* kVx2Stack = "vx2 or later stack";
inline constexpr const char* kVx01App = "vx01 app";
inline constexpr const char* kVx2App = "vx2 or later app";
inline constexpr const char* kVx01PsTriple = "VX01 PS triple";
inline constexpr const char* kVx2PsTriple = "VX2 or later PS triple";
inline constexpr const char* kFileSystem = "file system";
// Fields of the application/stack comparison.
inline constexpr const char* kFieldVmMajor = "vm major version";
inline constexpr const char* kFieldVmMinor = "vm minor version";
inline constexpr const char* kFieldVmTrapsets = "vm trapsets";

// subject + " output correctly." or " write failure."
std::string output(const std::string& subject, bool correctly);
// name + " added as " + kind + "."
std::string added(const std::string& name, const std::string& kind);
// name + " is not a " + kind + "."
std::string notA(const std::string& name, const std::string& kind);
// subject ("File" or "Triple") + " inserted." or " ignored."
std::string result(const std::string& subject, bool inserted);
// "Triple" or "Triple not" + " added as " + "VX01 ps" or "VX02 ps" + "."
std::string tripleAdded(bool added, bool vx02);
std::string missing(const std::string& name);
std::string opened(const std::string& name);
std::string cannotOpen(const std::string& name);
std::string comment(const std::string& text);
std::string noSpace(const std::string& kind);
std::string hidden(const std::string& name);
std::string invalidApplication(const std::string& name);
std::string internalError(const std::string& code);
std::string vx01Conflict(const std::string& name);
std::string mismatch(const std::string& field);
std::string noStack(const std::string& name);
std::string unreadable(const std::string& name);
std::string duplicates(const std::string& name);
std::string noKeys(const std::string& name);
std::string value(const std::string& values);
std::string geometry(const std::string& mask);

}  // namespace messages
}  // namespace imagetools
