#include "remote.h"

#include "tovelink/remotewire.h"

#include "platform/tcpsocket.h"

#include <algorithm>
#include <cstring>

namespace tovelink::remote {

namespace {
// Messages and replies are limited to this many bytes.
constexpr size_t kBufferBytes = 32768;
}  // namespace

bool active() {
    TovelPlugin* p = plugin();
    return p && p->remote_cmd;
}

namespace {

// The message as an error names it: its tag, with a command's or a
// variable's text.
std::string described(const std::vector<unsigned char>& message) {
    std::string tag(message.begin(), message.begin() + std::min<size_t>(4, message.size()));
    if ((tag == "cmnd" || tag == "getv") && message.size() > 4) {
        const char* argument = reinterpret_cast<const char*>(message.data() + 4);
        tag += " " + std::string(argument, strnlen(argument, message.size() - 4));
    }
    return tag;
}

}  // namespace

std::optional<std::vector<unsigned char>> exchange(const std::vector<unsigned char>& message) {
    TovelPlugin* p = plugin();
    const unsigned short* reply = nullptr;
    int length = 0;
    if (p->remote_cmd(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), &reply,
                      &length) == 1) {
        takePluginError(*p);
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    if (reply && length > 0)
        bytes.assign(reinterpret_cast<const unsigned char*>(reply),
                     reinterpret_cast<const unsigned char*>(reply) + length);
    if (outcome(bytes.data(), bytes.size()) == Outcome::NotRun) {
        raiseError(OwnError::NotRun, 0, described(message).c_str());
        return std::nullopt;
    }
    return bytes;
}

std::vector<unsigned char> message(const char tag[4]) { return std::vector<unsigned char>(tag, tag + 4); }

void put16(std::vector<unsigned char>& m, unsigned value) {
    m.push_back(static_cast<unsigned char>(value & 0xFF));
    m.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void put32(std::vector<unsigned char>& m, uint32_t value) {
    put16(m, value & 0xFFFF);
    put16(m, value >> 16);
}

void putText(std::vector<unsigned char>& m, const char* text, bool pad) {
    const char* t = text ? text : "";
    const size_t length = std::strlen(t) + 1;
    m.insert(m.end(), t, t + length);
    if (pad && (length & 1))
        m.push_back(0);
}

int word(const std::vector<unsigned char>& reply, size_t index) {
    if (reply.size() < 2 * index + 2)
        return 0;
    return reply[2 * index] | (reply[2 * index + 1] << 8);
}

int simple(const char tag[4], int failed) {
    auto reply = exchange(message(tag));
    return reply ? word(*reply, 0) : failed;
}

// A query that failed on the far side (its result word says so, or the
// value is missing) reads as the same query failing here.
int query(const char tag[4], int failed) {
    auto reply = exchange(message(tag));
    if (!reply || reply->size() < 4 || word(*reply, 0) != 0)
        return failed;
    return static_cast<int16_t>(word(*reply, 1));
}

int lock(int timeoutMs) {
    auto m = message("lock");
    put32(m, static_cast<uint32_t>(timeoutMs));
    auto reply = exchange(m);
    // A lock that could not be asked for is not held.
    return reply ? word(*reply, 0) : 0;
}

int setType(const char tag[4], int type) {
    auto m = message(tag);
    put16(m, static_cast<unsigned>(type) & 0xFFFF);
    auto reply = exchange(m);
    return reply ? word(*reply, 0) : 1;
}

std::string text(const char tag[4], const char* argument) {
    auto m = message(tag);
    putText(m, argument, false);
    auto reply = exchange(m);
    if (!reply || reply->size() <= 2)
        return {};
    const char* start = reinterpret_cast<const char*>(reply->data() + 2);
    const size_t available = reply->size() - 2;
    return std::string(start, strnlen(start, available)).substr(0, 255);
}

namespace {

// Sends the items as one "sequ" message and hands the reads their words.
int sendSequence(const std::vector<TovelSequenceItem*>& items) {
    auto m = message("sequ");
    put16(m, static_cast<unsigned>(items.size()));
    for (const TovelSequenceItem* item : items) {
        put16(m, static_cast<unsigned>(item->kind) & 0xFFFF);
        if (item->kind == TOVEL_SEQ_READ || item->kind == TOVEL_SEQ_WRITE) {
            put16(m, item->address);
            put16(m, item->count);
            if (item->kind == TOVEL_SEQ_WRITE) {
                const auto* words = static_cast<const unsigned short*>(item->data);
                for (unsigned w = 0; w < item->count; ++w)
                    put16(m, words[w]);
            }
        } else if (item->kind == TOVEL_SEQ_SETVAR) {
            putText(m, item->name, true);
            putText(m, static_cast<const char*>(item->data), true);
        }
    }
    if (m.size() > kBufferBytes)
        return 1;
    auto reply = exchange(m);
    if (!reply)
        return 1;
    if (word(*reply, 0) == 1)
        return 1;
    size_t at = 1;  // word index after the result word
    for (TovelSequenceItem* item : items) {
        if (item->kind != TOVEL_SEQ_READ)
            continue;
        auto* words = static_cast<unsigned short*>(item->data);
        for (unsigned w = 0; w < item->count; ++w, ++at)
            words[w] = static_cast<unsigned short>(word(*reply, at));
    }
    return 0;
}

// The far host's address goes to the carrier, not to the far side.
int setFarHost(uint32_t address) {
    TovelPlugin* p = plugin();
    const int result = p->remote_ip(static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                                    static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
    if (result == 1)
        takePluginError(*p);
    return result;
}

bool namesFarHost(const TovelSequenceItem& item) {
    return item.kind == TOVEL_SEQ_SETVAR && item.name && sameName(item.name, kFarHost);
}

}  // namespace

// The far side does the merging and the split at tovelink's own variables;
// here only the names of the near side are taken out (the table of REMOTE
// names).  SPIPORT is left out: the far side serves the adapter of its own
// options.  SPIREMOTEIP names the far host: the items before it go to the
// host named so far, those after it to the new one, as a local sequence runs
// its items in order.  Every far host address is read first, strictly, so
// that one that cannot be read fails the call before anything of it goes
// out.  No item is dropped from a call that answers success.
int sequence(TovelSequenceItem* items, int count) {
    std::vector<uint32_t> farHosts;
    for (int i = 0; i < count; ++i) {
        if (!namesFarHost(items[i]))
            continue;
        const char* value = static_cast<const char*>(items[i].data);
        const auto address = value ? platform::Ipv4Endpoint::parseAddress(value) : std::nullopt;
        if (!address) {
            raiseError(OwnError::BadFarHost, 0, value ? value : "");
            return 1;
        }
        if (!plugin()->remote_ip) {
            setMissing(*plugin(), "spifns_remote_ip");
            return 1;
        }
        farHosts.push_back(*address);
    }
    std::vector<TovelSequenceItem*> pending;
    auto farHost = farHosts.begin();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        TovelSequenceItem& item = items[i];
        if (item.kind == TOVEL_SEQ_SETVAR && item.name && hasRole(item.name, NameRole::NearSideOnly)) {
            if (namesFarHost(item)) {
                if (!pending.empty() && sendSequence(pending) == 1)
                    return 1;
                pending.clear();
                result = setFarHost(*farHost++);
                if (result == 1)
                    return 1;
            }
            continue;
        }
        pending.push_back(&item);
    }
    // A sequence of no items at all still goes out, as it always has; one
    // whose items were all taken out here has nothing to send.
    if (!pending.empty() || count == 0)
        return sendSequence(pending);
    return result;
}

}  // namespace tovelink::remote

// ---------------------------------------------------------------------------
// The far side.
namespace {

// Replies are limited to this many bytes.
constexpr size_t kReplyBytes = 32768;

thread_local std::vector<unsigned short> tReply;

struct Reader {
    const unsigned char* data;
    size_t length;
    size_t at = 4;
    bool ok = true;

    unsigned get16() {
        if (at + 2 > length) {
            ok = false;
            return 0;
        }
        const unsigned value = data[at] | (data[at + 1] << 8);
        at += 2;
        return value;
    }
    uint32_t get32() {
        const uint32_t low = get16();
        return low | (static_cast<uint32_t>(get16()) << 16);
    }
    const char* text(bool pad) {
        if (at >= length) {
            ok = false;
            return "";
        }
        const char* start = reinterpret_cast<const char*>(data + at);
        const size_t n = strnlen(start, length - at);
        if (at + n >= length) {  // no terminating zero inside the message
            ok = false;
            return "";
        }
        at += n + 1;
        if (pad && ((n + 1) & 1))
            ++at;
        return start;
    }
};

}  // namespace

const unsigned short* tovel_remote_cmd(const char* message, int length, const unsigned short** reply,
                                       int* reply_length) {
    using namespace tovelink;
    const RemotePeerScope peer;
    tReply.assign(1, 1);  // result word, 1 until an action says otherwise
    auto finish = [&](int result) {
        tReply[0] = static_cast<unsigned short>(result);
        if (reply)
            *reply = tReply.data();
        if (reply_length)
            *reply_length = static_cast<int>(tReply.size() * 2);
        return tReply.data();
    };
    auto appendText = [&](const char* text) {
        // Text after the result word, with its zero, packed into words.
        std::string bytes = text ? text : "";
        bytes.push_back('\0');
        if (bytes.size() & 1)
            bytes.push_back('\0');
        for (size_t i = 0; i < bytes.size(); i += 2)
            tReply.push_back(static_cast<unsigned short>(static_cast<unsigned char>(bytes[i]) |
                                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    };
    if (!message || length < 4)
        return finish(1);
    Reader in{reinterpret_cast<const unsigned char*>(message), static_cast<size_t>(length)};
    const std::string tag(message, 4);
    int result = 1;
    int textLength = -1;  // the reply text's length when the reply holds one
    if (tag == "lock") {
        const int timeout = static_cast<int>(in.get32());
        result = in.ok ? tovel_lock(timeout) : 1;
    } else if (tag == "unlk") {
        tovel_unlock();
        result = 0;
    } else if (tag == "cmnd" || tag == "getv") {
        const char* argument = in.text(false);
        if (in.ok) {
            const std::string answer = tag == "cmnd" ? tovel_command(argument) : tovel_getvar(argument);
            appendText(answer.c_str());
            textLength = static_cast<int>(answer.size());
            result = 0;
        }
    } else if (tag == "sequ") {
        const unsigned count = in.get16();
        std::vector<TovelSequenceItem> items;
        std::vector<size_t> readAt;  // word index of each read item's data in the reply
        size_t readWords = 0;
        for (unsigned i = 0; i < count && in.ok; ++i) {
            TovelSequenceItem item{};
            item.kind = static_cast<int16_t>(in.get16());  // kinds travel as 16 bits
            if (item.kind == TOVEL_SEQ_READ || item.kind == TOVEL_SEQ_WRITE) {
                item.address = static_cast<uint16_t>(in.get16());
                item.count = static_cast<uint16_t>(in.get16());
                if (item.kind == TOVEL_SEQ_WRITE) {
                    if (in.at + 2u * item.count > in.length)
                        in.ok = false;
                    item.data = const_cast<unsigned char*>(in.data + in.at);
                    in.at += 2u * item.count;
                } else {
                    readAt.push_back(readWords);
                    readWords += item.count;
                }
            } else if (item.kind == TOVEL_SEQ_SETVAR) {
                item.name = in.text(true);
                item.data = const_cast<char*>(in.text(true));
                // A setting a far side takes from no peer (a file on this
                // host, another adapter or far host) refuses the message
                // whole.
                if (remote::refusal(item.name))
                    in.ok = false;
            }
            items.push_back(item);
        }
        // Read data must fit the reply buffer beside the result word.
        if (in.ok && 2 * (readWords + 1) <= kReplyBytes) {
            tReply.resize(1 + readWords);
            size_t r = 0;
            // Write data in the message need not be aligned: copy it.
            std::vector<std::vector<unsigned short>> aligned;
            for (auto& item : items) {
                if (item.kind == TOVEL_SEQ_READ)
                    item.data = tReply.data() + 1 + readAt[r++];
                else if (item.kind == TOVEL_SEQ_WRITE) {
                    aligned.emplace_back(item.count);
                    if (item.count)
                        std::memcpy(aligned.back().data(), item.data, 2u * item.count);
                    item.data = aligned.back().data();
                }
            }
            result = tovel_sequence(items.data(), static_cast<int>(items.size()));
        }
    } else if (tag == "rsst") {
        result = tovel_vek_reset_and_stop();
    } else if (tag == "rsgo") {
        result = tovel_vek_reset_and_go();
    } else if (tag == "stop") {
        result = tovel_vek_stop();
    } else if (tag == "go  ") {
        result = tovel_vek_go();
    } else if (tag == "stpd") {
        tReply.push_back(static_cast<unsigned short>(tovel_vek_stopped()));
        result = 0;
    } else if (tag == "stct") {
        const int type = static_cast<int>(in.get16());
        if (in.ok) {
            tovel_set_core_type(type);
            result = 0;
        }
    } else if (tag == "gtct") {
        tReply.push_back(static_cast<unsigned short>(tovel_get_core_type()));
        result = 0;
    } else if (tag == "stpt") {
        const int type = static_cast<int>(in.get16());
        if (in.ok) {
            tovel_set_proc_type(type);
            result = 0;
        }
    } else if (tag == "gtpt") {
        tReply.push_back(static_cast<unsigned short>(tovel_get_proc_type()));
        result = 0;
    }
    const unsigned short* out = finish(result);
    // A text reply is 3 + its length bytes: the result word, the text, its zero.
    if (textLength >= 0 && reply_length)
        *reply_length = 3 + textLength;
    return out;
}
