// A host link engine and the simulated chip's end of the same protocol,
// joined by a simulated wire and run in simulated time.  The wire can flip
// bits, drop and duplicate bytes once the link is up, and be cut.  The chip
// echoes ACL units, as the served chip does, and completes HCI commands.
#pragma once

#include "sim/chiplink.h"

#include "hostlink/serialstack.h"
#include "simwire.h"

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace serialpair {

using simwire::WireFaults;

class Pair {
public:
    Pair(hostlink::SerialLinkEngine& host, std::unique_ptr<sim::ChipLinkEngine> chip, uint32_t seed = 1)
        : host_(host), chip(std::move(chip)), random_(seed) {}

    // Moves bytes until nothing moves, then advances time to the nearer
    // deadline (at least 1 ms).
    void step() {
        if (!begun_) {
            host_.begin(now);
            begun_ = true;
        }
        uint32_t chipNext = 0;
        bool moved = true;
        while (moved) {
            moved = false;
            // Both threads fire their due timers before they transmit, as
            // the stack threads do.
            host_.runTimers(now);
            chipNext = chip->run(now);
            std::vector<uint8_t> block;
            while (host_.nextBlock(block, now)) {
                toChipLog.insert(toChipLog.end(), block.begin(), block.end());
                wire(block.data(), block.size(), toChip);
                host_.blockDone(true, now);
                block.clear();
                moved = true;
            }
            uint8_t out[512];
            while (const uint32_t n = chip->takeOutput(out, sizeof out, now)) {
                wire(out, n, toHost);
                moved = true;
            }
            if (!toChip.empty() && !cut) {
                std::vector<uint8_t> bytes(toChip.begin(), toChip.end());
                toChip.clear();
                chip->giveInput(bytes.data(), static_cast<uint32_t>(bytes.size()), now);
                moved = true;
            }
            toChip.clear();
            while (!toHost.empty()) {
                // In the sizes the host's reads ask for.
                const size_t n = std::min<size_t>(host_.readSize(), toHost.size());
                std::vector<uint8_t> bytes(toHost.begin(), toHost.begin() + static_cast<long>(n));
                toHost.erase(toHost.begin(), toHost.begin() + static_cast<long>(n));
                if (!cut)
                    host_.received(bytes.data(), static_cast<uint32_t>(n), now);
                moved = true;
            }
            for (auto& unit : chip->takeUnits()) {
                chipUnits.push_back(unit);
                if (unit.channel == 6)
                    chip->send(6, unit.bytes);
                else if (unit.channel == 5 && unit.bytes.size() >= 3)  // Command Complete, success
                    chip->send(5, {0x0E, 0x04, 0x01, unit.bytes[0], unit.bytes[1], 0x00});
                moved = true;
            }
            if (onStep)
                onStep();
        }
        const uint32_t hostNext = now + host_.runTimers(now);
        uint32_t next = static_cast<int32_t>(hostNext - chipNext) < 0 ? hostNext : chipNext;
        if (static_cast<int32_t>(next - now) <= 0)
            next = now + 1;
        now = next;
    }

    bool runUntil(const std::function<bool()>& done, uint32_t limitMs = 60000) {
        return simwire::runUntil(now, done, limitMs, [this] { step(); });
    }

private:
    hostlink::SerialLinkEngine& host_;

public:
    std::unique_ptr<sim::ChipLinkEngine> chip;
    WireFaults faults;
    bool cut = false;
    uint32_t now = 1000;
    std::vector<sim::ChipUnit> chipUnits;
    std::vector<uint8_t> toChipLog;
    std::function<void()> onStep;

private:
    void wire(const uint8_t* bytes, size_t count, std::deque<uint8_t>& to) {
        // Until the link is up the wire is sound.
        const bool faulty = chip->linkUp();
        for (size_t i = 0; i < count; ++i) {
            if (faulty)
                simwire::carryByte(bytes[i], faults, random_, to);
            else
                to.push_back(bytes[i]);
        }
    }

    std::deque<uint8_t> toChip, toHost;
    bool begun_ = false;
    std::mt19937 random_;
};

}  // namespace serialpair
