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

// The binding, or null (error 4) when the transport was closed since the
// call found it open: a program that ends while this call is on its way.
TovelPlugin* stillBound() {
    TovelPlugin* p = plugin();
    if (!p)
        setNoDevice();
    return p;
}

}  // namespace

std::optional<Reply> exchange(const std::vector<unsigned char>& message) {
    TovelPlugin* p = stillBound();
    if (!p)
        return std::nullopt;
    const unsigned short* bytes = nullptr;
    int length = 0;
    if (p->remote_cmd(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), &bytes,
                      &length) == 1) {
        takePluginError(*p);
        return std::nullopt;
    }
    Reply reply(message.data(), message.size(), bytes, length > 0 ? static_cast<size_t>(length) : 0);
    switch (reply.outcome()) {
    case Outcome::Ran: return reply;
    case Outcome::NotRun: raiseError(OwnError::NotRun, 0, described(message).c_str()); break;
    case Outcome::CutShort:
        raiseError(OwnError::CutShort, 0, described(message).c_str(), static_cast<unsigned>(reply.length()));
        break;
    }
    return std::nullopt;
}

std::vector<unsigned char> message(const char tag[4]) { return std::vector<unsigned char>(tag, tag + 4); }

void put16(std::vector<unsigned char>& m, unsigned value) {
    m.push_back(static_cast<unsigned char>(value & 0xFF));
    m.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void putText(std::vector<unsigned char>& m, const char* text) {
    const char* t = text ? text : "";
    m.insert(m.end(), t, t + std::strlen(t) + 1);
}

int simple(const char tag[4], int failed) {
    auto reply = exchange(message(tag));
    return reply ? static_cast<int>(reply->result()) : failed;
}

// A query that failed on the far side (its result word says so) reads as
// the same query failing here.
int query(const char tag[4], int failed) {
    auto reply = exchange(message(tag));
    return reply && reply->succeeded() ? reply->value() : failed;
}

// Held or not: a lock that could not be asked for, or whose reply says
// anything but held, is not held.  A wait without limit that ends without
// the lock always says why, as a local one does: the far host could not
// take its lock (in the far side's own words when it sends them, which come
// as the carrier's error).
int lock(int timeoutMs) {
    auto reply = exchange(lockMessage(timeoutMs));
    if (reply && reply->succeeded())
        return 1;
    if (reply && timeoutMs < 0)
        raiseError(OwnError::NoLock, 0, "the far host could not take it and gave no reason");
    return 0;
}

int setType(const char tag[4], int type) {
    auto m = message(tag);
    put16(m, static_cast<unsigned>(type) & 0xFFFF);
    auto reply = exchange(m);
    return reply ? static_cast<int>(reply->result()) : 1;
}

// A text reply whose result word says the far side failed holds no answer,
// whatever text follows it: the call fails, saying so.
std::string text(const char tag[4], const char* argument) {
    auto m = message(tag);
    putText(m, argument);
    auto reply = exchange(m);
    if (!reply)
        return {};
    if (!reply->succeeded()) {
        raiseError(OwnError::FarFailed, 0, described(m).c_str(), reply->result());
        return {};
    }
    return reply->text().substr(0, 255);
}

namespace {

// Sends the items as one "sequ" message and hands the reads their words.
int sendSequence(const std::vector<TovelSequenceItem*>& items) {
    std::vector<SequenceItem> wire;
    for (const TovelSequenceItem* item : items) {
        SequenceItem& w = wire.emplace_back();
        w.kind = item->kind;
        w.address = item->address;
        w.count = item->count;
        if (item->kind == TOVEL_SEQ_WRITE) {
            const auto* words = static_cast<const unsigned short*>(item->data);
            w.words.assign(words, words + item->count);
        } else if (item->kind == TOVEL_SEQ_SETVAR) {
            w.name = item->name ? item->name : "";
            w.value = item->data ? static_cast<const char*>(item->data) : "";
        }
    }
    const std::vector<unsigned char> m = sequenceMessage(wire);
    if (m.size() > kBufferBytes)
        return 1;
    auto reply = exchange(m);
    if (!reply || !reply->succeeded())
        return 1;
    size_t at = 0;
    for (TovelSequenceItem* item : items) {
        if (item->kind != TOVEL_SEQ_READ)
            continue;
        auto* words = static_cast<unsigned short*>(item->data);
        for (unsigned w = 0; w < item->count; ++w, ++at)
            words[w] = reply->readWord(at);
    }
    return 0;
}

// The far host's address goes to the carrier, not to the far side.
int setFarHost(uint32_t address) {
    TovelPlugin* p = stillBound();
    if (!p)
        return 1;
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
        const TovelPlugin* p = stillBound();
        if (!p)
            return 1;
        if (!p->remote_ip) {
            setMissing(*p, "spifns_remote_ip");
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

// Reads the little-endian fields after a message's tag.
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
    // A text with its zero.
    const char* text() {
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
        return start;
    }
};

}  // namespace

const unsigned short* tovel_remote_cmd(const char* message, int length, const unsigned short** reply,
                                       int* reply_length) {
    using namespace tovelink;
    const RemotePeerScope peer;
    // The result word says the message failed until an action says otherwise.
    const int failed = remote::failedResult(remote::replyShape(message, length > 0 ? size_t(length) : 0).kind);
    tReply.assign(1, static_cast<unsigned short>(failed));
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
        return finish(failed);
    Reader in{reinterpret_cast<const unsigned char*>(message), static_cast<size_t>(length)};
    const std::string tag(message, 4);
    int result = failed;
    int textLength = -1;  // the reply text's length when the reply holds one
    if (tag == "lock") {
        if (const auto wait = remote::lockWait(message, static_cast<size_t>(length)))
            result = tovel_lock(*wait);
    } else if (tag == "unlk") {
        tovel_unlock();
        result = 0;
    } else if (tag == "cmnd" || tag == "getv") {
        const char* argument = in.text();
        if (in.ok) {
            const std::string answer = tag == "cmnd" ? tovel_command(argument) : tovel_getvar(argument);
            appendText(answer.c_str());
            textLength = static_cast<int>(answer.size());
            result = 0;
        }
    } else if (tag == "sequ") {
        auto decoded = remote::readSequence(message, static_cast<size_t>(length));
        // A setting a far side takes from no peer (a file on this host,
        // another adapter or far host) refuses the message whole, as one
        // that cannot be read is.
        bool runs = decoded.has_value();
        size_t readWords = 0;
        for (size_t i = 0; runs && i < decoded->size(); ++i) {
            const remote::SequenceItem& item = (*decoded)[i];
            runs = !(item.isSetting() && remote::refusal(item.name));
            readWords += item.kind == TOVEL_SEQ_READ ? item.count : 0;
        }
        // Read data must fit the reply buffer beside the result word.
        if (runs && 2 * (readWords + 1) <= kReplyBytes) {
            tReply.resize(1 + readWords);
            std::vector<TovelSequenceItem> items(decoded->size());
            size_t at = 1;  // where the next read item's words go in the reply
            for (size_t i = 0; i < items.size(); ++i) {
                remote::SequenceItem& from = (*decoded)[i];
                TovelSequenceItem& item = items[i];
                item.kind = from.kind;
                if (from.kind == TOVEL_SEQ_READ) {
                    tovel_makeread(&item, from.address, from.count, tReply.data() + at);
                    at += from.count;
                } else if (from.kind == TOVEL_SEQ_WRITE) {
                    tovel_makewrite(&item, from.address, from.count, from.words.data());
                } else if (from.kind == TOVEL_SEQ_SETVAR) {
                    tovel_makesetvar(&item, from.name.c_str(), from.value.c_str());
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
