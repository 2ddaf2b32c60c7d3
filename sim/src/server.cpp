#include "sim/server.h"

#include "wire.h"

#include "platform/localsocket.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <optional>

namespace sim {
namespace {

void putOutcome(wire::Writer& answer, bool ok, const Failure& failure) {
    answer.put<uint8_t>(ok ? 1 : 0);
    if (ok)
        return;
    answer.put(failure.code);
    answer.put(failure.address);
    answer.putText(failure.text);
}

// Runs one sequence request through `run` (the chip's runSequence, or its
// giveAgain).  Its words (written data and read buffers) live in one
// vector, the texts in a list (stable addresses).
bool answerSequence(Chip& chip, wire::Reader& request, wire::Writer& answer,
                    bool (Chip::*run)(SequenceItem*, size_t, Failure&)) {
    const uint32_t count = request.get<uint32_t>();
    if (!request.ok() || count > wire::kMaxFrame)
        return false;
    struct Pending {
        ItemKind kind;
        uint16_t address;
        uint16_t count;
        size_t offset;
        const char* name;
        const char* value;
    };
    std::vector<Pending> pending;
    pending.reserve(count);
    std::vector<uint16_t> words;
    std::list<std::string> texts;
    // Read items cost the request five bytes but the answer two per word:
    // keep a malformed request from asking for more than a frame can carry.
    constexpr size_t kMaxWords = wire::kMaxFrame / 2;
    for (uint32_t i = 0; i < count && request.ok(); ++i) {
        Pending item{};
        item.kind = static_cast<ItemKind>(request.get<uint8_t>());
        if (item.kind == ItemKind::SetVariable) {
            auto name = request.getText();
            auto value = request.getText();
            item.name = texts.emplace_back(name.value_or("")).c_str();
            item.value = value ? texts.emplace_back(*value).c_str() : nullptr;
        } else if (item.kind == ItemKind::Read || item.kind == ItemKind::Write) {
            item.address = request.get<uint16_t>();
            item.count = request.get<uint16_t>();
            item.offset = words.size();
            if (item.offset + item.count > kMaxWords)
                return false;
            words.resize(words.size() + item.count, 0);
            if (item.kind == ItemKind::Write)
                request.getWords(words.data() + item.offset, item.count);
        } else {
            return false;
        }
        pending.push_back(item);
    }
    if (!request.ok())
        return false;
    std::vector<SequenceItem> items;
    items.reserve(pending.size());
    for (const Pending& p : pending)
        items.push_back(SequenceItem{p.kind, p.address, p.count, words.data() + p.offset, p.name, p.value});
    Failure failure;
    const bool ok = (chip.*run)(items.data(), items.size(), failure);
    putOutcome(answer, ok, failure);
    for (const SequenceItem& item : items)
        if (item.kind == ItemKind::Read)
            answer.putWords(item.words, item.count);
    return true;
}

// Runs one complete request; false when it was malformed.  `stop` is set by
// a shutdown request.
bool answerRequest(Chip& chip, const std::vector<uint8_t>& request, wire::Writer& answer, bool& stop) {
    wire::Reader reader(request.data(), request.size());
    bool served = true;
    switch (reader.get<wire::Op>()) {
    case wire::Op::Sequence: served = answerSequence(chip, reader, answer, &Chip::runSequence); break;
    case wire::Op::GiveAgain: served = answerSequence(chip, reader, answer, &Chip::giveAgain); break;
    case wire::Op::RunState: answer.put<int32_t>(chip.vekRunState()); break;
    case wire::Op::VxcmdInit: {
        const int32_t first = reader.get<int32_t>();
        const int32_t second = reader.get<int32_t>();
        Failure failure;
        const bool ok = chip.vxcmdInit(first, second, failure);
        putOutcome(answer, ok, failure);
        break;
    }
    case wire::Op::Vxcmd: {
        const uint32_t count = reader.get<uint32_t>();
        const bool want = reader.get<uint8_t>() != 0;
        std::vector<uint16_t> words(count <= wire::kMaxFrame / 2 ? count : 0);
        served = reader.getWords(words.data(), words.size()) && words.size() == count;
        if (served) {
            Failure failure;
            const bool ok = chip.vxcmdCommand(words.data(), words.size(), want, failure);
            putOutcome(answer, ok, failure);
            if (ok)
                answer.putWords(words.data(), words.size());
        }
        break;
    }
    case wire::Op::ChipSelect: chip.chipSelect(reader.get<int32_t>()); break;
    case wire::Op::Command: {
        const auto reply = chip.command(reader.getText().value_or(""));
        answer.putText(reply ? reply->c_str() : nullptr);
        break;
    }
    case wire::Op::Variable: answer.putText(chip.variable(reader.getText().value_or(""))); break;
    case wire::Op::Shutdown: stop = true; break;
    case wire::Op::TangleExchange: {
        const int32_t adapter = reader.get<int32_t>();
        const uint64_t onlyInPowerOn = reader.get<uint64_t>();
        const uint32_t length = reader.get<uint32_t>();
        std::vector<uint8_t> request(length <= wire::kMaxFrame ? length : 0);
        served = reader.getBytes(request.data(), request.size()) && request.size() == length;
        if (served) {
            const TangleReply reply = chip.tangleExchange(adapter, request.data(), request.size(), onlyInPowerOn);
            answer.put<uint8_t>(static_cast<uint8_t>(reply.outcome));
            answer.put<uint64_t>(reply.powerOn);
            answer.put<uint32_t>(static_cast<uint32_t>(reply.bytes.size()));
            answer.putBytes(reply.bytes.data(), reply.bytes.size());
        }
        break;
    }
    case wire::Op::PortBytes: {
        const int32_t port = reader.get<int32_t>();
        const uint32_t count = reader.get<uint32_t>();
        std::vector<uint8_t> bytes(count <= wire::kMaxFrame ? count : 0);
        served = reader.getBytes(bytes.data(), bytes.size()) && bytes.size() == count;
        if (served) {
            std::vector<uint8_t> status(count);
            chip.portBytes(port, bytes.data(), status.data(), count);
            answer.putBytes(status.data(), count);
        }
        break;
    }
    default: served = false; break;
    }
    return served && reader.ok();
}

}  // namespace

// One connection and the frame it is sending.  Bytes are taken as they
// arrive, so a client that stops half-way holds up nobody else.
struct ChipServer::Client {
    std::unique_ptr<platform::LocalSocket> socket;
    std::vector<uint8_t> frame;  // the length word and the payload received so far
    std::chrono::nanoseconds started{0};  // when the frame's first byte came
    // The multiplexer position this client selected: each program's
    // accesses reach its own position, whatever the others selected
    // meanwhile (a program that selected none reaches position 0).
    int selection = 0;

    // The payload length, once the length word is in.
    std::optional<uint32_t> length() const {
        if (frame.size() < sizeof(uint32_t))
            return std::nullopt;
        uint32_t value = 0;
        std::memcpy(&value, frame.data(), sizeof value);
        return value;
    }
};

ChipServer::ChipServer(Chip& chip, std::unique_ptr<platform::LocalServer> server)
    : chip_(chip), server_(std::move(server)), clock_(&platform::systemClock()) {}

ChipServer::~ChipServer() = default;

std::unique_ptr<ChipServer> ChipServer::listen(Chip& chip, const std::filesystem::path& socket, std::string* error) {
    auto server = platform::LocalServer::listen(socket, error);
    if (!server)
        return nullptr;
    return std::unique_ptr<ChipServer>(new ChipServer(chip, std::move(server)));
}

void ChipServer::setFrameTimeout(std::chrono::milliseconds timeout, platform::Clock& clock) {
    frameTimeout_ = timeout;
    clock_ = &clock;
}

bool ChipServer::receive(Client& client, bool& stop) {
    uint8_t chunk[64 * 1024];
    for (;;) {
        // Never more than the frame in hand: what follows belongs to the
        // next request.
        const auto length = client.length();
        const size_t wanted = length ? sizeof(uint32_t) + *length - client.frame.size()
                                     : sizeof(uint32_t) - client.frame.size();
        const long got = client.socket->receiveAvailable(chunk, std::min(wanted, sizeof chunk));
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (client.frame.empty())
            client.started = clock_->now();
        client.frame.insert(client.frame.end(), chunk, chunk + got);
        const auto complete = client.length();
        if (!complete)
            continue;
        if (*complete == 0 || *complete > wire::kMaxFrame)
            return false;
        if (client.frame.size() < sizeof(uint32_t) + *complete)
            continue;
        // A request whose sender has gone (killed, or given up waiting for
        // the answer) is dropped whole: nobody is told what it did, and a
        // Tangle adapter's selection may since be another program's, whose
        // chip it would reach.
        if (client.socket->hungUp())
            return false;
        const std::vector<uint8_t> request(client.frame.begin() + sizeof(uint32_t), client.frame.end());
        client.frame.clear();
        wire::Writer answer;
        chip_.setMultiplexerSelection(client.selection);
        const bool served = answerRequest(chip_, request, answer, stop);
        client.selection = chip_.multiplexerSelection();
        if (!served)
            return false;
        // A client that does not take its answer is dropped like one that
        // does not finish its request.
        const auto& bytes = answer.frame();
        // One request per client and round: a client that sends request
        // after request waits its turn like the others.
        return client.socket->sendAll(bytes.data(), bytes.size(), frameTimeout_);
    }
}

void ChipServer::run(std::chrono::milliseconds idle) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kLongestWait = std::chrono::milliseconds(200);
    std::vector<Client> clients;
    auto lastSeen = Clock::now();
    auto lastLooked = lastSeen;
    bool stop = false;
    while (!stop) {
        std::vector<int> descriptors{server_->descriptor()};
        for (const auto& client : clients)
            descriptors.push_back(client.socket->descriptor());
        const auto ready = platform::waitReadable(descriptors, kLongestWait);
        if (ready[0])
            while (auto socket = server_->accept())
                clients.push_back(Client{std::move(socket), {}, {}, 0});
        // In the order the clients came: spidevsim's link gives up a
        // connection whose answer is late and sends the next program's
        // request on a new one, so a request served ahead of one that came
        // before it could be a selection that the earlier one then undoes
        // under that program's next transfer.  Clients accepted just now
        // were not polled yet; they come after.  A client that hung up or
        // spoke nonsense is dropped.
        const size_t polled = ready.size() - 1;
        std::vector<bool> dropped(polled, false);
        for (size_t i = 0; i < polled && !stop; ++i) {
            if (!ready[i + 1])
                continue;
            dropped[i] = !receive(clients[i], stop);
            lastSeen = Clock::now();
        }
        for (size_t i = polled; i-- > 0;)
            if (dropped[i])
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        // A frame begun and not finished in time: its client has stalled.
        const auto now = clock_->now();
        std::erase_if(clients, [&](const Client& client) {
            return !client.frame.empty() && frameTimeout_.count() >= 0 && now - client.started >= frameTimeout_;
        });
        if (clients.empty() && idle.count() >= 0 && Clock::now() - lastSeen >= idle) {
            // Last look for a client that connected meanwhile.
            while (auto socket = server_->accept())
                clients.push_back(Client{std::move(socket), {}, {}, 0});
            if (clients.empty())
                break;
            lastSeen = Clock::now();
        }
        // A daemon whose socket has lost its name (removed, or taken by
        // another daemon's socket) can never be reached again: it ends
        // rather than live on unseen.
        if (clients.empty() && Clock::now() - lastLooked >= std::chrono::seconds(1)) {
            lastLooked = Clock::now();
            if (!server_->stillNamed())
                break;
        }
    }
}

}  // namespace sim
