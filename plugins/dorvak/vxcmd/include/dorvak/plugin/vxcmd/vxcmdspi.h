// VXCMD units over SPI through tovelink: tovelink's own VXCMD call first,
// and the firmware's mailbox, found through its look-up table, when that
// call is missing or fails, or always when tovelink's SPIDEBUG_REPRODUCIBLE
// is "ON" (then every wait is followed by a sleep as long, so timings repeat
// from run to run).  Every exchange holds tovelink's cross-process SPI lock.
//
// The mailbox is three words at M: its state, the buffer size asked for and
// the granted buffer's address.  A unit goes 0/3 -> 1 (ask for a buffer) ->
// 2 (granted) -> 4 (request written) -> 5 (chip busy) -> 6 (answer ready)
// -> 7 (host done) -> 0; each state the host sets rings the doorbell.
//
// A session's chip is told by its shallow-sleep word: the connect writes it
// 0xFFFF (shallow sleep off) and only the session's close writes it again,
// while a chip that starts again (powered on again, reset, a brown-out)
// clears it with the rest of its memory.  Every exchange reads it first,
// and a reconnect before it writes anything, so that nothing reaches a chip
// started again under the session: such a chip fails nothing else.  Since
// all ones is also what every word reads where no chip answers, the
// mailbox's state word, read next anyway, must read as the firmware keeps
// it; where the chip's version register reads as alike too, nothing is
// sent and the exchange is refused (chipwait::Refused) naming what was
// read: a wait for the chip, as on a silent one, which ends nothing.
#pragma once

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/vxcmd/vxcmdtrans.h"
#include "hostlink/threadable.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Clock;
}

class vxcmd_spi;

// Collects the chip's HQ messages while a receiver wants them.
class HQScraper : public hostlink::Threadable {
public:
    HQScraper(vxcmd_spi& transport, HqReceiver& receiver, uint16_t hqWord);
    ~HQScraper() override;
    void setHqPeriod(int milliseconds);

protected:
    uint32_t run() override;

private:
    bool scrapeOne();
    vxcmd_spi& transport_;
    HqReceiver& receiver_;
    uint16_t hqWord_;
    std::mutex section_;
    uint16_t hundreds_ = 10;
    uint16_t remainder_ = 0;
};

class vxcmd_spi : public vxcmd_trans {
public:
    // Opens tovelink with the options (port and multiplexer as given).
    vxcmd_spi(vxcmd_trans_error_handler* handler, const std::string& options, int port, int multiplexer,
              platform::Clock* clock = nullptr);
    ~vxcmd_spi() override;

    bool read_mem(GenericPointer where, unsigned short count, unsigned short* out) override;
    bool reset(int kind) override;
    bool resetAndClose(int kind) override;
    bool buildId(int* id, uint16_t* name, int count) override;
    int retryCount() override { return 6; }
    bool initialise(HqReceiver* receiver) override;
    bool close() override;
    bool isOpen() override { return tovelOpen_ && mailboxReady_; }
    bool usesTovelink() const override { return true; }
    std::string getvar(const std::string& name) override;
    std::string openNotice() const override { return openNotice_; }
    void resumeSession() override { resuming_ = true; }
    void confirmChip() override;
    bool hqScrapingActive() override { return hqActive_; }
    void setHqPeriod(int milliseconds) override;
    int transactReply(hostlink::VXCMD_PDU& request, hostlink::VXCMD_PDU& answer) override;
    int transactNoReply(hostlink::VXCMD_PDU& request) override;

    // Mailbox addresses found by initialise (0 when unknown).
    uint16_t mailbox() const { return mailbox_; }
    uint16_t doorbell() const { return doorbell_; }

private:
    friend class HQScraper;
    int transact(hostlink::VXCMD_PDU& unit, bool wantAnswer);
    // Verified word access outside an exchange (a failed read gives 0xFFFF).
    uint16_t readWord(uint16_t address);
    bool writeWord(uint16_t address, uint16_t value);
    // Within an exchange, where a transfer that fails fails the link (false,
    // after saying so through transferFailed).
    bool exchangeRead(uint16_t address, uint16_t* value);
    bool exchangeWrite(uint16_t address, uint16_t value);
    // Fails the link with what tovelink said of the transfer; false.
    bool transferFailed();
    // Writes the mailbox state; false when the transfer failed (the link
    // has failed then).
    bool writeState(uint16_t value);
    // Sets the mailbox state and rings the doorbell until the firmware moves
    // it on (*next); false when the link failed, or when the firmware left it
    // as set through every wait (a silent chip, which fails the link too).
    bool setMailboxState(uint16_t value, uint16_t* next);
    // Resets the mailbox while it is not idle (nor, with busyWillDo, busy
    // with or done with a unit); false when the link failed.
    bool resetMailbox(uint16_t* state, bool busyWillDo);
    // Done with the buffer's address, Failed when the firmware refused every
    // size, NotOpen when the link failed.
    int requestBuffer(const hostlink::VXCMD_PDU& request, uint16_t* buffer);
    bool reproducible();
    void shallowSleepOff();
    // Whether the chip still shows what the session's connect set up: its
    // shallow-sleep word as written, with the mailbox's state (which it
    // gives) a state of the firmware's.  False when the link failed, or
    // after failing it as one whose chip started again.  Where no chip
    // answers (the words read and the chip's version all ones, or all
    // zeros) it fails nothing: chipwait::Refused, with what was read.
    bool keepsSessionsSign(uint16_t* mailboxState = nullptr);
    // Fails the link: the chip started again.  False.
    bool failChipStartedAgain();
    void sleepMs(int64_t ms);
    int64_t nowMs() const;

    platform::Clock& clock_;
    // What carries the calls (chipwait.h), from the options.
    const chipwait::Carrier carrier_;
    bool tovelOpen_ = false;
    std::string openNotice_;
    HqReceiver* receiver_ = nullptr;
    bool mailboxReady_ = false;
    uint16_t mailbox_ = 0, doorbell_ = 0x006B, buildIdAddress_ = 0, buildNameAddress_ = 0, startup_ = 0,
             shallowSleep_ = 0, hqWord_ = 0;
    bool hqActive_ = false;
    std::unique_ptr<HQScraper> scraper_;
    // A connect for a session that the chip already had (resumeSession).
    bool resuming_ = false;
    // Whether a read of the look-up table failed since it was last cleared.
    bool readFailed_ = false;
};

// tovelink's lock for the calling thread's access (chipwait.h), as every
// exchange over SPI takes it.
chipwait::LockHold tovelinkLock(chipwait::Carrier carrier);

// The SPI transport those answers describe; null when they name no port.
// Throws vxcmd_trans_exception for options that name a transport outside
// tovelink's table or set SPIDEBUG_FILE.
vxcmd_trans* makeSpiTransport(vxcmd_trans_error_handler& handler, const QStringList& answers);
