/*
 * Wraps serial devices, pseudo-terminals and local sockets in ByteStream, a non-blocking byte
 * stream whose reads give 0 when nothing waits and -1 when the far end is gone. COM-style names
 * map to device paths through symlinks in a runtime folder, each replaced in one step by renaming
 * a temporary link. Devices are opened for exclusive use and set raw through termios2, so any baud
 * rate can be given. With parity marking on, reads strip the driver's marks using a state kept
 * between reads. PipeServer and connectPipe turn local sockets into streams, and WakeEvent with
 * pollDescriptors lets one loop wait on several of them.
 */
#include "platform/serial.h"

#include "streamio.h"

#include "platform/localsocket.h"
#include "platform/paths.h"

#include <asm/termbits.h>  // termios2 and BOTHER, for any baud rate
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;
namespace {

void setError(std::string* error, const std::string& what) {
    if (error)
        *error = what + ": " + std::strerror(errno);
}

// Only ASCII letters are folded, so a name gives the same link file whatever its case.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Accepts "com" in any case followed by at least one digit and nothing else: "COM3" and "com12"
// pass, "com" and "com3a" do not.
bool isComName(const std::string& name) {
    const std::string l = lower(name);
    if (l.size() < 4 || l.compare(0, 3, "com") != 0)
        return false;
    for (size_t i = 3; i < l.size(); ++i)
        if (l[i] < '0' || l[i] > '9')
            return false;
    return true;
}

}  // namespace

ByteStream::~ByteStream() {
    // The exclusive mark outlives this descriptor while another one keeps
    // the device open (a pty's owner does): give the device free again.
    if (exclusive_)
        ::ioctl(fd_, TIOCNXCL);
    if (fd_ >= 0)
        ::close(fd_);
}

// 0 means nothing to read now or an interrupted call; -1 means end of stream or a hard error. With
// parity marking on, the count is what is left after unmarking, which can be 0 for a read that
// held only mark bytes.
long ByteStream::readSome(void* buffer, size_t size) {
    if (size == 0)
        return 0;
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0)
        return errorByte_ < 0 ? n : static_cast<long>(unmark(static_cast<uint8_t*>(buffer), n));
    if (n == 0)
        return -1;  // the far end closed
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    return -1;
}

// The driver marks a byte with a parity error as FF 00 byte and a real FF as
// FF FF; both forms may be split between reads.
size_t ByteStream::unmark(uint8_t* bytes, size_t count) {
    // Compacts in place: out never passes i, so writing bytes[out] never overwrites a byte not yet
    // examined.
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        // markState_ is 0 outside a mark, 1 after an FF and 2 after FF 00; it survives between
        // calls, so a mark split across reads is still recognised.
        if (markState_ == 0) {
            if (b == 0xFF)
                markState_ = 1;
            else
                bytes[out++] = b;
        } else if (markState_ == 1) {
            if (b == 0x00) {
                markState_ = 2;
            } else {
                // Any byte after FF other than 00 ends the mark: one FF is written and that second
                // byte is dropped, which turns FF FF into FF.
                bytes[out++] = 0xFF;
                markState_ = 0;
            }
        } else {
            // The byte after FF 00 is the one received with a parity error and is replaced by
            // errorByte_. With errorByte_ 0x3F, input 41 FF 00 7A FF FF comes out as 41 3F FF.
            bytes[out++] = static_cast<uint8_t>(errorByte_);
            markState_ = 0;
        }
    }
    return out;
}

// FIONREAD's count of raw bytes readable without waiting, before any unmarking; 0 when the query
// fails.
size_t ByteStream::bytesWaiting() const {
    int count = 0;
    return ::ioctl(fd_, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

long ByteStream::writeSome(const void* bytes, size_t size) {
    if (size == 0)
        return 0;
    // Sockets use send with MSG_NOSIGNAL so a closed peer gives an error rather than SIGPIPE;
    // devices and ptys use write.
    const ssize_t n = kind_ == Kind::Socket ? ::send(fd_, bytes, size, MSG_NOSIGNAL) : ::write(fd_, bytes, size);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    return -1;
}

// Drops both unread input and unsent output on a device; other kinds are left alone.
void ByteStream::discard() {
    if (kind_ == Kind::Device)
        ::ioctl(fd_, TCFLSH, TCIOFLUSH);
}

bool ByteStream::hungUp() const { return streamio::hungUp(fd_); }

// False for anything but a device, and when the modem lines cannot be read.
bool ByteStream::clearToSend() const {
    int lines = 0;
    return kind_ == Kind::Device && ::ioctl(fd_, TIOCMGET, &lines) == 0 && (lines & TIOCM_CTS);
}

// Only the RTS bit is set or cleared; the other modem lines keep their state.
bool ByteStream::setReadyToSend(bool on) {
    if (kind_ != Kind::Device)
        return false;
    int bit = TIOCM_RTS;
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

fs::path portMapFolder() { return runtimeFolder() / "ports"; }
fs::path pipeFolder() { return runtimeFolder() / "pipe"; }

// Absolute paths pass through unchanged; a COM name resolves through its link in the port map
// folder, a relative target taken against that folder. Any other name, or a missing or unreadable
// link, gives an empty path.
fs::path resolvePortName(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    if (!isComName(name))
        return {};
    std::error_code ec;
    const fs::path link = portMapFolder() / lower(name);
    if (!fs::is_symlink(link, ec))
        return {};
    fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return {};
    return target.is_absolute() ? target : link.parent_path() / target;
}

bool mapPort(const std::string& name, const fs::path& device, std::string* error) {
    std::error_code ec;
    const fs::path folder = portMapFolder();
    fs::create_directories(folder, ec);
    const fs::path link = folder / lower(name);
    // The link is made under a temporary name and renamed over any old one, so an existing mapping
    // is replaced in one step.
    const fs::path temporary = folder / (lower(name) + ".new");
    // A leftover temporary from an earlier attempt would make create_symlink fail.
    fs::remove(temporary, ec);
    fs::create_symlink(device, temporary, ec);
    if (!ec)
        fs::rename(temporary, link, ec);
    if (ec && error)
        *error = "cannot map " + name + ": " + ec.message();
    return !ec;
}

void unmapPort(const std::string& name) {
    std::error_code ec;
    fs::remove(portMapFolder() / lower(name), ec);
}

std::vector<std::string> mappedPorts() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(portMapFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        // fs::exists follows the link, so mappings whose device has gone are left out.
        if (isComName(name) && fs::exists(entry.path(), ec))
            names.push_back(name);
    }
    return names;
}

// Pairs of device path and kernel name, such as "/dev/ttyUSB0" with "ttyUSB0".
std::vector<std::pair<std::string, std::string>> serialDevices() {
    std::vector<std::pair<std::string, std::string>> devices;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        // Only ttys with hardware (or a driver) behind them; the virtual
        // consoles and ptys have no "device" link.
        if (!fs::exists(entry.path() / "device", ec))
            continue;
        const std::string name = entry.path().filename().string();
        std::ifstream type(entry.path() / "type");
        int portType = -1;
        // A type file that cannot be read leaves portType at -1 and keeps the entry; only a
        // readable 0 skips it.
        if (type >> portType && portType == 0)
            continue;  // a UART slot with no UART behind it
        if (fs::exists("/dev/" + name, ec))
            devices.emplace_back("/dev/" + name, name);
    }
    return devices;
}

// Starts from the device's current termios2, so fields not set here keep their values; input,
// output and line processing are then all switched off.
bool configureSerialDevice(ByteStream& stream, const SerialSettings& settings, std::string* error) {
    struct termios2 tio;
    if (::ioctl(stream.descriptor(), TCGETS2, &tio) != 0) {
        setError(error, "not a serial device");
        return false;
    }
    tio.c_iflag = 0;
    // Input parity is checked only when parity is used; with no error byte the bad bytes are
    // dropped (IGNPAR), otherwise they arrive marked for ByteStream::unmark.
    if (settings.parity != Parity::None) {
        tio.c_iflag |= INPCK;
        if (settings.parityErrorByte < 0)
            tio.c_iflag |= IGNPAR;
        else
            tio.c_iflag |= PARMRK;  // marked bytes are replaced when read
    }
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Checked before indexing sizes, whose four entries match 5 to 8 bits: 7 data bits picks
    // sizes[2], CS7.
    if (settings.dataBits < 5 || settings.dataBits > 8) {
        setError(error, "the port takes 5 to 8 data bits");
        return false;
    }
    // BOTHER makes the driver take the speeds from c_ispeed and c_ospeed as plain numbers, such as
    // 250000, rather than from a fixed rate code.
    tio.c_cflag = sizes[settings.dataBits - 5] | CREAD | CLOCAL | BOTHER;
    switch (settings.parity) {
    case Parity::None: break;
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: tio.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant: PARODD makes it 1 (mark), leaving it out makes it 0
    // (space).
    case Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings.flowControl)
        tio.c_cflag |= CRTSCTS;
    tio.c_ispeed = settings.baud;
    tio.c_ospeed = settings.baud;
    std::memset(tio.c_cc, 0, sizeof tio.c_cc);
    // A read waits for at least one byte with no timer; on a descriptor opened with O_NONBLOCK, as
    // openSerialDevice opens it, a read with nothing waiting fails with EAGAIN instead, which
    // readSome turns into 0.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(stream.descriptor(), TCSETS2, &tio) != 0) {
        setError(error, "cannot configure the port");
        return false;
    }
    return true;
}

// Opening without O_NOCTTY would let the device become this process's controlling terminal;
// O_NONBLOCK keeps the open from waiting on modem lines.
std::unique_ptr<ByteStream> openSerialDevice(const fs::path& device, const SerialSettings& settings,
                                             std::string* error) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(error, "cannot open " + device.string());
        return nullptr;
    }
    // The stream is made before the checks, so every early return closes fd through its
    // destructor.
    auto stream = std::make_unique<ByteStream>(fd, ByteStream::Kind::Device);
    if (::ioctl(fd, TIOCEXCL) != 0) {
        setError(error, device.string() + " is not a terminal device");
        return nullptr;
    }
    // Set only once TIOCEXCL has succeeded, so the destructor clears the mark only when one was
    // set.
    stream->exclusive_ = true;
    if (!configureSerialDevice(*stream, settings, error))
        return nullptr;
    // Matches the PARMRK choice in configureSerialDevice: marks appear only when parity is on and
    // an error byte is given.
    if (settings.parity != Parity::None && settings.parityErrorByte >= 0)
        stream->replaceParityErrorsWith(settings.parityErrorByte);
    return stream;
}

// The flag is cleared first so the destructor does not clear the mark a second time; the result
// reports only the ioctl.
bool releaseExclusive(ByteStream& stream) {
    stream.exclusive_ = false;
    return ::ioctl(stream.descriptor(), TIOCNXCL) == 0;
}

// Opens a master, unlocks its slave and records the slave's path for another program to open; the
// master is non-blocking and raw.
bool openPty(Pty& pty, std::string* error) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        setError(error, "cannot create a pseudo-terminal");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    char name[128];
    if (::ptsname_r(fd, name, sizeof name) != 0) {
        setError(error, "cannot name the pseudo-terminal");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // From here the stream owns fd, so later steps need not close it.
    pty.master = std::make_unique<ByteStream>(fd, ByteStream::Kind::Device);
    // The master end passes bytes through untouched.
    struct termios2 tio;
    // Failing to read or set the modes is not treated as an error; the pty then keeps its
    // defaults.
    if (::ioctl(fd, TCGETS2, &tio) == 0) {
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        tio.c_cflag = CS8 | CREAD | CLOCAL;
        ::ioctl(fd, TCSETS2, &tio);
    }
    pty.slavePath = name;
    return true;
}

namespace {

// A connected socket as a non-blocking stream.
std::unique_ptr<ByteStream> streamOf(std::unique_ptr<LocalSocket> socket) {
    if (!socket)
        return nullptr;
    // The socket gives up its descriptor so the ByteStream alone closes it.
    const int fd = socket->release();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::make_unique<ByteStream>(fd, ByteStream::Kind::Socket);
}

}  // namespace

PipeServer::PipeServer(std::unique_ptr<LocalServer> server) : server_(std::move(server)) {}
PipeServer::~PipeServer() = default;

// The socket's folder is created first; if that fails, the failure shows up as listen failing.
std::unique_ptr<PipeServer> PipeServer::listen(const fs::path& path, std::string* error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto server = LocalServer::listen(path, error);
    if (!server)
        return nullptr;
    return std::unique_ptr<PipeServer>(new PipeServer(std::move(server)));
}

std::unique_ptr<ByteStream> PipeServer::accept() { return streamOf(server_->accept()); }

int PipeServer::descriptor() const { return server_->descriptor(); }

std::unique_ptr<ByteStream> connectPipe(const fs::path& path, std::string* error) {
    return streamOf(LocalSocket::connect(path, error));
}

// A counting eventfd: set adds one and clear reads and zeroes the whole count, so several sets
// before a clear wake a poller once.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
WakeEvent::~WakeEvent() {
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeEvent::set() {
    const uint64_t one = 1;
    // With EFD_NONBLOCK the write fails only when the counter is full, and a full counter already
    // reads as set.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

// True only when a set happened since the last clear; with nothing pending the read fails with
// EAGAIN and gives false.
bool WakeEvent::clear() {
    uint64_t value = 0;
    return ::read(fd_, &value, sizeof value) == sizeof value && value != 0;
}

// Mirrors entries into pollfd records in the same order, so index i matches in both. A negative
// timeout waits without limit. Returns poll's count, 0 on timeout and -1 on failure; ready stays
// false for every entry unless the count is positive.
int pollDescriptors(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>((entries[i].read ? POLLIN : 0) | (entries[i].write ? POLLOUT : 0));
        fds[i].revents = 0;
        entries[i].ready = false;
    }
    int n;
    // An interrupted poll is started again with the whole timeout.
    do {
        n = ::poll(fds.data(), fds.size(), timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n;
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].ready = fds[i].revents != 0;
    return n;
}

}  // namespace platform
