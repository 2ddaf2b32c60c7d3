/*
 * Turns saved answers into transport configurations and runs the transports they make. The base
 * class delivers received units and lets a send wait for its completion. It can also carry units
 * for channels the link lacks inside HCI frames, split into flagged fragments and joined again per
 * channel. VXSPTransport opens each VXSP channel with one standing receive request, and gives
 * every send a heap request that its completion callback frees. A configuration comes from an
 * answer path that must walk the question tree to the terminal question; the protocol answer then
 * picks a maker.
 */
#include "hostlink/transport.h"

#include "hostlink/h4.h"
#include "hostlink/h4ds.h"
#include "hostlink/h5.h"
#include "hostlink/hcipdu.h"
#include "hostlink/questions.h"
#include "hostlink/text.h"
#include "hostlink/usb.h"
#include "hostlink/vxspstack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace hostlink {
namespace {

// The makers this library brings.
const std::map<std::string, TransportMaker>& builtInMakers() {
    static const std::map<std::string, TransportMaker> table{
        {"h4", makeH4Configuration},
        {"h4ds", makeH4DSConfiguration},
        {"h5", makeH5Configuration},
        {"h2", makeH2Configuration},
    };
    return table;
}

std::map<std::string, TransportMaker>& makers() {
    // A mutable copy of the built-in table, so registered makers add to it or replace its entries.
    static std::map<std::string, TransportMaker> table = builtInMakers();
    return table;
}

bool isSerialProtocol(const std::string& p) { return p == "vxsp" || p == "h4" || p == "h4ds" || p == "h5"; }

bool makeVxsp(const std::vector<std::string>& answers, TransportConfigurationRef& out) {
    UARTConfiguration port;
    if (!portFromAnswers(answers, VXSPConfiguration::serialSettings(0), port))
        return false;
    // CRC on, tunnel on, highest channel 16 and lowest channel 0.
    out.assign(new VXSPConfiguration(port, true, true, 16, 0));
    return true;
}

}  // namespace

// --- the transport base ---------------------------------------------------

VeltrixTransportImplementation::VeltrixTransportImplementation(std::string name, VeltrixTransportCallBack* receiver,
                                                               VeltrixTransportFailure* failure, bool tunnel)
    : name_(std::move(name)), receiver_(receiver), failure_(failure), tunnel_(tunnel) {
    sentSet_.add(sent_);
}

VeltrixTransportImplementation::~VeltrixTransportImplementation() { sentSet_.remove(sent_); }

bool VeltrixTransportImplementation::sendAndWait(const PDU& unit, uint32_t milliseconds) {
    // The recursive mutex lets only one caller wait on sent_ at a time. Clearing sent_ first keeps
    // an earlier completion from counting.
    std::lock_guard<std::recursive_mutex> guard(sendAndWaitLock_);
    sentSet_.clear(sent_);
    if (!send(unit))
        return false;
    if (!sentSet_.wait(static_cast<int>(milliseconds)))
        return false;
    // A wait that ends without sent_ set counts as a failure.
    return sentSet_.isSet(sent_);
}

void VeltrixTransportImplementation::signalSent() { sentSet_.set(sent_); }

void VeltrixTransportImplementation::fail(uint32_t code) {
    if (failure_)
        failure_->failed(code);
}

void VeltrixTransportImplementation::deliver(int32_t channel, const uint8_t* bytes, uint32_t length) {
    // With tunnelling on, every HCI unit passes through tunnelReceive, which forwards anything
    // that is not a tunnel frame as plain HCI.
    if (tunnel_ && channel == kChannelHci)
        tunnelReceive(bytes, length);
    else if (receiver_)
        receiver_->onReceive(channel, bytes, length);
}

void VeltrixTransportImplementation::tunnelReceive(const uint8_t* bytes, uint32_t length) {
    // A tunnel frame is kTunnelEvent, then a length byte counting what follows it, then a
    // descriptor, then payload. For example, 7 bytes with a length byte of 5 carry 4 payload
    // bytes.
    if (length < 3 || bytes[0] != kTunnelEvent || length != static_cast<uint32_t>(bytes[1]) + 2) {
        if (receiver_)
            receiver_->onReceive(kChannelHci, bytes, length);
        return;
    }
    const uint8_t descriptor = bytes[2];
    // The low six bits name the channel, and the flags mark the first and last fragments.
    const int32_t channel = descriptor & 0x3F;
    const uint8_t* payload = bytes + 3;
    const uint32_t size = length - 3;
    Reassembly& r = reassembly_[channel];
    const bool first = descriptor & kFirstFragment;
    const bool last = descriptor & kLastFragment;
    // A whole unit in one fragment is delivered at once and drops any partly built unit.
    if (first && last) {
        r.bytes.clear();
        r.open = false;
        if (receiver_)
            receiver_->onReceive(channel, payload, size);
        return;
    }
    // A new first fragment replaces whatever the channel had gathered.
    if (first) {
        r.bytes.assign(payload, payload + size);
        r.open = true;
        return;
    }
    if (!r.open) {
        // Its first fragment was lost: nothing of this unit can be trusted.
        reportProblem("tunnel: fragment without its first part dropped on channel " + std::to_string(channel));
        return;
    }
    // Checked before appending, so a unit never grows past kMaxTunnelledUnit. After a drop, the
    // channel waits for a new first fragment.
    if (r.bytes.size() + size > kMaxTunnelledUnit) {
        reportProblem("tunnel: unit longer than " + std::to_string(kMaxTunnelledUnit) + " bytes dropped on channel " +
                      std::to_string(channel));
        r.bytes.clear();
        r.open = false;
        return;
    }
    r.bytes.insert(r.bytes.end(), payload, payload + size);
    if (last) {
        std::vector<uint8_t> unit;
        // Swapping leaves the channel's buffer empty before the receiver runs.
        unit.swap(r.bytes);
        r.open = false;
        if (receiver_)
            receiver_->onReceive(channel, unit.data(), static_cast<uint32_t>(unit.size()));
    }
}

// Each fragment goes out as an HCI command: the opcode in bytes 0 and 1, a length byte of fragment
// plus one, the descriptor in byte 3 and the payload from byte 4. Where kMaxFragment allows, a
// 10-byte unit on channel 5 goes as one 14-byte command, with length byte 11 and descriptor 5
// carrying both flags.
bool VeltrixTransportImplementation::tunnelSend(const PDU& unit) {
    if (!tunnel_ || unit.size() == 0)
        return false;
    const uint32_t total = unit.size();
    uint32_t position = 0;
    while (position < total) {
        uint32_t fragment = std::min(total - position, kMaxFragment);
        for (;;) {
            HCICommandPDU command(static_cast<uint16_t>(kTunnelOpcode), fragment + 4);
            command.setByte(2, static_cast<uint8_t>(fragment + 1));
            uint8_t descriptor = static_cast<uint8_t>(unit.channel() & 0x3F);
            if (position == 0)
                descriptor |= kFirstFragment;
            if (position + fragment == total)
                descriptor |= kLastFragment;
            command.setByte(3, descriptor);
            std::memcpy(command.data() + 4, unit.data() + position, fragment);
            // When unsendableLength rejects the command and more than one byte remains, the
            // fragment shrinks by a byte and is rebuilt. It is rebuilt because the last-fragment
            // flag depends on the size.
            if (unsendableLength(command) && fragment > 1) {
                --fragment;
                continue;
            }
            // Fragments already sent stay sent when a later one fails.
            if (!send(command))
                return false;
            break;
        }
        position += fragment;
    }
    return true;
}

// --- VXSP -----------------------------------------------------------------

VXSPConfiguration::VXSPConfiguration(const std::string& port, uint32_t baud, bool useCrc, bool tunnel,
                                     uint32_t highestChannel, uint32_t lowestChannel)
    : VXSPConfiguration(UARTConfiguration(port, serialSettings(baud)), useCrc, tunnel, highestChannel, lowestChannel) {}

VXSPConfiguration::VXSPConfiguration(const UARTConfiguration& port, bool useCrc, bool tunnel, uint32_t highestChannel,
                                     uint32_t lowestChannel)
    : TransportConfiguration(tunnel),
      highest_(highestChannel),
      lowest_(lowestChannel),
      settings_(vxspDefaultSettings()),
      port_(port) {
    // The settings start from the defaults, and only useCrc is set here.
    settings_.useCrc = useCrc ? 1 : 0;
}

VeltrixTransportImplementation* VXSPConfiguration::createTransport(VeltrixTransportCallBack* receiver,
                                                                   VeltrixTransportFailure* failure) const {
    return new VXSPTransport(*this, receiver, failure);
}

// A standing receive request with its own buffer and a pointer back to its transport.
struct VXSPTransport::Receive : VXSPRequest {
    VXSPTransport* transport;
    uint8_t buffer[kReceiveBuffer];
};

// Holds a copy of the unit, which shares its bytes, so the data given to vxsp_send stays alive
// until the sent callback deletes the request.
struct VXSPTransport::Send : VXSPRequest {
    VXSPTransport* transport;
    PDU unit;
    explicit Send(const PDU& u) : unit(u) {}
};

VXSPTransport::VXSPTransport(const VXSPConfiguration& configuration, VeltrixTransportCallBack* receiver,
                             VeltrixTransportFailure* failure)
    : VeltrixTransportImplementation("VXSPTransport", receiver, failure, configuration.tunnel()),
      settings_(configuration.settings()),
      highest_(configuration.highestChannel()),
      lowest_(configuration.lowestChannel()) {
    UARTAbstraction* port = configuration.port().createUART();
    stack_ = std::make_unique<VXSPImplementation>(port);
    stack_->setPeerRestartedHook(peerRestarted, this);
    stack_->setRetryLimitHook(retryLimit, this);
    stack_->setThirdHook(unusedHook, this);
    VXSPContext* context = stack_->context();
    vxsp_set_settings(context, &settings_);
    // Each channel gets one heap receive request, which received reposts after each unit and frees
    // when cancelled. Every channel but kChannelSco is opened with true as the fourth argument.
    for (uint8_t ch = 0; ch < kVxspChannels; ++ch) {
        vxsp_open_channel(context, &channels_[ch], ch, ch != kChannelSco, false);
        auto* r = new Receive;
        vxsp_request_init(r, r->buffer, kReceiveBuffer, received, this);
        r->transport = this;
        vxsp_post_receive(&channels_[ch], r);
    }
}

VXSPTransport::~VXSPTransport() {
    // The stack's destruction cancels the receive buffers, which frees them.
    stack_.reset();
}

bool VXSPTransport::start() { return stack_->start(); }

bool VXSPTransport::waitForLink(uint32_t milliseconds) { return stack_->waitForLink(milliseconds); }

void VXSPTransport::stop() { stack_->stop(0); }

bool VXSPTransport::send(const PDU& unit) {
    const int32_t channel = unit.channel();
    // Channels at or below lowest_, at or above highest_, or past the VXSP channels go through the
    // tunnel, which refuses them when tunnelling is off. With lowest 0 and highest 16, channel 0
    // is tunnelled and channels 1 to 15 go direct if the link has them.
    if (channel <= static_cast<int32_t>(lowest_) || channel >= static_cast<int32_t>(highest_) ||
        channel >= kVxspChannels)
        return tunnelSend(unit);
    if (unit.size() > kVxspMaxPayload) {
        reportProblem("VXSP: a " + std::to_string(unit.size()) + "-byte unit on channel " + std::to_string(channel) +
                      " is longer than a frame carries; not sent");
        return false;
    }
    auto* s = new Send(unit);
    vxsp_request_init(s, s->unit.data(), static_cast<uint16_t>(unit.size()), sent, this);
    s->transport = this;
    // The request is deleted here only if vxsp_send refused it; otherwise sent frees it.
    if (!vxsp_send(&channels_[channel], s)) {
        delete s;
        return false;
    }
    return true;
}

void VXSPTransport::setWatcher(UARTWatcher* watcher) { stack_->port().setWatcher(watcher); }

void VXSPTransport::received(VXSPRequest* request, uint32_t status, void*) {
    auto* r = static_cast<Receive*>(request);
    VXSPTransport* self = r->transport;
    // Cancellation ends the request's life; any other status reposts it.
    if (status == kVxspCancelled) {
        delete r;
        return;
    }
    if (status == kVxspDone) {
        self->deliver(r->channel, r->buffer, r->length);
    } else {
        // Longer than the buffer: drop it, but keep the channel open.
        reportProblem("VXSP: a unit longer than " + std::to_string(kReceiveBuffer) + " bytes on channel " +
                      std::to_string(r->channel) + " dropped");
    }
    // The same request and buffer are posted again, so the channel keeps receiving.
    vxsp_request_reset(r, r->buffer, kReceiveBuffer);
    vxsp_post_receive(&self->channels_[r->channel], r);
}

void VXSPTransport::sent(VXSPRequest* request, uint32_t, void*) {
    auto* s = static_cast<Send*>(request);
    // Completion is signalled whatever the status.
    s->transport->signalSent();
    delete s;
}

void VXSPTransport::peerRestarted(void* user) { static_cast<VXSPTransport*>(user)->fail(kFailurePeerRestarted); }
void VXSPTransport::retryLimit(void* user) { static_cast<VXSPTransport*>(user)->fail(kFailureRetryLimit); }
void VXSPTransport::unusedHook(void* user) { static_cast<VXSPTransport*>(user)->fail(kFailureUnused); }

// --- making configurations ------------------------------------------------

void registerTransportMaker(const std::string& protocol, TransportMaker maker) {
    // A null maker restores the built-in one. For a protocol without a built-in maker it stores
    // null, which makeTransportConfiguration treats as unavailable.
    if (!maker) {
        auto builtIn = builtInMakers().find(protocol);
        maker = builtIn == builtInMakers().end() ? nullptr : builtIn->second;
    }
    makers()[protocol] = maker;
}

bool portFromAnswers(const std::vector<std::string>& answers, const RealUARTSettings& settings,
                     UARTConfiguration& out) {
    if (answers.size() < 2)
        return false;
    const std::string& path = answers[1];
    // Such a path needs no baud answer, while a serial path needs answers[2].
    if (withoutDevicePrefix(path).compare(0, 1, "p") == 0) {  // as the pipe names begin
        out = UARTConfiguration(toWide(path));
        return true;
    }
    if (answers.size() < 3)
        return false;
    RealUARTSettings real = settings;
    // Non-numeric text gives a rate of 0.
    real.baud = baudFromAnswer(answers[2]);
    out = UARTConfiguration(path, real);
    return true;
}

std::string serialProtocolOn(const std::string& protocol, bool pipe) {
    // On a pipe, h4ds and h5 fall back to h4, while vxsp and h2 are kept.
    return pipe && protocol != "vxsp" && protocol != "h2" ? std::string("h4") : protocol;
}

uint32_t baudFromAnswer(const std::string& text) { return static_cast<uint32_t>(std::atoi(text.c_str())); }

bool makeTransportConfiguration(const std::list<std::string>& answers, TransportConfigurationRef& out) {
    // out is emptied first, so any failure leaves it empty.
    out.release();
    if (answers.empty())
        return false;
    std::vector<std::string> values(answers.begin(), answers.end());
    const std::string& protocol = values[0];
    if (!isSerialProtocol(protocol) && protocol != "h2")
        return false;
    if (values.size() < 2)
        return false;
    // The pipe test uses the answer as given, before devicePath changes it.
    const bool pipe = values[1].compare(0, 1, "p") == 0;
    values[1] = devicePath(values[1]);
    // vxsp is built here rather than from the makers table, so a maker registered under "vxsp" is
    // not used.
    if (protocol == "vxsp")
        return makeVxsp(values, out);
    // Example: h5 on pipe1 is made by the h4 maker.
    auto maker = makers().find(serialProtocolOn(protocol, pipe));
    if (maker == makers().end() || !maker->second)
        return false;
    return maker->second(values, out);
}

bool configurationFromAnswersLine(const std::string& line, TransportConfigurationRef& out) {
    out.release();
    std::istringstream stream(line);
    std::list<std::string> answers;
    readAnswers(stream, answers);
    if (answers.empty())
        return false;
    // Walking the tree builds each question it passes. With the default builders, that lists the
    // ports and opens each port to test rates.
    Question question = firstQuestion();
    for (const std::string& answer : answers) {
        bool offered = false;
        for (auto it = question.answersBegin(); it != question.answersEnd(); ++it)
            offered = offered || it->value == answer;
        if (!offered) {
            reportProblem("saved transport answer \"" + answer + "\" is not offered by \"" + question.title() + "\"");
            return false;
        }
        question = question.nextQuestion(answer);
    }
    // The walk must end at the terminal question, so a path cut short is refused.
    if (!question.isTerminal()) {
        reportProblem("saved transport answers end before the questions do");
        return false;
    }
    return makeTransportConfiguration(answers, out);
}

}  // namespace hostlink
