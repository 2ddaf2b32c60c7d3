// The chip's firmware upgrade side: the golden script, the flash it leaves,
// the checks of a downloaded file and the faults.
#include "sim/chip.h"
#include "sim/dfuresponder.h"

#include "../src/norflash.h"
#include "dfu_script.h"

#include "hostlink/dfuprotocol.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

using namespace hostlink::dfu;

namespace {

// Builds one request unit: an 8-byte setup (request type, code, value low then high, two zero
// bytes, length low then high) followed by any data. Only upload, get status and get state use the
// in type; every other code uses out. For example, value 1000 (0x03E8) is sent as E8 03.
std::vector<uint8_t> request(uint8_t code, uint16_t value, uint16_t length, const std::vector<uint8_t>& data = {}) {
    const bool in = code == kUpload || code == kGetStatus || code == kGetState;
    std::vector<uint8_t> unit{
        in ? kRequestIn : kRequestOut, code, uint8_t(value), uint8_t(value >> 8), 0, 0, uint8_t(length),
        uint8_t(length >> 8)};
    unit.insert(unit.end(), data.begin(), data.end());
    return unit;
}

// The chip is declared before the responder, so it is built first; this matters because the
// responder is constructed from that chip.
struct Upgrade {
    sim::Chip chip;
    sim::DfuResponder dfu;
    explicit Upgrade(const sim::DfuFaults& faults = {}) : dfu(chip, faults) {}

    std::vector<uint8_t> ask(uint8_t code, uint16_t value, uint16_t length, const std::vector<uint8_t>& data = {}) {
        // A request that gets no answer (see stallAfter) comes back as an empty vector, which
        // stalled() does not count as a stall.
        auto answer = dfu.answer(request(code, value, length, data));
        return answer ? *answer : std::vector<uint8_t>{};
    }
    // The second byte of an answer carries the stall mark. Answers shorter than two bytes,
    // including the empty one for no answer, are never counted as stalled.
    bool stalled(const std::vector<uint8_t>& answer) const { return answer.size() >= 2 && answer[1] == kStalled; }
    void enter() {
        ask(kDetach, 1000, 0);
        // An ASSERT here ends only this helper, not the calling test. Callers still go on after a
        // failed entry.
        ASSERT_EQ(dfu.state(), kDfuIdle);
    }
    // Downloads the file in blocks of `block` bytes; the first answer that stalled, or empty.
    std::vector<uint8_t> download(const std::vector<uint8_t>& file, uint16_t block = 4080) {
        // Block numbers count from 0. A 120-byte file in blocks of 50 goes as 50, 50 and 20 bytes
        // at blocks 0, 1 and 2, so the end request that follows is block 3. With the default 4080
        // the file is a single block 0, and the end is block 1.
        for (size_t at = 0, n = 0; at < file.size(); at += block, ++n) {
            const std::vector<uint8_t> part(file.begin() + long(at),
                                            file.begin() + long(std::min(file.size(), at + block)));
            auto answer = ask(kDownload, uint16_t(n), uint16_t(part.size()), part);
            if (stalled(answer))
                return answer;
            // After each block, get status is asked before the next block is sent, as in the
            // golden script.
            ask(kGetStatus, 0, 6);
        }
        return {};
    }
    std::vector<uint8_t> flashBytes(size_t count) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < count; ++i)
            out.push_back(uint8_t(chip.flash().read(uint32_t(i / 2)) >> (8 * (i % 2))));
        return out;
    }
};

// The complement of zlib's CRC-32, which is the register value before zlib's final inversion.
uint32_t crcRegister(const uint8_t* bytes, size_t count) { return ~uint32_t(::crc32(0, bytes, uInt(count))); }

void setCrcs(std::vector<uint8_t>& file) {
    // The image length is read little-endian from bytes 10 to 13.
    const uint32_t imageLength = file[10] | (file[11] << 8) | (uint32_t(file[12]) << 16) | (uint32_t(file[13]) << 24);
    uint32_t crc = crcRegister(file.data(), imageLength - 4);
    std::memcpy(&file[imageLength - 4], &crc, 4);
    // The suffix CRC covers the whole file except its last 4 bytes. It is computed after the file
    // CRC is written, so that new CRC is included in it.
    crc = crcRegister(file.data(), file.size() - 4);
    std::memcpy(&file[file.size() - 4], &crc, 4);
}

}  // namespace

TEST(DfuChip, AnswersTheGoldenScript) {
    Upgrade u;
    for (const dfuscript::Step& step : dfuscript::fullScript()) {
        SCOPED_TRACE(step.request);
        // A reset step is not sent as a request; it stands for the warm reset, and it has no
        // answer to compare.
        if (std::string(step.request) == "reset") {
            u.dfu.reset();
            continue;
        }
        auto answer = u.dfu.answer(dfuscript::bytes(step.request));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, dfuscript::bytes(step.answer));
    }
}

TEST(DfuChip, KeepsTheFileInTheFlashAndRunsItsBuild) {
    Upgrade u;
    const auto file = dfuscript::bytes("FILE");
    u.enter();
    EXPECT_TRUE(u.download(file, 50).empty());
    u.ask(kDownload, 3, 0);
    u.ask(kGetStatus, 0, 6);
    // The first get status reports manifesting and the second reports waiting for the reset, as in
    // the script's manifest steps.
    u.ask(kGetStatus, 0, 6);
    EXPECT_EQ(u.dfu.state(), kManifestWaitReset);
    u.dfu.reset();
    EXPECT_EQ(u.dfu.state(), kAppIdle);
    EXPECT_EQ(u.flashBytes(file.size()), file);
    // The build variable is the suffix's 0x1234 written in decimal, "4660".
    EXPECT_EQ(u.chip.variable("SIMBUILDID"), std::to_string(0x1234));
}

TEST(DfuChip, RefusesFilesThatFailItsChecks) {
    const auto good = dfuscript::bytes("FILE");
    struct Case {
        const char* name;
        // Each case flips the low bit of this one byte.
        size_t offset;  // the byte changed
        bool fixCrcs;  // the CRCs follow the change
        bool stallsAtOnce;  // refused at the first block, else at manifestation
    };
    const Case cases[] = {
        {"file id", 3, true, true},        {"header type", 8, true, false},          {"file CRC", 104, false, false},
        {"suffix CRC", 119, false, false}, {"suffix identifiers", 111, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upgrade u;
        auto file = good;
        file[c.offset] ^= 0x01;
        // CRCs are remade only when the case asks for it and the byte lies below offset 100.
        if (c.fixCrcs && c.offset < 100)
            setCrcs(file);
        u.enter();
        auto stall = u.download(file);
        if (c.stallsAtOnce) {
            ASSERT_FALSE(stall.empty());
            EXPECT_EQ(u.dfu.status(), kErrFile);
            continue;
        }
        ASSERT_TRUE(stall.empty());
        u.ask(kDownload, 1, 0);
        u.ask(kGetStatus, 0, 6);
        auto status = u.ask(kGetStatus, 0, 6);
        // A get status answer has the status at index 2 and the state at index 6, after its
        // two-byte lead.
        EXPECT_EQ(status[2], kErrVerify);
        EXPECT_EQ(status[6], kDfuError);
    }
}

TEST(DfuChip, AFileLargerThanTheFlashIsRefused) {
    Upgrade u;
    sim::Failure failure;
    u.chip.setVariable("SIMSECTORS", "1", failure);
    auto file = dfuscript::bytes("FILE");
    // The file is zero-padded to 8194 bytes and sent in blocks of 4000, 4000 and 194. With one
    // sector, some block must stall with an address error, and direct programming must refuse the
    // file as well.
    file.resize(2 * 4096 + 2, 0);
    u.enter();
    auto stall = u.download(file, 4000);
    ASSERT_FALSE(stall.empty());
    EXPECT_EQ(u.dfu.status(), kErrAddress);
    std::string error;
    EXPECT_FALSE(u.dfu.programFirmware(file, error));
}

TEST(DfuChip, UploadOfABlankCommentNamesTheBuild) {
    Upgrade u;
    auto file = dfuscript::bytes("FILE");
    // The 64-byte comment at bytes 16 to 79 is blanked, and the CRCs are remade so the file is
    // still accepted.
    std::memset(&file[16], ' ', 64);
    setCrcs(file);
    std::string error;
    ASSERT_TRUE(u.dfu.programFirmware(file, error));
    u.enter();
    auto answer = u.ask(kUpload, 0, 4080);
    // The answer is the two-byte lead followed by the whole file.
    ASSERT_EQ(answer.size(), 2 + file.size());
    std::vector<uint8_t> uploaded(answer.begin() + 2, answer.end());
    const std::string comment(uploaded.begin() + 16, uploaded.begin() + 80);
    EXPECT_EQ(comment.rfind("Veltrix firmware uploaded from the chip, build 0C1D", 0), 0u) << comment;
    // The uploaded file passes the chip's own checks: it downloads again.
    Upgrade again;
    again.enter();
    EXPECT_TRUE(again.download(uploaded).empty());
    again.ask(kDownload, 1, 0);
    again.ask(kGetStatus, 0, 6);
    // A fresh chip reaching the wait for the reset shows that the chip rewrote the CRCs when it
    // replaced the comment.
    EXPECT_EQ(again.ask(kGetStatus, 0, 6)[6], kManifestWaitReset);
}

TEST(DfuChip, FaultsStallTheirStage) {
    const auto file = dfuscript::bytes("FILE");
    struct Case {
        const char* name;
        sim::DfuFaults faults;
        // Without programming, the flash stays erased.
        bool programmed;  // a firmware in the flash
        uint8_t request;
        // The number of blocks that must pass before the stalling one. Every case here uses 0, so
        // the first request must stall.
        uint16_t block;
        uint8_t status;
    };
    auto fault = [](sim::DfuFaults::Stage stage, bool corrupt = false, bool noUpload = false) {
        sim::DfuFaults f;
        f.failStage = stage;
        f.corruptFirmware = corrupt;
        f.uploadUnsupported = noUpload;
        return f;
    };
    const Case cases[] = {
        {"reconfigure", fault(sim::DfuFaults::kReconfigure), true, kDetach, 0, kErrTarget},
        {"upload", fault(sim::DfuFaults::kUpload), true, kUpload, 0, kErrUnknown},
        {"corrupt firmware", fault(sim::DfuFaults::kNone, true), true, kUpload, 0, kErrFirmware},
        {"erased flash", fault(sim::DfuFaults::kNone), false, kUpload, 0, kErrFirmware},
        {"upload unsupported", fault(sim::DfuFaults::kNone, false, true), true, kUpload, 0, kErrStalledPacket},
        {"download", fault(sim::DfuFaults::kDownload), true, kDownload, 0, kErrProg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upgrade u(c.faults);
        std::string error;
        if (c.programmed) {
            ASSERT_TRUE(u.dfu.programFirmware(file, error));
        }
        if (c.request != kDetach)
            u.enter();
        std::vector<uint8_t> answer;
        for (uint16_t block = 0; block <= c.block; ++block) {
            if (c.request == kDetach)
                answer = u.ask(kDetach, 1000, 0);
            else if (c.request == kUpload)
                answer = u.ask(kUpload, block, 60);
            else
                answer = u.ask(kDownload, block, 60,
                               std::vector<uint8_t>(file.begin() + block * 60, file.begin() + block * 60 + 60));
            // Earlier blocks must pass. Downloads also get their get status in between, as in the
            // script.
            if (block < c.block) {
                ASSERT_FALSE(u.stalled(answer));
                if (c.request == kDownload)
                    u.ask(kGetStatus, 0, 6);
            }
        }
        EXPECT_TRUE(u.stalled(answer));
        EXPECT_EQ(u.dfu.status(), c.status);
    }
}

TEST(DfuChip, AManifestFaultLeavesTheErrorState) {
    sim::DfuFaults faults;
    faults.failStage = sim::DfuFaults::kManifest;
    Upgrade u(faults);
    u.enter();
    ASSERT_TRUE(u.download(dfuscript::bytes("FILE")).empty());
    u.ask(kDownload, 1, 0);
    u.ask(kGetStatus, 0, 6);
    const auto status = u.ask(kGetStatus, 0, 6);
    EXPECT_EQ(status[2], kErrVerify);
    EXPECT_EQ(status[6], kDfuError);
    // Clear status brings it back to upgrade idle.
    u.ask(kClearStatus, 0, 0);
    EXPECT_EQ(u.dfu.state(), kDfuIdle);
}

TEST(DfuChip, StallsAfterTheGivenNumberOfRequests) {
    sim::DfuFaults faults;
    faults.stallAfter = 3;
    Upgrade u(faults);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(u.dfu.answer(request(kGetState, 0, 1)).has_value());
    // From the fourth request on, no answer comes at all, not even a stall.
    EXPECT_FALSE(u.dfu.answer(request(kGetState, 0, 1)).has_value());
    EXPECT_FALSE(u.dfu.answer(request(kGetState, 0, 1)).has_value());
}

TEST(DfuChip, RequestsThatDoNotFitTheStateStall) {
    Upgrade u;
    // As an application only detach, get status and get state are taken.
    EXPECT_TRUE(u.stalled(u.ask(kUpload, 0, 64)));
    EXPECT_TRUE(u.stalled(u.ask(kAbort, 0, 0)));
    // A refused request leaves the state unchanged.
    EXPECT_EQ(u.dfu.state(), kAppIdle);
    u.enter();
    // A download that skips a block, an end without data, a short unit.
    EXPECT_TRUE(u.stalled(u.ask(kDownload, 1, 4, {1, 2, 3, 4})));
    EXPECT_TRUE(u.stalled(u.ask(kDetach, 0, 0)));
    // A unit shorter than the 8-byte setup is still answered: 0xFF in place of the request type,
    // then the stall mark.
    EXPECT_EQ(*u.dfu.answer({0x21}), (std::vector<uint8_t>{0xFF, kStalled}));
}
