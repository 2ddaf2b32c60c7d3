// The traffic log of the simulated chip: one line per item, variable,
// command and VXCMD unit the host sent, for tests to read back.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace sim {

class TrafficLog {
public:
    // Only the most recent lines are kept.
    static constexpr size_t kCapacity = 10000;

    void add(std::string line);
    void clear() { lines_.clear(); }
    const std::deque<std::string>& lines() const { return lines_; }
    // Every line, each ended by "\n".
    std::string text() const;

private:
    std::deque<std::string> lines_;
};

}  // namespace sim
