#include "dorvak/plugin/vxcmd/vxcmdhostlink.h"

#include "dorvak/plugin/backend/chipwait.h"

#include "hostlink/questions.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <list>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t kLinkWaitMs = 5000;
const char kCommunicationError[] = "Communication error";

}  // namespace

vxcmd_hostlink::vxcmd_hostlink(vxcmd_trans_error_handler* handler, hostlink::TransportConfigurationRef configuration)
    : vxcmd_trans(handler), configuration_(std::move(configuration)) {}

vxcmd_hostlink::~vxcmd_hostlink() { close(); }

bool vxcmd_hostlink::initialise(HqReceiver* receiver) {
    close();
    receiver_ = receiver;
    failed_ = false;
    auto controller = hostlink::ConfigurationRef(configuration_).newDeviceController(this);
    if (!controller || !controller->start() || !controller->waitForLink(bounded(kLinkWaitMs)))
        return false;
    // A lost answer must not hold the next unit back longer than it is
    // awaited.
    controller->implementation().setReplyTimeout(replyTimeoutMs_);
    controller->startWorker();
    controller_ = std::move(controller);
    return true;
}

uint32_t vxcmd_hostlink::bounded(uint32_t milliseconds) const {
    const uint32_t bound = waitBoundMs_;
    return bound > 0 && bound < milliseconds ? bound : milliseconds;
}

uint32_t vxcmd_hostlink::answerWait() const {
    const uint32_t bound = waitBoundMs_;
    const uint32_t margin = uint32_t(chipwait::kLockMargin.count());
    // While bounded (a reconnect) the window waits for the access until a
    // wait on the chip has lasted chipwait::kBound, which an answer awaited
    // as long would race: on a busy machine the window's refusal came
    // first.  Ended the lock margin earlier, as an access's own lock wait
    // is, the access fails by itself and says why.
    if (bound > margin)
        return std::min<uint32_t>(replyTimeoutMs_, bound - margin);
    return bounded(replyTimeoutMs_);
}

bool vxcmd_hostlink::close() {
    controller_.reset();
    return true;
}

int vxcmd_hostlink::transactReply(hostlink::VXCMD_PDU& request, hostlink::VXCMD_PDU& answer) {
    if (!controller_ && !initialise(receiver_))
        return NotOpen;
    // An access that was given up sends nothing more.
    chipwait::checkCall();
    std::unique_lock<std::mutex> guard(lock_);
    if (failed_)
        return linkHasFailed(guard);
    reply_.reset();
    if (!controller_->send(request.clone(), true))
        return Failed;
    const uint32_t waitMs = answerWait();
    bool came = false;
    {
        chipwait::Call waiting(chipwait::Carrier::Chip);
        came = answered_.wait_for(guard, std::chrono::milliseconds(waitMs),
                                  [this] { return reply_.has_value() || failed_; });
    }
    if (!came) {
        // The link layer resends what the wire loses, so no answer in time
        // means the chip's firmware is not answering: the first such
        // command fails the link, rather than each of its tries (and of
        // every later command) waiting out the time again.
        guard.unlock();
        failLink(silenceText(waitMs));
        return Failed;
    }
    if (!reply_)
        return linkHasFailed(guard);
    answer = hostlink::VXCMD_PDU(*reply_);
    reply_.reset();
    return Done;
}

int vxcmd_hostlink::transactNoReply(hostlink::VXCMD_PDU& request) {
    if (!controller_ && !initialise(receiver_))
        return NotOpen;
    chipwait::checkCall();
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (failed_)
            return linkHasFailed(guard);
    }
    return controller_->send(request.clone(), true) ? Done : Failed;
}

int vxcmd_hostlink::linkHasFailed(std::unique_lock<std::mutex>& guard) {
    guard.unlock();
    failLink(linkFailure());
    return Failed;
}

bool vxcmd_hostlink::reset(int kind) {
    if (kind != 1) {
        report("Cold reset failed\n", "Error", 3, 0);
        return false;
    }
    for (;;) {
        hostlink::VXCMD_WARM_RESET_PDU unit;
        const int result = transactNoReply(unit);
        if (result == Done)
            return true;
        if (result == NotOpen || report("Reset Failed.", "Communications Error", 2, 2) != 2)
            return false;
    }
}

bool vxcmd_hostlink::resetAndClose(int kind) {
    const bool ok = reset(kind);
    return close() && ok;
}

void vxcmd_hostlink::onVXCMD(const hostlink::VXCMD_PDU& unit) {
    if (unit.type() != hostlink::VXCMD_PDU::kTypeGetResponse)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    reply_ = unit.clone();
    answered_.notify_all();
}

void vxcmd_hostlink::onHQ(const hostlink::HQ_PDU& unit) {
    if (receiver_)
        receiver_->receive(unit);
}

std::string vxcmd_hostlink::failureText(uint32_t code) {
    switch (code) {
    case hostlink::kFailurePeerRestarted: return "The chip started again: its end of the host link began anew.";
    case hostlink::kFailureRetryLimit:
        return "The host link to the chip failed: the chip took nothing in as many tries as the link makes.";
    case hostlink::kFailureSyncLost: return "The host link to the chip failed: it lost its synchronisation.";
    }
    return "The host link to the chip failed (failure " + std::to_string(code) + ").";
}

void vxcmd_hostlink::onTransportFailure(uint32_t code) {
    // Nothing more goes over the link from now on, the unit that waits for
    // its answer included: a chip that started again would take it for a
    // command of its own.
    if (code == hostlink::kFailurePeerRestarted)
        letGoOfChipStartedAgain(failureText(code));
    else
        letGo(failureText(code));
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    answered_.notify_all();
}

vxcmd_trans* makeHostLinkTransport(vxcmd_trans_error_handler& handler, const QStringList& answers) {
    if (answers.isEmpty() || answers.first() == QLatin1String("SPI"))
        return nullptr;
    std::list<std::string> list;
    for (const QString& answer : answers)
        list.push_back(answer.toStdString());
    std::ostringstream line;
    hostlink::writeAnswers(line, list);
    hostlink::TransportConfigurationRef configuration;
    if (!hostlink::configurationFromAnswersLine(line.str(), configuration))
        return nullptr;
    return new vxcmd_hostlink(&handler, configuration);
}
