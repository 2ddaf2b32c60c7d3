/*
 * Sends VXCMD command units to the chip and turns the status code of each answer into a report
 * through an error handler. sendBytes wraps a caller's raw unit bytes, sendUnit runs the exchange
 * with retries, and the typed helpers build a unit, send it in place and then read status and
 * payload from that same buffer. The first link failure is recorded under a mutex, and every later
 * send reports it instead of exchanging anything. With the throwing handler installed, each report
 * made here throws, because every call passes code 0.
 */
#include "dorvak/plugin/vxcmd/vxcmdtrans.h"

#include "dorvak/plugin/vxcmd/dordebugpdu.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const char kCommunicationError[] = "Communication error";

// Variables whose status 8 is no failure (the chip answers them so while it
// restarts or while the command completes later).
bool acceptsStatusEight(const hostlink::VXCMD_PDU& answer) {
    const uint16_t id = answer.variableId();
    // Only answers of a type at or below the get response type qualify; any other answer with
    // status 8 is still reported.
    return answer.type() <= hostlink::VXCMD_PDU::kTypeGetResponse && (id == 0x7003 || id == 0x3006 || id == 0x4818);
}

}  // namespace

// The text and level are kept even when nothing is thrown. Code -1 returns 0 quietly, and any
// other code throws.
int vxcmd_trans_throw_error_handler::report(const std::string& text, const std::string& title, int level, int code) {
    lastMessage_ = text;
    lastLevel_ = level;
    if (code == -1)
        return 0;
    throw vxcmd_trans_exception(level, code, text, title);
}

int vxcmd_trans::report(const std::string& text, const std::string& title, int level, int code) {
    // Without a handler a report is dropped and returns 0, so the caller goes on.
    return handler_ ? handler_->report(text, title, level, code) : 0;
}

std::string vxcmd_trans::silenceText(uint32_t milliseconds) {
    return "The chip does not answer: it sent no reply to a command within " + std::to_string(milliseconds) +
           " ms.\nCheck that the chip is powered and its firmware runs, then restart the debugger.";
}

std::string vxcmd_trans::linkFailure() const {
    std::lock_guard<std::mutex> guard(failureLock_);
    return linkFailure_;
}

void vxcmd_trans::letGo(const std::string& why) {
    std::lock_guard<std::mutex> guard(failureLock_);
    // The first reason wins and later reasons are dropped, so the message keeps naming the
    // original cause.
    if (linkFailure_.empty())
        linkFailure_ = why;
}

void vxcmd_trans::letGoOfChipStartedAgain(const std::string& why) {
    std::lock_guard<std::mutex> guard(failureLock_);
    // The restart flag is set only by the failure that is recorded, never by a later one.
    if (linkFailure_.empty()) {
        linkFailure_ = why;
        chipStartedAgain_ = true;
    }
}

bool vxcmd_trans::chipStartedAgain() const {
    std::lock_guard<std::mutex> guard(failureLock_);
    return chipStartedAgain_;
}

int vxcmd_trans::failLink(const std::string& why) {
    letGo(why);
    // The failure is recorded before the report, because a throwing handler would skip anything
    // after it.
    return report(why, kCommunicationError, 2, 0);
}

hostlink::PDU vxcmd_trans::sendUnit(hostlink::VXCMD_PDU& request) {
    // Once the link has failed, no exchange happens and an empty unit is returned, which sendBytes
    // takes as a failure.
    if (const std::string failure = linkFailure(); !failure.empty()) {
        report(failure, kCommunicationError, 2, 0);
        return hostlink::PDU(hostlink::kChannelVxcmd, 0);
    }
    hostlink::VXCMD_PDU answer(request.variableId(), request.size());
    bool answered = false;
    const int attempts = retryCount();
    // Only a status 4 answer is retried. With retryCount 3 and status 4 every time, three
    // exchanges run and then status 4 is reported below.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The answer is reset for each attempt so that no bytes from an earlier answer remain.
        answer = hostlink::VXCMD_PDU(request.variableId(), request.size());
        answered = transactReply(request, answer) == Done;
        // A unit without an answer is not sent again (see the header); one
        // the chip called a bad unit is.
        if (!answered || answer.status() != 4)
            break;
    }
    if (!answered) {
        // The carrier has said why when it knew (a silence, a transfer that
        // failed); otherwise this is why.
        if (!linkFailed())
            failLink("Failed to send or process command");
        return hostlink::PDU(hostlink::kChannelVxcmd, 0);
    }
    // The answer is returned even after a report, so a caller without a throwing handler can still
    // read its status.
    switch (answer.status()) {
    case 0: break;
    case 1: report("The chip reports 'No such VXCMD VarID'.", kCommunicationError, 3, 0); break;
    case 2: report("The chip reports 'VXCMD too big'.", kCommunicationError, 3, 0); break;
    case 3: report("The chip reports 'No value found'.", kCommunicationError, 3, 0); break;
    case 4: report("The chip reports 'Bad PDU'.", kCommunicationError, 2, 0); break;
    case 5:
        report("The chip reports 'Access denied'.\nKey may not exist for this version of the firmware.",
               kCommunicationError, 3, 0);
        break;
    case 6: report("The chip reports 'Read only'.", kCommunicationError, 5, 0); break;
    case 7: report("The chip reports 'Write only'.", kCommunicationError, 5, 0); break;
    case 8:
        if (!acceptsStatusEight(answer))
            report("The chip reported a problem processing a command.", "Chip VXCMD error", 5, 0);
        break;
    case 9: report("The chip reports 'Permission denied'.", kCommunicationError, 5, 0); break;
    default: report("The chip reported an unknown error.", kCommunicationError, 5, 0); break;
    }
    return answer;
}

bool vxcmd_trans::sendBytes(uint8_t* bytes, uint32_t size) {
    if (!bytes || size < 4)
        return false;
    // The length field in bytes 2 and 3 is a little-endian word count, doubled to get bytes and
    // capped at size. Bytes 0x05 and 0x00 give 10 bytes, or 8 if size is 8.
    const uint32_t length = std::min<uint32_t>(2u * (bytes[2] | (bytes[3] << 8)), size);
    hostlink::VXCMD_PDU request(hostlink::PDU(hostlink::kChannelVxcmd, bytes, length));
    const hostlink::PDU answer = sendUnit(request);
    if (answer.size() == 0 || hostlink::VXCMD_PDU(answer).type() != hostlink::VXCMD_PDU::kTypeGetResponse)
        return false;
    // The answer overwrites the caller's buffer up to size. A shorter answer leaves the tail of
    // the buffer as it was.
    std::memcpy(bytes, answer.data(), std::min(answer.size(), size));
    return true;
}

bool vxcmd_trans::enableHqScraping(bool enable) {
    VXCMD_HQ_SCRAPING_ENABLE_PDU unit(enable);
    unit.setSequenceNumber(0);
    return sendBytes(unit.data(), unit.size()) && unit.status() == 0;
}

bool vxcmd_trans::read_mem(GenericPointer where, unsigned short count, unsigned short* out) {
    if (where.space() != 4 || !isOpen())
        return false;
    // The byte address is halved to a word address and cut to 16 bits, so 0x20004 becomes 0x0002.
    VXCMD_MEMORY_PDU unit(static_cast<uint16_t>(where.byteAddress() / 2), count);
    if (!sendBytes(unit.data(), unit.size()) || unit.status() != 0)
        return false;
    // out must have room for count words.
    for (unsigned i = 0; i < count; ++i)
        out[i] = unit.word(i);
    return true;
}

// The third parameter is unused, and name is always set to 0.
bool vxcmd_trans::buildId(int* id, uint16_t* name, int) {
    if (!isOpen())
        return false;
    VXCMD_BUILDID_PDU unit;
    if (!sendBytes(unit.data(), unit.size()) || unit.status() != 0)
        return false;
    if (id)
        *id = unit.buildId();
    if (name)
        *name = 0;
    return true;
}

// Any name gives an empty string.
std::string vxcmd_trans::getvar(const std::string&) { return std::string(); }

void vxcmd_trans::confirmChip() {
    // No exchange is made here; only a recorded link failure is reported.
    if (const std::string failure = linkFailure(); !failure.empty())
        report(failure, kCommunicationError, 2, 0);
}
