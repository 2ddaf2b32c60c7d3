// A small host for tests and the demo: opens a host link from a saved
// answers line, optionally resets the chip's HCI side (--hci-reset), asks the
// chip for its build id, writes and reads back two
// words of memory, sends VM units and a debug-text request, prints what
// comes back, and optionally warm-resets the chip (--warm-reset).  Exit
// status 0 when every answer came and the reset was confirmed.
#include "hostlink/devicecontroller.h"
#include "hostlink/hcipdu.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace hostlink;

namespace {

// Variable ids sent in VXCMD units; replies are matched back by id or by sequence number.
constexpr uint16_t kVarMemory = 0x1001;
constexpr uint16_t kVarBuildId = 0x2819;

// Gathers each callback under one lock. main waits on changed for the answers it expects and reads
// the lists while still holding the lock.
struct Collected : InterpretedCallBackProvider {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<VXCMD_PDU> replies;
    std::vector<VM_PDU> echoes;
    std::string debug;
    std::vector<uint32_t> failures;
    std::vector<HCIEventPDU> events;

    void onVXCMD(const VXCMD_PDU& unit) override {
        add([&] { replies.push_back(unit); });
    }
    void onVM(const VM_PDU& unit) override {
        add([&] { echoes.push_back(unit); });
    }
    void onDebug(const PDU& unit) override {
        add([&] { debug.append(reinterpret_cast<const char*>(unit.data()), unit.size()); });
    }
    void onHCIEvent(const HCIEventPDU& unit) override {
        add([&] { events.push_back(unit); });
    }
    void onTransportFailure(uint32_t code) override {
        add([&] { failures.push_back(code); });
    }

    template <typename F>
    void add(F f) {
        std::lock_guard<std::mutex> guard(lock);
        f();
        changed.notify_all();
    }
};

// A VXCMD unit of the given byte size for one variable, with its type and the sequence number used
// later to tell its reply apart.
VXCMD_PDU command(uint16_t variable, uint16_t type, uint16_t sequence, uint32_t bytes) {
    VXCMD_PDU unit(variable, bytes);
    unit.setType(type);
    unit.setSequenceNumber(sequence);
    return unit;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ANSWERS-LINE [--vm N] [--timeout MS] [--hci-reset] [--warm-reset]\n", argv[0]);
        return 2;
    }
    const std::string line = argv[1];
    int vmUnits = 1;
    int timeoutMs = 10000;
    bool hciReset = false;
    bool warmReset = false;
    // Unknown options are ignored, as is --vm or --timeout given last without a value; atoi turns
    // a non-number into 0.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hci-reset") == 0)
            hciReset = true;
        else if (std::strcmp(argv[i], "--warm-reset") == 0)
            warmReset = true;
        else if (std::strcmp(argv[i], "--vm") == 0 && i + 1 < argc)
            vmUnits = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            timeoutMs = std::atoi(argv[++i]);
    }

    TransportConfigurationRef configuration;
    if (!configurationFromAnswersLine(line, configuration)) {
        std::printf("no transport for %s\n", line.c_str());
        return 1;
    }
    Collected provider;
    auto controller = ConfigurationRef(configuration).newDeviceController(&provider);
    std::printf("Trying to connect (%s)\n", line.c_str());
    // Both start and a link within five seconds are needed; either failing exits with status 1.
    if (!controller->start() || !controller->waitForLink(5000)) {
        std::printf("Connection Failed!\n");
        return 1;
    }
    controller->startWorker();
    std::printf("link up\n");
    std::fflush(stdout);

    if (hciReset)
        controller->send(HCI_RESET_T_PDU(), true);
    // Sequence numbers 1, 2 and 3 tell the build id, set and get replies apart when printed.
    controller->send(command(kVarBuildId, 0, 1, 18), true);
    VXCMD_PDU set = command(kVarMemory, 2, 2, 20);
    const uint16_t words[] = {0x0100, 2, 0, 0x1234, 0xBEEF};
    // The five words are written from byte 10, and the length field is then taken from the unit's
    // size. The get below sends the same first three words with zero data.
    set.setWords(10, words, 5);
    set.setLengthFromSize();
    controller->send(set, true);
    VXCMD_PDU get = command(kVarMemory, 0, 3, 20);
    const uint16_t ask[] = {0x0100, 2, 0, 0, 0};
    get.setWords(10, ask, 5);
    get.setLengthFromSize();
    controller->send(get, true);
    for (int i = 0; i < vmUnits; ++i) {
        // Word 2 carries the unit's index, which the in-order check below compares with each
        // echo's position.
        const uint16_t vm[] = {4, 0x0100, static_cast<uint16_t>(i), static_cast<uint16_t>(i * 7)};
        controller->send(VM_PDU(vm, 4), true);
    }
    const char hello[] = "hello";
    controller->send(PDU(kChannelVmDebug, reinterpret_cast<const uint8_t*>(hello), 5), true);

    std::unique_lock<std::mutex> guard(provider.lock);
    // The wait completes when three replies, every VM echo, a newline in the debug text and, with
    // --hci-reset, an HCI event have arrived. On timeout, complete is false, but everything
    // collected is still printed.
    const bool complete = provider.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return provider.replies.size() >= 3 && provider.echoes.size() >= static_cast<size_t>(vmUnits) &&
               provider.debug.find('\n') != std::string::npos && (!hciReset || !provider.events.empty());
    });
    for (const HCIEventPDU& event : provider.events) {
        const HCICommandCompletePDU complete(event);
        // An event with code 0x0E whose opcode is the reset's is reported as the reset's command
        // complete; other events are reported only by code.
        if (event.eventCode() == 0x0E && complete.commandOpcode() == HCI_RESET_T_PDU::kOpcode)
            std::printf("HCI reset: command complete, status %u\n", complete.status());
        else
            std::printf("HCI event %02x\n", event.eventCode());
    }
    for (const VXCMD_PDU& reply : provider.replies) {
        // The build id and the read-back words are taken from fixed byte offsets of the reply: 10,
        // then 16 and 18.
        if (reply.variableId() == kVarBuildId)
            std::printf("VXCMD BUILDID: status %u, build id %04x\n", reply.status(), reply.wordAt(10));
        else if (reply.sequenceNumber() == 2)
            std::printf("VXCMD MEMORY set 0100: status %u\n", reply.status());
        else if (reply.sequenceNumber() == 3)
            std::printf("VXCMD MEMORY get 0100: status %u, %04x %04x\n", reply.status(), reply.wordAt(16),
                        reply.wordAt(18));
        else
            std::printf("VXCMD %04x: status %u\n", reply.variableId(), reply.status());
    }
    bool inOrder = true;
    // The echo at position i must carry i in word 2, cut to 16 bits just as it was sent.
    for (size_t i = 0; i < provider.echoes.size(); ++i)
        inOrder = inOrder && provider.echoes[i].word(2) == static_cast<uint16_t>(i);
    if (!provider.echoes.empty()) {
        const VM_PDU& first = provider.echoes.front();
        std::printf("VM echo: %u words, id %04x, data %04x %04x\n", first.lengthInWords(), first.messageId(),
                    first.word(2), first.word(3));
    }
    std::printf("VM echoes: %zu of %d%s\n", provider.echoes.size(), vmUnits, inOrder ? ", in order" : ", OUT OF ORDER");
    std::printf("debug text: %s", provider.debug.empty() ? "(none)\n" : provider.debug.c_str());
    for (uint32_t code : provider.failures)
        std::printf("transport failure %u\n", code);
    // The lock is released before the warm reset, so callbacks arriving during it are not held up.
    guard.unlock();
    bool resetConfirmed = true;
    if (warmReset) {
        resetConfirmed = controller->implementation().reset(static_cast<uint32_t>(timeoutMs), 2);
        std::printf("warm reset: %s\n", resetConfirmed ? "confirmed" : "not confirmed");
    }
    controller.reset();
    // Status 0 needs every answer, echoes in order and, if one was asked for, a confirmed warm
    // reset.
    return complete && inOrder && resetConfirmed ? 0 : 1;
}
