/*
 * Drives the module through the upgrade protocol by sending request units over a Connection and
 * reading their answers. Every stage is built from request, which turns a missing or malformed
 * answer into a failure but leaves a stalled answer for the caller to judge, and from getStatus
 * and getState. A stalled answer goes to refused, which reads the module's status, clears an error
 * state and maps the status to a result code. Busy states are waited out by pollUntil. Upload ends
 * by handing its bytes to replaceWithUpgradeFile, and download begins with checkUpgradeFile.
 */
#include "dfuclient.h"

#include "dfufile.h"

#include "hostlink/dfuprotocol.h"

#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace florskmot {

using namespace hostlink::dfu;
using Result = Florskmot::Result;

namespace {

// How often the module is asked for its state while it gets ready (each
// answer may ask for a longer wait).
constexpr int kStatePolls = 50;
// Each wait the module asks for is cut to this, so one pollUntil lasts at most about 50 × 2 s =
// 100 s, plus the requests themselves.
constexpr uint32_t kLongestPollMs = 2000;

// Indexed by the request code; request uses it only for codes up to kAbort.
const wchar_t* const kRequestNames[] = {L"detach",       L"download",  L"upload", L"get status",
                                        L"clear status", L"get state", L"abort"};

std::wstring number(uint32_t value) { return std::to_wstring(value); }

// Rounds up: 1 byte gives "1 kB", 1025 bytes "2 kB", 0 bytes "0 kB".
std::wstring kilobytes(uint64_t bytes) { return number(static_cast<uint32_t>((bytes + 1023) / 1024)) + L" kB"; }

int percentOf(uint64_t done, uint64_t total) {
    // A zero total gives 0 instead of dividing by zero; the result is capped at 100, e.g. 3000 of
    // 8000 gives 37.
    return total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
}

}  // namespace

// Setup packet: byte 0 the direction (in for the three requests that read from the module), byte 1
// the request, bytes 2–3 the value and 6–7 the length, both little-endian, bytes 4–5 left zero;
// the data follows. E.g. a 4080-byte download of block 3 has value bytes 03 00 and length bytes F0
// 0F.
std::vector<uint8_t> requestUnit(uint8_t request, uint16_t value, uint16_t length, const std::vector<uint8_t>& data) {
    const bool in = request == kUpload || request == kGetStatus || request == kGetState;
    std::vector<uint8_t> unit(kSetupBytes + data.size(), 0);
    unit[0] = in ? kRequestIn : kRequestOut;
    unit[1] = request;
    unit[2] = static_cast<uint8_t>(value);
    unit[3] = static_cast<uint8_t>(value >> 8);
    unit[6] = static_cast<uint8_t>(length);
    unit[7] = static_cast<uint8_t>(length >> 8);
    std::copy(data.begin(), data.end(), unit.begin() + kSetupBytes);
    return unit;
}

std::wstring statusText(uint8_t status) {
    static const wchar_t* const texts[] = {
        L"OK (no error condition is present)",
        L"errTARGET (the file is not targeted for use by this device)",
        L"errFILE (the file is for this device but fails its verification)",
        L"errWRITE (the device is unable to write memory)",
        L"errERASE (the memory erase function failed)",
        L"errCHECK_ERASED (the memory erase check failed)",
        L"errPROG (the program memory function failed)",
        L"errVERIFY (the programmed memory failed verification)",
        L"errADDRESS (the file does not fit the device's memory)",
        L"errNOTDONE (the download ended before the device had all of the data)",
        L"errFIRMWARE (the device's firmware is corrupt)",
        L"errVENDOR (a vendor-specific error)",
        L"errUSBR (the device detected an unexpected USB reset)",
        L"errPOR (the device detected an unexpected power-on reset)",
        L"errUNKNOWN (something went wrong, but the device does not know what)",
        L"errSTALLEDPKT (the device stalled an unexpected request)",
    };
    // Codes 0 to 15 index the table; any other, e.g. 20, gives "status 20 (not a status ...)".
    if (status < std::size(texts))
        return texts[status];
    return L"status " + number(status) + L" (not a status of the upgrade protocol)";
}

// The answer echoes the request code in byte 0 and tells in byte 1 whether the module accepted it;
// its data starts at kAnswerBytes. A stalled answer still returns true, with stalled set.
bool DfuClient::request(uint8_t code, uint16_t value, uint16_t length, const std::vector<uint8_t>& data, Answer& answer,
                        Result& failure) {
    std::vector<uint8_t> reply;
    std::wstring problem;
    const std::wstring name = code <= kAbort ? kRequestNames[code] : L"request";
    if (!connection_.exchange(requestUnit(code, value, length, data), reply, problem)) {
        failure = Result(Result::NoAnswer, L"Request: " + name + L". Problem: " + problem);
        return false;
    }
    if (reply.size() < kAnswerBytes || reply[0] != code) {
        failure = Result(Result::DeviceError,
                         L"Request: " + name + L". Problem: the module's answer does not fit the request.");
        return false;
    }
    // Any byte but kAccepted counts as a refusal.
    answer.stalled = reply[1] != kAccepted;
    answer.data.assign(reply.begin() + kAnswerBytes, reply.end());
    // An in request is answered with at most the bytes it asked for.
    if (answer.data.size() > length && (code == kUpload || code == kGetStatus || code == kGetState)) {
        failure = Result(Result::DeviceError,
                         L"Request: " + name + L". Problem: the module's answer is longer than asked for.");
        return false;
    }
    return true;
}

// The answer holds the status in byte 0, the wait the module asks for as a 24-bit little-endian
// millisecond count in bytes 1–3, and the state in byte 4; e.g. 00 F4 01 00 05 gives status 0, 500
// ms, state 5.
bool DfuClient::getStatus(DeviceStatus& status, Result& failure) {
    Answer answer;
    if (!request(kGetStatus, 0, kStatusBytes, {}, answer, failure))
        return false;
    if (answer.stalled || answer.data.size() < kStatusBytes) {
        failure = Result(Result::DeviceError, L"Request: get status. Problem: the module gave no status.");
        return false;
    }
    status.status = answer.data[0];
    status.pollMs = answer.data[1] | (answer.data[2] << 8) | (uint32_t(answer.data[3]) << 16);
    status.state = answer.data[4];
    return true;
}

bool DfuClient::getState(uint8_t& state, Result& failure) {
    Answer answer;
    if (!request(kGetState, 0, 1, {}, answer, failure))
        return false;
    if (answer.stalled || answer.data.empty()) {
        failure = Result(Result::DeviceError, L"Request: get state. Problem: the module gave no state.");
        return false;
    }
    state = answer.data[0];
    return true;
}

// If the status itself cannot be read, that failure is returned instead. The outcome of the clear
// is ignored, since the result already describes the refusal. errFIRMWARE always becomes
// FirmwareCorrupt; errSTALLEDPKT becomes UploadUnsupported only when `what` begins with "upload",
// e.g. "upload block 0".
Result DfuClient::refused(const std::wstring& what) {
    DeviceStatus status;
    Result failure;
    if (!getStatus(status, failure))
        return failure;
    if (status.state == kDfuError) {
        Answer ignored;
        Result unused;
        request(kClearStatus, 0, 0, {}, ignored, unused);
    }
    const std::wstring text = L"Request: " + what + L". Module status: " + statusText(status.status) + L".";
    if (status.status == kErrFirmware)
        return Result(Result::FirmwareCorrupt, text);
    if (status.status == kErrStalledPacket && what.rfind(L"upload", 0) == 0)
        return Result(Result::UploadUnsupported, text);
    return Result(Result::DeviceError, text);
}

// Returns true both when done accepts the state and when the module is in the error state, so
// callers must look at status.state; only a failed request or 50 busy answers give false. A module
// asking for 5000 ms is asked again after 2000 ms.
bool DfuClient::pollUntil(const std::function<bool(uint8_t)>& done, DeviceStatus& status, Result& failure) {
    for (int i = 0; i < kStatePolls; ++i) {
        if (!getStatus(status, failure))
            return false;
        if (done(status.state) || status.state == kDfuError)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(status.pollMs, kLongestPollMs)));
    }
    failure = Result(Result::NoAnswer,
                     L"Request: get status. Problem: the module stays busy (state " + number(status.state) + L").");
    return false;
}

// From the application's idle state it detaches and then checks the state up to 50 times, 20 ms
// apart; from the error state it clears the status; from any other state but the upgrade idle
// state it aborts. The final getState decides in every case, which also catches a detach whose
// checks ran out.
Result DfuClient::enterUpgradeMode(const Report& report) {
    Result failure;
    uint8_t state = 0;
    report(10, L"Asking the module for its state");
    if (!getState(state, failure))
        return failure;
    Answer answer;
    if (state == kAppIdle) {
        report(40, L"Restarting the module in upgrade mode");
        if (!request(kDetach, 1000, 0, {}, answer, failure))
            return failure;
        if (answer.stalled)
            return refused(L"detach");
        for (int i = 0; i < kStatePolls && state != kDfuIdle; ++i) {
            if (!getState(state, failure))
                return failure;
            if (state != kDfuIdle)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else if (state == kDfuError) {
        report(40, L"Clearing the module's error");
        if (!request(kClearStatus, 0, 0, {}, answer, failure))
            return failure;
    } else if (state != kDfuIdle) {
        // An upgrade left half done: start again from the idle state.
        report(40, L"Ending the module's earlier transfer");
        if (!request(kAbort, 0, 0, {}, answer, failure))
            return failure;
    }
    if (!getState(state, failure))
        return failure;
    if (state != kDfuIdle)
        return Result(Result::DeviceError, L"Request: detach. Problem: the module did not enter upgrade mode (state " +
                                               number(state) + L").");
    report(100, L"The module is in upgrade mode");
    return Result();
}

// Asks for numbered blocks of kTransferSize bytes until the module sends a shorter one, so a
// firmware whose length is a multiple of 4080 ends with an empty block. The 16-bit block number
// cannot wrap: the 8,388,608-byte limit is passed after about 2,056 blocks.
Result DfuClient::upload(const std::filesystem::path& file, const Report& report) {
    std::string bytes;
    uint64_t total = 0;
    Result failure;
    report(0, L"Uploading the existing firmware");
    for (uint16_t block = 0;; ++block) {
        Answer answer;
        if (!request(kUpload, block, kTransferSize, {}, answer, failure))
            return failure;
        if (answer.stalled)
            return refused(L"upload block " + number(block));
        bytes.append(answer.data.begin(), answer.data.end());
        // The file's length is in its header: image length plus the suffix.
        if (total == 0 && bytes.size() >= 14)
            total = (static_cast<uint8_t>(bytes[10]) | (static_cast<uint8_t>(bytes[11]) << 8) |
                     (uint32_t(static_cast<uint8_t>(bytes[12])) << 16) |
                     (uint32_t(static_cast<uint8_t>(bytes[13])) << 24)) +
                    uint64_t(16);
        // The upload ends with a short block; a module that keeps sending
        // full ones is stopped where its firmware's header says the file
        // ends, and at the latest where the largest flash would.
        const uint64_t limit = total == 0 ? kMaxFirmwareBytes : std::min(total, kMaxFirmwareBytes);
        // E.g. a header giving an image length of 10,000 sets the total to 10,016; a module still
        // sending full blocks is stopped after the third, at 12,240 bytes.
        if (bytes.size() > limit) {
            const std::wstring most = limit == total ? L"its firmware's header gives (" + kilobytes(total) + L")"
                                                     : L"a module's flash holds (" + kilobytes(limit) + L")";
            return Result(Result::DeviceError, L"Request: upload block " + number(block) +
                                                   L". Problem: the module sends more than " + most + L".");
        }
        // While no total is known, the denominator is the bytes received so far.
        report(percentOf(bytes.size(), std::max<uint64_t>(total, bytes.size())),
               L"Uploaded " + kilobytes(bytes.size()) + L" of " + kilobytes(std::max<uint64_t>(total, bytes.size())));
        if (answer.data.size() < kTransferSize)
            break;
    }
    std::wstring problem;
    if (!replaceWithUpgradeFile(file, bytes, problem))
        return Result(Result::FileWrite, L"Request: upload. Problem: " + problem);
    report(100, L"Saved the existing firmware");
    return Result();
}

// The file is checked and read before anything is sent, so a bad file fails without touching the
// module. A 10,000-byte file goes as blocks of 4080, 4080 and 1840 bytes, and after each the
// module must come back to the download idle state. The empty download that ends the transfer is
// left to manifest.
Result DfuClient::download(const std::filesystem::path& file, const Report& report) {
    std::string bytes;
    if (!checkUpgradeFile(file) || !platform::readWholeFile(file, bytes))
        return Result(Result::InvalidFile, L"File: " + wideFromUtf8(file.string()) +
                                               L". Problem: not a valid upgrade file, or it cannot be read.");
    Result failure;
    size_t sent = 0;
    for (uint16_t block = 0; sent < bytes.size(); ++block) {
        const size_t count = std::min<size_t>(kTransferSize, bytes.size() - sent);
        Answer answer;
        const std::vector<uint8_t> data(bytes.begin() + static_cast<long>(sent),
                                        bytes.begin() + static_cast<long>(sent + count));
        if (!request(kDownload, block, static_cast<uint16_t>(count), data, answer, failure))
            return failure;
        if (answer.stalled)
            return refused(L"download block " + number(block));
        DeviceStatus status;
        if (!pollUntil([](uint8_t state) { return state == kDownloadIdle; }, status, failure))
            return failure;
        // pollUntil also returns on the error state, which this turns into a failure carrying the
        // module's status.
        if (status.state != kDownloadIdle)
            return Result(Result::DeviceError, L"Request: download block " + number(block) + L". Module status: " +
                                                   statusText(status.status) + L".");
        sent += count;
        report(percentOf(sent, bytes.size()), L"Downloaded " + kilobytes(sent) + L" of " + kilobytes(bytes.size()));
    }
    return Result();
}

// The empty download tells the module the transfer is complete; either waiting for reset or idle
// ends the wait. After the reset the module must reach the application's idle state within 50
// checks, 20 ms apart.
Result DfuClient::manifest(const Report& report) {
    Result failure;
    Answer answer;
    report(10, L"Asking the module to check the new firmware");
    if (!request(kDownload, 0, 0, {}, answer, failure))
        return failure;
    if (answer.stalled)
        return refused(L"download end");
    DeviceStatus status;
    if (!pollUntil([](uint8_t state) { return state == kManifestWaitReset || state == kDfuIdle; }, status, failure))
        return failure;
    if (status.state == kDfuError)
        return Result(Result::DeviceError,
                      L"Request: manifestation. Module status: " + statusText(status.status) + L".");
    report(50, L"Restarting the module with its new firmware");
    std::wstring problem;
    if (!connection_.resetDevice(problem))
        return Result(Result::NoAnswer, L"Request: reset. Problem: " + problem);
    // Starts as kDfuIdle so that the loop runs at least once.
    uint8_t state = kDfuIdle;
    for (int i = 0; i < kStatePolls && state != kAppIdle; ++i) {
        if (!getState(state, failure))
            return failure;
        if (state != kAppIdle)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (state != kAppIdle)
        return Result(Result::DeviceError,
                      L"Request: reset. Problem: the module did not restart with its new firmware (state " +
                          number(state) + L").");
    report(100, L"The module runs its new firmware");
    return Result();
}

}  // namespace florskmot
