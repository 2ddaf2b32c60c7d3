// Unprompted traffic from the simulated chip: a chatter file played on the
// host link once the link is up, the debug text and VM messages a running
// application sends without being asked.
//
// A chatter file is read line by line; blank lines and lines starting with
// "#" are skipped.  Each other line is a keyword and its arguments:
//
//   debug TEXT            debug text on channel 11: the rest of the line after
//                         one blank, with the escapes \n \r \t \0 \\ \xHH (a
//                         line is shown once a \n or \0 ends it)
//   words ID [W ...]      a VM word message (channel 13) with the message id
//                         (0 to 127) and data words
//   chars KEY TEXT        VM character messages (id 128) on the stream key
//                         KEY, one message per byte of TEXT (escapes as above)
//   bytes STREAM [B ...]  a VM byte stream on stream number STREAM (0 to 255)
//                         with data bytes
//   pause MS              waits MS milliseconds before the next unit
//   repeat N              plays the whole file N times (0: without end);
//                         one such line, anywhere in the file
//
// A file whose lines neither send a unit nor pause for a while (only
// "pause 0", or only "repeat") is refused: its round would be played
// again at once without end.
//
// Numbers are decimal, or hexadecimal after "0x".  A VM message is 16-bit
// words sent low byte first: word 0 the length in words, word 1 the id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct ChatterStep {
    int channel = -1;  // -1: a pause
    std::vector<uint8_t> bytes;
    uint32_t pauseMs = 0;
};

// Parses a chatter file's text; false with a message naming the line when a
// line is not understood.
bool parseChatter(const std::string& text, std::vector<ChatterStep>& steps, uint32_t& repeat, std::string* error);

class Chatter {
public:
    // The steps, played `repeat` times (0: without end), at most
    // `unitsPerSecond` units a second (0: as fast as the link takes them).
    Chatter(std::vector<ChatterStep> steps, uint32_t repeat, uint32_t unitsPerSecond);
    // Reads a chatter file; null with a message when it cannot be read or
    // parsed.
    static std::unique_ptr<Chatter> load(const std::filesystem::path& file, uint32_t unitsPerSecond,
                                         std::string* error);

    // Starts the play again from the beginning (the link came up).
    void restart(uint32_t now);
    // Sends the units that are due while the link's backlog is below the
    // limit; returns the time it next has something to do (far ahead once
    // the play has ended).
    using Send = std::function<void(int channel, const std::vector<uint8_t>& bytes)>;
    uint32_t play(uint32_t now, size_t backlog, const Send& send);

    bool finished() const;
    uint64_t unitsSent() const { return sent_; }

    // Units waiting in the link beyond which no more are given to it: a
    // VXSP window's worth, so that data never holds every frame of the
    // chip's link and its answers to the host's link establishment always
    // find one (else a host still coming up could wait for ever).
    static constexpr size_t kBacklogLimit = 4;

private:
    std::vector<ChatterStep> steps_;
    uint32_t repeat_;
    uint32_t unitsPerSecond_;
    size_t position_ = 0;
    uint32_t round_ = 0;
    uint32_t waitUntil_ = 0;
    uint32_t rateStart_ = 0;
    uint64_t rateCount_ = 0;
    uint64_t sent_ = 0;
};

}  // namespace sim
