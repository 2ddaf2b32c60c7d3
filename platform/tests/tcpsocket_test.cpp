/*
 * Tests the IPv4 endpoint parser and formatter, a TCP connection over loopback between a listener
 * and a client that carries bytes and honours time-outs, refusal when nobody listens on a port,
 * and how the user config folder follows XDG_CONFIG_HOME or falls back to HOME/.config.
 */
#include "platform/localsocket.h"
#include "platform/paths.h"
#include "platform/tcpsocket.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;
using platform::Ipv4Endpoint;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

TEST(Ipv4Endpoint, AddressesAreFourDecimalOctets) {
    struct Case {
        const char* text;
        std::optional<uint32_t> address;
    };
    for (const Case& c :
         {Case{"127.0.0.1", kLoopback}, Case{"10.0.0.5", 0x0A000005}, Case{"255.255.255.255", 0xFFFFFFFF},
          Case{"10.0.0", std::nullopt}, Case{"10.0.0.256", std::nullopt}, Case{"10.0.0.5 ", std::nullopt},
          Case{"10.0.0.5.6", std::nullopt}, Case{"+1.0.0.5", std::nullopt}, Case{"host", std::nullopt},
          Case{"", std::nullopt}})
        EXPECT_EQ(Ipv4Endpoint::parseAddress(c.text), c.address) << c.text;
    EXPECT_EQ((Ipv4Endpoint{0x0A000005, 7259}).text(), "10.0.0.5:7259");
    // Any address whose first octet is 127 counts as loopback, not only 127.0.0.1.
    EXPECT_TRUE((Ipv4Endpoint{0x7F040506, 1}).loopback());
    EXPECT_FALSE((Ipv4Endpoint{0x0A000005, 1}).loopback());
}

TEST(TcpStream, ConnectsOverLoopbackAndCarriesBytesBothWays) {
    // Port 0 lets the system pick a free port, which endpoint() then reports.
    auto listener = platform::TcpListener::listen({kLoopback, 0});
    ASSERT_TRUE(listener);
    ASSERT_NE(listener->endpoint().port, 0);
    auto client = platform::TcpStream::connect(listener->endpoint(), 2000ms);
    ASSERT_TRUE(client);
    // accept is called only once the listener is readable, that is, once a connection is pending.
    ASSERT_TRUE(platform::waitReadable({listener->descriptor()}, 2000ms)[0]);
    auto peer = listener->accept();
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->peer().loopback());
    ASSERT_TRUE(client->sendAll("ping", 4, 1000ms));
    char got[4];
    ASSERT_TRUE(peer->receiveAll(got, 4, 1000ms));
    EXPECT_EQ(std::string(got, 4), "ping");
    // Nothing more comes: the receive gives up at its time-out.
    EXPECT_FALSE(client->receiveAll(got, 1, 20ms));
    peer.reset();
    // With the peer closed, the receive returns false.
    EXPECT_FALSE(client->receiveAll(got, 1, 1000ms));
}

TEST(TcpStream, NobodyListeningIsRefused) {
    // A port just given back by the system has nobody listening.
    uint16_t port = 0;
    {
        auto listener = platform::TcpListener::listen({kLoopback, 0});
        ASSERT_TRUE(listener);
        // The listener is destroyed at the end of this block, which gives the port back before the
        // connect below.
        port = listener->endpoint().port;
    }
    std::string error;
    EXPECT_FALSE(platform::TcpStream::connect({kLoopback, port}, 2000ms, &error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST(Paths, ConfigFolderFollowsXdgConfigHome) {
    // Both values are kept as copies so they can be put back at the end of the test.
    const std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(platform::userConfigFolder(), std::filesystem::path("/some/where"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/me", 1);
    // With XDG_CONFIG_HOME unset, the folder is HOME/.config.
    EXPECT_EQ(platform::userConfigFolder(), std::filesystem::path("/home/me/.config"));
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
