/*
 * What the two ends of transport REMOTE agree on beyond the layouts of the
 * messages: what becomes of each setting's name there, and how a reply tells
 * what became of its message.
 *
 * The names stand in one table.  The near side (tovelink's forwarding,
 * tovel_open's words left behind, netlace's variable table and the settings
 * it gives a new connection) and the far side (tovelink's tovel_remote_cmd,
 * netlaced's settings per peer and its refusals) each read their rules from
 * it, so that no name is treated one way in one place and another way in the
 * next.  A new name is one more row.
 */
#ifndef TOVELINK_REMOTEWIRE_H
#define TOVELINK_REMOTEWIRE_H

#include "tovelink/ownvariables.h"
#include "tovelink/spifns.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The row of a name, or null for a name the table does not hold (the far
// side hands such a setting to its transport, for every peer).
constexpr const RemoteName* remoteName(std::string_view name) {
    for (const RemoteName& row : kRemoteNames)
        if (sameName(row.name, name))
            return &row;
    return nullptr;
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
        const RemoteName* row = remoteName(own);
        if (!row || (row->role != NameRole::TovelinkOwn && row->role != NameRole::RefusedByFarSide))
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
// Replies.  A reply starts with the 16-bit result word (1: failed).  A far
// side that did not run a message at all (netlaced when it could not take
// its transport's lock, could not give the peer's settings, or refused a
// setting) answers kNotRunReply: a failure to every reader of the result
// word, and three bytes long, which no reply of a message that ran is (those
// are whole words, or a text after the result word 0).  Nothing else can
// tell "not run" from "ran and failed": the far chip may hold half a
// sequence of the one, never of the other.
inline constexpr uint8_t kNotRunReply[] = {1, 0, 0};

enum class Outcome {
    Ran,  // done, its result word tells whether it succeeded
    NotRun,  // nothing of it was done
};

inline Outcome outcome(const void* reply, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(reply);
    return length == sizeof kNotRunReply && bytes[0] == kNotRunReply[0] && bytes[1] == kNotRunReply[1] ? Outcome::NotRun
                                                                                                       : Outcome::Ran;
}

// The result word, 1 (failed) for a reply too short to hold one.
inline unsigned resultWord(const void* reply, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(reply);
    return length < 2 ? 1u : static_cast<unsigned>(bytes[0] | bytes[1] << 8);
}

// Whether the message ran and succeeded.
inline bool succeeded(const void* reply, size_t length) {
    return outcome(reply, length) == Outcome::Ran && resultWord(reply, length) != 1;
}

// Whether a "lock" message's reply grants the lock.
inline bool lockGranted(const void* reply, size_t length) {
    return outcome(reply, length) == Outcome::Ran && resultWord(reply, length) == 1;
}

}  // namespace tovelink::remote

#endif /* TOVELINK_REMOTEWIRE_H */
