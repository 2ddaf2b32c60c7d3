/*
 * What the two ends of transport REMOTE agree on: what becomes of each
 * setting's name there, the layout of a "sequ" message, and how a reply of
 * each kind tells what became of its message.
 *
 * The names stand in one table.  The near side (tovelink's forwarding,
 * tovel_open's words left behind, netlace's variable table and the settings
 * it gives a new connection) and the far side (tovelink's tovel_remote_cmd,
 * netlaced's settings per peer and its refusals) each read their rules from
 * it, so that no name is treated one way in one place and another way in the
 * next.  A new name is one more row.  Likewise every side writes and reads a
 * "sequ" and reads a reply with the functions here, never with its own.
 */
#ifndef TOVELINK_REMOTEWIRE_H
#define TOVELINK_REMOTEWIRE_H

#include "tovelink/ownvariables.h"
#include "tovelink/spifns.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovelink::remote {

// What a name is over REMOTE.
enum class NameRole {
    // The near side's own, never sent: SPIREMOTEIP names the far host to the
    // carrier, SPIPORT the adapter, which the far host's netlaced options
    // settle (a program's port is named as left behind).  No far side takes
    // one from a peer: it would change every peer's far host or adapter.
    NearSideOnly,
    // An adapter setting (which chip, which clock): sent, and kept by the far
    // side for the peer that set it alone, given to the transport ahead of
    // each of that peer's operations; the carrier gives it again to a new
    // connection.
    AdapterPerPeer,
    // One of tovelink's own variables (test flags, trace switches): sent, and
    // kept by the far side's tovelink for that peer alone; given again to a
    // new connection.
    TovelinkOwn,
    // Sent, and refused by the far side from any peer, the whole message
    // with it.
    RefusedByFarSide,
};

// Each name's row: what it is; the default of the carrier's variable table
// (null: the carrier has no row for it); and, for a name the far side
// refuses, why (netlaced logs it).
#define TOVELINK_REMOTE_NAMES(X)                                                           \
    X("SPIREMOTEIP", NearSideOnly, "127.0.0.1", "it would change every peer's far host")   \
    X("SPIPORT", NearSideOnly, nullptr, "it would change every peer's chip and lock")      \
    X("SPIMUL", AdapterPerPeer, "0", nullptr)                                              \
    X("SPISHIFTPERIOD", AdapterPerPeer, "0", nullptr)                                      \
    X("SPICLOCK", AdapterPerPeer, "0", nullptr)                                            \
    X("SPICMDBITS", AdapterPerPeer, "0", nullptr)                                          \
    X("SPICMDREADBITS", AdapterPerPeer, "0", nullptr)                                      \
    X("SPICMDWRITEBITS", AdapterPerPeer, "0", nullptr)                                     \
    X("SPIMAXCLOCK", AdapterPerPeer, "1000", nullptr)                                      \
    X("TANGLEMODE", AdapterPerPeer, "SPI", nullptr)                                        \
    X("SPIDEBUG", TovelinkOwn, nullptr, nullptr)                                           \
    X("SPIDEBUG_WIRE", TovelinkOwn, nullptr, nullptr)                                      \
    X("SPIDEBUG_FILE", RefusedByFarSide, nullptr, "a peer never names files on this host") \
    X("SPIDEBUG_READS", TovelinkOwn, nullptr, nullptr)                                     \
    X("SPIDEBUG_WRITES", TovelinkOwn, nullptr, nullptr)                                    \
    X("SPIDEBUG_REPRODUCIBLE", TovelinkOwn, nullptr, nullptr)                              \
    X("SPITEST_STOP_FAIL", TovelinkOwn, nullptr, nullptr)                                  \
    X("SPITEST_FIXVAL_ADDR", TovelinkOwn, nullptr, nullptr)                                \
    X("SPITEST_FIXVAL_DATA", TovelinkOwn, nullptr, nullptr)                                \
    X("SPISHIFTPERIODMODE", TovelinkOwn, nullptr, nullptr)                                 \
    X("SIMCHIP", RefusedByFarSide, nullptr, "it would change every peer's chip and lock")

struct RemoteName {
    const char* name;
    NameRole role;
    const char* carrierDefault;
    const char* refusal;
};

#define TOVELINK_REMOTE_NAME_ROW(name, role, carrierDefault, refusal) \
    RemoteName{name, NameRole::role, carrierDefault, refusal},
inline constexpr RemoteName kRemoteNames[] = {TOVELINK_REMOTE_NAMES(TOVELINK_REMOTE_NAME_ROW)};
#undef TOVELINK_REMOTE_NAME_ROW

// The setting that names the far host.
inline constexpr const char* kFarHost = "SPIREMOTEIP";

// Names compare without regard to case, as a plug-in's variables do.
constexpr bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The place of a name's row in the table, or the table's size for a name it
// does not hold.  Checks made while compiling use it rather than the row's
// address: compilers that may not take an object's address for non-null
// (GCC under -fsanitize=undefined) cannot compare one with null there.
constexpr size_t rowIndex(std::string_view name) {
    size_t index = 0;
    while (index < std::size(kRemoteNames) && !sameName(kRemoteNames[index].name, name))
        ++index;
    return index;
}

// The row of a name, or null for a name the table does not hold (the far
// side hands such a setting to its transport, for every peer).
constexpr const RemoteName* remoteName(std::string_view name) {
    const size_t index = rowIndex(name);
    return index < std::size(kRemoteNames) ? &kRemoteNames[index] : nullptr;
}

constexpr bool hasRole(std::string_view name, NameRole role) {
    const RemoteName* row = remoteName(name);
    return row && row->role == role;
}

// Why the far side refuses the name from a peer, or null when it takes it.
constexpr const char* refusal(std::string_view name) {
    const RemoteName* row = remoteName(name);
    return row && (row->role == NameRole::NearSideOnly || row->role == NameRole::RefusedByFarSide) ? row->refusal
                                                                                                   : nullptr;
}

// A setting the far side keeps for one peer and drops with its connection:
// a new connection of the program must be given it again.
constexpr bool keptPerPeer(std::string_view name) {
    return hasRole(name, NameRole::AdapterPerPeer) || hasRole(name, NameRole::TovelinkOwn);
}

constexpr size_t countRows(bool (*wanted)(const RemoteName&)) {
    size_t n = 0;
    for (const RemoteName& row : kRemoteNames)
        n += wanted(row) ? 1 : 0;
    return n;
}

constexpr bool isAdapterPerPeer(const RemoteName& row) { return row.role == NameRole::AdapterPerPeer; }
constexpr bool isCarrierRow(const RemoteName& row) { return row.carrierDefault != nullptr; }

// The adapter settings each peer keeps, in the order of the table: the order
// in which the far side gives them to its transport.
inline constexpr auto kAdapterPerPeer = [] {
    std::array<const char*, countRows(isAdapterPerPeer)> names{};
    size_t n = 0;
    for (const RemoteName& row : kRemoteNames)
        if (isAdapterPerPeer(row))
            names[n++] = row.name;
    return names;
}();

// The carrier's variable table (spifns_getvarlist), in the order of the
// table: the far host first, so that tovel_open names it before it sends
// anything.  No default is applied at open.
inline constexpr auto kCarrierVariables = [] {
    std::array<SpiVariable, countRows(isCarrierRow)> rows{};
    size_t n = 0;
    for (const RemoteName& row : kRemoteNames)
        if (isCarrierRow(row))
            rows[n++] = SpiVariable{row.name, row.carrierDefault, 0};
    return rows;
}();

constexpr bool rowsAgree() {
    // tovelink's own variables are all in the table, as its own or refused;
    // every row of its own is one of them.
    for (const char* own : kOwnVariableNames) {
        const size_t index = rowIndex(own);
        if (index == std::size(kRemoteNames) || (kRemoteNames[index].role != NameRole::TovelinkOwn &&
                                                 kRemoteNames[index].role != NameRole::RefusedByFarSide))
            return false;
    }
    for (const RemoteName& row : kRemoteNames) {
        bool own = false;
        for (const char* name : kOwnVariableNames)
            own = own || sameName(name, row.name);
        if (row.role == NameRole::TovelinkOwn && !own)
            return false;
        // What the carrier offers is what goes no further, or a peer's own.
        if (isCarrierRow(row) && row.role != NameRole::NearSideOnly && row.role != NameRole::AdapterPerPeer)
            return false;
        // A refused name says why.
        if ((row.role == NameRole::NearSideOnly || row.role == NameRole::RefusedByFarSide) != (row.refusal != nullptr))
            return false;
    }
    return sameName(kCarrierVariables[0].name, kFarHost);
}
static_assert(rowsAgree(), "the table of REMOTE names and tovelink's own variables agree");

// ---------------------------------------------------------------------------
// "sequ" messages.  One reader and one writer of their layout for every side
// (tovelink's forwarding and its tovel_remote_cmd, the settings netlace gives
// a new connection, netlaced's settings per peer): a far side that ran a
// message another side reads as malformed would change a setting nobody
// knows of.

// One item of a "sequ" message as it travels.
struct SequenceItem {
    int32_t kind = TOVEL_SEQ_READ;  // travels as 16 bits
    uint16_t address = 0;
    uint16_t count = 0;  // words read or written
    std::vector<uint16_t> words;  // a write's
    std::string name, value;  // a setting's; a missing text travels empty

    static SequenceItem read(uint16_t address, uint16_t count) {
        SequenceItem item;
        item.address = address;
        item.count = count;
        return item;
    }
    static SequenceItem write(uint16_t address, std::vector<uint16_t> words) {
        SequenceItem item;
        item.kind = TOVEL_SEQ_WRITE;
        item.address = address;
        item.count = static_cast<uint16_t>(words.size());
        item.words = std::move(words);
        return item;
    }
    static SequenceItem setting(std::string name, std::string value) {
        SequenceItem item;
        item.kind = TOVEL_SEQ_SETVAR;
        item.name = std::move(name);
        item.value = std::move(value);
        return item;
    }
    bool isSetting() const { return kind == TOVEL_SEQ_SETVAR; }
    bool operator==(const SequenceItem&) const = default;
};

// The message of these items: the tag, the 16-bit count, then each item: its
// kind; a read's or write's address and count, and a write's words; a
// setting's name and value, each with its zero and, where that leaves it odd,
// a pad byte, so that every field starts at an even offset.  Other kinds
// carry only their kind.  Numbers little-endian.
inline std::vector<uint8_t> sequenceMessage(const std::vector<SequenceItem>& items) {
    std::vector<uint8_t> message{'s', 'e', 'q', 'u'};
    const auto put16 = [&](unsigned value) {
        message.push_back(static_cast<uint8_t>(value & 0xFF));
        message.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    };
    const auto putText = [&](const std::string& text) {
        message.insert(message.end(), text.begin(), text.end());
        message.push_back(0);
        if ((text.size() + 1) & 1)
            message.push_back(0);
    };
    put16(static_cast<unsigned>(items.size()));
    for (const SequenceItem& item : items) {
        put16(static_cast<unsigned>(item.kind) & 0xFFFF);
        if (item.kind == TOVEL_SEQ_READ || item.kind == TOVEL_SEQ_WRITE) {
            put16(item.address);
            put16(item.count);
            if (item.kind == TOVEL_SEQ_WRITE)
                for (size_t w = 0; w < item.count; ++w)
                    put16(w < item.words.size() ? item.words[w] : 0);
        } else if (item.kind == TOVEL_SEQ_SETVAR) {
            putText(item.name);
            putText(item.value);
        }
    }
    return message;
}

// The items of a "sequ" message, or none when it is not one whole message of
// that layout: a field cut off, a text without its zero or its zero pad
// byte, or bytes after the last item.  Such a message is run by no far side.
inline std::optional<std::vector<SequenceItem>> readSequence(const void* message, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(message);
    if (!bytes || length < 4 || std::memcmp(bytes, "sequ", 4) != 0)
        return std::nullopt;
    size_t at = 4;
    bool whole = true;
    const auto get16 = [&]() -> unsigned {
        if (length - at < 2) {
            whole = false;
            return 0;
        }
        const unsigned value = bytes[at] | bytes[at + 1] << 8;
        at += 2;
        return value;
    };
    const auto getText = [&]() -> std::string {
        const auto* start = reinterpret_cast<const char*>(bytes + at);
        const size_t n = strnlen(start, length - at);
        const size_t field = (n + 1 + 1) & ~size_t(1);  // text, zero, a zero pad to even
        if (n == length - at || length - at < field || bytes[at + field - 1] != 0) {
            whole = false;
            return {};
        }
        at += field;
        return std::string(start, n);
    };
    const unsigned count = get16();
    std::vector<SequenceItem> items;
    for (unsigned i = 0; i < count && whole; ++i) {
        SequenceItem item;
        item.kind = static_cast<int16_t>(get16());
        if (item.kind == TOVEL_SEQ_READ || item.kind == TOVEL_SEQ_WRITE) {
            item.address = static_cast<uint16_t>(get16());
            item.count = static_cast<uint16_t>(get16());
            if (item.kind == TOVEL_SEQ_WRITE) {
                if (!whole || (length - at) / 2 < item.count)
                    whole = false;
                for (size_t w = 0; whole && w < item.count; ++w)
                    item.words.push_back(static_cast<uint16_t>(get16()));
            }
        } else if (item.kind == TOVEL_SEQ_SETVAR) {
            item.name = getText();
            if (whole)
                item.value = getText();
        }
        items.push_back(std::move(item));
    }
    if (!whole || at != length)
        return std::nullopt;
    return items;
}

// The settings of a "sequ" message in order; none of any other message, nor
// of one that cannot be read (no far side runs it).
inline std::vector<SequenceItem> settingsOf(const void* message, size_t length) {
    std::vector<SequenceItem> settings;
    if (auto items = readSequence(message, length))
        for (SequenceItem& item : *items)
            if (item.isSetting())
                settings.push_back(std::move(item));
    return settings;
}

// ---------------------------------------------------------------------------
// "lock" messages: the tag, then how long the far side waits for its lock,
// in milliseconds, 32-bit (negative: without limit).  One writer and one
// reader of that layout for every side (tovelink's forwarding and its
// tovel_remote_cmd, the carrier that bounds its wait for the reply).

inline std::vector<uint8_t> lockMessage(int32_t waitMs) {
    const auto wait = static_cast<uint32_t>(waitMs);
    return {'l',
            'o',
            'c',
            'k',
            static_cast<uint8_t>(wait & 0xFF),
            static_cast<uint8_t>((wait >> 8) & 0xFF),
            static_cast<uint8_t>((wait >> 16) & 0xFF),
            static_cast<uint8_t>((wait >> 24) & 0xFF)};
}

// The wait of a "lock" message; none of any other message, nor of a lock cut
// short of its wait (no far side performs one).  Bytes after the wait are
// not read.
inline std::optional<int32_t> lockWait(const void* message, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(message);
    if (!bytes || length < 8 || std::memcmp(bytes, "lock", 4) != 0)
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16) |
                                static_cast<uint32_t>(bytes[7]) << 24);
}

// ---------------------------------------------------------------------------
// Replies.  A reply starts with the 16-bit result word (1: failed).  A far
// side that did not run a message at all (netlaced when it could not take
// its transport's lock, could not give the peer's settings, or refused a
// setting) answers kNotRunReply: a failure to every reader of the result
// word, and three bytes long, which no reply of a message that ran is (those
// are whole words, or a text after the result word 0).  Nothing else can
// tell "not run" from "ran and failed": the far chip may hold half a
// sequence of the one, never of the other.
//
// Every reader of a reply, on either side, reads it here, by the kind of
// reply its message gets.
inline constexpr uint8_t kNotRunReply[] = {1, 0, 0};

enum class ReplyKind {
    Result,  // the result word alone: "unlk", run control, "stct", "stpt", a tag nobody knows
    Lock,  // "lock": the result word, 1 when the lock is held, anything else when not
    Value,  // "stpd", "gtct", "gtpt": the result word 0 and a 16-bit value
    Text,  // "cmnd", "getv": the result word and a text with its zero
    Words,  // "sequ": the result word and the words its read items read
};

struct ReplyShape {
    ReplyKind kind = ReplyKind::Result;
    size_t words = 0;  // of a "sequ", the words its read items read
};

// The kind of reply a message gets.  A "sequ" that cannot be read is
// answered with a failed result word alone.
inline ReplyShape replyShape(const void* message, size_t length) {
    const auto* bytes = static_cast<const char*>(message);
    if (!bytes || length < 4)
        return {};
    const std::string_view tag(bytes, 4);
    if (tag == "lock")
        return {ReplyKind::Lock};
    if (tag == "stpd" || tag == "gtct" || tag == "gtpt")
        return {ReplyKind::Value};
    if (tag == "cmnd" || tag == "getv")
        return {ReplyKind::Text};
    if (tag == "sequ") {
        ReplyShape shape{ReplyKind::Words};
        if (const auto items = readSequence(message, length))
            for (const SequenceItem& item : *items)
                shape.words += item.kind == TOVEL_SEQ_READ ? item.count : 0;
        return shape;
    }
    return {};
}

// The result word that tells a reader of a reply of that kind that its
// message failed: what a far side answers a message it cannot read.  A lock
// is then not held (a "held" answer would have the peer, and a far side
// that counts its peers' holds, count a hold that nobody has); every other
// kind fails with 1.
constexpr uint16_t failedResult(ReplyKind kind) { return kind == ReplyKind::Lock ? 0 : 1; }

enum class Outcome {
    Ran,  // done, its result word tells whether it succeeded
    NotRun,  // nothing of it was done
    // The reply lacks what a reply of its kind holds (a whole result word, a
    // query's value, a text's zero, the words a sequence read): what became
    // of the message is not known.  It succeeded in nothing; a lock it
    // answers is not held.
    CutShort,
};

class Reply {
public:
    Reply(const void* bytes, size_t length, ReplyShape shape)
        : bytes_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + (bytes ? length : 0)),
          shape_(shape) {
        const size_t n = bytes_.size();
        const unsigned result = n < 2 ? 1u : static_cast<unsigned>(bytes_[0] | bytes_[1] << 8);
        if (n == sizeof kNotRunReply && std::memcmp(bytes_.data(), kNotRunReply, n) == 0)
            outcome_ = Outcome::NotRun;
        else if (n < 2 || (shape.kind == ReplyKind::Value && result == 0 && n < 4) ||
                 (shape.kind == ReplyKind::Text && result == 0 &&
                  std::memchr(bytes_.data() + 2, 0, n - 2) == nullptr) ||
                 (shape.kind == ReplyKind::Words && result != 1 && (n - 2) / 2 < shape.words))
            outcome_ = Outcome::CutShort;
        else
            outcome_ = Outcome::Ran;
    }
    // The reply to `message`.
    Reply(const void* message, size_t messageLength, const void* bytes, size_t length)
        : Reply(bytes, length, replyShape(message, messageLength)) {}

    Outcome outcome() const { return outcome_; }
    size_t length() const { return bytes_.size(); }
    // The result word of a message that ran, else 1 (failed).
    unsigned result() const { return outcome_ == Outcome::Ran ? word(0) : 1u; }
    // Whether the message ran and succeeded: its result word is not 1; a
    // query's and a text's is 0 (a far side answers every one it ran so);
    // a lock's is 1, the lock held.
    bool succeeded() const {
        if (outcome_ != Outcome::Ran)
            return false;
        switch (shape_.kind) {
        case ReplyKind::Lock: return result() == 1;
        case ReplyKind::Value:
        case ReplyKind::Text: return result() == 0;
        default: return result() != 1;
        }
    }
    // A query's value, when it succeeded.
    int16_t value() const { return static_cast<int16_t>(word(1)); }
    // A text's answer, up to its zero; empty unless it succeeded (a failed
    // result word says nothing of the text after it).
    std::string text() const {
        if (!succeeded() || bytes_.size() <= 2)
            return {};
        const auto* start = reinterpret_cast<const char*>(bytes_.data() + 2);
        return std::string(start, strnlen(start, bytes_.size() - 2));
    }
    // The `index`th word a sequence's read items read, in item order.
    uint16_t readWord(size_t index) const { return static_cast<uint16_t>(word(1 + index)); }

private:
    unsigned word(size_t index) const {
        return bytes_.size() < 2 * index + 2 ? 0u
                                             : static_cast<unsigned>(bytes_[2 * index] | bytes_[2 * index + 1] << 8);
    }

    std::vector<uint8_t> bytes_;
    ReplyShape shape_;
    Outcome outcome_ = Outcome::CutShort;
};

}  // namespace tovelink::remote

#endif /* TOVELINK_REMOTEWIRE_H */
