// The reader of button descriptions.
#include <algorithm>
#include <cctype>
#include <climits>

#include "grammar.h"

namespace pinbind {

namespace {

// Indexes of the pins that are not plain PIO pins.
constexpr int kExternalBase = 32;
// chg and vreg take the two slots just past the external range 32 to 47, so every pin name lives
// in one 64-entry table.
constexpr int kChgIndex = 48;
constexpr int kVregIndex = 49;

// The rest of a text after a word's position.
std::string after(const std::string& text, int position) {
    // `position` is the index of the space or tab that ended the word, so the rest starts one past
    // it; -1 gives nothing.
    return position < 0 ? std::string() : text.substr(static_cast<size_t>(position) + 1);
}

// The description's lines: each with its newline; CR LF reads as LF.  A
// final piece without a newline counts only when it has two characters or
// more.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line;
        if (end == std::string::npos) {
            line = text.substr(pos);
            pos = text.size();
            // A final x without a newline is dropped, while ab is kept as ab plus a newline.
            if (line.size() < 2)
                break;
            line += '\n';
        } else {
            line = text.substr(pos, end + 1 - pos);
            pos = end + 1;
        }
        if (line.size() >= 2 && line[line.size() - 2] == '\r')
            line.erase(line.size() - 2, 1);
        lines.push_back(line);
    }
    return lines;
}

void debug_print(const std::string&) {}

}  // namespace

// For "pio 3 UP" plus newline it returns pio with position 3. On the rest it returns 3 with
// position 1, then UP with -1 because a newline ends it. The last word of a line therefore always
// reports -1, which callers read as nothing following.
std::string getfirstword(const std::string& text, int& position) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
        ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
        ++i;
    std::string word = text.substr(start, i - start);
    position = (word.empty() || i >= text.size() || text[i] == '\n') ? -1 : static_cast<int>(i);
    return word;
}

// Skips leading whitespace and one sign, then reads digits up to the first other character,
// capping the value at INT_MAX. So "abc" and "" give 0, "12ms" gives 12, and 99999999999 gives
// INT_MAX.
int convert_atoi(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Each line goes to the handler for the current parse_state: 0 handles keyword lines, 1 the event
// line after a message name, and 2 the optional repeat line. The model is not cleared first, so a
// second call adds to what the first left.
void Grammar::read(const std::string& text, const std::string& fileName) {
    file_name_ = fileName;
    line_number_ = 0;
    for (const std::string& line : splitLines(text)) {
        ++line_number_;
        switch (parse_state) {
        case 1: store_message_command(line); break;
        case 2: store_repeat_value(line); break;
        default: store_keyword_line(line); break;
        }
    }
    // An open message ends with the input; one still waiting for its event
    // line is dropped.
    if (parse_state == 2)
        close_message();
    parse_state = 0;
    debug_print("Parsed text file");
}

// Only indexes below 32 are PIO pins. Indexes 16 to 31 also mark the high range, which widens
// pio_word to uint32. A second binding of an index replaces its name.
void Grammar::store_pin(const std::string& line, int index, const std::string& name) {
    (void)line;
    pin_names[static_cast<size_t>(index)] = name;
    if (index < kExternalBase) {
        uses_pio = true;
        if (index >= 16)
            uses_high_pio = true;
    }
    debug_print("Pio found, name = " + name);
}

// Handles lines in state 0. A line whose first word is no keyword, such as a comment or an empty
// line, falls through every branch and is ignored.
void Grammar::store_keyword_line(const std::string& line) {
    int position;
    const std::string keyword = getfirstword(line, position);
    const std::string rest = after(line, position);
    const bool isPinDeclaration = keyword == "pio" || keyword == "external" || keyword == "chg" || keyword == "vreg";
    // Every pio, external, chg or vreg line counts toward 64 before its syntax is checked, repeats
    // of one index included. The 65th such line fails.
    if (isPinDeclaration && ++pin_declarations_ > kMaxPins)
        throw PinbindError{"Too many pins defined.", ""};

    if (keyword == "pio" || keyword == "external") {
        if (position == -1)
            throw PinbindError{"Error on line:", line};
        int numberEnd;
        const std::string number = getfirstword(rest, numberEnd);
        // A pio or external line needs a name after its number; pio 3 alone fails here because 3
        // ends the line.
        if (numberEnd == -1)
            throw PinbindError{"Pio number not found:", line};
        int nameEnd;
        const std::string name = getfirstword(after(rest, numberEnd), nameEnd);
        int index = convert_atoi(number);
        // external n is stored at 32 + n, so 15 is the highest n accepted.
        const int highest = keyword == "pio" ? 31 : 47;
        if (keyword == "external")
            index += kExternalBase;
        if (index < 0 || index > highest)
            throw PinbindError{"Pin number defined that is not valid:", line};
        if (keyword == "external")
            uses_external = true;
        store_pin(line, index, name);
    } else if (keyword == "chg" || keyword == "vreg") {
        if (position == -1)
            throw PinbindError{"Error on line:", line};
        int nameEnd;
        const std::string name = getfirstword(rest, nameEnd);
        uses_external = true;
        (keyword == "chg" ? uses_chg : uses_vreg) = true;
        store_pin(line, keyword == "chg" ? kChgIndex : kVregIndex, name);
    } else if (keyword == "pio_raw" || keyword == "chg_raw" || keyword == "vreg_raw") {
        // chg_raw and vreg_raw reuse slots 48 and 49. pio_raw takes any index from 0 to 63 and
        // binds no name, and the same index may appear more than once.
        int index = keyword == "chg_raw" ? kChgIndex : kVregIndex;
        if (keyword == "pio_raw") {
            if (position == -1)
                throw PinbindError{"Error on line:", line};
            int numberEnd;
            index = convert_atoi(getfirstword(rest, numberEnd));
            if (index < 0 || index >= kMaxPins)
                throw PinbindError{"Pin number defined that is not valid:", line};
        } else {
            uses_external = true;
            (keyword == "chg_raw" ? uses_chg : uses_vreg) = true;
        }
        if (raw_pins.size() >= static_cast<size_t>(kMaxPins))
            throw PinbindError{"Too many pins defined.", ""};
        raw_pins.push_back(index);
        if (index < kExternalBase) {
            uses_pio = true;
            if (index >= 16)
                uses_high_pio = true;
        }
    } else if (keyword == "debounce" || keyword == "charger_debounce") {
        if (position == -1)
            throw PinbindError{"Error on line:", line};
        int countEnd;
        const std::string count = getfirstword(rest, countEnd);
        // A debounce line with a count but no period word is skipped entirely, keeping the
        // defaults; debounce 4 20 sets count 4 and period 20.
        if (countEnd == -1)
            return;
        int periodEnd;
        const std::string period = getfirstword(after(rest, countEnd), periodEnd);
        if (keyword == "debounce") {
            debounce_count = convert_atoi(count);
            debounce_period = convert_atoi(period);
        } else {
            charger_debounce_count = convert_atoi(count);
            charger_debounce_period = convert_atoi(period);
        }
    } else if (keyword == "use_piolib") {
        uses_piolib = true;
    } else if (keyword == "message") {
        if (position == -1)
            throw PinbindError{"Error on line:", line};
        store_message_name(line, rest);
    }
}

void Grammar::store_message_name(const std::string& line, const std::string& rest) {
    int nameEnd;
    const std::string name = getfirstword(rest, nameEnd);
    if (name.size() > static_cast<size_t>(kMaxMessageName))
        throw PinbindError{"Message name has too many characters. Maximum = " + std::to_string(kMaxMessageName), line};
    open_message_ = ButtonMessage();
    open_message_.name = name;
    parse_state = 1;
    debug_print("Found message " + name);
}

int Grammar::checked_time(const std::string& word, const std::string& line) const {
    // Words that are not numbers read as 0 and pass; held 40000 fails because 40000 exceeds 32767.
    const int time = convert_atoi(word);
    // The generated tables keep times in 15 bits; a larger time would come
    // out as a different one.
    if (time < 0 || time > kMaxTime)
        throw PinbindError{"Time must lie between 0 and " + std::to_string(kMaxTime) + " ms (" + file_name_ + " line " +
                               std::to_string(line_number_) + "):",
                           line};
    return time;
}

void Grammar::store_message_command(const std::string& line) {
    ButtonMessage& m = open_message_;
    // Adds every index bound to the word, in index order, and skips indexes already in the
    // message. An empty word matches nothing.
    auto addPinsNamed = [&](const std::string& word) {
        bool found = false;
        for (int index = 0; index < kMaxPins; ++index) {
            if (!word.empty() && pin_names[static_cast<size_t>(index)] == word) {
                found = true;
                if (std::find(m.pins.begin(), m.pins.end(), index) == m.pins.end())
                    m.pins.push_back(index);
            }
        }
        return found;
    };

    int position;
    const std::string first = getfirstword(line, position);
    // A line with only one word has no keyword and fails here.
    if (position == -1)
        throw PinbindError{"Pio name not referenced in message:", line};
    if (!addPinsNamed(first))
        throw PinbindError{"Pin name in defined message has not been found:", line};

    std::string rest = after(line, position);
    std::string keyword;
    // Further words are taken as pin names until one is not a name or ends the line; that word
    // becomes the keyword. In "UP DOWN" the last word DOWN becomes the keyword although it names a
    // pin, and the line fails as unrecognised.
    for (;;) {
        const std::string word = getfirstword(rest, position);
        if (position == -1 || !addPinsNamed(word)) {
            keyword = word;
            break;
        }
        rest = after(rest, position);
    }
    // The number follows the keyword; a keyword that ends the line takes it
    // from the line's first word.
    int numberEnd;
    // For UP DOWN held 1500 the pins are those of UP and DOWN and the time is 1500. For UP held,
    // the number comes from UP and reads as 0.
    const std::string number = position == -1 ? first : getfirstword(after(rest, position), numberEnd);

    const bool anyPio = std::any_of(m.pins.begin(), m.pins.end(), [](int p) { return p < kExternalBase; });
    const bool anyExternal = std::any_of(m.pins.begin(), m.pins.end(), [](int p) { return p >= kExternalBase; });
    if (anyPio && anyExternal)
        throw PinbindError{"Can't mix external and PIO events:", line};
    m.external = anyExternal;

    // enter and held wait for a repeat line in state 2. release, double and held_release close the
    // message at once. Only held, double and held_release read a time.
    if (keyword == "enter") {
        parse_state = 2;
    } else if (keyword == "held") {
        m.time = checked_time(number, line);
        m.press_type = HoldPress;
        parse_state = 2;
    } else if (keyword == "release") {
        m.release = true;
        m.press_type = SinglePress;
        close_message();
    } else if (keyword == "double") {
        m.time = checked_time(number, line);
        m.double_press = true;
        m.press_type = DoublePress;
        close_message();
    } else if (keyword == "held_release") {
        m.time = checked_time(number, line);
        m.held_release = true;
        m.press_type = HoldPress;
        close_message();
    } else {
        throw PinbindError{"No recognised keyword found:", line};
    }
}

// Reads the line after an enter or held message. Its words must repeat the message's pins in
// order, each name matched by the lowest index bound to it, and may end in repeat N. After UP held
// 1000, the line UP repeat 200 keeps time 1000, sets repeat_time to 200 and makes the type
// holdRepeatPress. After UP enter, the same line sets time 200 and makes it repeatPress.
void Grammar::store_repeat_value(const std::string& line) {
    ButtonMessage& m = open_message_;
    int position;
    std::string word = getfirstword(line, position);
    // A message line here ends the open message and starts the next, as state 0 would.
    if (word == "message") {
        // A new message line, read as in state 0.
        if (position == -1)
            throw PinbindError{"Error on line:", line};
        close_message();
        store_message_name(line, after(line, position));
        return;
    }
    size_t pinPosition = 0;
    std::string rest = line;
    // The loop runs only while a word is followed by more. An empty line, or a line with a single
    // word such as UP, closes the message without any check.
    while (position != -1) {
        int lowest = -1;
        for (int index = 0; index < kMaxPins && lowest < 0; ++index)
            if (pin_names[static_cast<size_t>(index)] == word)
                lowest = index;
        if (lowest < 0) {
            // Not a repeat line: the message ends and the line is used up.
            close_message();
            return;
        }
        if (pinPosition >= m.pins.size() || m.pins[pinPosition] != lowest)
            throw PinbindError{"Pin name does not match that specified on previous line:", line};
        ++pinPosition;
        rest = after(rest, position);
        word = getfirstword(rest, position);
        if (word == "repeat") {
            int numberEnd;
            const int period = checked_time(getfirstword(after(rest, position), numberEnd), line);
            if (m.press_type == HoldPress) {
                m.repeat_time = period;
                m.press_type = holdRepeatPress;
            } else {
                m.time = period;
                m.press_type = repeatPress;
            }
            close_message();
            return;
        }
    }
    // Pins without a repeat word close the message with its type unchanged.
    close_message();
}

// An enter message with no repeat line is still Open here and leaves as SinglePress. The copy is
// stored before open_message_ is reset and the state returns to 0.
void Grammar::close_message() {
    if (open_message_.press_type == Open)
        open_message_.press_type = SinglePress;
    messages.push_back(open_message_);
    open_message_ = ButtonMessage();
    parse_state = 0;
}

}  // namespace pinbind
