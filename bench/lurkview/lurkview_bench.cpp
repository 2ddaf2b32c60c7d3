// One round of the viewer's benchmark: the simulated chip on a pty chats a
// given number of debug lines at full rate, and either lurkview's main
// window (offscreen, shown) or a null receiver on the host link library
// takes them.  The round ends when the last line is in:
//   lurkview_bench lurkview|null LINES
#include "lurkview/lurkviewdlg.h"

#include "hostlink/devicecontroller.h"
#include "hostlink/transport.h"

#include "testsupport/background.h"
#include "testsupport/process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// What a running application says, one round of it: debug lines short and
// long, with tabs, backslashes, control characters and bytes above 0x7F to
// escape, lines ended by a zero byte or "\r\n", and word messages for the VM
// window.  Each unit is one line in the viewer.
constexpr uint64_t kUnitsPerRound = 16;
constexpr const char* kChatter =
    "debug boot: Harrowset firmware started, build 0x1234 (release)\\n\n"
    "debug hci: reset complete\\n\n"
    "debug a2dp: stream 2 opened, codec SBC bitpool 53 blocks 16 subbands 8 allocation loudness, "
    "sample rate 44100 Hz, channel mode joint stereo, latency target 150 ms\\n\n"
    "debug ok\\0\n"
    "words 7 0x0100 0x0200 0x0300\n"
    "debug path: C:\\\\firmware\\\\app\\\\main.c line 412\\n\n"
    "debug table:\\tkey\\tvalue\\t0x00ff\\r\\n\n"
    "debug raw bytes \\x01\\x02\\x1b[0m and \\xc3\\xa9\\xff in the middle\\n\n"
    "debug rssi -54 dBm, link quality 255, tx power 4 dBm\\n\n"
    "words 12 0x1111\n"
    "debug battery: 87%, 3.912 V, charging off, temperature 23 C\\n\n"
    "debug x\\n\n"
    "debug pio: 0b0000000000010011 -> 0b0000000000010110 (mask 0x0016)\\n\n"
    "debug sched: task 7 ran 1203 us, 3 tasks ready, idle 61%\\n\n"
    "words 99 0xabcd 0xef01 0x2345 0x6789 0xffff 0x0000\n"
    "debug mem: pool 3 low water 12 of 64 blocks, largest free 480 words\\n\n";

// Counts the units the viewer would show, nothing more.
class NullReceiver : public hostlink::InterpretedCallBackProvider {
public:
    void onDebug(const hostlink::PDU&) override { ++units; }
    void onVM(const hostlink::VM_PDU&) override { ++units; }
    void onTransportFailure(uint32_t) override {}
    std::atomic<uint64_t> units{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lurkview_bench lurkview|null LINES\n");
        return 2;
    }
    const std::string mode = argv[1];
    const uint64_t lines = std::strtoull(argv[2], nullptr, 10);
    testsupport::TempDir temp;
    setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
    const uint64_t rounds = (lines + kUnitsPerRound - 1) / kUnitsPerRound;
    {
        std::ofstream chatter(temp / "bench.chatter");
        chatter << kChatter << "repeat " << rounds << "\n";
    }
    const uint64_t units = rounds * kUnitsPerRound;
    testsupport::BackgroundProcess chip(testsupport::stagedProgram("veltrixvxsp"),
                                        {"--pty", "--port", "com9", "--chatter", (temp / "bench.chatter").string()},
                                        temp / "chip.out");
    if (!chip.waitForOutput("serving")) {
        std::fprintf(stderr, "%s", chip.output().c_str());
        return 1;
    }
    hostlink::TransportConfigurationRef configuration;
    if (!hostlink::makeTransportConfiguration({"vxsp", "com9", "115200"}, configuration))
        return 1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);

    if (mode == "null") {
        NullReceiver receiver;
        hostlink::VeltrixDeviceController_newStyle controller(*configuration, &receiver);
        if (!controller.start() || !controller.waitForLink(2000))
            return 1;
        controller.startWorker();
        while (receiver.units < units && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return receiver.units >= units ? 0 : 1;
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    lurkview::CLurkviewDlg dialog;
    dialog.show();
    if (!dialog.openLog(QString::fromStdString((temp / "bench.log").string())))
        return 1;
    dialog.connectWith(std::make_unique<hostlink::ConfigurationRef>(configuration));
    if (!dialog.connected()) {
        std::fprintf(stderr, "lurkview_bench: not connected\n%s\n%s\n", qPrintable(dialog.output()->toPlainText()),
                     chip.output().c_str());
        return 1;
    }
    const uint64_t wanted = units + 2;  // and the two status lines
    // Waits for events as the viewer's own loop does (the overload with a
    // time limit returns at once when nothing is pending, and would spin).
    QTimer wakeUp;
    wakeUp.start(50);
    while (dialog.linesShown() < wanted && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (dialog.linesShown() < wanted) {
        std::fprintf(stderr, "lurkview_bench: %llu lines of %llu\n", (unsigned long long)dialog.linesShown(),
                     (unsigned long long)wanted);
        return 1;
    }
    return 0;
}
