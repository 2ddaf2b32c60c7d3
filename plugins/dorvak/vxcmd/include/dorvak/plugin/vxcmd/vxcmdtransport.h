// The front the DSP debug commands hold: one transaction layer shared by
// every DebugTransport copied from the one that built it (the last one
// closes it), each unit stamped as a get request, every failure turned into
// a DebugTransportException.
#pragma once

#include "dorvak/plugin/vxcmd/vxcmdtrans.h"
#include "hostlink/pdu.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <string>

class DebugTransportException : public std::exception {
public:
    explicit DebugTransportException(std::string text, bool chipStartedAgain = false)
        : text_(std::move(text)), chipStartedAgain_(chipStartedAgain) {}
    const char* what() const noexcept override { return text_.c_str(); }
    // Whether the transport failed because its chip started again
    // (vxcmd_trans::chipStartedAgain), also one that failed while it was
    // being opened.
    bool chipStartedAgain() const { return chipStartedAgain_; }

private:
    std::string text_;
    bool chipStartedAgain_;
};

class DebugTransport {
public:
    // What the transport found when it was made that the user should know
    // though it works (vxcmd_trans::openNotice), told before it is opened.
    using Notice = std::function<void(const std::string& text)>;
    // Builds the transport the saved answers of the transport questions
    // name: a host link protocol first (and answers its questions accept)
    // goes over the host link; otherwise "SPI" goes in front of answers that
    // do not start with it.  A new SPI transport is given a second to settle
    // before it is opened.  Throws "Failed to create transport", "Failed to
    // open transport" or the transport's own text.
    // With `waitBoundMs` (a reconnect: the session's chip met again) nothing
    // waits on the chip longer than that: no settling, and the transport's
    // own waits bounded (boundWaits) until told otherwise; and the chip is
    // taken only while it still holds what the session set up there
    // (vxcmd_trans::resumeSession).
    explicit DebugTransport(const QStringList& answers, const Notice& notice = Notice(), uint32_t waitBoundMs = 0);
    // Builds the transport `create` makes with the handler it is given, and
    // opens it at once, its waits bounded as above; throws as above.
    using Creator = std::function<vxcmd_trans*(vxcmd_trans_error_handler& handler)>;
    explicit DebugTransport(const Creator& create, uint32_t waitBoundMs = 0);
    // Shares the transport another project's provider handed out
    // (sharedHolder of a DebugTransport that is still alive).
    static DebugTransport share(void* holder);
    DebugTransport(const DebugTransport& other);
    DebugTransport& operator=(const DebugTransport&) = delete;
    ~DebugTransport();

    // Sends the unit as a get request; the unit holds the answer afterwards.
    // Throws "Transport failed", "Command returned error code" or the text of
    // the problem the transaction layer reported.
    void execute(hostlink::VXCMD_PDU& unit);

    // Whether the link failed because the chip started again
    // (vxcmd_trans::chipStartedAgain).
    bool chipStartedAgain() const;
    // Whether the chip is still the one the transport set up, without a
    // unit (vxcmd_trans::confirmChip); throws as execute does when not.
    void confirmChip();
    // From now on no wait on the chip lasts longer than this; 0: the
    // carrier's own times (vxcmd_trans::boundWaits).
    void boundWaits(uint32_t milliseconds);
    // Whether the units go through tovelink (vxcmd_trans::usesTovelink).
    bool usesTovelink() const;

    // What a transport provider hands out for other projects to share.
    void* sharedHolder() const { return holder_; }

private:
    struct Holder;
    explicit DebugTransport(Holder* holder);
    void build(const Creator& create, int settleMs, const Notice& notice, uint32_t waitBoundMs);
    Holder* holder_ = nullptr;
    bool trace_ = false;
};
