#include "platform/serial.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A stream over one end of a socket pair, fed through the other end.
struct Fed {
    Fed() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        stream = std::make_unique<platform::ByteStream>(fds[0], platform::ByteStream::Kind::Socket);
        other = fds[1];
    }
    ~Fed() { ::close(other); }
    Bytes pass(const Bytes& bytes) {
        EXPECT_EQ(::write(other, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        uint8_t buffer[64];
        const long n = stream->readSome(buffer, sizeof buffer);
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
    }
    std::unique_ptr<platform::ByteStream> stream;
    int other = -1;
};

}  // namespace

// The driver marks a byte received with a parity error as FF 00 byte and a
// plain FF as FF FF; the stream gives the error byte and the plain FF.
TEST(SerialStream, BytesWithParityErrorsArriveAsTheErrorByte) {
    Fed fed;
    fed.stream->replaceParityErrorsWith(0xC0);
    EXPECT_EQ(fed.pass({0x41, 0xFF, 0x00, 0x55, 0xFF, 0xFF, 0x42}), (Bytes{0x41, 0xC0, 0xFF, 0x42}));
    // The marks may be split between reads.
    EXPECT_EQ(fed.pass({0x01, 0xFF}), Bytes{0x01});
    EXPECT_EQ(fed.pass({0x00}), Bytes{});
    EXPECT_EQ(fed.pass({0x99, 0xFF}), Bytes{0xC0});
    EXPECT_EQ(fed.pass({0xFF, 0x07}), (Bytes{0xFF, 0x07}));
}

TEST(SerialStream, WithoutParityCheckingBytesAreTakenAsTheyCome) {
    Fed fed;
    EXPECT_EQ(fed.pass({0xFF, 0x00, 0x55, 0xFF, 0xFF}), (Bytes{0xFF, 0x00, 0x55, 0xFF, 0xFF}));
}
