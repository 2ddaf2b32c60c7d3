/*
 * Parses command-line switches: each argument that starts with the switch character is matched by
 * prefix against a sorted list of known names. The arguments after it, plus any text glued to the
 * name, become that switch's values. Text from a command-line file is joined into one line, split
 * into tokens with quote and backslash handling, and parsed as if it were argv. Results accumulate
 * across parse calls, and the queries answer false while the last parse has failed.
 */
#include "imagetools/switches.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace imagetools {

const std::vector<std::string>& SwitchParser::allSwitchNames() {
    static const std::vector<std::string> names = {"f",  "c",  "s", "d",  "l",  "a",  "pu",      "ps",
                                                   "pa", "p3", "h", "i",  "ui", "uv", "up",      "ub",
                                                   "r",  "v",  "o", "ks", "ka", "t",  "pedantic"};
    return names;
}

SwitchParser::SwitchParser(std::vector<std::string> known, char switchChar)
    : switchChar_(switchChar), known_(std::move(known)) {
    // Sorted by character codes, so that of two names that both begin an
    // argument the smaller wins ("p3" before "pa" before "pedantic").
    std::sort(known_.begin(), known_.end());
}

bool SwitchParser::ParseSwitches(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // A null argv entry becomes an empty argument.
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return ParseSwitches(args);
}

bool SwitchParser::ParseSwitches(const std::vector<std::string>& args) {
    if (args.empty()) {
        ok_ = true;
        return ok_;
    }
    // args[0] is the program name and becomes positional 0.
    positional_.push_back(args[0]);
    const std::string* current = nullptr;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (!arg.empty() && arg[0] == switchChar_) {
            const std::string t = arg.substr(1);
            // The first sorted name that begins the argument wins, so "-ofile" is switch "o" with
            // the value "file".
            auto name = std::find_if(known_.begin(), known_.end(),
                                     [&t](const std::string& n) { return t.compare(0, n.size(), n) == 0; });
            if (name == known_.end()) {
                // Parsing stops at the first unknown switch; the arguments seen before it stay
                // recorded.
                errors_ += t + " option is unknown. ";
                ok_ = false;
                return ok_;
            }
            current = &*name;
            // Creating the entry marks the switch as present even when it gets no value; a
            // repeated switch appends to the same list.
            std::vector<std::string>& list = switches_[*current];
            if (t.size() > name->size())
                list.push_back(t.substr(name->size()));
        } else if (current) {
            // Non-switch arguments attach to the latest switch, so only those before the first
            // switch are positional.
            switches_[*current].push_back(arg);
        } else {
            positional_.push_back(arg);
        }
    }
    ok_ = true;
    return ok_;
}

std::vector<std::string> splitCommandLineText(const std::string& text) {
    enum class State { Normal, Double, Single };
    std::vector<std::string> tokens;
    std::string token;
    State state = State::Normal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // A backslash takes the next character literally in every state, quotes and spaces
            // included; a backslash at the very end is dropped.
            if (i + 1 < text.size())
                token += text[++i];
            continue;
        }
        switch (state) {
        case State::Normal:
            // Each run of spaces ends one token, even an empty one: a leading space, or a space
            // right after a closing quote, adds an empty token.
            if (c == ' ') {
                tokens.push_back(token);
                token.clear();
                while (i + 1 < text.size() && text[i + 1] == ' ')
                    ++i;
            } else if (c == '"') {
                // A quote opens quoted text even in mid-token, so a"b c" builds the single token
                // "ab c".
                state = State::Double;
            } else if (c == '\'') {
                state = State::Single;
            } else {
                token += c;
            }
            break;
        case State::Double:
        case State::Single:
            // The closing quote ends the token at once, without waiting for a space.
            if ((state == State::Double && c == '"') || (state == State::Single && c == '\'')) {
                tokens.push_back(token);
                token.clear();
                state = State::Normal;
            } else {
                token += c;
            }
            break;
        }
    }
    // A token still open at the end is dropped.
    return tokens;
}

bool SwitchParser::parseText(const std::string& text) {
    // The placeholder stands in for argv[0], so the tokens are parsed from index 1 like real
    // arguments.
    std::vector<std::string> args{"dummy application name"};
    for (std::string& token : splitCommandLineText(text))
        args.push_back(std::move(token));
    return ParseSwitches(args);
}

bool SwitchParser::value(const std::string& name, std::string& out) const {
    if (!ok_)
        return false;
    auto it = switches_.find(name);
    if (it == switches_.end())
        return false;
    // A switch given without a value still returns true and leaves out untouched; with several
    // values only the first is returned.
    if (!it->second.empty())
        out = it->second.front();
    return true;
}

bool SwitchParser::values(const std::string& name, std::vector<std::string>& out) const {
    if (!ok_)
        return false;
    auto it = switches_.find(name);
    if (it == switches_.end())
        return false;
    out = it->second;
    return true;
}

bool SwitchParser::has(const std::string& name) const { return ok_ && switches_.count(name) != 0; }

bool SwitchParser::positional(std::size_t index, std::string& out) const {
    if (!ok_ || index >= positional_.size())
        return false;
    out = positional_[index];
    return true;
}

CommandLineFileRead readCommandLineFile(const std::string& fileName, std::string& text) {
    text.clear();
    std::string bytes;
    // Only TooLarge is told apart; any other outcome is judged by the text gathered, and an empty
    // result reports CannotOpenOrEmpty.
    const platform::BoundedText got = platform::readBoundedText(
        fileName, bytes, std::numeric_limits<std::size_t>::max(), kMaxCommandLineFileBytes);
    if (got.outcome == platform::TextRead::TooLarge)
        return CommandLineFileRead::TooLarge;
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines starting with '#' are skipped entirely.
        if (!line.empty() && line[0] == '#')
            continue;
        // Each line adds a trailing space, which makes splitCommandLineText close the last token;
        // a blank line still adds a space and so counts as content.
        text += line + " ";
    }
    return text.empty() ? CommandLineFileRead::CannotOpenOrEmpty : CommandLineFileRead::Read;
}

bool ReadCommandLineFile(const std::string& fileName, std::string& text) {
    return readCommandLineFile(fileName, text) == CommandLineFileRead::Read;
}

int switchVerbosity(const SwitchParser& parser) {
    if (!parser.has("v"))
        return 0;
    std::string level;
    parser.value("v", level);
    // The value comes from "-v<n>" or from the next argument; a missing, non-numeric or below-1
    // value gives 1, so "-v" alone is 1 and "-v3" is 3.
    return std::max(1, std::atoi(level.c_str()));
}

}  // namespace imagetools
