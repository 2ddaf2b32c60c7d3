/*
 * Keeps the most recent kCapacity lines, dropping the oldest, and joins them with a newline after
 * each.
 */
#include "sim/traffic.h"

namespace sim {

void TrafficLog::add(std::string line) {
    if (lines_.size() == kCapacity)
        lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::string TrafficLog::text() const {
    std::string all;
    for (const std::string& line : lines_) {
        all += line;
        all += '\n';
    }
    return all;
}

}  // namespace sim
