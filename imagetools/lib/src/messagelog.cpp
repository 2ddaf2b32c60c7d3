/*
 * Builds the tool's message text: MessageLog gathers stored messages whose level falls in a range,
 * and each function in messages returns one fixed sentence with the caller's values spliced in.
 * Most sentences end with a line feed. cannotOpen and invalidApplication end with a space instead,
 * and internalError is wrapped in blank lines, so their text runs on into whatever follows when
 * pieces are concatenated.
 */
#include "imagetools/messagelog.h"

namespace imagetools {

// Both bounds are inclusive and the messages keep their stored order; with upper below lower
// nothing matches and the result is empty. The texts are joined with nothing between them, so each
// message supplies its own line end.
std::string MessageLog::collect(int upper, int lower) const {
    std::string text;
    for (const Message& m : messages_)
        if (m.level >= lower && m.level <= upper)
            text += m.text;
    return text;
}

namespace messages {

std::string output(const std::string& subject, bool correctly) {
    // For example output("Image", true) gives "Image output correctly.\n", and false gives "Image
    // write failure.\n".
    return subject + (correctly ? " output correctly" : " write failure") + ".\n";
}
std::string added(const std::string& name, const std::string& kind) { return name + " added as " + kind + ".\n"; }
std::string notA(const std::string& name, const std::string& kind) { return name + " is not a " + kind + ".\n"; }
std::string result(const std::string& subject, bool inserted) {
    return subject + (inserted ? " inserted.\n" : " ignored.\n");
}
// For example tripleAdded(false, true) gives "Triple not added as VX02 ps.\n".
std::string tripleAdded(bool added, bool vx02) {
    return std::string(added ? "Triple" : "Triple not") + " added as " + (vx02 ? "VX02 ps" : "VX01 ps") + ".\n";
}
std::string missing(const std::string& name) { return "File " + name + " does not exist.\n"; }
std::string opened(const std::string& name) { return "File " + name + " opened.\n"; }
std::string cannotOpen(const std::string& name) { return "Could not open file " + name + ". "; }
std::string comment(const std::string& text) { return "Added comment: \"" + text + "\".\n"; }
std::string noSpace(const std::string& kind) { return "No space for another " + kind + ".\n"; }
std::string hidden(const std::string& name) { return name + " would never be used (hidden by exiting variants).\n"; }
std::string invalidApplication(const std::string& name) { return "Application " + name + " failed to validate. "; }
std::string internalError(const std::string& code) { return "\nInternal Error: " + code + "\n\n"; }
std::string vx01Conflict(const std::string& name) {
    return name + "is incompatible with vx01 stack already in place.\n";
}
std::string mismatch(const std::string& field) { return "Application/stack mismatch on " + field + ".\n"; }
std::string noStack(const std::string& name) { return name + " doesn't match any vx2 or later stack.\n"; }
std::string unreadable(const std::string& name) { return name + " is unreadable.\n"; }
std::string duplicates(const std::string& name) { return name + " contains duplicated keys.\n"; }
std::string noKeys(const std::string& name) { return name + " doesn't contain any keys.\n"; }
std::string value(const std::string& values) { return "Calculating value of app with vm/ts/len = " + values + ".\n"; }
std::string geometry(const std::string& mask) { return "FG[VX] for exisiting stacks = " + mask + ".\n"; }

}  // namespace messages
}  // namespace imagetools
