/*
 * Runs the programmer's main window and its helpers: it picks an SPI transport, loads image files
 * and starts burn, verify, dump and erase operations on the flash object. The flash library
 * reports from its own worker thread through FlashMessagePump, which moves progress, text, title
 * and finished messages onto the GUI thread. Progress and low-level text are batched once per
 * pause, and every other worker message blocks until it has been handled. started() arms the
 * failure check, onFinished() shows the error box and then passes a pending file to
 * handlePendingFile once the library is idle. Image readers live in the file box's item data until
 * the destructor frees them, and OnInitDialog must succeed before listenForHandOver and exec.
 */
#include "glimwrite/dialog.h"

#include "glimwrite/app.h"
#include "glimwrite/eraseoptions.h"
#include "glimwrite/wordeditor.h"

#include "flash/flashimage.h"
#include "flash/imageserial.h"

#include "hostlink/versioninfo.h"
#include "prompter/prompter.h"
#include "tovelink/opennotice.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace glimwrite {

namespace {

// Every image, loaded or built for an erase, is created with this many sectors.
constexpr int kImageSectors = 1024;
// Words per sector: keepWordsBesideRanges reads and masks whole sectors of this size.
constexpr int kSectorWords = 4096;
// Code-area ranges from the erase dialog start at zero and are shifted by this word offset into
// flash word addresses.
constexpr int kCodeStart = 0x10000;
const char* const kProgram = "Glimwrite";

QString settingsOrganisation() { return QStringLiteral("Zykron Devices"); }

// A function-local static, so a chooser set once through setFileChooser serves every later
// chooseFile call; while it is empty, the screen's file dialog or the no-screen message is used.
CGlimwriteDlg::FileChooser& fileChooser() {
    static CGlimwriteDlg::FileChooser chooser;
    return chooser;
}

// Restores the cursor on every return path, including the early failure return in addImageFile.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Each file item stores its reader pointer as a quintptr. An item without that data gives 0, which
// becomes nullptr, and both currentImage and the destructor check for that.
FlashImageSerial* readerOf(const QComboBox* files, int index) {
    return reinterpret_cast<FlashImageSerial*>(files->itemData(index).value<quintptr>());
}

// The folder of a path: the text up to its last separator.
QString folderOf(const QString& path) {
    // Only '/' is looked for. "img/a.vpv" gives "img", and a bare "a.vpv" gives an empty folder.
    const int slash = static_cast<int>(path.lastIndexOf(QLatin1Char('/')));
    return slash >= 0 ? path.left(slash) : QString();
}

}  // namespace

// --- FlashMessagePump --------------------------------------------------------

FlashMessagePump::FlashMessagePump(QObject* parent) : QObject(parent), pause_(new QTimer(this)) {
    // Each delivery starts this single-shot pause. While it runs, queued progress and text wait,
    // so the GUI thread is not flooded by a fast worker.
    pause_->setSingleShot(true);
    pause_->setInterval(kDeliveryPeriodMs);
    connect(pause_, &QTimer::timeout, this, &FlashMessagePump::deliverQueued);
}

// The library's callback, called from any thread. On the GUI thread, whatever is already queued is
// flushed first, so the order stays as sent, and this message is then delivered at once. From the
// worker, progress is coalesced, and text at or below warning level is copied and queued.
// Everything else, such as finished, title and error text, is posted and the worker blocks until
// the GUI thread has handled it or the pump is closed.
void FlashMessagePump::SendFlashMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (QThread::currentThread() == thread()) {
        deliverQueued();
        deliver(message, wParam, lParam);
        return;
    }
    if (message == FLASH_WM_PROGRESS) {
        // Only the latest position survives: progress 10, 20 and 30 sent within one pause emit
        // once, as 30.
        queueProgress(static_cast<int>(wParam), static_cast<int>(lParam));
        return;
    }
    if (message == FLASH_WM_MESSAGE && static_cast<int>(wParam) <= FLASH_LEVEL_WARNING) {
        // The text is the library's buffer, rewritten by the next message:
        // it is copied before the worker goes on.
        queueMessage(static_cast<int>(wParam), QString::fromLocal8Bit(reinterpret_cast<const char*>(lParam)));
        return;
    }
    // The record is shared by the waiting worker and the posted call, so it lives as long as
    // whichever ends last. If close() wakes the worker first, the call finds dropped and does not
    // read an lParam that is no longer valid.
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // After close(), nothing is posted and the worker does not wait.
        if (closed_)
            return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, pending, message, wParam, lParam] {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (pending->dropped || closed_)
                    return;
            }
            // What the worker queued before comes first.
            deliverQueued();
            // The worker waits meanwhile, so the message's text stays valid.
            deliver(message, wParam, lParam);
            std::lock_guard<std::mutex> hold(lock_);
            pending->done = true;
            handled_.notify_all();
        },
        Qt::QueuedConnection);
    // close() also wakes this wait, so a worker blocked here is released when the dialog is
    // destroyed.
    std::unique_lock<std::mutex> hold(lock_);
    handled_.wait(hold, [&] { return pending->done || closed_; });
    if (!pending->done)
        pending->dropped = true;
}

void FlashMessagePump::queueProgress(int position, int maximum) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_)
        return;
    position_ = position;
    maximum_ = maximum;
    progressPending_ = true;
    requestDeliveryLocked();
}

void FlashMessagePump::queueMessage(int level, const QString& text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_)
        return;
    lines_.push_back({level, text});
    requestDeliveryLocked();
}

// Must be called with lock_ held, as both queueing methods do. The flag allows only one posted
// deliverQueued at a time, and only the quiet return in deliverQueued clears it.
void FlashMessagePump::requestDeliveryLocked() {
    if (deliveryRequested_)
        return;
    deliveryRequested_ = true;
    QMetaObject::invokeMethod(
        this, [this] { deliverQueued(); }, Qt::QueuedConnection);
}

// A trace of one burst: the first queued line posts a call that emits it and starts the pause.
// Lines queued meanwhile post nothing, because the flag is still set. The pause's timeout emits
// them and restarts the pause. The next timeout finds the queue empty and the pause over, clears
// the flag and returns.
void FlashMessagePump::deliverQueued() {
    std::vector<QueuedLine> lines;
    bool progressPending = false;
    int position = 0, maximum = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_)
            return;
        if (!progressPending_ && lines_.empty() && !pause_->isActive()) {
            // Quiet once a pause ended: the next message asks for a delivery at once.
            deliveryRequested_ = false;
            return;
        }
        // The queue is taken under the lock and emitted after it is released, so the slots run
        // without lock_ held while the worker keeps queueing.
        lines.swap(lines_);
        progressPending = progressPending_;
        progressPending_ = false;
        position = position_;
        maximum = maximum_;
    }
    for (const QueuedLine& line : lines)
        emit message(line.level, line.text);
    if (progressPending)
        emit progress(position, maximum);
    // What the worker sends from now on waits for the pause's end. Past the quiet
    // return above a delivery is always requested: queueing asks for one, and a
    // running pause was started by one.
    pause_->start();
}

// Makes every later send, queue and delivery return at once, and wakes a worker blocked in
// SendFlashMessage.
void FlashMessagePump::close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    handled_.notify_all();
}

// What the two words carry: progress has position and maximum, finished has its result, message
// has a level and a local-8-bit C string, and title has only the string in lParam.
void FlashMessagePump::deliver(unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case FLASH_WM_PROGRESS: emit progress(static_cast<int>(wParam), static_cast<int>(lParam)); break;
    case FLASH_WM_FINISHED: emit finished(static_cast<int>(wParam)); break;
    case FLASH_WM_MESSAGE:
        emit this->message(static_cast<int>(wParam), QString::fromLocal8Bit(reinterpret_cast<const char*>(lParam)));
        break;
    case FLASH_WM_TITLE: emit title(QString::fromLocal8Bit(reinterpret_cast<const char*>(lParam))); break;
    default: break;
    }
}

// --- firmware ids and the small dialogs ---------------------------------------

QString formatFirmwareId(unsigned long loaderId, const QString& loaderText, unsigned long stackId,
                         const QString& stackText, const QString& label, const QString& loaderLabel,
                         const QString& stackLabel) {
    // Ids above 0xFFFF print eight hex digits and smaller ones four: id 300 gives "caption 300
    // (0x012c)". Text, when there is any, follows on its own line in quotes, otherwise the line
    // ends in a period.
    auto line = [](const QString& caption, unsigned long id, const QString& text) {
        QString l = id > 0xFFFF ? QString::asprintf("%s %lu (0x%08lx)", qPrintable(caption), id, id)
                                : QString::asprintf("%s %lu (0x%04lx)", qPrintable(caption), id, id);
        if (!text.isEmpty())
            l += QStringLiteral(": \r\n  \"") + text + QLatin1Char('"');
        else
            l += QLatin1Char('.');
        return l;
    };
    // The same id with the same text, ignoring case, gives one line under the combined label.
    // Otherwise each nonzero id gets its own line, and two zero ids with differing texts give an
    // empty text. The stack labels begin with a line break, so the two lines stay apart.
    if (loaderId == stackId && loaderText.compare(stackText, Qt::CaseInsensitive) == 0)
        return line(label, loaderId, loaderText);
    QString composed;
    if (loaderId != 0)
        composed += line(loaderLabel, loaderId, loaderText);
    if (stackId != 0)
        composed += line(stackLabel, stackId, stackText);
    return composed;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(this);
    const hostlink::VersionInfo<std::string> version;
    productName = new QLabel(QString::fromStdString(version.productName()), this);
    fileVersion = new QLabel(QString::fromStdString(version.fileVersion() + " " + version.specialBuild()), this);
    legalNotice = new QLabel(QString::fromStdString(version.legalCopyright()), this);
    for (QLabel* l : {productName, fileVersion, legalNotice})
        layout->addWidget(l);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CIdDlg::CIdDlg(const QString& shown, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Firmware version"));
    auto* layout = new QVBoxLayout(this);
    text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    QString lines = shown;
    // The firmware-id text uses "\r\n" breaks. The plain-text box gets single newlines, so no
    // stray carriage returns show.
    text->setPlainText(lines.replace(QLatin1String("\r\n"), QLatin1String("\n")));
    layout->addWidget(text);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// --- the main dialog ---------------------------------------------------------

CGlimwriteDlg::CGlimwriteDlg(QWidget* parent)
    : QDialog(parent), flash_(std::make_unique<flash>()), pump_(new FlashMessagePump(this)) {
    // The object names let button() and other code find widgets through findChild.
    setObjectName(QStringLiteral("CGlimwriteDlg"));
    setWindowTitle(QString::fromLatin1(kProgram));
    auto* layout = new QGridLayout(this);
    transports_ = new QComboBox(this);
    transports_->setObjectName(QStringLiteral("transport"));
    multiplexers_ = new QComboBox(this);
    multiplexers_->setObjectName(QStringLiteral("multiplexer"));
    multiplexers_->hide();
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("title"));
    files_ = new QComboBox(this);
    files_->setObjectName(QStringLiteral("files"));
    files_->setEditable(true);
    files_->setInsertPolicy(QComboBox::NoInsert);
    // Both the combo box and its line edit are watched, because either can take the focus;
    // eventFilter turns a user's move onto an empty list into a file choice.
    files_->installEventFilter(this);
    files_->lineEdit()->installEventFilter(this);
    status_ = new QLabel(QStringLiteral("Idle."), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    auto make = [this](const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // With auto-default off, Enter presses no button; keyPressEvent also keeps Enter from
        // closing the dialog.
        b->setAutoDefault(false);
        return b;
    };
    chooseFile_ = make("chooseFile", "&Choose File");
    edit_ = make("edit", "&Edit");
    fileId_ = make("fileId", "File &ID");
    firmwareId_ = make("firmwareId", "&Firmware ID");
    about_ = make("about", "About");
    processor_ = make("processor", "&Stop Processor");
    download_ = make("download", "&Download");
    verify_ = make("verify", "&Verify");
    dump_ = make("dump", "D&ump");
    erase_ = make("erase", "Flash Erase");
    layout->addWidget(new QLabel(QStringLiteral("SPI transport"), this), 0, 0);
    layout->addWidget(transports_, 0, 1, 1, 3);
    layout->addWidget(multiplexers_, 0, 4);
    layout->addWidget(title_, 1, 0, 1, 5);
    layout->addWidget(files_, 2, 0, 1, 4);
    layout->addWidget(chooseFile_, 2, 4);
    layout->addWidget(edit_, 3, 0);
    layout->addWidget(fileId_, 3, 1);
    layout->addWidget(firmwareId_, 3, 2);
    layout->addWidget(about_, 3, 3);
    layout->addWidget(processor_, 3, 4);
    layout->addWidget(download_, 4, 0);
    layout->addWidget(verify_, 4, 1);
    layout->addWidget(dump_, 4, 2);
    layout->addWidget(erase_, 4, 3);
    layout->addWidget(status_, 5, 0, 1, 5);
    layout->addWidget(progress_, 6, 0, 1, 5);
    layout->setColumnMinimumWidth(1, 90);

    connect(transports_, &QComboBox::activated, this, [this] { OnTransportChanged(); });
    connect(multiplexers_, &QComboBox::activated, this, [this] { OnMultiplexerChanged(); });
    connect(chooseFile_, &QPushButton::clicked, this, &CGlimwriteDlg::OnChooseFile);
    connect(edit_, &QPushButton::clicked, this, &CGlimwriteDlg::OnEdit);
    connect(fileId_, &QPushButton::clicked, this, &CGlimwriteDlg::OnFileId);
    connect(firmwareId_, &QPushButton::clicked, this, &CGlimwriteDlg::OnFirmwareId);
    connect(about_, &QPushButton::clicked, this, &CGlimwriteDlg::OnAbout);
    connect(processor_, &QPushButton::clicked, this, &CGlimwriteDlg::toggleProcessor);
    connect(download_, &QPushButton::clicked, this, &CGlimwriteDlg::OnDownload);
    connect(verify_, &QPushButton::clicked, this, &CGlimwriteDlg::OnVerify);
    connect(dump_, &QPushButton::clicked, this, &CGlimwriteDlg::OnDump);
    connect(erase_, &QPushButton::clicked, this, &CGlimwriteDlg::OnFlashErase);
    connect(pump_, &FlashMessagePump::progress, this, &CGlimwriteDlg::onProgress);
    connect(pump_, &FlashMessagePump::finished, this, &CGlimwriteDlg::onFinished);
    connect(pump_, &FlashMessagePump::message, this, &CGlimwriteDlg::onMessage);
    connect(pump_, &FlashMessagePump::title, this, [this](const QString& text) {
        title_->setText(text);
        updateControls();
    });
}

// The order matters. The pump is closed first, so a worker blocked on it is released. The flash
// object is detached from the pump and the image, then destroyed, which ends any running
// operation. Only after that are the images it could still read deleted along with their readers,
// and then the transport list and the transport itself go.
CGlimwriteDlg::~CGlimwriteDlg() {
    // No message is waited for once the dialog goes: the flash object's
    // destructor ends a running operation.
    pump_->close();
    flash_->SetCallbackWindow(nullptr);
    flash_->UseImage(nullptr);
    flash_.reset();
    for (int i = 0; i < files_->count(); ++i) {
        if (FlashImageSerial* reader = readerOf(files_, i)) {
            delete reader->GetImage();
            DeleteSerial(reader);
        }
    }
    if (entries_)
        tovel_enumerate_free(entries_, entryCount_);
    tovel_close();
}

QPushButton* CGlimwriteDlg::button(const QString& name) const { return findChild<QPushButton*>(name); }

void CGlimwriteDlg::setFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

// There are three outcomes: a chooser set with setFileChooser answers, no screen gives a note on
// stderr and an empty path that callers treat as a cancel, or the file dialog runs. A save
// suggests "dump" as the name.
QString CGlimwriteDlg::chooseFile(bool save, const QString& filter) {
    QString chosen;
    if (fileChooser()) {
        chosen = fileChooser()(this, save, lastFolder_, filter);
    } else if (!prompter::hasScreen()) {
        std::fprintf(stderr, "[file dialog] %s\ncancelled: there is no screen to show it on\n", save ? "dump" : "Open");
    } else {
        QFileDialog dialog(this);
        dialog.setDirectory(lastFolder_);
        dialog.setNameFilter(filter);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (save)
            dialog.selectFile(QStringLiteral("dump"));
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedFiles().value(0);
    }
    return chosen;
}

// Returning false when there is no transport makes InitInstance skip exec. The multiplexer index
// may be -1, which leaves the combo box without a selection. The progress maximum is cut to its
// low 16 bits.
bool CGlimwriteDlg::OnInitDialog() {
    flash_->SetCallbackWindow(pump_);
    startupFolder_ = lastFolder_ = QDir::currentPath();
    fillTransports();
    if (transports_->count() == 0) {
        prompter::warning(nullptr, QString::fromLatin1(kProgram), QStringLiteral("No SPI transports found!"));
        return false;
    }
    for (int i = 0; i < 16; ++i)
        multiplexers_->addItem(QStringLiteral("SPI %1").arg(i));
    multiplexers_->setCurrentIndex(multiplexer);
    OnTransportChanged();
    updateControls();
    showProgress(0, flash_->GetProgressMax() & 0xFFFF);
    return true;
}

void CGlimwriteDlg::listenForHandOver() {
    handOver_ = new HandOver(this);
    if (handOver_->listen())
        connect(handOver_, &HandOver::received, this, &CGlimwriteDlg::receiveHandOver);
}

void CGlimwriteDlg::fillTransports() {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation());
    const QString stored = settings.value(QStringLiteral("SPI transport")).toString();
    // The item data is the index into entries_, because the sort reorders the items and the list
    // position no longer matches the entry.
    tovel_enumerate(nullptr, &entries_, &entryCount_);
    for (int i = 0; i < entryCount_; ++i)
        transports_->addItem(QString::fromLocal8Bit(entries_[i].name), QVariant::fromValue(i));
    transports_->model()->sort(0);
    // The stored name is matched ignoring case. If none matches, the first transport is chosen.
    for (int i = 0; i < transports_->count(); ++i)
        if (transports_->itemText(i).compare(stored, Qt::CaseInsensitive) == 0)
            transports_->setCurrentIndex(i);
    if (transports_->count() > 0 && transports_->currentIndex() < 0)
        transports_->setCurrentIndex(0);
}

// The transport is always closed before it is opened again. Only an open that returns 1 can show
// the notice.
void CGlimwriteDlg::OnTransportChanged() {
    const int index = transports_->currentIndex();
    if (index < 0)
        return;
    const TovelPortEntry& entry = entries_[transports_->itemData(index).toInt()];
    tovel_close();
    tovel_clear_last_error();
    // A remote transport works on the far host's own adapter: the settings
    // it did not carry there are told once, as the transport opens.
    if (tovel_open(entry.options, -1, multiplexer) == 1) {
        if (const std::string notice = tovelink::openNotice(); !notice.empty())
            prompter::warning(this, QString::fromLatin1(kProgram), QString::fromLatin1(notice.c_str()));
    }
    const QString options = QString::fromLocal8Bit(entry.options);
    // The multiplexer sits on the parallel port and on the simulated chip.
    const bool multiplexed = options.contains(QLatin1String("SPITRANS=LPT")) ||
                             options.contains(QLatin1String("SPITRANS=DORSIM"));
    // The combo box shows only when a multiplexer was given (from -MUL or SPIMUL, otherwise it is
    // -1) and the transport's options name the parallel port or the simulator; only then is SPIMUL
    // passed to the transport.
    if (multiplexer != -1 && multiplexed) {
        multiplexers_->show();
        tovel_setvar("SPIMUL", QByteArray::number(multiplexer).constData());
    } else {
        multiplexers_->hide();
    }
    // Only a changed choice is written: each write rewrites and syncs the file.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation());
    const QString name = QString::fromLocal8Bit(entry.name);
    if (settings.value(QStringLiteral("SPI transport")).toString() != name)
        settings.setValue(QStringLiteral("SPI transport"), name);
    showProcessorState();
    // Identifying needs a stopped processor, and showProcessorState has just refreshed
    // processorStopped_ through updateControls.
    if (processorStopped_)
        identifyFlash();
}

void CGlimwriteDlg::OnMultiplexerChanged() {
    // At -1 the combo box is hidden, so a change cannot come from the user.
    if (multiplexer == -1)
        return;
    {
        // The wait cursor is scoped to the wait alone, so it is gone before the multiplexer is
        // switched and the flash identified.
        WaitCursor wait;
        waitWhileBusy();
    }
    multiplexer = multiplexers_->currentIndex();
    tovel_setvar("SPIMUL", QByteArray::number(multiplexer).constData());
    showProcessorState();
    if (processorStopped_)
        identifyFlash();
}

void CGlimwriteDlg::showProcessorState() {
    switch (tovel_vek_stopped()) {
    case -1: status_->setText(QStringLiteral("VEK or SPI error")); break;
    case 0: status_->setText(QStringLiteral("Processor Running")); break;
    case 1: status_->setText(QStringLiteral("Processor Stopped")); break;
    default: break;
    }
    updateControls();
}

// adjustingControls_ stays true for the whole body, so focus moves caused by disabling buttons do
// not open the file dialog in eventFilter. onFinished passes assumeIdle because the library still
// reports busy until its finished message has been handled.
void CGlimwriteDlg::updateControls(bool assumeIdle) {
    const QScopedValueRollback<bool> adjusting(adjustingControls_, true);
    const bool busy = assumeIdle ? false : flash_->IsBusy();
    // Counts as not stopped while busy, even if the chip is stopped. Callers that test
    // processorStopped_ right after therefore see 0 during an operation.
    processorStopped_ = !busy && tovel_vek_stopped() == 1 ? 1 : 0;
    const bool stopped = processorStopped_ != 0;
    const bool files = files_->count() > 0;
    processor_->setEnabled(!busy);
    if (!busy)
        processor_->setText(stopped ? QStringLiteral("&Start Processor") : QStringLiteral("&Stop Processor"));
    transports_->setEnabled(!busy);
    download_->setEnabled(files && !busy && stopped);
    verify_->setEnabled(files && !busy && stopped);
    erase_->setEnabled(!busy && stopped);
    dump_->setEnabled(!busy && stopped);
    firmwareId_->setEnabled(!busy);
    chooseFile_->setEnabled(true);
    // Edit and File ID change or refresh the image a running burn or verify
    // reads: they wait for the operation's end.
    edit_->setEnabled(files && !busy);
    fileId_->setEnabled(files && !busy);
}

bool CGlimwriteDlg::processorStopped() { return tovel_vek_stopped() == 1; }

// A file waiting to be downloaded stops a running processor first, so that identification, and
// then the download, can follow.
void CGlimwriteDlg::identifyFlash() {
    if (!pendingFile.isEmpty() && !processorStopped())
        stopProcessor();
    if (processorStopped())
        flash_->flash_identify();
    updateControls();
}

void CGlimwriteDlg::startProcessor() {
    status_->setText(QStringLiteral("Starting Processor..."));
    tovel_vek_reset_and_go();
    showProcessorState();
    // The state is read again after the reset, and a processor still stopped means the start did
    // not take.
    if (processorStopped_)
        prompter::critical(this, QStringLiteral("Error"), QStringLiteral("Processor failed to start!"));
}

void CGlimwriteDlg::stopProcessor() {
    status_->setText(QStringLiteral("Stopping Processor..."));
    tovel_vek_reset_and_stop();
    showProcessorState();
    if (!processorStopped_)
        prompter::critical(this, QStringLiteral("Error"), QStringLiteral("Processor failed to stop!"));
}

void CGlimwriteDlg::toggleProcessor() {
    WaitCursor wait;
    if (tovel_get_core_type() != TOVEL_CORE_VELTRIX)
        tovel_set_proc_type(4);
    // The chip is asked directly rather than through processorStopped_, which reads 0 while an
    // operation runs.
    if (processorStopped())
        startProcessor();
    else
        stopProcessor();
    if (processorStopped())
        identifyFlash();
}

void CGlimwriteDlg::OnChooseFile() {
    const QString path = chooseFile(false, QStringLiteral("VEK Code/Data Files(.vpv;.vuv;.vbv) (*.vpv *.vuv *.vbv)"));
    if (!path.isEmpty())
        addImageFile(path);
    updateControls();
}

// A path already listed, compared exactly and with case, is only selected again and is not
// reloaded. A new image is owned through its reader from then on, and the destructor deletes both.
// On a failed open the image is deleted here, and the list and lastFolder_ are left as they were.
void CGlimwriteDlg::addImageFile(const QString& path) {
    WaitCursor wait;
    const int known = files_->findText(path, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (known >= 0) {
        files_->setCurrentIndex(known);
    } else {
        auto* image = new FlashImage(kImageSectors);
        FlashImageSerial* reader = FlashImageSerial::Serialise(image, path.toLocal8Bit().constData());
        if (!reader) {
            status_->setText(QStringLiteral("File open failed"));
            delete image;
            return;
        }
        // A RAM image is still added and selected; only the status tells the user it cannot be
        // programmed.
        status_->setText(reader->RamImage()
                             ? QStringLiteral("Not a flash image - a RAM image cannot be programmed into flash")
                             : QStringLiteral("File Selected"));
        files_->addItem(path, QVariant::fromValue(reinterpret_cast<quintptr>(reader)));
        // Sorting moves the new item, so it is found again by its text before it is selected.
        files_->model()->sort(0);
        files_->setCurrentIndex(files_->findText(path, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    lastFolder_ = folderOf(path);
}

FlashImage* CGlimwriteDlg::currentImage() {
    int index = files_->currentIndex();
    // A typed path is no selection: it is added as a file.
    if (index < 0 || files_->currentText() != files_->itemText(index)) {
        const QString typed = files_->currentText();
        if (!typed.isEmpty())
            addImageFile(typed);
        updateControls();
        index = files_->currentIndex();
        if (index >= 0 && files_->currentText() != files_->itemText(index))
            index = -1;
    }
    if (index < 0) {
        prompter::warning(this, QString::fromLatin1(kProgram), QStringLiteral("Invalid file!"));
        return nullptr;
    }
    FlashImageSerial* reader = readerOf(files_, index);
    if (!reader)
        return nullptr;
    // The reader's RefreshFiles runs before every use of the image, whether download, verify, edit
    // or file id.
    reader->RefreshFiles();
    return reader->GetImage();
}

void CGlimwriteDlg::started(int result) {
    // A nonzero result arms the check in onFinished. errorShown_ is reset, so a box already shown
    // for this operation's messages is not shown twice.
    watchFailure_ = result != 0;
    errorShown_ = false;
    updateControls();
}

void CGlimwriteDlg::OnDownload() {
    FlashImage* image = currentImage();
    if (!image)
        return;
    flash_->UseImage(image);
    // The burn starts only when the flash object accepted the image.
    if (flash_->UsingImage())
        started(flash_->flash_burn());
    updateControls();
}

void CGlimwriteDlg::OnVerify() {
    FlashImage* image = currentImage();
    if (!image)
        return;
    flash_->UseImage(image);
    started(flash_->flash_verify());
}

void CGlimwriteDlg::OnDump() {
    const bool veltrix = tovel_get_core_type() == TOVEL_CORE_VELTRIX;
    const QString filter = veltrix ? QStringLiteral(
                                         "VEK Code/Data Files (*.vpv + *.vdv) (*.VPV *.vpv);;VEK File (*.vuv) "
                                         "(*.vuv);;Raw files (*.bin) (*.bin)")
                                   : QStringLiteral(
                                         "VEK File (*.vuv) (*.vuv);;VBV File (*.vbv) (*.vbv);;Raw files (*.bin) "
                                         "(*.bin)");
    QString path = chooseFile(true, filter);
    if (path.isEmpty())
        return;
    // Without a suffix the default extension for the core is added. For example, "out/chip" on a
    // Veltrix core becomes "out/chip.vdv", giving the base "out/chip" and FLASH_DUMP_VPVVDV. The
    // extension is upper-cased, so its case does not matter.
    if (QFileInfo(path).suffix().isEmpty())
        path += veltrix ? QStringLiteral(".vdv") : QStringLiteral(".vuv");
    const int dot = static_cast<int>(path.lastIndexOf(QLatin1Char('.')));
    const QString base = path.left(dot);
    const QString extension = path.mid(dot + 1).toUpper();
    int kind = -1;
    if (extension == QLatin1String("VPV") || extension == QLatin1String("VDV"))
        kind = FLASH_DUMP_VPVVDV;
    else if (extension == QLatin1String("VUV"))
        kind = FLASH_DUMP_VUV;
    else if (extension == QLatin1String("VBV"))
        kind = FLASH_DUMP_VBV;
    else if (extension == QLatin1String("BIN"))
        kind = FLASH_DUMP_RAW;
    // An extension not listed starts nothing, but the folder is still remembered.
    if (kind >= 0)
        started(flash_->flash_dump(base.toLocal8Bit().constData(), static_cast<flash_dump_t>(kind)));
    lastFolder_ = folderOf(path);
    updateControls();
}

void CGlimwriteDlg::eraseWholeChip() {
    if (prompter::warning(
            this, QStringLiteral("Confirm Erase"),
            QStringLiteral("Are you sure you want to erase the image and ALL the persistent store settings?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
        started(flash_->flash_erase());
}

// The erase is done by burning an image in which the chosen words are erased. For each sector the
// ranges only partly cover, the words outside the ranges are read from the chip and written into
// the image so that they keep their values. Words at or past the image's end word are ignored.
// Fully covered sectors are not read. Returns false when a read fails, and the image must not be
// burned then.
bool CGlimwriteDlg::keepWordsBesideRanges(FlashImage& image, const std::vector<std::pair<int, int>>& ranges) {
    // The sectors the ranges touch, and which of their words are erased.
    std::map<int, std::vector<bool>> touched;
    for (const auto& [first, last] : ranges) {
        for (int word = first; word <= last && word < image.GetEndWord(); ++word) {
            auto& mask = touched[word / kSectorWords];
            if (mask.empty())
                mask.assign(kSectorWords, false);
            mask[static_cast<size_t>(word % kSectorWords)] = true;
        }
    }
    std::vector<int> partial;
    for (const auto& [sector, mask] : touched)
        if (std::find(mask.begin(), mask.end(), false) != mask.end())
            partial.push_back(sector);
    if (partial.empty())
        return true;
    // The chip is read on a thread of its own while the window goes on.
    std::map<int, std::vector<unsigned short>> words;
    std::atomic<bool> done{false};
    bool readOk = true;
    // The thread fills words and readOk and sets done last. The GUI thread only looks at them
    // after join, while the polled event loop keeps the window responsive during the read.
    std::thread reader([&] {
        for (int sector : partial) {
            std::vector<unsigned short>& w = words[sector];
            w.resize(kSectorWords);
            // read_mem takes a byte address, so the sector's first word is doubled: sector 16
            // starts at byte 0x20000.
            if (!flash_->read_mem(GenericPointer(2, static_cast<uint32_t>(sector) * kSectorWords * 2), kSectorWords,
                                  w.data())) {
                readOk = false;
                break;
            }
        }
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    // Polled every 5 ms, because the reader thread has no signal to end the loop.
    poll.start(5);
    loop.exec();
    reader.join();
    if (!readOk)
        return false;
    for (int sector : partial) {
        const auto& mask = touched[sector];
        for (int i = 0; i < kSectorWords; ++i)
            if (!mask[static_cast<size_t>(i)])
                image.Write(sector * kSectorWords + i, words[sector][static_cast<size_t>(i)]);
    }
    return true;
}

void CGlimwriteDlg::OnFlashErase() {
    // On this core there is no choice of areas: the whole chip is erased.
    if (tovel_get_core_type() == TOVEL_CORE_AERION) {
        eraseWholeChip();
        return;
    }
    CEraseOptionsDialog options(flash_.get(), this);
    if (options.exec() != QDialog::Accepted)
        return;
    if (options.fullChip) {
        eraseWholeChip();
        return;
    }
    // A fresh image that only says what to erase. Data ranges are flash word addresses already,
    // and code ranges are shifted by kCodeStart for the read-back of neighbouring words.
    auto image = std::make_unique<FlashImage>(kImageSectors);
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < options.data.count(); ++i) {
        image->SetDataErased(options.data.starts[static_cast<size_t>(i)], options.data.ends[static_cast<size_t>(i)]);
        ranges.emplace_back(options.data.starts[static_cast<size_t>(i)], options.data.ends[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < options.code.count(); ++i) {
        image->SetCodeErased(options.code.starts[static_cast<size_t>(i)], options.code.ends[static_cast<size_t>(i)]);
        ranges.emplace_back(options.code.starts[static_cast<size_t>(i)] + kCodeStart,
                            options.code.ends[static_cast<size_t>(i)] + kCodeStart);
    }
    if (!keepWordsBesideRanges(*image, ranges)) {
        showError(
            QStringLiteral("The flash could not be read, so nothing was erased: the words beside the chosen "
                           "ranges would have been lost."));
        return;
    }
    flash_->UseImage(image.get());
    if (flash_->UsingImage()) {
        started(flash_->flash_burn());
        // The box at the end is shown below, with the erase's own words.
        watchFailure_ = false;
        updateControls();
    }
    // The image is local, so the burn must end before it is released here, and UseImage(nullptr)
    // detaches it first.
    waitWhileBusy();
    // Where this went to standard output, the user sees it.
    if (flash_->GetErrorCode() != FLASH_ERR_NONE)
        showError(
            QStringLiteral("Download reported an error, %1").arg(QString::fromLocal8Bit(flash_->GetErrorString())));
    flash_->UseImage(nullptr);
}

void CGlimwriteDlg::OnEdit() {
    FlashImage* image = currentImage();
    if (!image)
        return;
    // The editor changes the selected image in place, so a later download programs the edits.
    GlimwriteEdit editor(this);
    editor.setImage(image);
    editor.exec();
}

void CGlimwriteDlg::showFirmwareId(const FirmwareIdReader& read, const QString& label, const QString& loaderLabel,
                                   const QString& stackLabel) {
    // The zeroed buffers leave empty text when the reader fills in none, and their size is passed
    // to the reader as its limit.
    char loaderText[200] = {};
    char stackText[200] = {};
    unsigned long loader = 0;
    unsigned long stack = 0;
    if (!read(&loader, loaderText, &stack, stackText, sizeof loaderText)) {
        prompter::warning(this, QStringLiteral("Unknown firmware version"),
                          QStringLiteral("The firmware version could not be read.\n"));
        return;
    }
    CIdDlg(formatFirmwareId(loader, QString::fromLocal8Bit(loaderText), stack, QString::fromLocal8Bit(stackText), label,
                            loaderLabel, stackLabel),
           this)
        .exec();
}

void CGlimwriteDlg::OnFirmwareId() {
    // Both id buttons share the formatting and box. Only the source differs: the chip through the
    // flash object, or the selected image.
    showFirmwareId([this](unsigned long* l, char* lt, unsigned long* s, char* st,
                          unsigned n) { return flash_->GetFirmwareId(l, lt, s, st, n); },
                   QStringLiteral("The chip reports version"), QStringLiteral("The chip reports loader version"),
                   QStringLiteral("\r\nThe chip reports stack version"));
}

void CGlimwriteDlg::OnFileId() {
    FlashImage* image = currentImage();
    if (!image)
        return;
    showFirmwareId([image](unsigned long* l, char* lt, unsigned long* s, char* st,
                           unsigned n) { return image->GetFirmwareId(l, lt, s, st, n); },
                   QStringLiteral("File version"), QStringLiteral("Loader version"),
                   QStringLiteral("\r\nStack version"));
}

void CGlimwriteDlg::OnAbout() { CAboutDlg(this).exec(); }

void CGlimwriteDlg::showError(const QString& text) {
    status_->setText(text);
    // Set so that onFinished does not show a second box for the same failure.
    errorShown_ = true;
    prompter::critical(this, QStringLiteral("Error"), text);
}

void CGlimwriteDlg::onProgress(int position, int maximum) {
    showProgress(position, maximum);
    updateControls();
}

void CGlimwriteDlg::showProgress(int position, int maximum) {
    // A zero or negative maximum would give the bar a 0 to 0 range, which Qt draws as a busy
    // indicator. The range becomes 0 to 1 with the value 0 instead.
    progress_->setRange(0, maximum > 0 ? maximum : 1);
    progress_->setValue(maximum > 0 ? position : 0);
}

void CGlimwriteDlg::onMessage(int level, const QString& text) {
    status_->setText(text);
    // Only levels above warning get a box; lower ones just replace the status text.
    if (level > FLASH_LEVEL_WARNING) {
        errorShown_ = true;
        prompter::critical(this, QStringLiteral("Error"), text);
    }
    updateControls();
}

void CGlimwriteDlg::onFinished() {
    progress_->setValue(0);
    updateControls(true);
    // Every failed operation shows the "Error" box, whatever level its
    // message had (a failed verify reports at the information level).
    if (watchFailure_ && !errorShown_ && flash_->GetErrorCode() != FLASH_ERR_NONE)
        showError(QString::fromLocal8Bit(flash_->GetErrorString()));
    watchFailure_ = false;
    // The library counts the operation as running until this message was
    // handled: the pending file waits for its end.
    if (pendingFile.isEmpty())
        return;
    // The timer checks every 5 ms until the library is idle, then deletes itself and passes the
    // pending file on.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        if (flash_->IsBusy())
            return;
        poll->deleteLater();
        handlePendingFile();
    });
    poll->start(5);
}

// Works in two passes. With the processor running, the user is asked, the agreement is kept in
// downloadAgreed_, and toggleProcessor stops the processor and identifies the flash. That
// identification's finished message brings this back with the processor stopped, where the kept
// agreement skips the question and the download starts.
void CGlimwriteDlg::handlePendingFile() {
    if (pendingFile.isEmpty() || flash_->IsBusy())
        return;
    const auto confirmed = [this](const QString& path) {
        return prompter::question(this, QStringLiteral("Confirm download"),
                                  QStringLiteral("Download ") + path + QLatin1Char('?'),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    if (processorStopped()) {
        const QString path = pendingFile;
        // The file and agreement are cleared before the download, so a finished message from this
        // download does not start it again.
        const bool agreed = downloadAgreed_;
        pendingFile.clear();
        downloadAgreed_ = false;
        addImageFile(path);
        if (agreed || confirmed(path))
            OnDownload();
        return;
    }
    // The chip's processor runs: it is stopped only for a download the user
    // wants, so the question comes first.
    if (downloadAgreed_ || !confirmed(pendingFile)) {
        // No, or a stop asked for before that did not take.
        pendingFile.clear();
        downloadAgreed_ = false;
        return;
    }
    downloadAgreed_ = true;
    // Stopping the processor identifies the flash; the download follows at
    // the identification's end.
    toggleProcessor();
    // The stop failed, so nothing waits for an identification that will not come.
    if (!processorStopped()) {
        pendingFile.clear();
        downloadAgreed_ = false;
    }
}

void CGlimwriteDlg::receiveHandOver(const QString& path) {
    // A hand-over may find the window minimised or behind others; it is restored and brought
    // forward before any question is asked.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    pendingFile = path;
    downloadAgreed_ = false;  // a Yes given for another file
    // While an operation runs, the file waits and onFinished takes it up at the operation's end.
    if (!flash_->IsBusy())
        handlePendingFile();
}

void CGlimwriteDlg::waitWhileBusy() {
    if (!flash_->IsBusy())
        return;
    // The end of the operation's body is announced; its thread ends just
    // after.  Until then the loop looks only now and then (an operation
    // stopped from outside announces no end), not every millisecond.
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!flash_->IsBusy())
            loop.quit();
    });
    // After the finished message the operation's thread ends within moments, so the check drops
    // from every 10 ms to every millisecond.
    connect(pump_, &FlashMessagePump::finished, &loop, [&] { poll.start(1); });
    poll.start(10);
    loop.exec();
}

void CGlimwriteDlg::keyPressEvent(QKeyEvent* event) {
    // Enter does not close the dialog; Escape does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

bool CGlimwriteDlg::eventFilter(QObject* watched, QEvent* event) {
    // The empty file list passes the focus on to "Choose File", which opens
    // the file dialog: when the user moved there (a click, Tab, a shortcut),
    // not when the focus only fell on it (the window shown, a button beside
    // it disabled while an operation runs).
    const auto userMoved = [](QEvent* e) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
        return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
               reason == Qt::ShortcutFocusReason;
    };
    // Two further conditions: the list must be empty, and the dialog visible and not in the middle
    // of updateControls.
    if (event->type() == QEvent::FocusIn && (watched == files_ || watched == files_->lineEdit()) &&
        files_->count() == 0 && isVisible() && !adjustingControls_ && userMoved(event)) {
        // Deferred until the focus event has been handled. The list is checked again, since a file
        // may have been added meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (files_->count() != 0)
                return;
            chooseFile_->setFocus();
            OnChooseFile();
        });
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace glimwrite
