/*
 * Connects a Veltrix transport to a USB stack. H2Configuration creates a USBTransport, which picks
 * a stack from the device path and registers one Route per channel so that each channel's incoming
 * bytes come back through deliver. It also registers an error hook that ends in fail. Sends on the
 * HCI, ACL and SCO channels go straight to the stack, and any other channel goes to the tunnel.
 * usbDeviceQuestion offers only device names that open, and makeH2Configuration turns the chosen
 * answer into a configuration.
 */
#include "hostlink/usb.h"

#include "hostlink/text.h"

namespace hostlink {

VeltrixTransportImplementation* H2Configuration::createTransport(VeltrixTransportCallBack* receiver,
                                                                 VeltrixTransportFailure* failure) const {
    return new USBTransport(*this, receiver, failure);
}

USBAbstraction* USBTransport::stackFor(const USBDeviceDescription& device) {
    const std::string path = device.name.text();
    const char fifth = path.size() > 4 ? path[4] : '\0';
    if (fifth == 'b' || fifth == 'B')
        return new USBWidStack(device);
    if (fifth == 'z' || fifth == 'Z' || path.rfind("\\\\?\\", 0) == 0)
        return new USBStack(device);
    return nullptr;
}

USBTransport::USBTransport(const H2Configuration& configuration, VeltrixTransportCallBack* receiver,
                           VeltrixTransportFailure* failure)
    : VeltrixTransportImplementation("USBTransport", receiver, failure, configuration.tunnel()),
      routes_{{this, kChannelHci}, {this, kChannelAcl}, {this, kChannelSco}},
      stack_(stackFor(configuration.device())) {
    // Without a stack every method below either does nothing or reports failure.
    if (!stack_)
        return;
    stack_->setEventHandler(received, &routes_[0]);
    stack_->setACLHandler(received, &routes_[1]);
    stack_->setSCOHandler(received, &routes_[2]);
    stack_->setErrorHook(lost, this);
}

USBTransport::~USBTransport() {
    if (stack_) {
        stack_->close();
        // After close the hook is cleared, so the stack keeps no pointer to this transport.
        stack_->setErrorHook(nullptr, nullptr);
    }
}

bool USBTransport::start() { return stack_ && stack_->open(); }

// The wait time is ignored; only the current open state is reported.
bool USBTransport::waitForLink(uint32_t) { return stack_ && stack_->isOpen(); }

void USBTransport::stop() {
    if (stack_)
        stack_->close();
}

bool USBTransport::unsendableLength(const PDU& unit) const {
    const int32_t channel = unit.channel();
    return stack_ && channel >= kChannelHci && channel <= kChannelSco && stack_->isPacketMultiple(unit.size());
}

bool USBTransport::send(const PDU& unit) {
    if (!stack_)
        return false;
    const int32_t channel = unit.channel();
    // For the three stack channels taken stays true, because the counts the stack returns are not
    // checked; only tunnelSend's result can make it false.
    bool taken = true;
    if (channel == kChannelHci)
        stack_->sendCommand(unit.data(), unit.size());
    else if (channel == kChannelAcl)
        stack_->sendACL(unit.data(), unit.size());
    else if (channel == kChannelSco)
        stack_->sendSCO(unit.data(), unit.size());
    else
        taken = tunnelSend(unit);
    signalSent();
    // A send that left the stack closed counts as failed.
    return taken && stack_->isOpen();
}

void USBTransport::setWatcher(UARTWatcher* watcher) {
    if (stack_)
        stack_->setWatcher(watcher);
}

void USBTransport::scoBandwidth(uint32_t total) {
    if (stack_)
        stack_->setSCOBandwidth(total);
}

void USBTransport::received(const uint8_t* bytes, uint32_t length, void* user) {
    // user is the Route registered for the handler that fired, so it supplies both the transport
    // and the channel.
    auto* route = static_cast<Route*>(user);
    route->transport->deliver(route->channel, bytes, length);
}

void USBTransport::lost(uint32_t code, void* user) { static_cast<USBTransport*>(user)->fail(code); }

bool makeH2Configuration(const std::vector<std::string>& answers, TransportConfigurationRef& out) {
    // Fewer than two answers fails and leaves out unchanged; answers[1] holds the device name.
    if (answers.size() < 2)
        return false;
    USBDeviceDescription device{name_store(toWide(answers[1])), nullptr};
    out.assign(new H2Configuration(device, true));
    return true;
}

Question usbDeviceQuestion() {
    Question question(new PreformedQuestion("USB Device"));
    auto offer = [&](const std::string& name) {
        // A name is offered only if opening its device path succeeds now.
        if (usbio::open(devicePath(name)))
            question.get()->addAnswer(name, name, terminalQuestion());
    };
    // Probes zyk0 to zyk127 (128 names), then btwusb-0 to btwusb-8 (9 names), in that order.
    for (int n = 0; n <= 127; ++n)
        offer("zyk" + std::to_string(n));
    for (int n = 0; n <= 8; ++n)
        offer("btwusb-" + std::to_string(n));
    return question;
}

}  // namespace hostlink
