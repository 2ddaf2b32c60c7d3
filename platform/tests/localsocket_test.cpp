#include "platform/localsocket.h"
#include "platform/spawn.h"

#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(LocalSocket, ServerAndClientExchangeBytesBothWays) {
    testsupport::TempDir dir;
    auto server = platform::LocalServer::listen(dir / "s.sock");
    ASSERT_TRUE(server);
    auto client = platform::LocalSocket::connect(dir / "s.sock");
    ASSERT_TRUE(client);
    ASSERT_TRUE(platform::waitReadable({server->descriptor()}, 1000ms)[0]);
    auto peer = server->accept();
    ASSERT_TRUE(peer);

    ASSERT_TRUE(client->sendAll("hello", 5));
    char got[5];
    ASSERT_TRUE(peer->receiveAll(got, 5));
    EXPECT_EQ(std::string(got, 5), "hello");
    ASSERT_TRUE(peer->sendAll("ok", 2));
    ASSERT_TRUE(client->receiveAll(got, 2));
    EXPECT_EQ(std::string(got, 2), "ok");

    // A peer that goes away shows as a failed receive and a readable socket.
    peer.reset();
    EXPECT_TRUE(platform::waitReadable({client->descriptor()}, 1000ms)[0]);
    EXPECT_FALSE(client->receiveAll(got, 1));
}

TEST(LocalSocket, ConnectWithoutServerFailsAndStaleSocketIsReplaced) {
    testsupport::TempDir dir;
    std::string error;
    EXPECT_FALSE(platform::LocalSocket::connect(dir / "none.sock", &error));
    EXPECT_FALSE(error.empty());
    {
        auto first = platform::LocalServer::listen(dir / "s.sock");
        ASSERT_TRUE(first);
    }
    auto second = platform::LocalServer::listen(dir / "s.sock");
    EXPECT_TRUE(second);
}

// A socket file a server still answers at is never taken over: the second
// server fails and says why, and the first goes on serving.  Once the first
// has gone, its file is replaced.
TEST(LocalSocket, AServerThatAnswersKeepsItsSocket) {
    testsupport::TempDir dir;
    auto first = platform::LocalServer::listen(dir / "s.sock");
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(platform::LocalServer::listen(dir / "s.sock", &error));
    EXPECT_EQ(error, (dir / "s.sock").string() + ": another program serves there");
    auto client = platform::LocalSocket::connect(dir / "s.sock");
    ASSERT_TRUE(client);
    EXPECT_TRUE(platform::waitReadable({first->descriptor()}, 5000ms)[0]);
    EXPECT_TRUE(first->accept());
    first.reset();
    EXPECT_TRUE(platform::LocalServer::listen(dir / "s.sock"));
}

// A server whose socket file was removed and taken by another server is no
// longer named by the path, and leaves the other's file when it goes.
TEST(LocalSocket, AServerRemovesOnlyTheSocketFileItMade) {
    testsupport::TempDir dir;
    auto first = platform::LocalServer::listen(dir / "s.sock");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->stillNamed());
    std::filesystem::remove(dir / "s.sock");
    EXPECT_FALSE(first->stillNamed());
    auto second = platform::LocalServer::listen(dir / "s.sock");
    ASSERT_TRUE(second);
    EXPECT_FALSE(first->stillNamed());
    EXPECT_TRUE(second->stillNamed());
    first.reset();
    EXPECT_TRUE(platform::LocalSocket::connect(dir / "s.sock"));
}

// The socket file is the owner's alone, and carries the sticky bit that
// keeps the runtime folder's clean-up from removing it.
TEST(LocalSocket, TheSocketFileIsTheOwnersAndSticky) {
    testsupport::TempDir dir;
    auto server = platform::LocalServer::listen(dir / "s.sock");
    ASSERT_TRUE(server);
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "s.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, S_ISVTX | 0600);
}

TEST(LocalSocket, WaitReadableTimesOut) {
    testsupport::TempDir dir;
    auto server = platform::LocalServer::listen(dir / "s.sock");
    ASSERT_TRUE(server);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::waitReadable({server->descriptor()}, 50ms)[0]);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    EXPECT_FALSE(server->accept());
}

TEST(SpawnDetached, RunsProgramWithoutInheritingDescriptors) {
    testsupport::TempDir dir;
    // A descriptor the caller leaves inheritable must not reach the daemon.
    const int leaked = ::open((dir / "held").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(leaked, 3);
    const auto out = dir / "fds";
    ASSERT_TRUE(platform::spawnDetached("/bin/sh", {"-c", "ls /proc/$$/fd > '" + out.string() + ".tmp'; mv '" +
                                                              out.string() + ".tmp' '" + out.string() + "'"}));
    const bool written = testsupport::waitUntil([&] { return std::filesystem::exists(out); });
    ::close(leaked);
    ASSERT_TRUE(written) << "the detached program never wrote " << out;
    const std::string listed = testsupport::readFile(out);
    EXPECT_EQ(listed.find(std::to_string(leaked) + "\n"), std::string::npos) << listed;

    std::string error;
    EXPECT_FALSE(platform::spawnDetached(dir / "missing", {}, &error));
    EXPECT_FALSE(error.empty());
}

// The starter sees a detached program end, and not before.
TEST(SpawnDetached, TheStarterSeesTheProgramEnd) {
    platform::DetachedEnd running;
    ASSERT_TRUE(platform::spawnDetached("/bin/sleep", {"2"}, nullptr, &running));
    EXPECT_FALSE(running.waitFor(std::chrono::milliseconds(20)));
    platform::DetachedEnd ended;
    ASSERT_TRUE(platform::spawnDetached("/bin/true", {}, nullptr, &ended));
    EXPECT_TRUE(ended.waitFor(std::chrono::milliseconds(20000)));
}
