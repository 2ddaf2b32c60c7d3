// VXCMD units over the host link (VXSP, H4, H4DS, H5, USB) through the host
// link library's device controller: a unit goes out on the VXCMD channel and
// its answer is the next VXCMD reply.  A warm reset is the VXCMD warm reset;
// a cold reset is refused (the host link has no way to one that comes back).
// A failure the link reports (a chip that started again, a link that gave
// up) fails it at once, naming the failure.
#pragma once

#include "dorvak/plugin/vxcmd/vxcmdtrans.h"
#include "hostlink/devicecontroller.h"
#include "hostlink/transport.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class vxcmd_hostlink : public vxcmd_trans, private hostlink::InterpretedCallBackProvider {
public:
    // How long an answer is awaited before the attempt counts as failed.
    static constexpr uint32_t kReplyTimeoutMs = 2000;

    vxcmd_hostlink(vxcmd_trans_error_handler* handler, hostlink::TransportConfigurationRef configuration);
    ~vxcmd_hostlink() override;

    // How long an answer is awaited from now on (kReplyTimeoutMs at first).
    void setReplyTimeout(uint32_t milliseconds) { replyTimeoutMs_ = milliseconds; }
    // The link's coming up is awaited no longer than this, and every answer
    // chipwait::kLockMargin less (0: as above).
    void boundWaits(uint32_t milliseconds) override { waitBoundMs_ = milliseconds; }

    bool reset(int kind) override;
    bool resetAndClose(int kind) override;
    int retryCount() override { return 6; }
    bool initialise(HqReceiver* receiver) override;
    bool close() override;
    bool isOpen() override { return controller_ != nullptr; }
    bool hqScrapingActive() override { return false; }
    void setHqPeriod(int) override {}
    int transactReply(hostlink::VXCMD_PDU& request, hostlink::VXCMD_PDU& answer) override;
    int transactNoReply(hostlink::VXCMD_PDU& request) override;

private:
    void onVXCMD(const hostlink::VXCMD_PDU& unit) override;
    void onHQ(const hostlink::HQ_PDU& unit) override;
    void onTransportFailure(uint32_t code) override;
    // What a failure the link reports means, for the user.
    static std::string failureText(uint32_t code);
    // A unit meets the link's failure: it is reported (the handler throws);
    // Failed.
    int linkHasFailed(std::unique_lock<std::mutex>& guard);

    hostlink::TransportConfigurationRef configuration_;
    std::unique_ptr<hostlink::VeltrixDeviceController_newStyle> controller_;
    HqReceiver* receiver_ = nullptr;
    std::mutex lock_;
    std::condition_variable answered_;
    std::optional<hostlink::PDU> reply_;
    bool failed_ = false;
    // How long a wait lasts: `milliseconds`, or the bound when it is less.
    uint32_t bounded(uint32_t milliseconds) const;
    // How long an answer is awaited.
    uint32_t answerWait() const;

    std::atomic<uint32_t> replyTimeoutMs_{kReplyTimeoutMs};
    std::atomic<uint32_t> waitBoundMs_{0};
};

// The host link transport the saved answers name (a protocol of the host
// link's questions first, replayed through those questions); null when they
// name none.
vxcmd_trans* makeHostLinkTransport(vxcmd_trans_error_handler& handler, const QStringList& answers);
