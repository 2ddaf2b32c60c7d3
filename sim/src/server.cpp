#include "sim/server.h"

#include "wire.h"

#include "platform/localsocket.h"

#include <list>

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

// Runs one sequence request.  Its words (written data and read buffers) live
// in one vector, the texts in a list (stable addresses).
bool answerSequence(Chip& chip, wire::Reader& request, wire::Writer& answer) {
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
    const bool ok = chip.runSequence(items.data(), items.size(), failure);
    putOutcome(answer, ok, failure);
    for (const SequenceItem& item : items)
        if (item.kind == ItemKind::Read)
            answer.putWords(item.words, item.count);
    return true;
}

}  // namespace

ChipServer::ChipServer(Chip& chip, std::unique_ptr<platform::LocalServer> server)
    : chip_(chip), server_(std::move(server)) {}

ChipServer::~ChipServer() = default;

std::unique_ptr<ChipServer> ChipServer::listen(Chip& chip, const std::filesystem::path& socket,
                                               std::string* error) {
    auto server = platform::LocalServer::listen(socket, error);
    if (!server)
        return nullptr;
    return std::unique_ptr<ChipServer>(new ChipServer(chip, std::move(server)));
}

void ChipServer::run(std::chrono::milliseconds idle) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<platform::LocalSocket>> clients;
    auto lastSeen = Clock::now();
    bool stop = false;
    while (!stop) {
        std::vector<int> descriptors{server_->descriptor()};
        for (const auto& client : clients)
            descriptors.push_back(client->descriptor());
        const auto ready = platform::waitReadable(descriptors, std::chrono::milliseconds(200));
        if (ready[0])
            while (auto client = server_->accept())
                clients.push_back(std::move(client));
        for (size_t i = ready.size() - 1; i >= 1; --i) {
            if (!ready[i])
                continue;
            platform::LocalSocket& client = *clients[i - 1];
            uint32_t length = 0;
            std::vector<uint8_t> request;
            bool served = client.receiveAll(&length, sizeof length) && length > 0 && length <= wire::kMaxFrame;
            if (served) {
                request.resize(length);
                served = client.receiveAll(request.data(), length);
            }
            wire::Writer answer;
            if (served) {
                wire::Reader reader(request.data(), request.size());
                switch (reader.get<wire::Op>()) {
                case wire::Op::Sequence:
                    served = answerSequence(chip_, reader, answer);
                    break;
                case wire::Op::RunState:
                    answer.put<int32_t>(chip_.vekRunState());
                    break;
                case wire::Op::VxcmdInit: {
                    const int32_t first = reader.get<int32_t>();
                    const int32_t second = reader.get<int32_t>();
                    Failure failure;
                    const bool ok = chip_.vxcmdInit(first, second, failure);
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
                        const bool ok = chip_.vxcmdCommand(words.data(), words.size(), want, failure);
                        putOutcome(answer, ok, failure);
                        if (ok)
                            answer.putWords(words.data(), words.size());
                    }
                    break;
                }
                case wire::Op::ChipSelect:
                    chip_.chipSelect(reader.get<int32_t>());
                    break;
                case wire::Op::Command: {
                    const auto reply = chip_.command(reader.getText().value_or(""));
                    answer.putText(reply ? reply->c_str() : nullptr);
                    break;
                }
                case wire::Op::Variable:
                    answer.putText(chip_.variable(reader.getText().value_or("")));
                    break;
                case wire::Op::Shutdown:
                    stop = true;
                    break;
                default:
                    served = false;
                    break;
                }
                served = served && reader.ok();
            }
            if (served) {
                auto& frame = answer.frame();
                served = client.sendAll(frame.data(), frame.size());
            }
            // A client that hung up or spoke nonsense is dropped.
            if (!served)
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 1));
            lastSeen = Clock::now();
        }
        if (clients.empty() && idle.count() >= 0 && Clock::now() - lastSeen >= idle) {
            // Last look for a client that connected meanwhile.
            while (auto client = server_->accept())
                clients.push_back(std::move(client));
            if (clients.empty())
                break;
            lastSeen = Clock::now();
        }
    }
}

}  // namespace sim
