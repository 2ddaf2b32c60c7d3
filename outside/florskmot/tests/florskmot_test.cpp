// The upgrade engine: its protocol client against the golden script, its
// file checks, and whole upgrades over a pty to the simulated chip and over
// the simulated connection.
#include "florskmot/florskmot.h"

#include "connection.h"
#include "dfuclient.h"

#include "hostlink/dfuprotocol.h"

#include "imagetools/dfuimage.h"
#include "imagetools/messagelog.h"
#include "sim/chip.h"
#include "sim/hostlinkchip.h"

#include "../../../sim/tests/dfu_script.h"
#include "chiponport.h"

#include "platform/serial.h"
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::stagedProgram;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Turns the golden script's "FILE" bytes into a string. The tests use it as the upgrade file to
// download, and they compare saved and uploaded files against it.
std::string fileBytes() {
    const auto bytes = dfuscript::bytes("FILE");
    return std::string(bytes.begin(), bytes.end());
}

// Copies each char into one wchar_t without decoding multibyte text, so a path comes through
// unchanged only when it is plain ASCII.
std::wstring wide(const fs::path& path) {
    const std::string text = path.string();
    return std::wstring(text.begin(), text.end());
}

// A connection that holds the engine's requests to the golden script.
class ScriptConnection : public florskmot::Connection {
public:
    // The steps are used strictly in order. next_ points at the one the engine must send next.
    explicit ScriptConnection(std::vector<dfuscript::Step> steps) : steps_(std::move(steps)) {}
    bool connect(const std::function<void(const std::wstring&)>&, std::wstring&) override { return true; }
    // A step whose request is "reset" belongs to resetDevice, so reaching one here, or running
    // past the last step, fails the test and ends the exchange with a problem. Otherwise the
    // request is compared with the step's bytes and the step's answer is returned. The answer goes
    // back even when the request differs, so the run goes on and any later mismatches are reported
    // too.
    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, std::wstring& problem) override {
        if (next_ >= steps_.size() || std::string(steps_[next_].request) == "reset") {
            ADD_FAILURE() << "a request the script does not hold";
            problem = L"off the script";
            return false;
        }
        // EXPECT rather than ASSERT, so the failing step number is logged and the client still
        // gets an answer.
        EXPECT_EQ(request, dfuscript::bytes(steps_[next_].request)) << "step " << next_;
        answer = dfuscript::bytes(steps_[next_++].answer);
        return true;
    }
    // A reset must arrive exactly where the script holds a "reset" step. That step is used up like
    // any other.
    bool resetDevice(std::wstring&) override {
        EXPECT_LT(next_, steps_.size());
        EXPECT_STREQ(steps_[next_].request, "reset");
        ++next_;
        return true;
    }
    void cancel() override {}
    void setAnswerTimeout(uint32_t) override {}
    // True only when the client has used every step, so a run that stops early, or skips the final
    // reset, fails the test.
    bool finished() const { return next_ == steps_.size(); }

private:
    std::vector<dfuscript::Step> steps_;
    size_t next_ = 0;
};

// Collects the notifications of a run.
class Recorder : public Florskmot::Callback {
public:
    // One recorded notification: its kind and the Status passed with it.
    struct Event {
        int kind;  // 0 started, 1 progress, 2 ended
        Florskmot::Status status;
    };
    // The three callbacks differ only in the kind they record.
    void StageStarted(uint32_t context, const Florskmot::Status& s) override { add(0, context, s); }
    void Progress(uint32_t context, const Florskmot::Status& s) override { add(1, context, s); }
    void StageEnded(uint32_t context, const Florskmot::Status& s) override { add(2, context, s); }

    // Waits for the end of the stage; its status.
    Florskmot::Status waitEnd(int stage) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::seconds(30), [&] { return endOf(stage) != nullptr; });
        const Event* e = endOf(stage);
        return e ? e->status : Florskmot::Status();
    }
    // Returns a copy taken under the lock, so the test can inspect events while the engine's
    // thread keeps adding more.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    // The context passed with the latest notification. It is atomic because add writes it under
    // the lock, but the test reads it without taking the lock.
    std::atomic<uint32_t> lastContext{0};

private:
    // Runs on whichever thread the engine notifies from. notify_all wakes any waitEnd blocked on
    // changed_.
    void add(int kind, uint32_t context, const Florskmot::Status& s) {
        std::lock_guard<std::mutex> hold(lock_);
        lastContext = context;
        events_.push_back({kind, s});
        changed_.notify_all();
    }
    // Returns the first ended event for the stage. The pointer aims into events_, so it may be
    // used only while lock_ is held. That is why waitEnd copies the status out before unlocking: a
    // later push_back could reallocate the vector.
    const Event* endOf(int stage) const {
        for (const Event& e : events_)
            if (e.kind == 2 && e.status.stage == stage)
                return &e;
        return nullptr;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Runs the stages one after another as the wizard does; the last status.
Florskmot::Status runStages(Florskmot& engine, Recorder& recorder, const fs::path& upload, const fs::path& download) {
    // Mirrors the wizard's order and stops at the first stage whose end status fails.
    // StartReconfigure is told whether an upload and a download will follow. If it refuses, a
    // default Status comes back without waiting. The upload stage is skipped when upload is empty;
    // the download and manifest stages always run.
    if (!engine.StartReconfigure(!upload.empty(), !download.empty(), CStringX(wide(download))))
        return Florskmot::Status();
    Florskmot::Status s = recorder.waitEnd(Florskmot::StageReconfigure);
    if (!s.result)
        return s;
    if (!upload.empty()) {
        EXPECT_TRUE(engine.StartUpload(CStringX(wide(upload))));
        s = recorder.waitEnd(Florskmot::StageUpload);
        if (!s.result)
            return s;
    }
    EXPECT_TRUE(engine.StartDownload(CStringX(wide(download))));
    s = recorder.waitEnd(Florskmot::StageDownload);
    if (!s.result)
        return s;
    EXPECT_TRUE(engine.StartManifest());
    return recorder.waitEnd(Florskmot::StageManifest);
}

// The golden file with another comment.
std::string firmwareWithComment(const std::string& comment) {
    // Writes the golden file, rewrites its comment, and returns the resulting bytes. The tests use
    // it as the chip's starting firmware, which differs from fileBytes() only by its comment, so a
    // saved file shows which firmware was read.
    TempDir dir;
    writeFile(dir / "f.dfu", fileBytes());
    EXPECT_TRUE(Florskmot::SetDFUFileComment(CStringX(wide(dir / "f.dfu")),
                                             CStringX(std::wstring(comment.begin(), comment.end()))));
    return readFile(dir / "f.dfu");
}

// A valid upgrade file of several download blocks: a long comment part.
std::string largeFile() {
    // A 6000-byte long comment makes the file span several download blocks, unlike the golden
    // file.
    imagetools::MessageLog log;
    imagetools::DFUImage image(log, 2);
    image.setComment("several blocks");
    image.setLongComment(std::string(6000, 'L'));
    image.addSuffix(0x0A12, 0x0001);
    std::string bytes;
    // Each 16-bit word is written low byte first: a word 0x1234 becomes the bytes 0x34, 0x12.
    for (uint32_t i = 0; i < image.words().size(); ++i) {
        bytes += static_cast<char>(image.words().word(i));
        bytes += static_cast<char>(image.words().word(i) >> 8);
    }
    return bytes;
}

}  // namespace

// The call order must match the full script exactly: enter upgrade mode, download, manifest, enter
// again, upload. The file read back must equal the file downloaded, byte for byte.
TEST(FlorskmotClient, SpeaksTheGoldenScript) {
    ScriptConnection connection(dfuscript::fullScript());
    florskmot::DfuClient client(connection);
    TempDir dir;
    writeFile(dir / "golden.dfu", fileBytes());
    const florskmot::Report quiet = [](int, const std::wstring&) {};
    EXPECT_TRUE(client.enterUpgradeMode(quiet));
    EXPECT_TRUE(client.download(dir / "golden.dfu", quiet));
    EXPECT_TRUE(client.manifest(quiet));
    EXPECT_TRUE(client.enterUpgradeMode(quiet));
    EXPECT_TRUE(client.upload(dir / "back.dfu", quiet));
    EXPECT_TRUE(connection.finished());
    EXPECT_EQ(readFile(dir / "back.dfu"), fileBytes());
}

// A module whose upload never ends with a short block, or answers more than
// was asked for: the upload stops where the firmware's header says the file
// ends, or where the largest flash would, and writes no file.
TEST(FlorskmotClient, AnUploadThatWouldNotEndIsStopped) {
    using namespace hostlink::dfu;
    // A module that accepts every request and never sends a short block. A status request always
    // answers ok and upload-idle, and every upload answer carries blockBytes_ bytes of 0x5A.
    class EndlessUpload : public florskmot::Connection {
    public:
        EndlessUpload(uint32_t imageLength, size_t blockBytes) : imageLength_(imageLength), blockBytes_(blockBytes) {}
        bool connect(const std::function<void(const std::wstring&)>&, std::wstring&) override { return true; }
        bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                      std::wstring& problem) override {
            // Far more than any flash holds: the engine has stopped long before.
            if (++requests > 4000) {
                problem = L"the test's module gave up";
                return false;
            }
            // Every answer starts by echoing the request's byte 1, followed by kAccepted.
            answer = {request[1], kAccepted};
            if (request[1] == kGetStatus) {
                answer.insert(answer.end(), {kOk, 0, 0, 0, kUploadIdle, 0});
            } else if (request[1] == kUpload) {
                std::vector<uint8_t> block(blockBytes_, 0x5A);
                // Only when request bytes 2 and 3 are both zero does the block carry the image
                // length, at bytes 10 to 13, low byte first. For example, 10000 (0x2710) becomes
                // 0x10, 0x27, 0, 0.
                if (request[2] == 0 && request[3] == 0)
                    for (int i = 0; i < 4; ++i)
                        block[10 + i] = static_cast<uint8_t>(imageLength_ >> (8 * i));
                answer.insert(answer.end(), block.begin(), block.end());
            }
            return true;
        }
        bool resetDevice(std::wstring&) override { return true; }
        void cancel() override {}
        void setAnswerTimeout(uint32_t) override {}
        int requests = 0;

    private:
        uint32_t imageLength_;
        size_t blockBytes_;
    };
    struct Case {
        const char* name;
        uint32_t imageLength;
        size_t blockBytes;
        int mostRequests;
        const wchar_t* problem;
    };
    // Blocks of exactly the client's transfer size never end the upload as a short block would.
    const size_t full = florskmot::DfuClient::kTransferSize;
    // mostRequests bounds the exchanges the client may make before giving up. problem is a phrase
    // its report must contain. The second case's header gives zero as the length, the third gives
    // a length near 4 GiB, and the last answers one byte more than a full block.
    const Case cases[] = {
        {"full blocks past the header's length", 10000, full, 3, L"its firmware's header gives (10 kB)"},
        {"full blocks and no length", 0, full, 1, L"its firmware's header gives (1 kB)"},
        {"full blocks and a length beyond any flash", 0xFFFFFFF0, full, 2057, L"a module's flash holds (8192 kB)"},
        {"an answer longer than asked", 10000, full + 1, 1, L"longer than asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EndlessUpload module(c.imageLength, c.blockBytes);
        florskmot::DfuClient client(module);
        const auto result = client.upload(dir / "saved.dfu", [](int, const std::wstring&) {});
        // Every case must end as a device error, and the temporary directory must stay empty, so
        // no partial file is written.
        EXPECT_EQ(result.GetCode(), Florskmot::Result::DeviceError);
        const std::wstring text = result(true).str();
        EXPECT_NE(text.find(c.problem), std::wstring::npos) << std::string(text.begin(), text.end());
        EXPECT_LE(module.requests, c.mostRequests);
        EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written";
    }
}

// Each case overwrites the same f.dfu before checking it. The comment starts as "stale", so in the
// valid case the expected text proves it was replaced by the file's own comment.
TEST(FlorskmotFiles, ChecksUpgradeFilesAndTheirComments) {
    TempDir dir;
    const std::string good = fileBytes();
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    std::string badCrc = good;
    // Flipping one bit keeps the file the same length as the valid one, unlike the truncated and
    // one-byte-more cases.
    badCrc[30] ^= 1;
    std::string notDfu = good;
    notDfu[2] = 'Q';
    const Case cases[] = {
        {"valid", good, true},      {"truncated", good.substr(0, 100), false}, {"one byte more", good + "x", false},
        {"damaged", badCrc, false}, {"not an upgrade file", notDfu, false},    {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "f.dfu", c.bytes);
        CStringX comment(L"stale");
        EXPECT_EQ(Florskmot::IsDFUFileValid(CStringX(wide(dir / "f.dfu")), comment), c.valid);
        if (c.valid) {
            EXPECT_EQ(comment.str(), L"golden firmware");
        }
    }
    // A file that does not exist is invalid. This call passes no comment argument.
    EXPECT_FALSE(Florskmot::IsDFUFileValid(CStringX(wide(dir / "missing.dfu"))));
}

TEST(FlorskmotFiles, RewritesTheCommentThroughATemporaryFile) {
    TempDir dir;
    const fs::path file = dir / "f.dfu";
    writeFile(file, fileBytes());
    EXPECT_TRUE(Florskmot::SetDFUFileComment(CStringX(wide(file)), CStringX(L"Saved before the upgrade\tto 2.0")));
    CStringX comment;
    ASSERT_TRUE(Florskmot::IsDFUFileValid(CStringX(wide(file)), comment));
    EXPECT_EQ(comment.str(), L"Saved before the upgrade to 2.0");
    // Too long, or not an upgrade file: nothing changes.
    EXPECT_FALSE(Florskmot::SetDFUFileComment(CStringX(wide(file)), CStringX(std::wstring(65, L'x'))));
    writeFile(dir / "plain.txt", "text");
    EXPECT_FALSE(Florskmot::SetDFUFileComment(CStringX(wide(dir / "plain.txt")), CStringX(L"x")));
    EXPECT_EQ(readFile(dir / "plain.txt"), "text");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u) << "no temporary file stays";
}

// RemoveAt takes the position that AddTail returned. GetNext returns the element at p and moves p
// on, and p becomes null after the last element, which ends the loop.
TEST(FlorskmotLists, WalkByPosition) {
    CStringListX list;
    list.AddTail(CStringX(L"com1"));
    auto second = list.AddTail(CStringX(L"com2"));
    list.AddTail(CStringX(L"com3"));
    list.RemoveAt(second);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetHead().str(), L"com1");
    std::wstring walked;
    for (auto p = list.GetHeadPosition(); p;)
        walked += list.GetNext(p).str() + L";";
    EXPECT_EQ(walked, L"com1;com3;");
}

// ChipOnPort maps com41 for the test's lifetime. The stale com99 entry must vanish, so
// GetCOMPortNames replaces the list rather than appending to it. A mapped port yields 15 rates
// starting at 115200, an unmapped one yields none, and with no USB daemon running no USB names are
// listed.
TEST(FlorskmotPorts, ListsMappedPortsWithTheirRates) {
    ChipOnPort chip("com41");
    CStringListX ports;
    ports.AddTail(CStringX(L"com99"));  // the previous search's, gone now
    Florskmot::GetCOMPortNames(ports);
    bool found = false;
    for (auto p = ports.GetHeadPosition(); p;) {
        const std::wstring name = ports.GetNext(p).str();
        found = found || name == L"com41";
        EXPECT_NE(name, L"com99");
    }
    EXPECT_TRUE(found);
    CStringListX rates;
    EXPECT_EQ(Florskmot::GetCOMBaudRates(rates, CStringX(L"com41")), 15);
    EXPECT_EQ(rates.GetHead().str(), L"115200");
    EXPECT_EQ(Florskmot::GetCOMBaudRates(rates, CStringX(L"com98")), 0);
    CStringListX usb;
    EXPECT_EQ(Florskmot::GetUSBDeviceNames(usb), 0);
}

// Whole upgrades over a pty, with each way of opening the port.  (The chip
// establishes its link, so a host with link establishment disabled does not
// reach it: its frames count only once the chip's link is up.)
TEST(FlorskmotSerial, UpgradesTheChipAndSavesItsFirmware) {
    // protocol selects what the simulated chip speaks. create is the way the engine opens com42:
    // detected by CreateCOM, or fixed to VXSP or H4.
    struct Case {
        const char* name;
        const char* protocol;
        std::function<bool(Florskmot&)> create;
    };
    const Case cases[] = {
        {"detected", "vxsp", [](Florskmot& e) { return e.CreateCOM(CStringX(L"com42")); }},
        {"VXSP, link enabled", "vxsp",
         [](Florskmot& e) {
             return e.CreateCOMVXSP(CStringX(L"com42"), CStringX(L"921600"), false, Florskmot::LinkEnabled);
         }},
        {"VXSP, passive, HCI tunnelling", "vxsp",
         [](Florskmot& e) {
             return e.CreateCOMVXSP(CStringX(L"com42"), CStringX(L"115200"), true, Florskmot::LinkPassive);
         }},
        {"H4", "h4", [](Florskmot& e) { return e.CreateCOMH4(CStringX(L"com42"), CStringX(L"115200")); }},
        {"H4 detected", "h4", [](Florskmot& e) { return e.CreateCOM(CStringX(L"com42")); }},
    };
    // Differs from fileBytes() only by its comment, so saved.dfu equal to this proves the upload
    // read the old firmware before the download replaced it.
    const std::string first = firmwareWithComment("first firmware");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::HostLinkChipOptions options;
        options.protocol = c.protocol;
        // Each case gets a new chip on the same port name. Its destructor stops the serving thread
        // and unmaps com42 at the end of the iteration.
        ChipOnPort chip("com42", options);
        std::string error;
        // Seeds the chip's flash so the upload stage has firmware to save.
        ASSERT_TRUE(chip.link().upgradeSide().programFirmware(std::vector<uint8_t>(first.begin(), first.end()), error));
        TempDir dir;
        writeFile(dir / "new.dfu", fileBytes());
        Florskmot engine;
        Recorder recorder;
        // Context 77 must reach every notification; lastContext checks the final one.
        engine.SetCallback(&recorder, 77);
        ASSERT_TRUE(c.create(engine));
        const Florskmot::Status end = runStages(engine, recorder, dir / "saved.dfu", dir / "new.dfu");
        EXPECT_EQ(end.stage, Florskmot::StageManifest);
        const std::wstring failure = end.result(true).str();
        EXPECT_TRUE(end.result) << std::string(failure.begin(), failure.end());
        EXPECT_EQ(recorder.lastContext, 77u);
        EXPECT_EQ(readFile(dir / "saved.dfu"), first);
        EXPECT_EQ(chip.firmware(), fileBytes());
        // After the new firmware, the chip's SIMBUILDID variable must read as the decimal text of
        // 0x1234, which is "4660".
        EXPECT_EQ(chip.chip().variable("SIMBUILDID"), std::to_string(0x1234));
        // Called while the chip is still serving, before the chip and recorder go out of scope.
        engine.Destroy();
    }
}

// Each case sets one fault in the simulated chip and expects the run to end at that stage with the
// given result code. largeFile() makes the download span several blocks.
TEST(FlorskmotSerial, ReportsTheChipsFaults) {
    struct Case {
        const char* name;
        sim::DfuFaults faults;
        int stage;
        int code;
    };
    // Builds the faults for one case. stallAfter defaults to zero for every case here.
    auto faults = [](sim::DfuFaults::Stage stage, bool corrupt, bool noUpload, uint32_t stallAfter = 0) {
        sim::DfuFaults f;
        f.failStage = stage;
        f.corruptFirmware = corrupt;
        f.uploadUnsupported = noUpload;
        f.stallAfter = stallAfter;
        return f;
    };
    const Case cases[] = {
        {"corrupt firmware", faults(sim::DfuFaults::kNone, true, false), Florskmot::StageUpload, 28},
        {"upload unsupported", faults(sim::DfuFaults::kNone, false, true), Florskmot::StageUpload, 7},
        {"reconfigure fails", faults(sim::DfuFaults::kReconfigure, false, false), Florskmot::StageReconfigure,
         Florskmot::Result::DeviceError},
        {"download fails", faults(sim::DfuFaults::kDownload, false, false), Florskmot::StageDownload,
         Florskmot::Result::DeviceError},
        {"manifest fails", faults(sim::DfuFaults::kManifest, false, false), Florskmot::StageManifest,
         Florskmot::Result::DeviceError},
    };
    const std::string first = firmwareWithComment("first firmware");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::HostLinkChipOptions options;
        options.dfuFaults = c.faults;
        ChipOnPort chip("com43", options);
        std::string error;
        // The result of seeding is not checked here; the faults decide how the run ends.
        chip.link().upgradeSide().programFirmware(std::vector<uint8_t>(first.begin(), first.end()), error);
        TempDir dir;
        writeFile(dir / "new.dfu", largeFile());
        Florskmot engine;
        Recorder recorder;
        engine.SetCallback(&recorder);
        engine.CreateCOM(CStringX(L"com43"));
        const Florskmot::Status end = runStages(engine, recorder, dir / "saved.dfu", dir / "new.dfu");
        EXPECT_EQ(end.stage, c.stage);
        EXPECT_EQ(end.result.GetCode(), c.code);
        EXPECT_FALSE(end.result(true).IsEmpty());
        // A run that fails during upload must not leave a saved file behind.
        if (c.stage == Florskmot::StageUpload) {
            EXPECT_FALSE(fs::exists(dir / "saved.dfu")) << "a failed upload saves nothing";
        }
    }
}

// Drives the client directly, without the engine's stages. Only the port is set in the serial
// settings.
TEST(FlorskmotSerial, AChipThatStopsAnsweringEndsTheStage) {
    sim::HostLinkChipOptions options;
    // The fifth request, the first of the download, gets no answer, so the client must report
    // NoAnswer rather than a device error.
    options.dfuFaults.stallAfter = 5;  // entering upgrade mode takes four
    ChipOnPort chip("com44", options);
    TempDir dir;
    writeFile(dir / "new.dfu", fileBytes());
    florskmot::SerialSettings settings;
    settings.port = "com44";
    auto connection = florskmot::makeSerialConnection(settings);
    // Long enough that a loaded machine answers the four requests before the stall.
    connection->setAnswerTimeout(1500);
    std::wstring problem;
    ASSERT_TRUE(connection->connect([](const std::wstring&) {}, problem));
    florskmot::DfuClient client(*connection);
    const florskmot::Report quiet = [](int, const std::wstring&) {};
    ASSERT_TRUE(client.enterUpgradeMode(quiet));
    const auto result = client.download(dir / "new.dfu", quiet);
    EXPECT_EQ(result.GetCode(), Florskmot::Result::NoAnswer);
}

// Whole upgrades over USB, through the dongle driver served by zykvxd: the
// module is listed, leaves its application for upgrade mode (zyk0 becomes
// zykDFU0) and comes back on its new firmware, which a second run saves;
// its faults are reported.
TEST(FlorskmotUsb, UpgradesTheChipOverUsbAndReportsItsFaults) {
    // For each case, a zykvxd daemon is started in a new directory, and the engine upgrades the
    // module over USB. On success, a second run downloads the first firmware again and saves the
    // firmware now on the module.
    struct Case {
        const char* name;
        std::vector<std::string> options;  // zykvxd's
        bool upgradeMode;  // plugged in upgrade mode
        int stage;  // where the run ends
        int code;
    };
    const Case cases[] = {
        {"an application", {}, false, Florskmot::StageManifest, 0},
        {"in upgrade mode", {}, true, Florskmot::StageManifest, 0},
        {"corrupt firmware", {"--dfu-corrupt"}, false, Florskmot::StageUpload, 28},
        {"upload unsupported", {"--dfu-no-upload"}, false, Florskmot::StageUpload, 7},
    };
    const std::string first = firmwareWithComment("first firmware");
    // Kept so the variable can be set back after each case; an unset variable is restored as an
    // empty string.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "run");
        // Points this process's XDG_RUNTIME_DIR at the case's run directory before the daemon
        // starts. The control command below gets the same directory through its own environment.
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        testsupport::ProcessOptions environment;
        environment.environment = {{"XDG_RUNTIME_DIR", (dir / "run").string()},
                                   {"XDG_CONFIG_HOME", (dir / "config").string()}};
        writeFile(dir / "first.dfu", first);
        writeFile(dir / "new.dfu", fileBytes());
        // The value after --sim depends on whether the case plugs the module in upgrade mode. The
        // case's extra options are appended after these arguments.
        std::vector<std::string> args{"--sim", c.upgradeMode ? "0" : "1", "--firmware", (dir / "first.dfu").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        {
            // Scoped to the block, so the daemon is stopped before the environment is restored.
            testsupport::BackgroundProcess daemon(stagedProgram("zykvxd"), args, dir / "zykvxd.out");
            ASSERT_TRUE(daemon.waitForOutput("ready")) << daemon.output();
            if (c.upgradeMode) {
                const auto plugged = testsupport::runProcess(stagedProgram("zykvxd"), {"--ctl", "plug", "--dfu"},
                                                             environment);
                EXPECT_EQ(plugged.exitCode, 0) << plugged.err;
            }
            const std::wstring device = c.upgradeMode ? L"zykDFU0" : L"zyk0";
            // Waits until the listing holds exactly this one device, so the engine is never
            // created before the daemon has listed it.
            ASSERT_TRUE(testsupport::waitUntil([&] { return florskmot::usbDeviceNames() == std::vector{device}; }));
            CStringListX names;
            EXPECT_EQ(Florskmot::GetUSBDeviceNames(names), 1);
            // Every run uses a new engine and recorder, destroyed before returning the last
            // status.
            auto upgrade = [&](const std::wstring& name, const fs::path& saved, const fs::path& download) {
                Florskmot engine;
                Recorder recorder;
                engine.SetCallback(&recorder);
                engine.CreateUSB(CStringX(name));
                const Florskmot::Status end = runStages(engine, recorder, saved, download);
                engine.Destroy();
                return end;
            };
            const Florskmot::Status end = upgrade(device, dir / "saved.dfu", dir / "new.dfu");
            EXPECT_EQ(end.stage, c.stage);
            const std::wstring failure = end.result(true).str();
            EXPECT_EQ(end.result.GetCode(), c.code) << std::string(failure.begin(), failure.end()) << daemon.output();
            if (c.code == 0) {
                EXPECT_EQ(readFile(dir / "saved.dfu"), first);
                // Back as an application, on the new firmware.
                ASSERT_TRUE(testsupport::waitUntil(
                    [&] { return florskmot::usbDeviceNames() == std::vector<std::wstring>{L"zyk0"}; }));
                // Downloads first.dfu and saves what the module now holds. again.dfu equal to
                // fileBytes() proves the first run's download stayed on the module.
                const Florskmot::Status again = upgrade(L"zyk0", dir / "again.dfu", dir / "first.dfu");
                const std::wstring againFailure = again.result(true).str();
                EXPECT_TRUE(again.result)
                    << again.stage << " " << std::string(againFailure.begin(), againFailure.end());
                EXPECT_EQ(readFile(dir / "again.dfu"), fileBytes());
            } else {
                EXPECT_FALSE(fs::exists(dir / "saved.dfu")) << "a failed upload saves nothing";
            }
        }
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
}

// com97 is never mapped, so CreateCOM fails, and stages cannot start without a created connection.
TEST(FlorskmotSerial, APortWithoutAChipFailsToStart) {
    Florskmot engine;
    Recorder recorder;
    engine.SetCallback(&recorder);
    // No such port: the engine cannot be created and nothing starts.
    EXPECT_FALSE(engine.CreateCOM(CStringX(L"com97")));
    EXPECT_FALSE(engine.StartReconfigure(false, false, CStringX()));
    EXPECT_FALSE(engine.StartUpload(CStringX(L"x.dfu")));
}

// Nothing serves the pty, so link establishment never completes. Waiting for the first
// notification ensures the reconfigure stage is running when Destroy is called. Destroy must end
// it within two seconds.
TEST(FlorskmotSerial, DestroyEndsAStageThatWaits) {
    // A pty nobody serves: link establishment waits until it is ended.
    platform::Pty pty;
    ASSERT_TRUE(platform::openPty(pty));
    ASSERT_TRUE(platform::mapPort("com45", pty.slavePath));
    Florskmot engine;
    Recorder recorder;
    engine.SetCallback(&recorder);
    ASSERT_TRUE(engine.CreateCOMVXSP(CStringX(L"com45"), CStringX(L"115200"), false, Florskmot::LinkEnabled));
    ASSERT_TRUE(engine.StartReconfigure(false, false, CStringX()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.events().empty(); }));
    const auto before = std::chrono::steady_clock::now();
    // The recorder is declared after the engine, so it is destroyed first. Clearing the callback
    // keeps later notifications from reaching it.
    engine.SetCallback(nullptr);
    engine.Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    platform::unmapPort("com45");
}

// FLORSKMOT_SIMULATION selects the simulated connection's script for each case, with ",stepms=0"
// appended to every script. In the last case StartUpload refuses, so stage and code are never
// checked for it.
TEST(FlorskmotSimulated, RunsTheScriptedFaults) {
    struct Case {
        const char* script;
        int stage;  // where the run ends
        int code;
        bool started;
    };
    const Case cases[] = {
        {"", Florskmot::StageManifest, 0, true},
        {"upload=28", Florskmot::StageUpload, 28, true},
        {"upload=7", Florskmot::StageUpload, 7, true},
        {"fail=download", Florskmot::StageDownload, Florskmot::Result::DeviceError, true},
        {"falsestart=upload", Florskmot::StageReconfigure, 0, false},
    };
    TempDir dir;
    writeFile(dir / "new.dfu", largeFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Overwrites the variable on each iteration, before the engine is created.
        setenv("FLORSKMOT_SIMULATION", (std::string(c.script) + ",stepms=0").c_str(), 1);
        Florskmot engine;
        Recorder recorder;
        engine.SetCallback(&recorder);
        ASSERT_TRUE(engine.CreateSimulated());
        ASSERT_TRUE(engine.StartReconfigure(true, true, CStringX(wide(dir / "new.dfu"))));
        Florskmot::Status s = recorder.waitEnd(Florskmot::StageReconfigure);
        ASSERT_TRUE(s.result);
        const bool uploadStarted = engine.StartUpload(CStringX(wide(dir / "saved.dfu")));
        EXPECT_EQ(uploadStarted, c.started);
        if (!uploadStarted)
            continue;
        s = recorder.waitEnd(Florskmot::StageUpload);
        // Later stages start only while the previous stage succeeded, so a failing case ends at
        // the stage listed in its case.
        if (s.result) {
            EXPECT_TRUE(engine.StartDownload(CStringX(wide(dir / "new.dfu"))));
            s = recorder.waitEnd(Florskmot::StageDownload);
        }
        if (s.result) {
            EXPECT_TRUE(engine.StartManifest());
            s = recorder.waitEnd(Florskmot::StageManifest);
        }
        EXPECT_EQ(s.stage, c.stage);
        EXPECT_EQ(s.result.GetCode(), c.code);
        // Every stage reports started, progress and ended, in that order.
        const auto events = recorder.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().kind, 0);
        EXPECT_EQ(events.back().kind, 2);
    }
    // Cleared so later tests do not run under the simulation script.
    unsetenv("FLORSKMOT_SIMULATION");
}
