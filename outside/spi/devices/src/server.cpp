#include "spidevices/server.h"

#include "spidrivers/devices.h"

#include "platform/process.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

namespace spidevices {

struct DeviceServer::Device {
    enum class Kind { Adapter, Port } kind;
    int number;
    std::unique_ptr<platform::LocalServer> listener;
};

struct DeviceServer::Connection {
    Device* device;
    std::unique_ptr<platform::LocalSocket> socket;
    std::vector<uint8_t> request;  // an adapter's request so far
    bool silent = false;  // the adapter will never answer this request
    // The power-on the request is tied to (0: whichever); none while its
    // start has not shown a tie.
    std::optional<uint64_t> powerOn{};
};

namespace {

// The position a packet selects when it holds only a selection (command 0x0E).
std::optional<int> selectionAlone(const std::vector<uint8_t>& request) {
    const uint8_t* body = request.data() + sim::kTangleHeaderBytes;
    if (request.size() != sim::kTangleHeaderBytes + 5 || body[1] != 0x0E)
        return std::nullopt;
    return body[3] << 8 | body[4];
}

}  // namespace

DeviceServer::DeviceServer(sim::ChipLink& chip) : chip_(chip) {}

DeviceServer::~DeviceServer() = default;

void DeviceServer::killOnSelecting(int position, std::function<void(uint32_t)> killed) {
    killOnSelecting_ = position;
    killed_ = std::move(killed);
}

std::unique_ptr<DeviceServer> DeviceServer::start(sim::ChipLink& chip, int adapters, const std::vector<int>& ports,
                                                  std::string* error) {
    std::unique_ptr<DeviceServer> server(new DeviceServer(chip));
    std::error_code ec;
    if (adapters > 0)
        std::filesystem::create_directories(spidrivers::tangleDeviceFolder(), ec);
    auto add = [&](Device::Kind kind, int number, const std::filesystem::path& path) {
        auto listener = platform::LocalServer::listen(path, error);
        if (!listener)
            return false;
        server->devices_.push_back(std::make_unique<Device>(Device{kind, number, std::move(listener)}));
        return true;
    };
    for (int adapter = 0; adapter < adapters; ++adapter)
        if (!add(Device::Kind::Adapter, adapter, spidrivers::tangleDevicePath(adapter)))
            return nullptr;
    for (int port : ports) {
        if (port < spidrivers::kFirstLptPort || port > spidrivers::kLastLptPort) {
            if (error)
                *error = "no LPT port " + std::to_string(port);
            return nullptr;
        }
        if (!add(Device::Kind::Port, port, spidrivers::lptSpiDevicePath(port)))
            return nullptr;
    }
    return server;
}

bool DeviceServer::serve(Connection& connection) {
    uint8_t chunk[16 * 1024];
    const long got = connection.socket->receiveAvailable(chunk, sizeof chunk);
    if (got < 0)
        return false;
    if (got == 0)
        return true;
    if (connection.device->kind == Device::Kind::Port) {
        std::vector<uint8_t> status(static_cast<size_t>(got));
        return chip_.portBytes(connection.device->number, chunk, status.data(), status.size()) &&
               connection.socket->sendAll(status.data(), status.size(), std::chrono::milliseconds(5000));
    }
    // An adapter takes one request per connection: the header, then the body.
    if (connection.silent)
        return true;
    std::vector<uint8_t>& request = connection.request;
    request.insert(request.end(), chunk, chunk + got);
    if (request.size() < sim::kTangleHeaderBytes)
        return true;
    // A request tied to a power-on starts with the header of an empty body.
    if (!connection.powerOn && std::all_of(request.begin(), request.begin() + sim::kTangleHeaderBytes,
                                           [](uint8_t byte) { return byte == 0; })) {
        if (request.size() < spidrivers::kPowerOnTieBytes)
            return true;
        connection.powerOn = spidrivers::powerOnFromBytes(request.data() + sim::kTangleHeaderBytes);
        request.erase(request.begin(), request.begin() + spidrivers::kPowerOnTieBytes);
    }
    if (request.size() < sim::kTangleHeaderBytes)
        return true;
    const size_t body = request[0] | request[1] << 8;
    if (request.size() < sim::kTangleHeaderBytes + body)
        return true;
    if (request.size() > sim::kTangleHeaderBytes + body)
        return false;
    // A request whose sender has gone (killed, or given up waiting) is
    // dropped whole, as a driver cancels the I/O of a handle that closes:
    // nobody waits for it, and the adapter's selection may since be another
    // program's, whose chip it would reach.
    if (connection.socket->hungUp())
        return false;
    const sim::TangleReply reply = chip_.tangleExchange(connection.device->number, request,
                                                        connection.powerOn.value_or(0));
    switch (reply.outcome) {
    case sim::TangleReply::Outcome::Answered:
        if (killOnSelecting_ >= 0 && selectionAlone(request) == killOnSelecting_) {
            const uint32_t pid = connection.socket->peerProcess();
            killOnSelecting_ = -1;
            if (platform::killProcess(pid) && killed_)
                killed_(pid);
            return false;
        }
        [[fallthrough]];
    case sim::TangleReply::Outcome::Restarted: {
        // A tied request's answer starts with the power-on it met; one not
        // done (Restarted) has no reply after it.
        std::vector<uint8_t> answer;
        if (connection.powerOn)
            answer = spidrivers::powerOnBytes(reply.powerOn);
        answer.insert(answer.end(), reply.bytes.begin(), reply.bytes.end());
        connection.socket->sendAll(answer.data(), answer.size(), std::chrono::milliseconds(5000));
        return false;
    }
    case sim::TangleReply::Outcome::NoAnswer: connection.silent = true; return true;
    case sim::TangleReply::Outcome::DriverFailed: return false;
    }
    return false;
}

void DeviceServer::run(const std::atomic<bool>& stop, std::chrono::milliseconds poll) {
    while (!stop) {
        std::vector<int> descriptors;
        for (const auto& device : devices_)
            descriptors.push_back(device->listener->descriptor());
        for (const auto& connection : connections_)
            descriptors.push_back(connection->socket->descriptor());
        const auto ready = platform::waitReadable(descriptors, poll);
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (!ready[i])
                continue;
            Device* device = devices_[i].get();
            while (auto socket = device->listener->accept()) {
                // A port serves one user at a time: another is turned away.
                const bool taken = device->kind == Device::Kind::Port &&
                                   std::any_of(connections_.begin(), connections_.end(),
                                               [&](const auto& c) { return c->device == device; });
                if (!taken)
                    connections_.push_back(std::make_unique<Connection>(Connection{device, std::move(socket), {}}));
            }
        }
        // In the order the connections came: each program sends its
        // selection and then its transfer, one connection each, so a request
        // served ahead of one that came before it could run at the position
        // of a selection made after it, another program's.  Connections
        // accepted just now were not polled yet; they come after.
        const size_t polled = ready.size() - devices_.size();
        std::vector<bool> closing(polled, false);
        for (size_t i = 0; i < polled; ++i)
            closing[i] = ready[devices_.size() + i] && !serve(*connections_[i]);
        for (size_t i = polled; i-- > 0;)
            if (closing[i])
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace spidevices
