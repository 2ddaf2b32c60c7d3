// How an SPI plug-in reaches a simulated chip: in its own process, or
// through the daemon veltrixsim that serves one chip to every program of the
// user (so that programs run one after another see the same chip).
#pragma once

#include "sim/chip.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class LocalSocket;
}

namespace sim {

class ChipLink {
public:
    virtual ~ChipLink() = default;
    virtual bool runSequence(SequenceItem* items, size_t count, Failure& failure) = 0;
    // 1 stopped, 0 running, -1 when the chip cannot be reached.
    virtual int vekRunState() = 0;
    virtual bool vxcmdInit(int first, int second, Failure& failure) = 0;
    virtual bool vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure) = 0;
    virtual void chipSelect(int device) = 0;
    // The chip's answer to a command (nullopt: none, or not reachable).
    virtual std::optional<std::string> command(const std::string& text) = 0;
    // A simulator control's value ("" when unknown or not reachable).
    virtual std::string variable(const std::string& name) = 0;
    // The host adapters on the chip's bus (see sim/adapters.h and
    // Chip::tangleExchange).  A request that cannot reach the chip is a
    // failed driver call; port bytes that cannot reach it give false.
    virtual TangleReply tangleExchange(int adapter, const std::vector<uint8_t>& request,
                                       uint64_t onlyInPowerOn = 0) = 0;
    virtual bool portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) = 0;
};

// A chip owned by this process.
class LocalChipLink final : public ChipLink {
public:
    LocalChipLink() = default;
    Chip& chip() { return chip_; }

    bool runSequence(SequenceItem* items, size_t count, Failure& failure) override;
    int vekRunState() override;
    bool vxcmdInit(int first, int second, Failure& failure) override;
    bool vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure) override;
    void chipSelect(int device) override;
    std::optional<std::string> command(const std::string& text) override;
    std::string variable(const std::string& name) override;
    TangleReply tangleExchange(int adapter, const std::vector<uint8_t>& request, uint64_t onlyInPowerOn = 0) override;
    bool portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) override;

private:
    std::mutex mutex_;
    Chip chip_;
};

// Where the daemon listens: <runtime folder>/veltrixsim-<wire version>.sock.
std::filesystem::path daemonSocketPath();
// The lock that keeps a second daemon from serving the same socket.
std::filesystem::path daemonLockPath();

// The chip of the daemon, reached over its socket.  Every call is one
// request and one answer; a sequence travels whole.
//
// The daemon keeps a multiplexer selection per connection, and a new
// connection starts at position 0.  The link keeps the position its program
// last selected (SPIMUL in a sequence) and gives it to every connection it
// makes after the first before anything else, so a program whose daemon went
// (stopped, killed, or dropped the connection) goes on at its own position,
// never at another chip's.
//
// Likewise the controls that make the chip what the program opened (its
// kind, version registers, DSP and firmware mailbox: SIMPROFILE, SIMVERSION,
// SIMBUILDID, SIMDSPVERSION, SIMMAILBOX, as the program last set each at
// each position): a daemon started again meanwhile has a chip just powered
// on, without them, so each connection after the first gives them first, in
// the order set, at their positions.  The daemon takes them only at
// positions that nothing has reached since it started (Chip::giveAgain): a
// position that another program has opened on it meanwhile, or that this
// daemon already served, keeps the chip it has, and is never powered on
// again under the program that uses it.  The chip is a new one all the same:
// its memory and flash are as a chip powered on has them, and nothing of
// what the program wrote to the old chip is given again.  A connection whose
// chip does not take them fails the call, saying so.
class RemoteChipLink final : public ChipLink {
public:
    // Connects to the daemon at `socket`; when nobody listens and `daemon`
    // names a program, starts it and waits for it to listen.  Null (with
    // `failure`) when the daemon cannot be reached.
    // A request whose answer has not come within `replyTimeout` fails as
    // "not reachable", as when the daemon died; the next call connects
    // afresh (starting the daemon when it is gone).
    static std::unique_ptr<RemoteChipLink> connect(const std::filesystem::path& socket,
                                                   const std::filesystem::path& daemon, Failure& failure,
                                                   std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout);
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{10000};
    ~RemoteChipLink() override;

    bool runSequence(SequenceItem* items, size_t count, Failure& failure) override;
    int vekRunState() override;
    bool vxcmdInit(int first, int second, Failure& failure) override;
    bool vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure) override;
    void chipSelect(int device) override;
    std::optional<std::string> command(const std::string& text) override;
    std::string variable(const std::string& name) override;
    TangleReply tangleExchange(int adapter, const std::vector<uint8_t>& request, uint64_t onlyInPowerOn = 0) override;
    bool portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) override;

    // Asks the daemon to end.
    bool shutdown();
    // From another thread, while a call may wait for the daemon's answer
    // (the host closes while the daemon is silent): the call fails at once,
    // and so does every later one.
    void cutShort();

    // The link of a child made by fork, in place of its copy of this one
    // (whose connection is its parent's): to the same daemon, at the same
    // multiplexer position, over a connection of its own made at its first
    // call.  Reads nothing that a call on another thread changes, so it may
    // be made from a copy that such a call left half-way.
    std::unique_ptr<RemoteChipLink> forForkedChild() const;

private:
    RemoteChipLink(std::unique_ptr<platform::LocalSocket> socket, std::filesystem::path path,
                   std::filesystem::path daemon, std::chrono::milliseconds replyTimeout);
    // Sends one request and receives its answer; reconnects once when a new
    // connection was dropped before its first answer (a daemon that was just
    // leaving).  A connection it makes is given the selection first.
    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, Failure& failure);
    // One request and its answer on the connection, both within the reply
    // time counted from `began`.
    bool roundTrip(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                   std::chrono::steady_clock::time_point began);
    // Keeps the position the sequence selects, as the chip will take it,
    // and, once the chip took the sequence, the controls it set that make
    // the chip what the program opened.
    void noteSelection(const SequenceItem* items, size_t count);
    void noteMaking(const SequenceItem* items, size_t count, int selectedBefore);
    // What a new connection is given first: the controls that make the chip
    // and the selection; none before the first selection and control.
    std::vector<SequenceItem> givenFirst(std::vector<std::string>& texts) const;

    // The connection, changed under both mutexes; its descriptor under the
    // leaf one alone, so that cutShort reads it while a call holds mutex_.
    void setSocket(std::unique_ptr<platform::LocalSocket> socket);
    std::mutex mutex_;
    std::unique_ptr<platform::LocalSocket> socket_;
    std::mutex socketChanging_;
    int descriptor_ = -1;
    std::atomic<bool> cut_{false};
    std::filesystem::path path_;
    std::filesystem::path daemon_;
    bool answered_ = false;
    std::chrono::milliseconds replyTimeout_;
    // The multiplexer position last selected through this link; -1 while
    // none was (a new connection's own position 0 is then the right one).
    std::atomic<int> selection_{-1};
    // The controls that make the chip, each as last set at its position, in
    // the order set.  Changed only under the leaf mutex of link.cpp
    // (makingChanging), which is quiesced across fork, so that a link for a
    // forked child copies them whole.
    struct Making {
        int position;
        std::string name;
        std::string value;
    };
    std::vector<Making> making_;
};

}  // namespace sim
