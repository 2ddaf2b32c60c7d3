// lurkview's main window: connects to a chip's host link through the
// settings dialog, shows the chip's debug text line by line with a time
// stamp, decodes its VM messages into the VM data window, and writes
// everything shown to an optional log.
//
// Units arrive on the device controller's worker thread: each is put in one
// of two queues under the receive lock, and the GUI thread is asked once to
// drain them, 10 ms later, so that a chatty chip's lines are shown in
// batches; the drain takes both queues under the lock and shows them (debug
// text first) after leaving it, so the worker never waits for the windows or
// the log.
#pragma once

#include "lurkview/answerhistory.h"
#include "lurkview/debuglines.h"
#include "lurkview/logfile.h"
#include "lurkview/vmdatadlg.h"

#include "hostlink/criticalsection.h"
#include "hostlink/devicecontroller.h"
#include "hostlink/transport.h"

#include <QDialog>

#include <deque>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace lurkview {

class CLurkviewDlg : public QDialog, public hostlink::InterpretedCallBackProvider {
    Q_OBJECT

public:
    // Lines the output area keeps (the log keeps every line).
    static constexpr int kKeptLines = 10000;
    static constexpr uint32_t kLinkWaitMs = 2000;
    // How long after the first unit of a batch the batch is shown.
    static constexpr int kDrainDelayMs = 10;

    explicit CLurkviewDlg(HistoryPlace place = HistoryPlace(), QWidget* parent = nullptr);
    ~CLurkviewDlg() override;

    // The buttons' actions.
    void onConnect();
    void onReconnect();
    void onLog();
    void onVmData();

    // Connects with a choice (kept for Reconnect); an empty choice is kept
    // as none and disables Reconnect.
    void connectWith(std::unique_ptr<hostlink::ConfigurationRef> choice);
    // Logs to a file from now on; false (and no log) when it cannot be opened.
    bool openLog(const QString& path);
    bool connected() const { return controller_ != nullptr; }

    // The device controller's worker thread.
    void onDebug(const hostlink::PDU& unit) override;
    void onVM(const hostlink::VM_PDU& unit) override;
    void onTransportFailure(uint32_t) override {}

    QPlainTextEdit* output() const { return output_; }
    CVMDataDlg* vmData() const { return vmData_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    QPushButton* logButton() const { return log_; }
    QPushButton* vmDataButton() const { return vmDataButton_; }
    // Lines shown so far, debug and status lines and VM data lines.
    uint64_t linesShown() const { return linesShown_; }

public slots:
    // Shows what the queues hold (GUI thread).
    void drainQueues();

private:
    void connect();
    void dropController();
    void askForDrain();
    void showLines(const std::vector<std::string>& lines);
    void showStatus(const QString& text);
    void appendText(const std::string& text);
    void showAbout();

    HistoryPlace place_;
    QPlainTextEdit* output_;
    QPushButton* connect_;
    QPushButton* reconnect_;
    QPushButton* log_;
    QPushButton* vmDataButton_;
    QPushButton* quit_;
    CVMDataDlg* vmData_;
    LogFile logFile_;
    std::unique_ptr<hostlink::ConfigurationRef> choice_;
    uint64_t linesShown_ = 0;

    // The receive state: the queues under the lock, the lines on the GUI
    // thread alone.
    hostlink::CriticalSection receiveLock_;
    std::deque<hostlink::PDU> debugQueue_;
    std::deque<hostlink::PDU> vmQueue_;
    bool drainAsked_ = false;
    QTimer* drainTimer_;
    DebugLines lines_;

    // Last: deleted first, so no unit arrives while the rest goes.
    std::unique_ptr<hostlink::VeltrixDeviceController_newStyle> controller_;
};

}  // namespace lurkview
