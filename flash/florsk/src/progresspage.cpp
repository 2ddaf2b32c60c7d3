// The progress page: runs the four stages through the engine and writes the
// outcome for the results page.
#include "florsk/engine.h"
#include "florsk/pages.h"
#include "florsk/strings.h"

#include "controls.h"

#include "prompter/prompter.h"

#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace florsk {

namespace {

// Whole seconds, so stage times are counted in seconds.
qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

CStringX engineText(const QString& text) { return CStringX(toEngine(text)); }

QString fromEngine(const CStringX& text) { return QString::fromStdWString(text.str()); }

}  // namespace

// The page owns the engine for its whole lifetime.
PageProgress::PageProgress(DFUSheet& sheet)
    : DFUPage(kProgress, QStringLiteral("Upgrade in Progress"), sheet), engine_(std::make_unique<Florskmot>()) {
    content()->addWidget(wrappedText(QStringLiteral("Please wait while the upgrade is completed..."), this));
    content()->addWidget(new QLabel(QStringLiteral("Upgrade procedure"), this));
    overall_ = new QProgressBar(this);
    overall_->setObjectName(QStringLiteral("overall"));
    overall_->setRange(0, 100);
    content()->addWidget(overall_);
    stageText_ = new QLabel(QStringLiteral("Current operation"), this);
    stageText_->setObjectName(QStringLiteral("stageText"));
    content()->addWidget(stageText_);
    stage_ = new QProgressBar(this);
    stage_->setObjectName(QStringLiteral("stage"));
    stage_->setRange(0, 100);
    content()->addWidget(stage_);
    activity_ = new QLabel(this);
    activity_->setObjectName(QStringLiteral("activity"));
    activity_->setWordWrap(true);
    content()->addWidget(activity_);
    content()->addStretch();
    abort_ = new QPushButton(QStringLiteral("&Abort"), this);
    abort_->setObjectName(QStringLiteral("abort"));
    content()->addWidget(abort_, 0, Qt::AlignRight);
    connect(abort_, &QPushButton::clicked, this, [this] { abortUpgrade(); });
}

// Detaches and destroys the engine before the page goes away.
PageProgress::~PageProgress() { closeEngine(); }

// Cumulative share of the whole run at the end of each stage. Stages below 2 give 0 and stages
// above 5 give 0. With action 0, stages 2 to 5 end at 8, 43, 94 and 100. With other actions they
// end at 8, 8, 59 and 65, so stage 3 adds nothing.
int PageProgress::weight(int stage, int action) {
    static const int saving[] = {0, 8, 43, 94, 100};
    static const int other[] = {0, 8, 8, 59, 65};
    if (stage < 2 || stage > 5)
        return 0;
    return (action == 0 ? saving : other)[stage - 1];
}

// Interpolates between the end of the previous stage and the end of this one, then scales by the
// stage 5 total. Action 0, stage 3 at 50% gives (800 + 35·50)/100 = 25. Action 1, stage 4 at 50%
// gives (800 + 51·50)/65 = 51.
int PageProgress::overall(int stage, int percent, int action) {
    const int before = weight(stage - 1, action);
    return (before * 100 + (weight(stage, action) - before) * percent) / weight(5, action);
}

void PageProgress::OnSetActive() {
    // abortForbidden applies to one activation only: it is read and then reset.
    abort_->setEnabled(!abortForbidden);
    abortForbidden = false;
    sheet().results().uploadSaved = false;
    picture()->play(QStringLiteral("Starting the upgrade"));
    uploadTime_.clear();
    downloadTime_.clear();
    totalTime_.clear();
    total_ = 0;
    overall_->setValue(0);
    stage_->setValue(0);
    activity_->clear();

    PageFile& file = sheet().file();
    // Action 0 saves to the backup file and downloads the upgrade file. Action 1 only downloads
    // the upgrade file. Any other action downloads the backup file, so on a restore the backup
    // file is added to the recent list.
    switch (sheet().action().action) {
    case 0:
        uploadFile_ = file.backupFile;
        downloadFile_ = file.upgradeFile;
        break;
    case 1:
        uploadFile_.clear();
        downloadFile_ = file.upgradeFile;
        break;
    default:
        uploadFile_.clear();
        downloadFile_ = file.backupFile;
        break;
    }
    file.addRecent(downloadFile_);

    const PageCOM& com = sheet().com();
    switch (sheet().connection().connectionType) {
    case 0: engine_->CreateUSB(engineText(sheet().usb().deviceName)); break;
    case 1:
        // Autodetection needs only the port. Otherwise protocol 0 builds a VXSP connection, where
        // tunnelling 1 and 2 both turn tunnelling on, and any other protocol builds H4.
        if (com.autodetect)
            engine_->CreateCOM(engineText(com.portName));
        else if (com.protocol == 0)
            engine_->CreateCOMVXSP(engineText(com.portName), engineText(com.baudText), com.tunnelling != 0,
                                   static_cast<Florskmot::Link>(com.linkEstablishment));
        else
            engine_->CreateCOMH4(engineText(com.portName), engineText(com.baudText));
        break;
    default: engine_->CreateSimulated(); break;
    }
    running_ = true;
    // run_ is increased for each activation, so records carrying an earlier run's number can be
    // recognised and dropped.
    engine_->SetCallback(this, ++run_);
    DFUPage::OnSetActive();
}

// The callback is detached before Destroy, and running_ is cleared so that invocations already
// posted return without acting. Records still waiting are then discarded under the lock.
void PageProgress::closeEngine() {
    engine_->SetCallback(nullptr);
    engine_->Destroy();
    running_ = false;
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.clear();
}

void PageProgress::OnKillActive() {
    WaitCursor wait;
    closeEngine();
    picture()->stop();
}

void PageProgress::startUpgrade() {
    // Saving is skipped in developer mode even when an upload file is set. A start refused by the
    // engine goes straight to the failure results.
    const bool upload = !uploadFile_.isEmpty() && !sheet().developerMode;
    if (!engine_->StartReconfigure(upload, !downloadFile_.isEmpty(), engineText(downloadFile_)))
        startFailed();
}

// --- the engine's notifications ----------------------------------------------

void PageProgress::StageStarted(uint32_t context, const Florskmot::Status& status) {
    // The notifications only queue a record. The queued invocation handles it on the page's own
    // thread.
    queueEngineEvent(0, context, status, false);
}

void PageProgress::Progress(uint32_t context, const Florskmot::Status& status) {
    queueEngineEvent(1, context, status, true);
}

void PageProgress::StageEnded(uint32_t context, const Florskmot::Status& status) {
    queueEngineEvent(2, context, status, false);
}

// Each record is paired with one posted call to onEngineEvent, which takes one record. A progress
// report is dropped while stage records are waiting, so a backlog of progress never delays them.
void PageProgress::queueEngineEvent(int kind, uint32_t context, const Florskmot::Status& status, bool onlyWhenEmpty) {
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        // A progress report gives way while any record waits.
        if (onlyWhenEmpty && !queue_.empty())
            return;
        queue_.push_back(std::make_shared<CallbackData>(CallbackData{kind, context, status}));
    }
    QMetaObject::invokeMethod(
        this, [this] { onEngineEvent(); }, Qt::QueuedConnection);
}

// A call that finds the queue empty, because closeEngine cleared it, does nothing.
void PageProgress::onEngineEvent() {
    std::shared_ptr<CallbackData> record;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (queue_.empty())
            return;
        record = queue_.front();
        queue_.pop_front();
    }
    // Records of an earlier run, or arriving after the page was left, are dropped.
    if (!running_ || record->context != run_)
        return;
    switch (record->kind) {
    case 0: stageStarted(record->status); break;
    case 1: showProgress(record->status); break;
    default: stageEnded(record->status); break;
    }
}

// Queues a progress record for the new stage through the same path as the engine. An unknown stage
// changes neither the picture nor the label. The label is elided to at least 300 pixels, and the
// full text goes to the tooltip.
void PageProgress::stageStarted(const Florskmot::Status& status) {
    stageStart_ = now();
    Progress(run_, status);
    QString label;
    switch (status.stage) {
    case Florskmot::StageReconfigure: label = text(64); break;
    case Florskmot::StageUpload:
        picture()->play(QStringLiteral("Uploading"));
        label = text(65);
        break;
    case Florskmot::StageDownload:
        picture()->play(QStringLiteral("Downloading"));
        label = text(66, {downloadFile_});
        break;
    case Florskmot::StageManifest:
        picture()->play(QStringLiteral("Restarting"));
        label = text(67);
        break;
    default: return;
    }
    stageText_->setToolTip(label);
    stageText_->setText(
        stageText_->fontMetrics().elidedText(label, Qt::ElideMiddle, std::max(stageText_->width(), 300)));
}

void PageProgress::showProgress(const Florskmot::Status& status) {
    overall_->setValue(overall(status.stage, status.percent, sheet().action().action));
    stage_->setValue(status.percent);
    activity_->setText(fromEngine(status.activity()));
}

// Adds the stage's seconds to the total. If saving fails because the firmware is corrupt or
// unsupported, the user is asked whether to continue. Yes switches to action 1 and goes straight
// to the download. Because the result is a failure, uploadSaved stays false.
void PageProgress::stageEnded(const Florskmot::Status& status) {
    stageEnd_ = now();
    total_ += stageEnd_ - stageStart_;
    totalTime_ = minutesAndSeconds(total_);
    const int code = status.result.GetCode();
    if (status.stage == Florskmot::StageUpload && !status.result &&
        (code == Florskmot::Result::FirmwareCorrupt || code == Florskmot::Result::UploadUnsupported)) {
        const QMessageBox::StandardButton answer = prompter::question(
            this, text(57344), text(code == Florskmot::Result::FirmwareCorrupt ? 260 : 261));
        // The question's own loop may have ended the run meanwhile.
        if (!running_)
            return;
        if (answer == QMessageBox::Yes) {
            sheet().action().action = 1;
            uploadFile_.clear();
            nextStage(status.stage, status.result, stageEnd_ - stageStart_);
            return;
        }
    }
    // Queues the final progress of the stage before moving on or failing.
    Progress(run_, status);
    if (status.result)
        nextStage(status.stage, status.result, stageEnd_ - stageStart_);
    else
        stageFailed(status);
}

// Reconfiguration leads to the upload when there is an upload file, otherwise to the download. The
// upload leads to the download, the download to the manifest stage, and the manifest stage to
// success. Any stage that fails to start ends with the failure results.
void PageProgress::nextStage(int stage, const Florskmot::Result& result, qint64 stageSeconds) {
    bool started = true;
    switch (stage) {
    case Florskmot::StageReconfigure:
        started = uploadFile_.isEmpty() ? engine_->StartDownload(engineText(downloadFile_))
                                        : engine_->StartUpload(engineText(uploadFile_));
        break;
    case Florskmot::StageUpload:
        if (result)
            sheet().results().uploadSaved = true;
        uploadTime_ = minutesAndSeconds(stageSeconds);
        started = engine_->StartDownload(engineText(downloadFile_));
        break;
    case Florskmot::StageDownload:
        downloadTime_ = minutesAndSeconds(stageSeconds);
        started = engine_->StartManifest();
        break;
    case Florskmot::StageManifest: upgradeSucceeded(); return;
    default: started = false; break;
    }
    if (!started)
        startFailed();
}

// --- outcomes ----------------------------------------------------------------

QString PageProgress::stageFailureText(int stage) {
    switch (stage) {
    case Florskmot::StageReconfigure: return text(103);
    case Florskmot::StageUpload: return text(104);
    case Florskmot::StageDownload: return text(105);
    case Florskmot::StageManifest: return text(106);
    default: return text(107);
    }
}

namespace {

// A text, then "\n\n" and the second one when it is not empty.
QString joined(const QString& first, const QString& second) {
    // Returns the first text alone when the second is empty.
    return second.isEmpty() ? first : first + QStringLiteral("\n\n") + second;
}

}  // namespace

// Hands the outcome to the results page and switches to it.
void PageProgress::showResults(const QString& title, const QString& body, const QString& details, bool success) {
    PageResults& results = sheet().results();
    results.title = title;
    results.text = body;
    results.details = details;
    results.success = success;
    sheet().setActivePage(kResults);
}

void PageProgress::startFailed() { showResults(text(98), joined(text(108), text(110)), QString(), false); }

// The body depends on the action at the end of the run, which is 1 after a declined failed save.
void PageProgress::upgradeSucceeded() {
    QString body;
    switch (sheet().action().action) {
    case 0: body = text(99, {downloadFile_, uploadTime_, downloadTime_, totalTime_}); break;
    case 1: body = text(100, {downloadFile_, downloadTime_, totalTime_}); break;
    default: body = text(101, {downloadTime_, totalTime_}); break;
    }
    showResults(text(96), body, QString(), true);
}

void PageProgress::stageFailed(const Florskmot::Status& status) {
    // The engine's result text becomes the details.
    showResults(text(98), joined(stageFailureText(status.stage), text(110)), fromEngine(status.result(true)), false);
}

void PageProgress::abortUpgrade() {
    const auto answer = prompter::question(this, text(57344), text(259), QMessageBox::Yes | QMessageBox::No,
                                           QMessageBox::No);
    // Engine events went on meanwhile and may have ended the run.
    if (answer != QMessageBox::Yes || sheet().activePage() != this)
        return;
    abort_->setEnabled(false);
    Florskmot::Status status;
    // The engine's current stage names the step that was interrupted.
    engine_->GetStatus(status);
    showResults(text(97), joined(stageFailureText(status.stage), text(109)), text(102), false);
}

// Returns true to allow the cancel only when the user confirms while this page is still active.
// The engine is closed before the warning is shown.
bool PageProgress::OnQueryCancel() {
    const auto answer = prompter::question(this, text(57344), text(257), QMessageBox::Yes | QMessageBox::No,
                                           QMessageBox::No);
    if (sheet().activePage() != this || answer != QMessageBox::Yes)
        return false;
    abort_->setEnabled(false);
    closeEngine();
    prompter::warning(this, text(57344), text(258));
    return true;
}

}  // namespace florsk
