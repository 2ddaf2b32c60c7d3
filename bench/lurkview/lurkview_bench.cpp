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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Counts the debug units, nothing more.
class NullReceiver : public hostlink::InterpretedCallBackProvider {
public:
    void onDebug(const hostlink::PDU&) override { ++units; }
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
    {
        std::ofstream chatter(temp / "bench.chatter");
        chatter << "debug chatter: a line of debug text such as an application prints, 0x1234\\n\nrepeat " << lines
                << "\n";
    }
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
        while (receiver.units < lines && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return receiver.units >= lines ? 0 : 1;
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
    const uint64_t wanted = lines + 2;  // and the two status lines
    while (dialog.linesShown() < wanted && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (dialog.linesShown() < wanted) {
        std::fprintf(stderr, "lurkview_bench: %llu lines of %llu\n", (unsigned long long)dialog.linesShown(),
                     (unsigned long long)wanted);
        return 1;
    }
    return 0;
}
