// Serial ports, pseudo-terminals and pipes: the byte streams under the host
// link stacks.
//
// A serial port `comN` is looked up in the port map (`ports/comN` in the
// runtime folder, a symbolic link to a device such as /dev/ttyUSB0 or a test
// pty); an absolute device path is taken as it is.  Ports are put in raw mode
// (8 data bits, the given parity, stop bits and RTS/CTS flow) at any baud
// rate, odd ones too.
//
// A pipe `NAME` is a Unix stream socket `pipe/NAME` in the runtime folder
// with one server and one client.
//
// Every stream is non-blocking: reads and writes move what they can at once,
// and a Poller waits for any of several streams and wake-up events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class Parity { None, Odd, Even, Mark, Space };

struct SerialSettings {
    uint32_t baud = 115200;
    int dataBits = 8;  // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1;
    bool flowControl = false;
    // Parity errors arrive as this byte (-1: as received).
    int parityErrorByte = 0xC0;
};

// One open byte stream (a serial device, a pty end or a connected socket).
class ByteStream {
public:
    enum class Kind { Device, Socket };
    ByteStream(int fd, Kind kind) : fd_(fd), kind_(kind) {}
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Bytes read (> 0), 0 when none are waiting, -1 when the stream failed or
    // the far end went away.
    long readSome(void* buffer, size_t size);
    // Bytes written (0 when the stream cannot take any now), -1 on failure.
    long writeSome(const void* bytes, size_t size);
    // Bytes received and not yet read (0 when that cannot be told).  On the
    // slave end of a pty: what the master wrote that the program holding the
    // port has not read yet.
    size_t bytesWaiting() const;
    // Throws away what waits in both directions (a device; nothing for sockets).
    void discard();
    // Whether the far end has hung up: a pty whose other end nobody holds
    // open (until somebody opens it again), a socket closed by its peer.
    bool hungUp() const;
    // Whether the clear-to-send line is on (false for anything but a device).
    bool clearToSend() const;
    // Sets or clears the ready-to-send line (devices only).
    bool setReadyToSend(bool on);

    int descriptor() const { return fd_; }
    Kind kind() const { return kind_; }

    // Bytes marked by the driver as received with a parity error are
    // replaced by `byte` (see configureSerialDevice).
    void replaceParityErrorsWith(int byte) { errorByte_ = byte; }

private:
    size_t unmark(uint8_t* bytes, size_t count);

    int fd_;
    Kind kind_;
    int errorByte_ = -1;
    int markState_ = 0;  // 1 after 0xFF, 2 after 0xFF 0x00
    bool exclusive_ = false;  // this stream holds the device exclusively

    friend std::unique_ptr<ByteStream> openSerialDevice(const std::filesystem::path&, const struct SerialSettings&,
                                                        std::string*);
    friend bool releaseExclusive(ByteStream&);
};

// The runtime folder's port map and pipe folder.
std::filesystem::path portMapFolder();
std::filesystem::path pipeFolder();

// The device a port name stands for: `comN` (any case) through the port map,
// an absolute path as given.  Empty when the name is neither or the map has
// no such entry.
std::filesystem::path resolvePortName(const std::string& name);

// Adds (or replaces) the port map entry `name` for a device.
bool mapPort(const std::string& name, const std::filesystem::path& device, std::string* error = nullptr);
// Removes a port map entry.
void unmapPort(const std::string& name);
// The names in the port map (entries whose device exists).
std::vector<std::string> mappedPorts();
// The serial devices the system lists (/sys/class/tty entries that have a
// device behind them), as pairs of device path and sysfs name.
std::vector<std::pair<std::string, std::string>> serialDevices();

// Opens a device for reading and writing (exclusively) and puts it in raw
// mode with the settings.  Null, with `error`, on failure.
std::unique_ptr<ByteStream> openSerialDevice(const std::filesystem::path& device, const SerialSettings& settings,
                                             std::string* error = nullptr);
// Lets other programs open a device this program opened exclusively.
bool releaseExclusive(ByteStream& stream);
// Applies settings to an open device.
bool configureSerialDevice(ByteStream& stream, const SerialSettings& settings, std::string* error = nullptr);

// A new pseudo-terminal: the master end (raw) and the path of its slave.
struct Pty {
    std::unique_ptr<ByteStream> master;
    std::filesystem::path slavePath;
};
bool openPty(Pty& pty, std::string* error = nullptr);

// The server end of a pipe: a listening socket that takes one client.
class LocalServer;

class PipeServer {
public:
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    // Listens at the path (a stale socket file is replaced).
    static std::unique_ptr<PipeServer> listen(const std::filesystem::path& path, std::string* error = nullptr);
    // The waiting client, if one is waiting (non-blocking).
    std::unique_ptr<ByteStream> accept();
    int descriptor() const;

private:
    explicit PipeServer(std::unique_ptr<LocalServer> server);
    std::unique_ptr<LocalServer> server_;
};

// Connects to a pipe's server; null when nobody serves it.
std::unique_ptr<ByteStream> connectPipe(const std::filesystem::path& path, std::string* error = nullptr);

// A wake-up event another thread can set.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    void set();
    // Clears it; true when it was set.
    bool clear();
    int descriptor() const { return fd_; }

private:
    int fd_;
};

// Waits for descriptors: each entry names what it waits for; after the wait
// `ready` tells what happened (hang-ups and errors count as readable).
struct PollEntry {
    int fd;
    bool read;
    bool write;
    bool ready = false;
};
// Number of ready entries; 0 after a time-out; -1 on failure.  A negative
// time-out waits without limit.
int pollDescriptors(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout);

}  // namespace platform
