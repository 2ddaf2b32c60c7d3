// pinbind's model of a button description, its reader and its writers.
//
// The reader turns the .button text into pins, messages and debounce
// settings; the writers turn that model into the header and C file of a PIO
// state machine for a chip application's task.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pinbind {

// Every fault in a description: printed as the error text and the line.
struct PinbindError {
    std::string text;
    std::string line;
};

// How a message is sent.
enum PressType {
    Open = 0,
    SinglePress = 1,
    repeatPress = 2,
    HoldPress = 3,
    holdRepeatPress = 4,
    DoublePress = 5,
};

constexpr int kMaxPins = 64;
constexpr int kMaxMessageName = 50;
// Times go into 15-bit fields of the generated tables.
constexpr int kMaxTime = 32767;

struct ButtonMessage {
    std::string name;
    std::string state_name;
    std::vector<int> pins;
    int time = 0;
    int repeat_time = 0;
    bool release = false;
    bool double_press = false;
    bool held_release = false;
    bool external = false;
    int press_type = Open;
};

class Grammar {
public:
    // Reads the whole description; throws PinbindError.  `fileName` names the
    // file in messages that give a line number.
    void read(const std::string& text, const std::string& fileName = {});
    // Writes the header and the C file for the code file name.
    void write(std::string& header, std::string& cfile, const std::string& codeFileName);

    // The model, as the reader leaves it.
    std::array<std::string, kMaxPins> pin_names;
    int parse_state = 0;
    bool uses_external = false;
    bool uses_pio = false;
    bool uses_chg = false;
    bool uses_vreg = false;
    bool uses_high_pio = false;
    std::vector<int> raw_pins;
    bool uses_piolib = false;
    std::vector<ButtonMessage> messages;
    int debounce_count = 1;
    int debounce_period = 0;
    int charger_debounce_count = 1;
    int charger_debounce_period = 0;

    // Grouping of messages by key set (filter -1 all, 1 enter messages, 0
    // the others).
    bool check_same_keys_in_messages(size_t a, int filter) const;
    int get_no_messages_with_same_keys(size_t a, int filter) const;
    int find_next_message_with_same_keys(size_t a, int filter) const;
    bool get_message_name_store_flag(size_t a, int filter) const;

private:
    // Reader.
    void store_keyword_line(const std::string& line);
    void store_pin(const std::string& line, int index, const std::string& name);
    void store_message_name(const std::string& line, const std::string& rest);
    void store_message_command(const std::string& line);
    void store_repeat_value(const std::string& line);
    void close_message();
    int checked_time(const std::string& word, const std::string& line) const;

    ButtonMessage open_message_;
    int pin_declarations_ = 0;
    std::string file_name_;
    int line_number_ = 0;

    // Writers.
    void construct_multiple_pin_name();
    void write_header_preamble(std::string& out, const std::string& codeFileName) const;
    void write_header_message_names(std::string& out) const;
    void write_header_definitions(std::string& out);
    void write_c_code_preamble(std::string& out, const std::string& codeFileName) const;
    void write_c_code_encode(std::string& out) const;
    void write_c_code_enter_message_handlers(std::string& out) const;
    void write_c_code_timed_message_handlers(std::string& out) const;
    void write_c_code_enter_senders(std::string& out) const;
    void write_c_code_timed_senders(std::string& out) const;
    void write_c_code_piochanged(std::string& out) const;
    void write_c_code_handler(std::string& out) const;
    void write_c_code_pioexternal(std::string& out) const;
    void write_c_code_pioinit(std::string& out) const;

    bool same_keys(size_t a, size_t b) const;
    static bool passes(const ButtonMessage& m, int filter);
    // Indexes of the representatives of the key states, in key-state order.
    std::vector<size_t> key_states() const;
    const std::string& key_state_name(size_t message) const;
    // The rows of an index table over the key states' tables.
    std::string index_rows(const std::string& table, const std::function<size_t(size_t)>& countOf) const;
    bool uses_charger() const { return uses_chg || uses_vreg; }
    std::string pio_word() const { return uses_high_pio ? "uint32" : "uint16"; }
    std::string ext_word() const { return uses_charger() ? "uint32" : "uint16"; }
    std::string all_pins_mask() const;
    std::string raw_mask(bool external) const;
};

// Text helpers of the reader.
// The first word of a text and the position that ended it (-1 for the last
// word of a line, or when there is no word).
std::string getfirstword(const std::string& text, int& position);
int convert_atoi(const std::string& text);
std::string upper(const std::string& text);

// The complete example description that the usage text shows.
const char* get_example_textfile();

}  // namespace pinbind
