/*
 * Runs the chip's end of a host link over a byte stream or over the clients of a pipe server.
 * Private holds the engine for the chosen protocol, the answerers for ordinary and upgrade units,
 * the log and the fault settings. Each pass of its serve loop runs the engine, answers the units
 * taken in and lets optional chatter add units. It then moves engine output through simulated wire
 * faults to the stream and feeds the host's bytes back through the faults into the engine. A fresh
 * engine is made whenever a host starts again, reopens the port or connects.
 */
#include "sim/hostlinkchip.h"

#include "sim/chipanswers.h"
#include "sim/chiplink.h"

#include "hostlink/dfuprotocol.h"

#include "platform/clock.h"
#include "platform/serial.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <vector>

namespace sim {
namespace {

// Cap on both byte queues: at this many bytes, engine output stops being taken and the stream
// stops being read.
constexpr size_t kMaxQueued = 8192;
// Bytes waiting for the wire below which the chatter may add units.
constexpr size_t kChatterRoom = 2048;

uint32_t nowMs() {
    // Milliseconds are truncated to 32 bits, so times wrap; serve compares them by signed
    // difference.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::systemClock().now()).count());
}

}  // namespace

struct HostLinkChip::Private {
    Chip& chip;
    HostLinkChipOptions options;
    std::unique_ptr<ChipLinkEngine> link;
    ChipAnswers answers;
    DfuResponder upgrade;
    // Seeded from the options, so one seed gives the same faults for the same traffic.
    std::mt19937 random;
    FILE* log = nullptr;
    uint32_t unitsReceived = 0;
    // stallDone limits the stall to one per object, since restart never clears it. wasUp switches
    // wire faults on and marks whether the chatter was restarted.
    bool stallDone = false;
    uint32_t stallUntil = 0;
    bool stalled = false;
    bool wasUp = false;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;

    Private(Chip& c, const HostLinkChipOptions& o)
        : chip(c), options(o), answers(c), upgrade(c, o.dfuFaults), random(o.seed) {
        // If the log cannot be opened, note does nothing.
        if (!o.logPath.empty())
            log = std::fopen(o.logPath.c_str(), "a");
    }
    ~Private() {
        if (log)
            std::fclose(log);
    }

    void note(const std::string& line) {
        if (!log)
            return;
        std::fprintf(log, "%s\n", line.c_str());
        // Flushed after each line, so the log can be read while the chip runs.
        std::fflush(log);
    }

    void restart(const char* why) {
        // Any protocol name other than h4, h4ds or h5 gets the VXSP engine.
        if (options.protocol == "h4")
            link = makeH4ChipEngine();
        else if (options.protocol == "h4ds")
            link = makeH4dsChipEngine(options.baud);
        else if (options.protocol == "h5")
            link = makeH5ChipEngine(options.useCrc);
        else
            link = makeVxspChipEngine(options.useCrc);
        // Faults and chatter wait until the new link comes up.
        wasUp = false;
        note(std::string("link restarted (") + why + ")");
    }

    // Passes bytes through the faults of the wire.
    // Faults start once the link is up: a lost establishment message can
    // leave one end shy while the other is up, which the protocol leaves to
    // the host program to mend (it starts a new link).
    void throughWire(const uint8_t* bytes, size_t count, std::deque<uint8_t>& to, const char* direction,
                     uint64_t& position) {
        if (!wasUp) {
            to.insert(to.end(), bytes, bytes + count);
            position += count;
            return;
        }
        std::uniform_real_distribution<double> chance(0, 1);
        // position counts every byte offered, dropped ones too, so a note names the byte's place
        // in what was sent.
        for (size_t i = 0; i < count; ++i, ++position) {
            uint8_t byte = bytes[i];
            // A dropped byte is neither flipped nor duplicated. A rate of 0 draws no random
            // number, so which rates are set changes the later faults.
            if (options.dropRate > 0 && chance(random) < options.dropRate) {
                note(std::string("fault ") + direction + " drop byte " + std::to_string(position));
                continue;
            }
            if (options.flipRate > 0 && chance(random) < options.flipRate) {
                byte ^= static_cast<uint8_t>(1u << (random() % 8));
                note(std::string("fault ") + direction + " flip byte " + std::to_string(position));
            }
            to.push_back(byte);
            if (options.duplicateRate > 0 && chance(random) < options.duplicateRate) {
                to.push_back(byte);
                note(std::string("fault ") + direction + " duplicate byte " + std::to_string(position));
            }
        }
    }

    void answer(const ChipUnit& unit) {
        // Counted across hosts, since restart does not clear it; the control and stall thresholds
        // use this count.
        ++unitsReceived;
        note("rx ch" + std::to_string(unit.channel) + " " + std::to_string(unit.bytes.size()) + " bytes");
        if (unit.channel == hostlink::dfu::kChannel) {
            auto reply = upgrade.answer(unit.bytes);
            note(upgrade.takeNote());
            if (reply)
                reply_(unit.channel, std::move(*reply));
        } else {
            std::vector<std::string> notes;
            const std::vector<ChipUnit> replies = answers.answer(unit, &notes);
            for (const std::string& line : notes)
                note(line);
            for (const ChipUnit& reply : replies)
                reply_(reply.channel, reply.bytes);
            // An answered warm reset starts the firmware again, leaving
            // upgrade mode.
            if (!replies.empty() && ChipAnswers::isWarmReset(unit)) {
                upgrade.reset();
                note(upgrade.takeNote());
            }
        }
        for (const HostLinkChipOptions::Control& control : options.controls) {
            // Each control fires once, when the count equals its afterUnits; an afterUnits of 0
            // never fires.
            if (control.afterUnits == 0 || control.afterUnits != unitsReceived)
                continue;
            Failure failure;
            const bool set = chip.setVariable(control.name, control.value.c_str(), failure);
            note("control " + control.name + "=" + control.value + (set ? "" : " refused: " + failure.text));
        }
        // The stall starts once, at the first unit that reaches the threshold, and serve ends it
        // after stallMs.
        if (options.stallAfterUnits && !stallDone && unitsReceived >= options.stallAfterUnits) {
            stallDone = true;
            stalled = true;
            stallUntil = nowMs() + options.stallMs;
            note("stall begins for " + std::to_string(options.stallMs) + " ms");
        }
    }

    // Gives the chatter's due units to the link; the time it is next due.
    uint32_t chatter(uint32_t now, bool& busy) {
        // busy is set when play sent units. The finish is noted only on the call that ends the
        // play.
        const uint64_t before = options.chatter->unitsSent();
        const bool wasPlaying = !options.chatter->finished();
        const uint32_t due = options.chatter->play(
            now, link->backlog(), [&](int channel, const std::vector<uint8_t>& bytes) { link->send(channel, bytes); });
        if (options.chatter->unitsSent() != before)
            busy = true;
        if (wasPlaying && options.chatter->finished())
            note("chatter played: " + std::to_string(options.chatter->unitsSent()) + " units");
        return due;
    }

    void reply_(int channel, std::vector<uint8_t> bytes) {
        note("tx ch" + std::to_string(channel) + " " + std::to_string(bytes.size()) + " bytes");
        link->send(channel, std::move(bytes));
    }

    // Serves one stream; returns when it fails or `stop` is set.
    void serve(platform::ByteStream& stream, const std::atomic<bool>& stop) {
        std::deque<uint8_t> toHost;
        std::deque<uint8_t> fromHost;
        uint8_t buffer[512];
        while (!stop) {
            const uint32_t now = nowMs();
            // A signed difference, so the stall also ends across the 32-bit wrap.
            if (stalled && static_cast<int32_t>(now - stallUntil) >= 0) {
                stalled = false;
                note("stall ends");
            }
            if (link->peerRestarted()) {
                restart("the host started again");
                // Host bytes not yet fed stay in fromHost and go to the new engine; only the old
                // engine's unsent output is dropped.
                toHost.clear();  // the old link's bytes
            }
            uint32_t next = link->run(now);
            // The chatter's play starts when the link comes up.
            if (!wasUp && link->linkUp()) {
                wasUp = true;
                note("link up");
                if (options.chatter)
                    options.chatter->restart(now);
            }
            for (std::string line = link->takeNote(); !line.empty(); line = link->takeNote())
                note(line);
            bool busy = false;
            const std::vector<ChipUnit> units = link->takeUnits();
            for (const auto& unit : units)
                answer(unit);
            busy = !units.empty();
            uint32_t chatterDue = next;
            // Chatter runs only while the link is up, not stalled, and the to-host queue is under
            // 2048 bytes. Otherwise the wait is for the engine's due time alone.
            if (options.chatter && wasUp && !stalled && toHost.size() < kChatterRoom)
                chatterDue = chatter(now, busy);
            // A stall stops wire traffic both ways, but bytes already read from the host are still
            // fed to the engine below.
            if (!stalled) {
                while (toHost.size() < kMaxQueued) {
                    uint8_t out[512];
                    const uint32_t n = link->takeOutput(out, sizeof out, now);
                    if (!n)
                        break;
                    throughWire(out, n, toHost, "to host", bytesOut);
                    busy = true;
                }
                while (!toHost.empty()) {
                    const size_t n = std::min(sizeof buffer, toHost.size());
                    std::copy(toHost.begin(), toHost.begin() + static_cast<long>(n), buffer);
                    const long written = stream.writeSome(buffer, n);
                    // A write error ends this pass. Writing 0 bytes means the stream is full, so
                    // the rest waits.
                    if (written < 0)
                        return;
                    if (written == 0)
                        break;
                    toHost.erase(toHost.begin(), toHost.begin() + written);
                    busy = true;
                }
                if (fromHost.size() < kMaxQueued) {
                    const long got = stream.readSome(buffer, sizeof buffer);
                    if (got < 0) {
                        note("the host went away");
                        return;
                    }
                    if (got > 0) {
                        throughWire(buffer, static_cast<size_t>(got), fromHost, "from host", bytesIn);
                        busy = true;
                    }
                }
            }
            // Input goes in only as fast as the engine has room, in chunks of at most 1024 bytes.
            while (!fromHost.empty() && link->inputSpace()) {
                uint8_t in[1024];
                uint32_t n = 0;
                const uint32_t space = std::min<uint32_t>(link->inputSpace(), sizeof in);
                while (n < space && !fromHost.empty()) {
                    in[n++] = fromHost.front();
                    fromHost.pop_front();
                }
                link->giveInput(in, n, now);
                busy = true;
            }
            // Any progress loops straight back without waiting.
            if (busy)
                continue;
            // The wait runs to whichever time is due first. With now 1000, next 1030 and chatter
            // due at 1010, the timeout is 10 ms. A time already past gives 0, and no wait exceeds
            // 100 ms.
            if (static_cast<int32_t>(chatterDue - next) < 0)
                next = chatterDue;
            uint32_t timeout = next - now;
            if (static_cast<int32_t>(timeout) < 0)
                timeout = 0;
            if (timeout > 100)
                timeout = 100;
            std::vector<platform::PollEntry> entries;
            // While stalled, the stream is not polled and a sleep of at most 20 ms is used
            // instead. Read is asked for only when fromHost has room, and write only when toHost
            // has bytes.
            if (!stalled)
                entries.push_back({stream.descriptor(), fromHost.size() < kMaxQueued, !toHost.empty()});
            if (entries.empty())
                platform::systemClock().sleepFor(std::chrono::milliseconds(std::min<uint32_t>(timeout, 20)));
            else
                platform::pollDescriptors(entries, std::chrono::milliseconds(timeout));
        }
    }
};

HostLinkChip::HostLinkChip(Chip& chip, const HostLinkChipOptions& options) : d_(new Private(chip, options)) {}

HostLinkChip::~HostLinkChip() = default;

void HostLinkChip::serve(platform::ByteStream& stream, const std::atomic<bool>& stop) {
    // Every call starts with a fresh engine.
    d_->restart("serving");
    // The host may hang up a pty and open it (or another host may) again:
    // each opening is a new host, met by a fresh end of the link, so nothing
    // a host before it left half sent is taken for the new host's bytes.
    while (!stop) {
        d_->serve(stream, stop);
        // Only a device stream is waited on after a hang-up; any other kind ends the call when its
        // pass ends.
        if (stream.kind() != platform::ByteStream::Kind::Device)
            return;
        // Checks every 20 ms until the port is open again.
        while (!stop && stream.hungUp())
            platform::systemClock().sleepFor(std::chrono::milliseconds(20));
        if (stop)
            return;
        d_->note("a host opened the port");
        d_->restart("new host");
    }
}

void HostLinkChip::serve(platform::PipeServer& server, const std::atomic<bool>& stop) {
    while (!stop) {
        // Waits up to 100 ms for a connection, so stop is checked between waits; an accept that
        // gives no client just loops.
        std::vector<platform::PollEntry> entries{{server.descriptor(), true, false}};
        platform::pollDescriptors(entries, std::chrono::milliseconds(100));
        auto client = server.accept();
        if (!client)
            continue;
        d_->note("a host connected");
        d_->restart("new host");
        // Clients are served one at a time, each until it fails or stop is set.
        d_->serve(*client, stop);
    }
}

uint32_t HostLinkChip::unitsReceived() const { return d_->unitsReceived; }

// The same responder serves every host, because restart does not replace it.
DfuResponder& HostLinkChip::upgradeSide() { return d_->upgrade; }

}  // namespace sim
