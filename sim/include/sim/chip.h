// The simulated Veltrix chip as seen over SPI.
//
// A Chip is a 64K-word address space with the blocks of its profile wired
// in (identity registers, Vek run control, Aerion windows, the NOR flash with
// its windows and the flash boot program's model), a firmware that answers
// VXCMD units, test controls (transient transfer failures, a read that comes
// back wrong once, flash faults) and a traffic log of everything the host
// did.  Behind the 16-way SPI multiplexer (SPIMUL) sit up to 16 such chips,
// each of its own kind; position 0 is present from the start.  On its bus sit
// the host adapters that pinlace and portlace drive (a Tangle USB adapter's
// firmware, the parallel-port cable's bit-level SPI port).
// It knows nothing of the programs that reach it: the SPI plug-in simlace
// drives one in-process, the daemon veltrixsim serves one over a socket.
//
// A Chip is not thread-safe; its owner serialises the calls.
#pragma once

#include "sim/adapters.h"
#include "sim/profile.h"
#include "sim/traffic.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class DspCore;
class NorFlash;
class SpiMultiplexer;
class HostAdapters;

enum class ItemKind : int32_t { Read = 0, Write = 1, SetVariable = 2 };

// One step of a sequence (the chip's view of the plug-in's sequence item).
struct SequenceItem {
    ItemKind kind = ItemKind::Read;
    uint16_t address = 0;
    uint16_t count = 0;
    uint16_t* words = nullptr;  // read: filled; write: sent
    const char* name = nullptr;  // set variable
    const char* value = nullptr;  // set variable (may be null)
};

// Why an operation failed: the plug-in's error code, the chip address
// involved and a text.
struct Failure {
    uint32_t code = 0;
    uint16_t address = 0;
    std::string text;
};

// Error codes of the simulated chip (and simlace).  259 and 517 are the
// transient SPI transfer failures a host retries.
namespace errors {
inline constexpr uint32_t kTransient = 259;
inline constexpr uint32_t kTransientAlternative = 517;
inline constexpr uint32_t kNoSuchPort = 768;
inline constexpr uint32_t kChipUnreachable = 769;
inline constexpr uint32_t kVekStopped = 770;
inline constexpr uint32_t kBadUnit = 771;
inline constexpr uint32_t kBadValue = 772;
}  // namespace errors

// VXCMD variable ids the firmware answers.
namespace vxcmd {
inline constexpr uint16_t kMemory = 0x1001;
inline constexpr uint16_t kBuildId = 0x2819;
inline constexpr uint16_t kWarmReset = 0x4002;
inline constexpr uint16_t kDorDebug = 0x7017;  // the DSP debug unit
inline constexpr uint16_t kGetRequest = 0;
inline constexpr uint16_t kGetResponse = 1;
inline constexpr uint16_t kSetRequest = 2;
// Status words of an answer.
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kNoSuchVariable = 1;
inline constexpr uint16_t kTooBig = 2;
inline constexpr uint16_t kBadPdu = 4;
inline constexpr uint16_t kReadOnly = 6;
inline constexpr uint16_t kProcessingFailed = 8;
}  // namespace vxcmd

// The faults of the firmware's VXCMD mailbox (SIMMAILBOX*).
struct MailboxControls {
    bool stuck = false;  // the state reads 5 whatever the host writes
    uint16_t largestBuffer = 512;  // in words
    unsigned slowReads = 0;  // state reads an answer stays at 5
};

// One of the simulator's controls, as the README lists it.
struct ControlInfo {
    std::string name;
    std::string values;  // what it takes
    std::string text;  // what it does
    bool perPosition;  // set at every multiplexer position selected
};

class Chip {
public:
    explicit Chip(const ChipProfile& profile = defaultProfile());
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    const ChipProfile& profile() const;
    // Turns the chip into another one (memory and registers as at power-on).
    // Selecting the profile the chip already has changes nothing.
    bool selectProfile(const std::string& name);
    // Power-on state of the current profile; controls back to their defaults.
    void powerCycle();

    // Performs the items in order.  Set-variable items reach the chip's own
    // controls (SIM*, see setVariable) and the log; others are only logged.
    // On failure the first failing item ends the sequence.
    bool runSequence(SequenceItem* items, size_t count, Failure& failure);

    // Gives the chip the controls a program opened it with again, over a
    // connection the program made after its daemon went: set-variable items
    // only, selections (SPIMUL) and controls.  Selections always apply; a
    // control only at positions that no request has reached since this chip
    // started (as a daemon started again has them): a position another
    // program has used since keeps what that program made of it.  False,
    // with the failure, for a value that does not fit or an item that is no
    // setting.
    bool giveAgain(SequenceItem* items, size_t count, Failure& failure);

    // 1 when the Vek processor (the selected processor of an Aerion chip) is
    // stopped, 0 while it runs.
    int vekRunState() const;

    // The firmware's VXCMD handler, reached through the adapter's mailbox.
    bool vxcmdInit(int first, int second, Failure& failure);
    // Answers one unit in place (only when `wantAnswer`).
    bool vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure);

    // The device selected on the SPI multiplexer.
    void chipSelect(int device);

    // The multiplexer's selection (a position 0 to 15, or 16 for all at
    // once), so that a server of several programs can give each its own:
    // what one program selected never moves another's accesses.
    int multiplexerSelection() const;
    void setMultiplexerSelection(int selection);

    // The host adapters on the chip's SPI bus (see sim/adapters.h): one
    // request packet to the Tangle USB adapter numbered `adapter`, and the
    // port bytes of the parallel-port SPI cable on LPT port `port`, each
    // giving the status byte read back with it.  A packet meant for one
    // power-on of its adapter (`onlyInPowerOn`, 0: whichever) is done only
    // while the adapter is still in it, as one sent to a USB device that has
    // since come back as a new one never reaches it.
    TangleReply tangleExchange(int adapter, const uint8_t* request, size_t size, uint64_t onlyInPowerOn = 0);
    void portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count);

    // A command text.  Answers the simulator's own commands (SIMLOG gives the
    // traffic log, SIMLOGCLEAR empties it, SIMRESET powers the chip off and
    // on); others are logged and get no answer.
    std::optional<std::string> command(const std::string& text);

    // Sets one of the simulator's controls (SIM*, case ignored; the list is
    // controls()).  False, with the failure, for a value that does not fit
    // the control.  Unknown names are ignored (true), as the plug-in
    // contract wants.
    bool setVariable(const std::string& name, const char* value, Failure& failure);
    // A control's value ("" for unknown names).
    std::string variable(const std::string& name) const;
    static bool isControl(const std::string& name);
    // Every control with the values it takes and what it does.
    static std::vector<ControlInfo> controls();

    // Keeps every position's flash in "flash-<position>.bin" in the folder,
    // so that it outlives this chip; false when the folder cannot be used.
    bool setFlashFolder(const std::filesystem::path& folder);
    // The NOR flash of a position, for the chip's own firmware (its upgrade
    // side writes downloaded firmware there).
    NorFlash& flash(int position = 0);
    // Simulated time since power-on.
    uint64_t simulatedNanoseconds() const { return nowNs_; }

    // The DSP core of the chip that reads come from; null when it has none.
    DspCore* dspCore();

    // Direct access for tests and for the firmware: no log, no faults.
    uint16_t peek(uint16_t address);
    void poke(uint16_t address, uint16_t value);

    TrafficLog& traffic() { return traffic_; }

private:
    struct Blocks;
    static constexpr int kPositions = 16;
    // (Re)builds the blocks of a position for the profile, keeping its flash.
    void wire(int position, const ChipProfile& profile);
    Blocks& unit(int position);
    // The chip reads come from: the selected one, or in broadcast the first
    // present one; null when none answers.
    Blocks* readTarget() const;
    bool reachable(const Blocks* unit) const;
    // Moves the words of one read or write item (a transfer never fails by
    // itself; failures come from the fault controls).
    void transfer(SequenceItem& item);
    void write(Blocks& unit, uint16_t address, uint16_t value);
    // One row of the control table: a bus control is set once, a position
    // control once for every multiplexer position selected.
    struct Control;
    static const std::vector<Control>& controlTable();
    static const Control* findControl(const std::string& name);
    void advance(uint64_t nanoseconds) const;
    void settleAll() const;

    // Answers a VXCMD unit through the firmware of a position, under the
    // VXCMD controls: the answer's status, none when the unit is left
    // unanswered.
    std::optional<uint16_t> answerUnit(Blocks& target, uint16_t* words, size_t count);
    // The same without SIMLATE's lateness.
    std::optional<uint16_t> answerUnitAtOnce(Blocks& target, uint16_t* words, size_t count);

    // Notes that a request reaches the positions the multiplexer selects.
    void reach() const;

    std::array<std::unique_ptr<Blocks>, kPositions> units_;
    // The positions a request has reached since the chip started.
    mutable std::array<bool, kPositions> reached_{};
    std::unique_ptr<SpiMultiplexer> mux_;
    std::unique_ptr<HostAdapters> hostAdapters_;
    std::filesystem::path flashFolder_;
    mutable uint64_t nowNs_ = 0;
    uint64_t wordNs_ = 0;
    mutable uint64_t wordsMoved_ = 0;
    uint64_t programNs_ = 0;
    uint64_t eraseNs_ = 0;
    uint64_t readNs_ = 0;
    TrafficLog traffic_;
    uint16_t buildId_ = 0x0C1D;
    unsigned failuresLeft_ = 0;
    uint32_t failureCode_ = errors::kTransient;
    uint16_t corruptAddress_ = 0;
    unsigned corruptionsLeft_ = 0;
    int device_ = 0;
    const ChipProfile* defaultProfile_;
    MailboxControls mailboxControls_;
    unsigned unitsToLose_ = 0;
    uint16_t forcedStatus_ = 0;
    unsigned forcedStatusCount_ = 0;
    // SIMLATE: what the chip answers late, and how late (milliseconds of
    // real time, in which the whole chip answers nothing).
    std::optional<uint16_t> lateWrite_;
    std::optional<uint16_t> lateDspCommand_;
    uint32_t lateMs_ = 0;
    // Answers late, when the armed lateness is due.
    void answerLate();
};

}  // namespace sim
