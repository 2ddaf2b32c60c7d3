/*
 * The main window builds a device controller from a connection the user chooses and receives debug
 * and VM units through onDebug and onVM, which only queue them under receiveLock_ and ask for a
 * drain. The drain runs on the dialog's thread a moment later through a single-shot timer and
 * turns debug bytes and VM characters into lines through lines_. Lines go out in arrival order,
 * either time-stamped and logged to the main area or to the VM data window, which shares the same
 * LogFile and is told of each controller through setController.
 */
#include "lurkview/lurkviewdlg.h"

#include "lurkview/optiondlg.h"
#include "lurkview/vmdecode.h"
#include "outputarea.h"

#include "hostlink/text.h"
#include "hostlink/timeutil.h"
#include "hostlink/versioninfo.h"
#include "prompter/prompter.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace lurkview {
namespace {

// Lines of one kind, shown together.
struct Batch {
    bool vm = false;
    std::vector<std::string> lines;
};

}  // namespace

CLurkviewDlg::CLurkviewDlg(HistoryPlace place, QWidget* parent) : QDialog(parent), place_(std::move(place)) {
    setWindowTitle(tr("Lurkview"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    output_ = makeOutputArea(this, kKeptLines);
    connect_ = new QPushButton(tr("&Connect"), this);
    reconnect_ = new QPushButton(tr("&Reconnect"), this);
    // Enabled only once connectWith keeps a valid choice.
    reconnect_->setEnabled(false);
    log_ = new QPushButton(tr("&Log"), this);
    vmDataButton_ = new QPushButton(tr("&VM Data"), this);
    quit_ = new QPushButton(tr("&Quit"), this);
    // Only Quit is the default button; the others lose auto-default so that Enter never presses
    // one of them just because it has focus.
    quit_->setDefault(true);
    for (QPushButton* button : {connect_, reconnect_, log_, vmDataButton_})
        button->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(output_, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {connect_, reconnect_, log_, vmDataButton_})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(quit_);
    layout->addLayout(buttons);

    QObject::connect(connect_, &QPushButton::clicked, this, &CLurkviewDlg::onConnect);
    QObject::connect(reconnect_, &QPushButton::clicked, this, &CLurkviewDlg::onReconnect);
    QObject::connect(log_, &QPushButton::clicked, this, &CLurkviewDlg::onLog);
    QObject::connect(vmDataButton_, &QPushButton::clicked, this, &CLurkviewDlg::onVmData);
    QObject::connect(quit_, &QPushButton::clicked, this, &QDialog::accept);

    // Where the system menu offered it: the window's context menu.
    auto* about = new QAction(tr("&About Lurkview..."), this);
    QObject::connect(about, &QAction::triggered, this, &CLurkviewDlg::showAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    drainTimer_ = new QTimer(this);
    drainTimer_->setSingleShot(true);
    drainTimer_->setInterval(kDrainDelayMs);
    QObject::connect(drainTimer_, &QTimer::timeout, this, &CLurkviewDlg::drainQueues);

    vmData_ = new CVMDataDlg(this);
    vmData_->setLogFile(&logFile_);
    // Never smaller than it opens.
    resize(640, 400);
    setMinimumSize(640, 400);
}

// Releases the controller before the configuration it came from, and closes the log last.
CLurkviewDlg::~CLurkviewDlg() {
    controller_.reset();
    choice_.reset();
    logFile_.close();
}

void CLurkviewDlg::showAbout() {
    const hostlink::VersionInfo<std::wstring> version;
    prompter::information(this, tr("About Lurkview"),
                          QStringLiteral("Lurkview version ") + QString::fromStdWString(version.fileVersion()) +
                              QStringLiteral(", Harrowset Version Harrowset-2.1.1-Release\n") +
                              QString::fromStdWString(version.legalCopyright()));
}

// Clears the VM window's pointer too, since that window does not own the controller and would
// otherwise hold a destroyed one.
void CLurkviewDlg::dropController() {
    controller_.reset();
    vmData_->setController(nullptr);
}

void CLurkviewDlg::onConnect() {
    if (controller_) {
        dropController();
        connect_->setText(tr("&Connect"));
        return;
    }
    // Reset before asking, so a cancelled or failed choice leaves Reconnect disabled.
    choice_.reset();
    connectWith(chooseConnection(place_));
}

void CLurkviewDlg::connectWith(std::unique_ptr<hostlink::ConfigurationRef> choice) {
    // chooseConnection gives a default ConfigurationRef on cancel or failure; any choice that
    // isValid rejects is dropped here.
    if (choice && choice->isValid()) {
        choice_ = std::move(choice);
        connect();
        reconnect_->setEnabled(true);
    } else {
        choice_.reset();
        reconnect_->setEnabled(false);
    }
}

void CLurkviewDlg::onReconnect() {
    if (!choice_ || !choice_->isValid())
        return;
    // Reuses the kept choice without asking again; the old controller goes first.
    dropController();
    connect();
}

// Needs a non-null choice_, which both callers make sure of.
void CLurkviewDlg::connect() {
    std::wstring description;
    choice_->describe(description);
    controller_ = choice_->newDeviceController(this);
    if (!controller_)
        return;
    appendText("~~~~~~~~~~~~~~~~~~~~\r\n");
    showStatus(QStringLiteral("Trying to connect (%1)").arg(QString::fromStdWString(description)));
    vmData_->setController(controller_.get());
    // Waits up to kLinkWaitMs for the link; the worker is started only after the link is up.
    if (controller_->start() && controller_->waitForLink(kLinkWaitMs)) {
        showStatus(QStringLiteral("Connected"));
        controller_->startWorker();
        connect_->setText(tr("&Disconnect"));
        return;
    }
    dropController();
    connect_->setText(tr("&Connect"));  // a failed Reconnect leaves nothing to disconnect
    showStatus(QStringLiteral("Connection Failed!"));
}

void CLurkviewDlg::onLog() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("log"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        openLog(dialog.selectedFiles().constFirst());
}

// LogFile::open closes any open log first, so a failed open leaves no log at all.
bool CLurkviewDlg::openLog(const QString& path) { return logFile_.open(path); }

void CLurkviewDlg::onVmData() { vmData_->setVisible(!vmData_->isVisible()); }

void CLurkviewDlg::onDebug(const hostlink::PDU& unit) {
    // The lock is shared with drainQueues, which swaps the whole queue out.
    hostlink::CriticalSectionLock lock(receiveLock_);
    debugQueue_.push_back(unit);
    askForDrain();
}

void CLurkviewDlg::onVM(const hostlink::VM_PDU& unit) {
    hostlink::CriticalSectionLock lock(receiveLock_);
    vmQueue_.push_back(unit);
    askForDrain();
}

void CLurkviewDlg::askForDrain() {
    // Under the receive lock: one drain is asked for at a time, and it comes
    // a moment later, so that a busy chip's units are shown in batches.
    if (drainAsked_)
        return;
    drainAsked_ = true;
    // Queued so that the timer is started from the dialog's own thread, the only thread a QTimer
    // may be started from.
    QMetaObject::invokeMethod(drainTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void CLurkviewDlg::drainQueues() {
    std::deque<hostlink::PDU> debug;
    std::deque<hostlink::PDU> vm;
    {
        hostlink::CriticalSectionLock lock(receiveLock_);
        debug.swap(debugQueue_);
        vm.swap(vmQueue_);
        // Cleared in the same locked step as the swap: a unit queued after it asks for a new drain
        // instead of waiting in a queue that no drain is coming for.
        drainAsked_ = false;
    }
    // Debug text first, then the VM messages in order; runs of lines of one
    // window are shown together, in the order they came.
    std::vector<Batch> batches(1);
    for (const hostlink::PDU& unit : debug)
        lines_.add(DebugLines::kDebugKey, unit.data(), unit.size(), batches.back().lines);
    for (const hostlink::PDU& unit : vm) {
        const VmShown shown = decodeVmUnit(unit);
        if (shown.kind == VmShown::Nothing)
            continue;
        const bool toVmWindow = shown.kind == VmShown::Line;
        // A character batch may finish no line at all; showLines skips an empty batch.
        if (batches.back().vm != toVmWindow)
            batches.push_back({toVmWindow, {}});
        if (toVmWindow)
            batches.back().lines.push_back(shown.line);
        else
            lines_.add(shown.key, &shown.character, 1, batches.back().lines);
    }
    for (const Batch& batch : batches) {
        if (batch.vm) {
            // VM lines get the ">" mark but no time stamp, and count in linesShown_ like the rest.
            vmData_->appendLines(batch.lines, ">");
            linesShown_ += batch.lines.size();
        } else {
            showLines(batch.lines);
        }
    }
}

void CLurkviewDlg::showLines(const std::vector<std::string>& texts) {
    if (texts.empty())
        return;
    // One stamp for the whole batch, so lines drained together share a time.
    const std::string stamp = hostlink::TimeStamp().toString() + ">";
    std::vector<std::string> lines;
    lines.reserve(texts.size());
    for (const std::string& text : texts)
        lines.push_back(stamp + text);
    // The area drops each trailing "\r\n"; the log keeps it.
    appendToArea(output_, lines);
    logFile_.write(lines);
    linesShown_ += lines.size();
}

// The "\r\n" makes a status line look like a finished debug line in both the area and the log.
void CLurkviewDlg::showStatus(const QString& text) { showLines({text.toStdString() + "\r\n"}); }

// Not stamped, logged or counted: the separator that connect writes shows only in the area.
void CLurkviewDlg::appendText(const std::string& text) { appendToArea(output_, {text}); }

}  // namespace lurkview
