// The 16-way SPI multiplexer in front of the simulated chips: the host picks
// one position (0 to 15) or all of them at once (16) through SPIMUL.
#pragma once

#include <cstdlib>
#include <string>

namespace sim {

class SpiMultiplexer {
public:
    static constexpr int kPositions = 16;
    static constexpr int kAll = 16;

    int selected() const { return selected_; }
    bool broadcast() const { return selected_ == kAll; }
    bool targets(int position) const { return broadcast() || position == selected_; }
    void reset() { selected_ = 0; }
    // Puts back a selection taken from selected() (out of range: position 0).
    void restore(int selection) { selected_ = selection >= 0 && selection <= kAll ? selection : 0; }

    // A position 0 to 16 (read as the adapter reads it: "0x" hexadecimal,
    // a leading "0" octal); false (nothing changed) otherwise.
    bool select(const std::string& text) {
        if (text.empty() || text[0] == '-')
            return false;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str(), &end, 0);
        if (!end || *end != '\0' || value > kAll)
            return false;
        selected_ = static_cast<int>(value);
        return true;
    }

private:
    int selected_ = 0;
};

}  // namespace sim
