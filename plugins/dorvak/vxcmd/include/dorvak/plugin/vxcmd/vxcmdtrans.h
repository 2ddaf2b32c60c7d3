// The VXCMD transaction layer: carries one unit to the chip and its answer
// back, reads the chip's answer status and reports problems through an error
// handler.  vxcmd_spi (vxcmdspi.h) carries the units over SPI; vxcmd_hostlink
// carries them over the host link's device controller.
//
// A unit the chip answered with "bad PDU" is sent again; any other unit that
// does not come back answered is not.  The carrier has met a chip that fell
// silent, a link that failed or a mailbox that did not take the unit (a
// buffer refused, a mailbox not idle after its resets, a state other than
// an answer ready), and a chip that restarted meanwhile would take the unit
// as a command of its own: the link has failed, nothing more goes over it,
// and closing it says nothing to the chip.
#pragma once

#include "flash/memoryreader.h"
#include "hostlink/pdu.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

// A problem the throwing error handler was told of.
class vxcmd_trans_exception : public std::exception {
public:
    vxcmd_trans_exception(int level, int code, std::string text, std::string title)
        : level_(level), code_(code), text_(std::move(text)), title_(std::move(title)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    int level() const { return level_; }
    int code() const { return code_; }
    const std::string& text() const { return text_; }
    const std::string& title() const { return title_; }

private:
    int level_, code_;
    std::string text_, title_;
};

// Where the transaction layer reports.  Levels used: 2, 3, 5; codes: 0 a
// failure, 2 a failure the handler may retry (answer 2), -1 a warning.
class vxcmd_trans_error_handler {
public:
    virtual ~vxcmd_trans_error_handler() = default;
    virtual int report(const std::string& text, const std::string& title, int level, int code) = 0;
    const std::string& lastMessage() const { return lastMessage_; }
    int lastLevel() const { return lastLevel_; }

protected:
    std::string lastMessage_;
    int lastLevel_ = 0;
};

// Keeps the last message; throws a vxcmd_trans_exception for anything but a
// warning.
class vxcmd_trans_throw_error_handler : public vxcmd_trans_error_handler {
public:
    int report(const std::string& text, const std::string& title, int level, int code) override;
};

// Receives the HQ units a transport collects from the chip.
class HqReceiver {
public:
    virtual ~HqReceiver() = default;
    virtual void receive(const hostlink::HQ_PDU& unit) = 0;
};

class vxcmd_trans : public IMemoryReaderGP {
public:
    // Transaction results.
    enum Result { Done = 0, NotOpen = 1, Failed = 2 };

    explicit vxcmd_trans(vxcmd_trans_error_handler* handler) : handler_(handler) {}

    // Chip memory in space 4 through VXCMD MEMORY units.
    bool read_mem(GenericPointer where, unsigned short count, unsigned short* out) override;
    virtual bool reset(int kind) = 0;
    virtual bool resetAndClose(int kind) = 0;
    // The firmware's build id; `*name` gets nothing.
    virtual bool buildId(int* id, uint16_t* name, int count);
    virtual int retryCount() = 0;
    virtual bool initialise(HqReceiver* receiver) = 0;
    virtual bool close() = 0;
    virtual bool isOpen() = 0;
    virtual std::string getvar(const std::string& name);
    // What opening the transport found that the user should know though the
    // transport works (settings a remote transport did not carry to the far
    // host); empty when nothing.
    virtual std::string openNotice() const { return std::string(); }
    virtual vxcmd_trans_error_handler* errorHandler() { return handler_; }
    // From now on no wait on the chip (the link coming up, an answer) lasts
    // longer than this; 0: the carrier's own times.  Any thread may call it.
    // The mailbox's waits are a second at most each already.
    virtual void boundWaits(uint32_t) {}
    // Whether the units go through tovelink (and its cross-process lock).
    virtual bool usesTovelink() const { return false; }
    // The link is opened again for a session that its chip already had
    // (a reconnect): initialise takes the chip only when it still holds what
    // the session set up there, and fails the link as one whose chip started
    // again, before anything is written to it, when it does not.  Call it
    // before initialise.  Carriers without such a sign take any chip.
    virtual void resumeSession() {}
    // Whether the chip is still the one the link set up, without a unit (an
    // answer the session keeps, registers, stands for the chip): returns
    // when it is, and reports as a unit that failed (a throwing handler
    // throws) when the link failed or the chip started again.
    virtual void confirmChip();
    virtual bool hqScrapingActive() = 0;
    virtual void setHqPeriod(int milliseconds) = 0;
    virtual int transactReply(hostlink::VXCMD_PDU& request, hostlink::VXCMD_PDU& answer) = 0;
    virtual int transactNoReply(hostlink::VXCMD_PDU& request) = 0;

    // Sends a unit (again, up to retryCount attempts, while the chip answers
    // "bad PDU") and reads its status; an empty unit (size 0) when nothing
    // came back, which fails the link.
    hostlink::PDU sendUnit(hostlink::VXCMD_PDU& request);
    // Whether the link failed (see above): every later unit fails at once
    // with the same text, and close says nothing to the chip.  Any thread
    // may ask (every holder of a shared transport, the HQ scraper).
    bool linkFailed() const { return !linkFailure().empty(); }
    // Why the link failed; empty while it has not.
    std::string linkFailure() const;
    // Lets the link go: the chip behind it is not to be talked to again.
    // The first reason given stays.
    void letGo(const std::string& why);
    // Whether the link failed because the chip behind it started again (its
    // end of the link began anew): what a session set up there is gone.
    bool chipStartedAgain() const;
    // What a carrier reports when the chip sent no reply in time.
    static std::string silenceText(uint32_t milliseconds);
    // Sends the raw unit in `bytes` (length from its length word) and copies
    // a get response over it (never more than it holds).
    bool sendBytes(uint8_t* bytes, uint32_t size);
    int report(const std::string& text, const std::string& title, int level, int code);
    bool enableHqScraping(bool enable);

protected:
    // The link failed for `why`: it is reported (a throwing handler throws)
    // and the link is used no more.  Carriers call it for a silence or a
    // transfer that failed; the result is the handler's.
    int failLink(const std::string& why);
    // Lets the link go, as letGo, because the chip started again.
    void letGoOfChipStartedAgain(const std::string& why);

private:
    vxcmd_trans_error_handler* handler_;
    mutable std::mutex failureLock_;
    std::string linkFailure_;
    bool chipStartedAgain_ = false;
};
