// A COM port connection: the host link library's device controller over
// VXSP or H4 carries the upgrade requests on their channel; detection tries
// VXSP at the usual speeds, then H4.
#include "connection.h"

#include "dfufile.h"

#include "hostlink/devicecontroller.h"
#include "hostlink/dfuprotocol.h"
#include "hostlink/h4.h"
#include "hostlink/hcipdu.h"
#include "hostlink/questions.h"
#include "hostlink/transport.h"
#include "hostlink/uart.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace florskmot {

namespace {

using namespace hostlink;
using Clock = std::chrono::steady_clock;

// Detection tries these protocols and speeds in turn (those the port takes):
// the usual ones first.
constexpr std::pair<SerialSettings::Protocol, uint32_t> kDetectOrder[] = {
    {SerialSettings::kVxsp, 115200}, {SerialSettings::kH4, 115200},   {SerialSettings::kVxsp, 921600},
    {SerialSettings::kH4, 921600},   {SerialSettings::kVxsp, 460800}, {SerialSettings::kVxsp, 230400},
    {SerialSettings::kVxsp, 57600},  {SerialSettings::kVxsp, 38400},  {SerialSettings::kVxsp, 19200},
    {SerialSettings::kVxsp, 9600}};
// When detecting, each candidate gets 1.2 s to bring its link up, and an H4 candidate gets the
// same time to answer its HCI reset. A protocol chosen in the settings gets kLinkWaitMs instead,
// so a wrong guess during the scan costs little.
constexpr uint32_t kDetectWaitMs = 1200;
constexpr uint32_t kLinkWaitMs = 5000;
// Default wait for an upgrade answer or a reset reply, until setAnswerTimeout replaces it.
constexpr uint32_t kDefaultAnswerMs = 5000;
// VXSP with HCI tunnelling: the upgrade channel travels in HCI vendor
// commands on the HCI channel.
constexpr uint32_t kTunnelHighest = 8;
// These two values are used only when the settings ask for tunnelling; detection always builds
// VXSP candidates without it.
constexpr uint32_t kTunnelLowest = 4;

// One link to try: its transport configuration, whether it is H4 (which needs the HCI reset probe
// in tryCandidate), and the text connect announces before trying it.
struct Candidate {
    TransportConfigurationRef configuration;
    bool h4 = false;
    std::wstring description;
};

// Callback sink shared by the device controller and the calling thread. onPDU and
// onTransportFailure update the fields under lock_ and notify, while waitFor sleeps on the same
// condition variable. The fields are public so SerialConnection can clear or read them while
// holding lock_.
class Receiver : public CallBackProvider {
public:
    void onPDU(const PDU& unit) override {
        std::lock_guard<std::mutex> hold(lock_);
        // Upgrade answers are queued whole, while HCI and VXCMD traffic is only counted: a waiter
        // compares a count with the value it read before sending. PDUs on any other channel only
        // wake the waiters.
        if (unit.channel() == dfu::kChannel)
            answers_.emplace_back(unit.data(), unit.data() + unit.size());
        else if (unit.channel() == kChannelHci)
            ++hciEvents_;
        else if (unit.channel() == kChannelVxcmd)
            ++commandReplies_;
        changed_.notify_all();
    }
    void onTransportFailure(uint32_t code) override {
        std::lock_guard<std::mutex> hold(lock_);
        // A nonzero code ends every pending waitFor early; tryCandidate clears it before each new
        // link.
        failure_ = code;
        changed_.notify_all();
    }

    // Waits until `ready` holds, the link fails, the wait is cancelled or
    // the time runs out; whether `ready` held.
    template <typename Ready>
    bool waitFor(uint32_t milliseconds, const std::atomic<bool>& cancelled, Ready ready) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                          [&] { return ready() || failure_ != 0 || cancelled.load(); });
        // Checks ready again after the wait, so a PDU that lands just as the time runs out still
        // counts. A failure or a cancel returns false unless ready also holds.
        return ready();
    }
    // Lets cancel interrupt a blocked waitFor at once: the predicate then sees the cancelled flag.
    void wake() {
        std::lock_guard<std::mutex> hold(lock_);
        changed_.notify_all();
    }

    // Guarded by the lock.
    std::deque<std::vector<uint8_t>> answers_;
    uint32_t hciEvents_ = 0;
    uint32_t commandReplies_ = 0;
    uint32_t failure_ = 0;
    std::mutex lock_;

private:
    std::condition_variable changed_;
};

// connect keeps the controller of the first candidate that answers; exchange and resetDevice then
// go through that controller and the shared Receiver. cancel may be called from another thread, so
// cancelled_ is atomic and is checked by every wait.
class SerialConnection : public Connection {
public:
    explicit SerialConnection(SerialSettings settings) : settings_(std::move(settings)) {}

    bool connect(const std::function<void(const std::wstring&)>& say, std::wstring& problem) override {
        for (const Candidate& candidate : candidates()) {
            if (cancelled_)
                break;
            say(L"Trying " + candidate.description);
            if (tryCandidate(candidate))
                return true;
        }
        // For example, with port "COM3" and nothing answering: "no Veltrix module answered on
        // COM3.".
        problem = cancelled_ ? L"the connection was closed."
                             : L"no Veltrix module answered on " + wideFromUtf8(settings_.port) + L".";
        return false;
    }

    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, std::wstring& problem) override {
        if (!controller_ || cancelled_) {
            problem = L"the connection is closed.";
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(receiver_.lock_);
            // Drops answers left over from earlier timed-out requests, so the answer taken below
            // belongs to this request.
            receiver_.answers_.clear();
        }
        if (!controller_->send(PDU(dfu::kChannel, request.data(), static_cast<uint32_t>(request.size())), true)) {
            problem = L"the link refused the request.";
            return false;
        }
        // The answer arrives asynchronously, through Receiver::onPDU on dfu::kChannel.
        if (!receiver_.waitFor(answerMs_, cancelled_, [&] { return !receiver_.answers_.empty(); })) {
            problem = linkProblem();
            return false;
        }
        std::lock_guard<std::mutex> hold(receiver_.lock_);
        // Only the first queued answer is returned; any later ones are cleared by the next
        // exchange.
        answer = std::move(receiver_.answers_.front());
        receiver_.answers_.pop_front();
        return true;
    }

    bool resetDevice(std::wstring& problem) override {
        if (!controller_ || cancelled_) {
            problem = L"the connection is closed.";
            return false;
        }
        uint32_t before;
        {
            std::lock_guard<std::mutex> hold(receiver_.lock_);
            // This count is read before sending, so any VXCMD reply that arrives afterwards counts
            // as the acknowledgement of the reset.
            before = receiver_.commandReplies_;
        }
        controller_->send(VXCMD_WARM_RESET_PDU(), true);
        if (!receiver_.waitFor(answerMs_, cancelled_, [&] { return receiver_.commandReplies_ != before; })) {
            problem = linkProblem();
            return false;
        }
        return true;
    }

    // May run while connect or exchange is waiting. wake makes a blocked waitFor recheck at once,
    // and the waitForLink loop notices the flag within one 50 ms slice.
    void cancel() override {
        cancelled_ = true;
        receiver_.wake();
    }

    void setAnswerTimeout(uint32_t milliseconds) override { answerMs_ = milliseconds; }

private:
    // Gives the reason for a failed wait in this order: cancellation, then the transport's failure
    // code, then a timeout. The seconds are truncated, so 1500 ms is reported as 1 second.
    std::wstring linkProblem() {
        if (cancelled_)
            return L"the connection was closed.";
        std::lock_guard<std::mutex> hold(receiver_.lock_);
        if (receiver_.failure_ != 0)
            return L"the link to the module failed (code " + std::to_wstring(receiver_.failure_) + L").";
        return L"no answer came from the module within " + std::to_wstring(answerMs_ / 1000) + L" seconds.";
    }

    Candidate vxsp(uint32_t baud, bool tunnel, int link) const {
        Candidate c;
        auto* configuration = tunnel ? new VXSPConfiguration(settings_.port, baud, true, true, kTunnelHighest,
                                                             kTunnelLowest)
                                     : new VXSPConfiguration(settings_.port, baud, true, false, kVxspChannels, 0);
        // The link argument is stored in the configuration's linkEstablishment setting; detection
        // always passes 1.
        configuration->settings().linkEstablishment = static_cast<uint32_t>(link);
        c.configuration.assign(configuration);
        c.description = L"VXSP at " + std::to_wstring(baud) + L" baud";
        return c;
    }

    Candidate h4(uint32_t baud) const {
        Candidate c;
        c.configuration.assign(new H4Configuration(settings_.port, baud, true));
        c.h4 = true;
        c.description = L"H4 at " + std::to_wstring(baud) + L" baud";
        return c;
    }

    // A protocol named in the settings gives exactly one candidate. Detection asks the port which
    // baud rates it takes and keeps the kDetectOrder entries with those rates, in table order. For
    // example, a port taking 9600, 115200 and 921600 yields VXSP 115200, H4 115200, VXSP 921600,
    // H4 921600 and VXSP 9600. A port reporting no rates yields an empty list.
    std::vector<Candidate> candidates() const {
        std::vector<Candidate> list;
        if (settings_.protocol == SerialSettings::kVxsp) {
            list.push_back(vxsp(settings_.baud, settings_.tunnel, settings_.link));
        } else if (settings_.protocol == SerialSettings::kH4) {
            list.push_back(h4(settings_.baud));
        } else {
            std::vector<uint32_t> usable;
            const Question rates = baudRateQuestion(settings_.port);
            for (auto answer = rates.answersBegin(); answer != rates.answersEnd(); ++answer)
                usable.push_back(baudFromAnswer(answer->value));
            auto takes = [&](uint32_t baud) { return std::find(usable.begin(), usable.end(), baud) != usable.end(); };
            for (const auto& [protocol, baud] : kDetectOrder)
                if (takes(baud))
                    list.push_back(protocol == SerialSettings::kVxsp ? vxsp(baud, false, 1) : h4(baud));
        }
        return list;
    }

    // Starts the link of one candidate; true once a module answers on it.
    bool tryCandidate(const Candidate& candidate) {
        // Drops the previous candidate's controller before the new one opens the same port.
        controller_.reset();
        {
            std::lock_guard<std::mutex> hold(receiver_.lock_);
            // Clears the failure and HCI count left by the previous attempt, so they neither cut
            // short nor satisfy this attempt's waits.
            receiver_.failure_ = 0;
            receiver_.hciEvents_ = 0;
        }
        const bool detecting = settings_.protocol == SerialSettings::kDetect;
        controller_ = ConfigurationRef(candidate.configuration).newDeviceController(&receiver_);
        if (!controller_ || !controller_->start()) {
            controller_.reset();
            return false;
        }
        const uint32_t limit = detecting ? kDetectWaitMs : kLinkWaitMs;
        const auto start = Clock::now();
        bool up = false;
        // Polls in 50 ms slices so that a cancel is noticed quickly, with the total bounded by
        // limit.
        while (!up && !cancelled_ && Clock::now() - start < std::chrono::milliseconds(limit))
            up = controller_->waitForLink(50);
        if (!up) {
            controller_.reset();
            return false;
        }
        // The worker is started only once the link is up. A VXSP candidate counts as found at that
        // point, while H4 still needs the probe below.
        controller_->startWorker();
        if (candidate.h4) {
            // H4 has no link establishment: a module is there when it
            // answers an HCI reset.
            controller_->send(HCI_RESET_T_PDU(), true);
            if (!receiver_.waitFor(limit, cancelled_, [&] { return receiver_.hciEvents_ > 0; })) {
                controller_.reset();
                return false;
            }
        }
        return true;
    }

    SerialSettings settings_;
    Receiver receiver_;
    // Non-null only after a successful connect; exchange and resetDevice refuse to run while it is
    // null.
    std::unique_ptr<VeltrixDeviceController_newStyle> controller_;
    std::atomic<bool> cancelled_{false};
    uint32_t answerMs_ = kDefaultAnswerMs;
};

}  // namespace

// Checks the port's device path through a UART configuration, without building a connection.
bool serialPortOpens(const std::string& port) {
    return UARTConfiguration(devicePath(port), RealUARTSettings{}).isAvailable();
}

std::unique_ptr<Connection> makeSerialConnection(const SerialSettings& settings) {
    return std::make_unique<SerialConnection>(settings);
}

}  // namespace florskmot
