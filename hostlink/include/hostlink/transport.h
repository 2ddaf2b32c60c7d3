// Transport configurations and transports.
//
// A TransportConfiguration describes one host link (protocol, port or
// device, speed, the protocol's parameters) and creates its transport.  A
// transport sits between the device controller and one link stack: it starts
// and stops the stack, says whether the link is up, turns units into the
// stack's sends, hands received units to the controller's receiver and
// reports the stack's failures.
//
// Channels a stack cannot carry travel inside HCI vendor commands (opcode
// 0xFC00) and vendor events (code 0xFF): the tunnel.  Each fragment starts
// with a descriptor byte: the channel in bits 0 to 5, 0x40 on the first
// fragment, 0x80 on the last.
//
// Each protocol joins through makeTransportConfiguration by registering the
// maker of its configuration; this library brings VXSP.
#pragma once

#include "hostlink/counted.h"
#include "hostlink/nocopy.h"
#include "hostlink/pdu.h"
#include "hostlink/problems.h"
#include "hostlink/signalset.h"
#include "hostlink/uart.h"
#include "hostlink/vxsp.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hostlink {

class UARTWatcher;

// Receives every unit a transport reassembles (on the stack's thread).
class VeltrixTransportCallBack : public NoCopy {
public:
    virtual void onReceive(int32_t channel, const uint8_t* bytes, uint32_t length) = 0;
};

// Told when a transport loses its link (on the stack's thread).
class VeltrixTransportFailure : public NoCopy {
public:
    virtual void failed(uint32_t code) = 0;
};

// Failure codes of the link stacks.
enum TransportFailureCode : uint32_t {
    kFailurePeerRestarted = 1,  // VXSP: a sync arrived while the link was up
    kFailureRetryLimit = 2,  // VXSP: the retry limit was reached
    kFailureSyncLost = 3,  // H4: synchronisation lost; H4DS: link trouble
    kFailureUnused = 4,  // registered for hooks that nothing calls
};

class VeltrixTransportImplementation {
public:
    static constexpr uint32_t kTunnelOpcode = 0xFC00;
    static constexpr uint8_t kTunnelEvent = 0xFF;
    static constexpr uint8_t kFirstFragment = 0x40;
    static constexpr uint8_t kLastFragment = 0x80;
    static constexpr uint32_t kMaxFragment = 254;
    // The largest unit the tunnel reassembles; longer ones are dropped.
    static constexpr uint32_t kMaxTunnelledUnit = 65536;

    VeltrixTransportImplementation(std::string name, VeltrixTransportCallBack* receiver,
                                   VeltrixTransportFailure* failure, bool tunnel);
    virtual ~VeltrixTransportImplementation();
    VeltrixTransportImplementation(const VeltrixTransportImplementation&) = delete;
    VeltrixTransportImplementation& operator=(const VeltrixTransportImplementation&) = delete;

    virtual bool start() = 0;
    virtual bool waitForLink(uint32_t milliseconds) = 0;
    virtual void stop() = 0;
    // Whether the stack cannot send a unit of this length as it is.
    virtual bool unsendableLength(const PDU&) const { return false; }
    // Sends a unit; false when the transport refuses it (nothing is sent).
    virtual bool send(const PDU& unit) = 0;
    // Sends and waits until the stack confirms a send; false when the send
    // was refused or nothing was confirmed in time.  Send-and-waits take
    // turns.
    virtual bool sendAndWait(const PDU& unit, uint32_t milliseconds);
    virtual void setWatcher(UARTWatcher*) {}
    virtual bool modeSwitch(bool) { return false; }
    virtual bool modeQuery() { return false; }
    virtual void scoBandwidth(uint32_t) {}
    virtual bool query() { return false; }

    const std::string& name() const { return name_; }
    bool tunnels() const { return tunnel_; }

protected:
    // Hands a received unit on (through the tunnel's reassembly when the
    // tunnel is on and the unit is an HCI event).
    void deliver(int32_t channel, const uint8_t* bytes, uint32_t length);
    // Sends a unit in vendor commands; false when the flag is clear, the
    // unit is empty or a fragment was refused.
    bool tunnelSend(const PDU& unit);
    // A send was confirmed.
    void signalSent();
    void fail(uint32_t code);

private:
    void tunnelReceive(const uint8_t* bytes, uint32_t length);

    std::string name_;
    std::recursive_mutex sendAndWaitLock_;
    SignalSet sentSet_;
    Signal sent_;
    VeltrixTransportCallBack* receiver_;
    VeltrixTransportFailure* failure_;
    bool tunnel_;
    struct Reassembly {
        std::vector<uint8_t> bytes;
        bool open = false;  // a first fragment came and the last not yet
    };
    Reassembly reassembly_[kChannelCount];
};

class TransportConfiguration : public Counted {
public:
    enum Kind { kVXSP = 1, kH2 = 2, kH4 = 3, kH5 = 6, kH4DS = 7 };

    explicit TransportConfiguration(bool tunnel) : tunnel_(tunnel) {}
    virtual ~TransportConfiguration() = default;

    virtual int kind() const = 0;
    virtual TransportConfiguration* clone() const = 0;
    virtual VeltrixTransportImplementation* createTransport(VeltrixTransportCallBack* receiver,
                                                            VeltrixTransportFailure* failure) const = 0;
    virtual const name_store& portName() const = 0;

    bool nameIsWide() const { return portName().isWide(); }
    const char* narrowName() const { return portName().narrow(); }
    const wchar_t* wideName() const { return portName().wide(); }
    const wchar_t* wideName(const wchar_t** out) const { return *out = wideName(); }
    const char* narrowName(const char** out) const { return *out = narrowName(); }
    bool tunnel() const { return tunnel_; }

private:
    bool tunnel_;
};

using TransportConfigurationRef = CountedRef<TransportConfiguration>;

class VXSPConfiguration : public TransportConfiguration {
public:
    // A real port at a baud rate: even parity, one stop bit, no flow
    // control, read interval 1 ms.
    VXSPConfiguration(const std::string& port, uint32_t baud, bool useCrc, bool tunnel, uint32_t highestChannel,
                      uint32_t lowestChannel);
    // A port described already (a pipe).
    VXSPConfiguration(const UARTConfiguration& port, bool useCrc, bool tunnel, uint32_t highestChannel,
                      uint32_t lowestChannel);

    // Even parity, one stop bit, no flow control, read interval 1 ms.
    static RealUARTSettings serialSettings(uint32_t baud) { return RealUARTSettings{baud, 2, 1, 0, 1}; }

    int kind() const override { return kVXSP; }
    TransportConfiguration* clone() const override { return new VXSPConfiguration(*this); }
    VeltrixTransportImplementation* createTransport(VeltrixTransportCallBack* receiver,
                                                    VeltrixTransportFailure* failure) const override;
    const name_store& portName() const override { return port_.name(); }

    const UARTConfiguration& port() const { return port_; }
    const VXSPLinkSettings& settings() const { return settings_; }
    VXSPLinkSettings& settings() { return settings_; }
    uint32_t highestChannel() const { return highest_; }
    uint32_t lowestChannel() const { return lowest_; }

private:
    uint32_t highest_;
    uint32_t lowest_;
    VXSPLinkSettings settings_;
    UARTConfiguration port_;
};

class VXSPImplementation;

class VXSPTransport : public VeltrixTransportImplementation {
public:
    static constexpr uint16_t kReceiveBuffer = 4096;

    VXSPTransport(const VXSPConfiguration& configuration, VeltrixTransportCallBack* receiver,
                  VeltrixTransportFailure* failure);
    ~VXSPTransport() override;

    bool start() override;
    bool waitForLink(uint32_t milliseconds) override;
    void stop() override;
    bool send(const PDU& unit) override;
    void setWatcher(UARTWatcher* watcher) override;

    VXSPImplementation& stack() { return *stack_; }

private:
    struct Receive;
    struct Send;
    static void received(VXSPRequest* request, uint32_t status, void* user);
    static void sent(VXSPRequest* request, uint32_t status, void* user);
    static void peerRestarted(void* user);
    static void retryLimit(void* user);
    static void unusedHook(void* user);

    VXSPLinkSettings settings_;
    uint32_t highest_;
    uint32_t lowest_;
    std::unique_ptr<VXSPImplementation> stack_;
    VXSPChannel channels_[kVxspChannels];
};

// Builds the configuration of one protocol from the answers (protocol,
// device path, and further answers); false when the answers do not do.
using TransportMaker = bool (*)(const std::vector<std::string>& answers, TransportConfigurationRef& out);
// Lets a protocol ("h4", "h4ds", "h5", "h2") join makeTransportConfiguration
// or replaces its maker; null restores the maker this library brings, if any.
void registerTransportMaker(const std::string& protocol, TransportMaker maker);

// The port of the serial answers (protocol, device path, baud rate): a pipe
// when the name begins with "p" (the settings do not apply), otherwise a real
// port at the answered baud rate with the other settings given.  False when a
// real port has no baud answer.
bool portFromAnswers(const std::vector<std::string>& answers, const RealUARTSettings& settings, UARTConfiguration& out);

// Turns the answers of the transport questions into a configuration: the
// protocol ("vxsp", "h4", "h4ds", "h5", "h2"), the port or device (a name
// beginning with "p" is a pipe), and for a real serial port the baud rate
// (read as atoi reads it).  False for an unknown protocol, a missing port, a
// missing baud rate on a real port, or a protocol this build cannot make.
bool makeTransportConfiguration(const std::list<std::string>& answers, TransportConfigurationRef& out);

// The protocol a serial protocol runs as on its port: on a pipe every one
// but VXSP (and the USB protocol "h2") is carried as H4.  Both ends of a pipe
// keep this rule, the host's transports and the simulated chip alike.
std::string serialProtocolOn(const std::string& protocol, bool pipe);

// The text-to-integer reading of a baud answer: leading blanks and a sign,
// digits up to the first other character, 0 without digits.
uint32_t baudFromAnswer(const std::string& text);

class VeltrixDeviceController_newStyle;
class CallBackProvider;

// A holder of one configuration for the programs.
class ConfigurationRef {
public:
    ConfigurationRef() = default;
    explicit ConfigurationRef(TransportConfigurationRef configuration) : configuration_(std::move(configuration)) {}
    // A device controller for the configuration and the provider; null when empty.
    std::unique_ptr<VeltrixDeviceController_newStyle> newDeviceController(CallBackProvider* provider) const;
    // The configuration's name as wide text; nothing when empty.
    void describe(std::wstring& out) const;
    bool isValid() const { return static_cast<bool>(configuration_); }
    TransportConfiguration* get() const { return configuration_.get(); }

private:
    TransportConfigurationRef configuration_;
};

// Replays a saved answers line: each answer must be one the questions offer
// now, in chain order, and the chain must reach the terminal question; then
// the answers become a configuration.  A stored text never opens anything
// the questions would not offer.
bool configurationFromAnswersLine(const std::string& line, TransportConfigurationRef& out);

}  // namespace hostlink
