#include "sim/link.h"

#include "multiplexer.h"
#include "wire.h"

#include "platform/filelock.h"
#include "platform/localsocket.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/spawn.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

namespace sim {

// ---- in-process chip -------------------------------------------------------

bool LocalChipLink::runSequence(SequenceItem* items, size_t count, Failure& failure) {
    std::lock_guard<std::mutex> hold(mutex_);
    return chip_.runSequence(items, count, failure);
}

int LocalChipLink::vekRunState() {
    std::lock_guard<std::mutex> hold(mutex_);
    return chip_.vekRunState();
}

bool LocalChipLink::vxcmdInit(int first, int second, Failure& failure) {
    std::lock_guard<std::mutex> hold(mutex_);
    return chip_.vxcmdInit(first, second, failure);
}

bool LocalChipLink::vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure) {
    std::lock_guard<std::mutex> hold(mutex_);
    return chip_.vxcmdCommand(words, count, wantAnswer, failure);
}

void LocalChipLink::chipSelect(int device) {
    std::lock_guard<std::mutex> hold(mutex_);
    chip_.chipSelect(device);
}

std::optional<std::string> LocalChipLink::command(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    return chip_.command(text);
}

std::string LocalChipLink::variable(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    return chip_.variable(name);
}

TangleReply LocalChipLink::tangleExchange(int adapter, const std::vector<uint8_t>& request, uint64_t onlyInPowerOn) {
    std::lock_guard<std::mutex> hold(mutex_);
    return chip_.tangleExchange(adapter, request.data(), request.size(), onlyInPowerOn);
}

bool LocalChipLink::portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    chip_.portBytes(port, bytes, status, count);
    return true;
}

// ---- the daemon's chip -----------------------------------------------------

std::filesystem::path daemonSocketPath() {
    return platform::runtimeFolder() / ("veltrixsim-" + std::to_string(wire::kVersion) + ".sock");
}

std::filesystem::path daemonLockPath() {
    return platform::lockFilePath("veltrixsim-" + std::to_string(wire::kVersion) + ".daemon");
}

namespace {

// A daemon started on a loaded machine may first wait for one that is
// leaving (veltrixsim waits up to 20 s for its lock): the socket is waited
// for longer than that.
constexpr auto kStartWait = std::chrono::seconds(30);

Failure unreachable(const std::string& why) {
    return Failure{errors::kChipUnreachable, 0, "Simulated chip not reachable: " + why};
}

// The controls that make a chip what a program opened: its kind, version
// registers, DSP and firmware mailbox.  Its state (memory, flash, faults
// under way) is not among them.
bool makesTheChip(const char* name) {
    for (const char* making : {"SIMPROFILE", "SIMVERSION", "SIMBUILDID", "SIMDSPVERSION", "SIMMAILBOX"})
        if (::strcasecmp(name, making) == 0)
            return true;
    return false;
}

// Held while a link's controls that make the chip change, and only then (a
// leaf): quiesced across fork (platform/process.h).
std::mutex& makingChanging() {
    static std::mutex& lock = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    return lock;
}

std::unique_ptr<platform::LocalSocket> connectOrStart(const std::filesystem::path& socket,
                                                      const std::filesystem::path& daemon, Failure& failure) {
    std::string error;
    if (auto link = platform::LocalSocket::connect(socket, &error))
        return link;
    if (daemon.empty()) {
        failure = unreachable(error);
        return nullptr;
    }
    platform::DetachedEnd started;
    if (!platform::spawnDetached(daemon, {}, &error, &started)) {
        failure = unreachable(error);
        return nullptr;
    }
    // Until the socket takes the connection, the daemon's end is watched:
    // one that ended (it could not listen, or it left the socket to a
    // daemon already serving) is looked for once more, not waited for.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto link = platform::LocalSocket::connect(socket, &error))
            return link;
        if (ended) {
            failure = unreachable("veltrixsim ended without listening at " + socket.string());
            return nullptr;
        }
        ended = started.waitFor(std::chrono::milliseconds(5));
    }
    failure = unreachable("veltrixsim did not start listening at " + socket.string());
    return nullptr;
}

// Decodes the failure part of an answer: a flag byte, then code, address
// and text when it failed.
bool readOutcome(wire::Reader& reader, Failure& failure) {
    const bool ok = reader.get<uint8_t>() != 0;
    if (ok)
        return true;
    failure.code = reader.get<uint32_t>();
    failure.address = reader.get<uint16_t>();
    failure.text = reader.getText().value_or("");
    return false;
}

// The request of a sequence (or of settings given again): its items travel
// whole, each a kind and then a setting's name and value, or an address, a
// count and a write's words.
std::vector<uint8_t>& sequenceRequest(wire::Writer& request, const SequenceItem* items, size_t count,
                                      wire::Op op = wire::Op::Sequence) {
    request.put(op);
    request.put<uint32_t>(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const SequenceItem& item = items[i];
        request.put<uint8_t>(static_cast<uint8_t>(item.kind));
        if (item.kind == ItemKind::SetVariable) {
            request.putText(item.name ? item.name : "");
            request.putText(item.value);
            continue;
        }
        request.put(item.address);
        request.put(item.count);
        if (item.kind == ItemKind::Write)
            request.putWords(item.words, item.count);
    }
    return request.frame();
}

}  // namespace

RemoteChipLink::RemoteChipLink(std::unique_ptr<platform::LocalSocket> socket, std::filesystem::path path,
                               std::filesystem::path daemon, std::chrono::milliseconds replyTimeout)
    : socket_(std::move(socket)),
      descriptor_(socket_ ? socket_->descriptor() : -1),
      path_(std::move(path)),
      daemon_(std::move(daemon)),
      replyTimeout_(replyTimeout) {}

void RemoteChipLink::setSocket(std::unique_ptr<platform::LocalSocket> socket) {
    std::lock_guard<std::mutex> changing(socketChanging_);
    socket_ = std::move(socket);
    descriptor_ = socket_ ? socket_->descriptor() : -1;
}

void RemoteChipLink::cutShort() {
    std::lock_guard<std::mutex> changing(socketChanging_);
    cut_ = true;
    platform::LocalSocket::cutShort(descriptor_);
}

RemoteChipLink::~RemoteChipLink() = default;

std::unique_ptr<RemoteChipLink> RemoteChipLink::connect(const std::filesystem::path& socket,
                                                        const std::filesystem::path& daemon, Failure& failure,
                                                        std::chrono::milliseconds replyTimeout) {
    auto link = connectOrStart(socket, daemon, failure);
    if (!link)
        return nullptr;
    return std::unique_ptr<RemoteChipLink>(new RemoteChipLink(std::move(link), socket, daemon, replyTimeout));
}

std::unique_ptr<RemoteChipLink> RemoteChipLink::forForkedChild() const {
    // The paths and the reply time never change once the link is made (but
    // by a shutdown, which no program's link is asked for).
    std::unique_ptr<RemoteChipLink> link(new RemoteChipLink(nullptr, path_, daemon_, replyTimeout_));
    link->selection_ = selection_.load();
    // Whole: the forking thread held makingChanging() across the fork.
    link->making_ = making_;
    return link;
}

void RemoteChipLink::noteSelection(const SequenceItem* items, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const SequenceItem& item = items[i];
        if (item.kind != ItemKind::SetVariable || !item.name || !item.value || ::strcasecmp(item.name, "SPIMUL") != 0)
            continue;
        // A position the multiplexer refuses changes nothing, and the chip
        // runs nothing of the sequence after it.
        SpiMultiplexer multiplexer;
        if (!multiplexer.select(item.value))
            return;
        selection_ = multiplexer.selected();
    }
}

void RemoteChipLink::noteMaking(const SequenceItem* items, size_t count, int selectedBefore) {
    int position = std::max(selectedBefore, 0);
    for (size_t i = 0; i < count; ++i) {
        const SequenceItem& item = items[i];
        if (item.kind != ItemKind::SetVariable || !item.name || !item.value)
            continue;
        if (::strcasecmp(item.name, "SPIMUL") == 0) {
            SpiMultiplexer multiplexer;
            if (!multiplexer.select(item.value))
                return;
            position = multiplexer.selected();
        } else if (makesTheChip(item.name)) {
            std::lock_guard<std::mutex> changing(makingChanging());
            std::erase_if(making_, [&](const Making& m) {
                return m.position == position && ::strcasecmp(m.name.c_str(), item.name) == 0;
            });
            making_.push_back({position, item.name, item.value});
        }
    }
}

std::vector<SequenceItem> RemoteChipLink::givenFirst(std::vector<std::string>& texts) const {
    std::vector<SequenceItem> items;
    texts.reserve(making_.size() + 1);  // the items point into it
    int position = 0;  // a new connection's
    const auto select = [&](int wanted) {
        texts.push_back(std::to_string(wanted));
        items.push_back({ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", texts.back().c_str()});
        position = wanted;
    };
    for (const Making& m : making_) {
        if (m.position != position)
            select(m.position);
        items.push_back({ItemKind::SetVariable, 0, 0, nullptr, m.name.c_str(), m.value.c_str()});
    }
    if (const int selection = selection_.load(); selection >= 0 && (selection != position || making_.empty()))
        select(selection);
    return items;
}

bool RemoteChipLink::roundTrip(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                               std::chrono::steady_clock::time_point began) {
    const auto left = [&] {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 began);
        return std::max(replyTimeout_ - spent, std::chrono::milliseconds(0));
    };
    uint32_t length = 0;
    if (!socket_->sendAll(request.data(), request.size(), left()) ||
        !socket_->receiveAll(&length, sizeof length, left()) || length > wire::kMaxFrame)
        return false;
    answer.resize(length);
    return socket_->receiveAll(answer.data(), length, left());
}

bool RemoteChipLink::exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, Failure& failure) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        if (cut_) {
            failure = unreachable("the connection to veltrixsim was closed");
            return false;
        }
        if (!socket_) {
            setSocket(connectOrStart(path_, daemon_, failure));
            if (!socket_)
                return false;
            if (cut_) {
                setSocket(nullptr);
                failure = unreachable("the connection to veltrixsim was closed");
                return false;
            }
            answered_ = false;
            fresh = true;
        }
        // One deadline for the whole exchange: a frozen daemon fails the
        // call instead of holding it (and the caller's SPI lock) for ever.
        const auto began = std::chrono::steady_clock::now();
        // The new connection is at position 0 of a chip that may have been
        // powered on since: the controls that make the program's chip, and
        // its own position, come first.  The daemon takes the controls only
        // at positions nothing has reached since it started: a daemon
        // started again has its chips as powered on, and one that another
        // program has used since is that program's as it made it (it would
        // be powered on again under that program).  What the chip refuses
        // ends the call; nothing goes to another position, or to a chip
        // unlike the one opened, meanwhile.
        bool given = true;
        std::vector<std::string> texts;
        if (const std::vector<SequenceItem> first = fresh ? givenFirst(texts) : std::vector<SequenceItem>{};
            !first.empty()) {
            wire::Writer giving;
            std::vector<uint8_t> taken;
            given = roundTrip(sequenceRequest(giving, first.data(), first.size(), wire::Op::GiveAgain), taken, began);
            wire::Reader reader(taken.data(), taken.size());
            Failure refused;
            const bool ok = given && readOutcome(reader, refused);
            if (given && (!ok || !reader.ok())) {
                failure = reader.ok() ? refused : unreachable("veltrixsim sent a malformed answer");
                if (reader.ok() && !making_.empty()) {
                    std::string settings;
                    for (const Making& m : making_)
                        settings += (settings.empty() ? "" : " ") + m.name + "=" + m.value;
                    failure.text = "The simulated chip did not take the settings it was opened with again (" +
                                   settings + "): " + failure.text;
                }
                setSocket(nullptr);
                return false;
            }
        }
        if (given && roundTrip(request, answer, began)) {
            answered_ = true;
            return true;
        }
        // The connection is given up: the next call connects afresh.
        setSocket(nullptr);
        if (std::chrono::steady_clock::now() - began >= replyTimeout_) {
            failure = unreachable("veltrixsim did not answer within " + std::to_string(replyTimeout_.count()) + " ms");
            return false;
        }
        // A request on a connection that never got an answer may have met a
        // daemon that was just leaving; it did nothing, so it is sent again.
        // Once answered, a lost daemon means lost chip state: report it.
        if (answered_)
            break;
    }
    failure = unreachable("the connection to veltrixsim was lost");
    return false;
}

bool RemoteChipLink::runSequence(SequenceItem* items, size_t count, Failure& failure) {
    std::lock_guard<std::mutex> hold(mutex_);
    const int selectedBefore = selection_.load();
    noteSelection(items, count);
    wire::Writer request;
    std::vector<uint8_t> answer;
    if (!exchange(sequenceRequest(request, items, count), answer, failure))
        return false;
    wire::Reader reader(answer.data(), answer.size());
    const bool ok = readOutcome(reader, failure);
    // The words of every read come back, also after a failure.
    for (size_t i = 0; i < count; ++i)
        if (items[i].kind == ItemKind::Read)
            reader.getWords(items[i].words, items[i].count);
    if (!reader.ok()) {
        failure = unreachable("veltrixsim sent a malformed answer");
        return false;
    }
    if (ok)
        noteMaking(items, count, selectedBefore);
    return ok;
}

int RemoteChipLink::vekRunState() {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer request;
    request.put(wire::Op::RunState);
    std::vector<uint8_t> answer;
    Failure failure;
    if (!exchange(request.frame(), answer, failure))
        return -1;
    wire::Reader reader(answer.data(), answer.size());
    const int32_t state = reader.get<int32_t>();
    return reader.ok() ? state : -1;
}

bool RemoteChipLink::vxcmdInit(int first, int second, Failure& failure) {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer request;
    request.put(wire::Op::VxcmdInit);
    request.put<int32_t>(first);
    request.put<int32_t>(second);
    std::vector<uint8_t> answer;
    if (!exchange(request.frame(), answer, failure))
        return false;
    wire::Reader reader(answer.data(), answer.size());
    return readOutcome(reader, failure);
}

bool RemoteChipLink::vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure) {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer request;
    request.put(wire::Op::Vxcmd);
    request.put<uint32_t>(static_cast<uint32_t>(count));
    request.put<uint8_t>(wantAnswer ? 1 : 0);
    request.putWords(words, count);
    std::vector<uint8_t> answer;
    if (!exchange(request.frame(), answer, failure))
        return false;
    wire::Reader reader(answer.data(), answer.size());
    if (!readOutcome(reader, failure))
        return false;
    if (!reader.getWords(words, count)) {
        failure = unreachable("veltrixsim sent a malformed answer");
        return false;
    }
    return true;
}

void RemoteChipLink::chipSelect(int device) {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer request;
    request.put(wire::Op::ChipSelect);
    request.put<int32_t>(device);
    std::vector<uint8_t> answer;
    Failure failure;
    exchange(request.frame(), answer, failure);
}

std::optional<std::string> RemoteChipLink::command(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer request;
    request.put(wire::Op::Command);
    request.putText(text);
    std::vector<uint8_t> answer;
    Failure failure;
    if (!exchange(request.frame(), answer, failure))
        return std::nullopt;
    wire::Reader reader(answer.data(), answer.size());
    return reader.getText();
}

std::string RemoteChipLink::variable(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer request;
    request.put(wire::Op::Variable);
    request.putText(name);
    std::vector<uint8_t> answer;
    Failure failure;
    if (!exchange(request.frame(), answer, failure))
        return "";
    wire::Reader reader(answer.data(), answer.size());
    return reader.getText().value_or("");
}

TangleReply RemoteChipLink::tangleExchange(int adapter, const std::vector<uint8_t>& request, uint64_t onlyInPowerOn) {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer frame;
    frame.put(wire::Op::TangleExchange);
    frame.put<int32_t>(adapter);
    frame.put<uint64_t>(onlyInPowerOn);
    frame.put<uint32_t>(static_cast<uint32_t>(request.size()));
    frame.putBytes(request.data(), request.size());
    std::vector<uint8_t> answer;
    Failure failure;
    TangleReply reply;
    reply.outcome = TangleReply::Outcome::DriverFailed;
    if (!exchange(frame.frame(), answer, failure))
        return reply;
    wire::Reader reader(answer.data(), answer.size());
    const auto outcome = static_cast<TangleReply::Outcome>(reader.get<uint8_t>());
    const uint64_t powerOn = reader.get<uint64_t>();
    const uint32_t length = reader.get<uint32_t>();
    std::vector<uint8_t> bytes(length <= wire::kMaxFrame ? length : 0);
    if (!reader.getBytes(bytes.data(), bytes.size()) || bytes.size() != length || !reader.ok())
        return reply;
    reply.outcome = outcome;
    reply.powerOn = powerOn;
    reply.bytes = std::move(bytes);
    return reply;
}

bool RemoteChipLink::portBytes(int port, const uint8_t* bytes, uint8_t* status, size_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer frame;
    frame.put(wire::Op::PortBytes);
    frame.put<int32_t>(port);
    frame.put<uint32_t>(static_cast<uint32_t>(count));
    frame.putBytes(bytes, count);
    std::vector<uint8_t> answer;
    Failure failure;
    if (!exchange(frame.frame(), answer, failure))
        return false;
    wire::Reader reader(answer.data(), answer.size());
    return reader.getBytes(status, count) && reader.ok();
}

bool RemoteChipLink::shutdown() {
    std::lock_guard<std::mutex> hold(mutex_);
    wire::Writer request;
    request.put(wire::Op::Shutdown);
    std::vector<uint8_t> answer;
    Failure failure;
    daemon_.clear();  // never start a daemon only to stop it
    return exchange(request.frame(), answer, failure);
}

}  // namespace sim
