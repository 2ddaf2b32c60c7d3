// The line settings a real port is opened with, read back through the
// master end of a pseudo-terminal (which shows its slave's settings).
#include "hostlink/counted.h"
#include "hostlink/uart.h"

#include "platform/serial.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace hostlink;

namespace {

struct termios2 lineSettings(const platform::Pty& pty) {
    struct termios2 tio {};
    EXPECT_EQ(::ioctl(pty.master->descriptor(), TCGETS2, &tio), 0);
    return tio;
}

CountedRef<UARTAbstraction> openPort(const platform::Pty& pty, const RealUARTSettings& settings) {
    CountedRef<UARTAbstraction> port(UARTConfiguration(devicePath(pty.slavePath.string()), settings).createUART());
    EXPECT_TRUE(port->open());
    return port;
}

}  // namespace

TEST(PortSettings, ParityStopBitsFlowAndBaudReachTheLine) {
    struct Case {
        uint32_t parity;
        uint8_t stopBits;
        uint8_t flow;
        uint32_t baud;
        bool parityOn, odd, twoStops, rtscts;
    } cases[] = {
        {0, 1, 0, 115200, false, false, false, false},
        {1, 1, 0, 9600, true, true, false, false},  // 1: odd
        {2, 2, 0, 230400, true, false, true, false},  // 2: even, two stop bits
        {7, 0, 1, 1382400, true, false, false, true},  // any other value even; 0 stop bits is one
    };
    for (const Case& c : cases) {
        platform::Pty pty;
        ASSERT_TRUE(platform::openPty(pty));
        auto port = openPort(pty, RealUARTSettings{c.baud, c.parity, c.stopBits, c.flow, 1});
        const struct termios2 tio = lineSettings(pty);
        const std::string what = "parity " + std::to_string(c.parity) + ", stop bits " + std::to_string(c.stopBits);
        // A pseudo-terminal drops the parity enable bit itself; the input
        // parity check shows whether parity was asked for.
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parityOn) << what;
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd) << what;
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops) << what;
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.rtscts) << what;
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << what;
        EXPECT_EQ(tio.c_ospeed, c.baud) << what;
        EXPECT_EQ(port->baudRate(), c.baud) << what;
    }
}

// With parity checking on, the driver marks bytes; a plain 0xFF must still
// arrive as itself (the VXSP line runs with even parity).
TEST(PortSettings, BytesAreReadAsSentWithParityCheckingOn) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    auto port = openPort(pty, RealUARTSettings{115200, 2, 1, 0, 1});
    const uint8_t sent[] = {0xFF, 0x41, 0x00, 0xFF, 0xFF, 0xC0, 0x00};
    ASSERT_EQ(pty.master->writeSome(sent, sizeof sent), static_cast<long>(sizeof sent));
    std::vector<uint8_t> got;
    for (int round = 0; round < 200 && got.size() < sizeof sent; ++round) {
        uint8_t buffer[32];
        uint32_t n = 0;
        if (!port->read(buffer, sizeof buffer, &n) && port->lastError() == 0)
            port->wait(50, &n);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, std::vector<uint8_t>(sent, sent + sizeof sent));
}

namespace {
struct Trace : UARTWatcher {
    std::vector<uint8_t> sentBytes, receivedBytes;
    void sent(const uint8_t* bytes, uint32_t count) override {
        sentBytes.insert(sentBytes.end(), bytes, bytes + count);
    }
    void received(const uint8_t* bytes, uint32_t count) override {
        receivedBytes.insert(receivedBytes.end(), bytes, bytes + count);
    }
};
}  // namespace

TEST(PortWatcher, IsToldWhatGoesOutAndComesInUntilRemoved) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    auto port = openPort(pty, RealUARTSettings{115200, 0, 1, 0, 1});
    Trace trace;
    port->setWatcher(&trace);

    uint32_t n = 0;
    const uint8_t out[] = {1, 2, 3};
    EXPECT_TRUE(port->write(out, 3, &n));
    EXPECT_EQ(trace.sentBytes, (std::vector<uint8_t>{1, 2, 3}));

    // A read that completes at once, and one that completes in the wait.
    const uint8_t first[] = {7, 8};
    ASSERT_EQ(pty.master->writeSome(first, 2), 2);
    uint8_t buffer[16];
    EXPECT_TRUE(port->read(buffer, sizeof buffer, &n));
    EXPECT_FALSE(port->read(buffer, sizeof buffer, &n));
    const uint8_t second[] = {9};
    ASSERT_EQ(pty.master->writeSome(second, 1), 1);
    EXPECT_EQ(port->wait(1000, &n), UARTAbstraction::readDone);
    EXPECT_EQ(trace.receivedBytes, (std::vector<uint8_t>{7, 8, 9}));

    port->setWatcher(nullptr);
    EXPECT_TRUE(port->write(out, 3, &n));
    EXPECT_EQ(trace.sentBytes.size(), 3u);
}

TEST(PortWatcher, IsToldOfAWriteThatFails) {
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    CountedRef<UARTAbstraction> port(
        UARTConfiguration(devicePath(pty.slavePath.string()), RealUARTSettings{115200, 0, 1, 0, 1}).createUART());
    Trace trace;
    port->setWatcher(&trace);
    uint32_t n = 0;
    const uint8_t out[] = {5};
    EXPECT_FALSE(port->write(out, 1, &n));  // never opened
    EXPECT_NE(port->lastError(), 0u);
    EXPECT_EQ(trace.sentBytes, std::vector<uint8_t>{5});
}
