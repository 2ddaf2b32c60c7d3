// What the simulated serial wires of the link tests share: the faults a wire
// may have, carrying a byte across it, and running a pair of ends in
// simulated time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <random>

namespace simwire {

struct WireFaults {
    double flip = 0;  // chance per byte that one bit flips
    double drop = 0;  // chance per byte that it is lost
    double duplicate = 0;  // chance per byte that it arrives twice
};

// Puts `byte` on the wire as the faults have it: lost, a bit flipped, or
// twice.  A fault with no chance draws nothing from `random`, so a seed
// gives the same wire whatever other faults are set.
inline void carryByte(uint8_t byte, const WireFaults& faults, std::mt19937& random, std::deque<uint8_t>& to) {
    std::uniform_real_distribution<double> chance(0, 1);
    if (faults.drop > 0 && chance(random) < faults.drop)
        return;
    if (faults.flip > 0 && chance(random) < faults.flip)
        byte ^= static_cast<uint8_t>(1u << (random() % 8));
    to.push_back(byte);
    if (faults.duplicate > 0 && chance(random) < faults.duplicate)
        to.push_back(byte);
}

// Calls `step` (which advances `now`) until `done` holds; false once more
// than `limitMs` of simulated time have passed first.
template <class Step>
bool runUntil(const uint32_t& now, const std::function<bool()>& done, uint32_t limitMs, Step&& step) {
    const uint32_t start = now;
    while (!done()) {
        if (now - start > limitMs)
            return false;
        step();
    }
    return true;
}

}  // namespace simwire
