// Glimwrite's main dialog: the SPI transport (and multiplexer position), the
// image files, and the flash operations of the flash library, which run on
// the library's worker thread and report back by messages handled here.
#pragma once

#include "flash/flash.h"
#include "tovelink/tovelink.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class FlashImage;
class FlashImageSerial;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace glimwrite {

class HandOver;

// The flash library's window messages, handed to the dialog's thread.
// Progress steps and information or warning lines are queued, in order, and
// the worker goes on at once: a burn sends hundreds of them, and a hand-over
// between the threads for each one made the burn wait on the window.  Only
// the latest progress step is shown.  What is queued is handed over in
// batches, at most one every kDeliveryPeriodMs while the worker keeps
// sending, so that the window's thread is not woken for every line.  Errors
// (whose box waits for the user), titles and the end of an operation are
// waited for until handled, after what was queued before them, unless the
// receiver is closed first, so that closing never waits on a worker that
// waits on a message.
class FlashMessagePump : public QObject, public FlashWindow {
    Q_OBJECT
public:
    explicit FlashMessagePump(QObject* parent = nullptr);
    void SendFlashMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    // From now on messages are dropped and a waiting worker goes on.
    void close();

    static constexpr int kDeliveryPeriodMs = 20;

signals:
    void progress(int position, int maximum);
    void finished(int result);
    void message(int level, const QString& text);
    void title(const QString& text);

private:
    struct Pending {
        bool done = false;
        bool dropped = false;
    };
    void deliver(unsigned message, uintptr_t wParam, intptr_t lParam);
    void queueProgress(int position, int maximum);
    void queueMessage(int level, const QString& text);
    // Asks the window's thread for a delivery unless one is under way.
    // Called with lock_ held.
    void requestDeliveryLocked();
    // In the window's thread: emits what was queued, in order, then the
    // latest progress step, and starts the pause; at a pause's end with
    // nothing queued, the next message is delivered at once.
    void deliverQueued();
    struct QueuedLine {
        int level;
        QString text;
    };
    std::mutex lock_;
    std::condition_variable handled_;
    bool closed_ = false;
    // The latest progress step, and whether it is still to be shown.
    int position_ = 0;
    int maximum_ = 0;
    bool progressPending_ = false;
    std::vector<QueuedLine> lines_;
    // A delivery is queued or the pause after one runs: what is queued
    // meanwhile goes with the next.
    bool deliveryRequested_ = false;
    QTimer* pause_ = nullptr;
};

// "The chip reports version ..." and the like.
QString formatFirmwareId(unsigned long loaderId, const QString& loaderText, unsigned long stackId,
                         const QString& stackText, const QString& label, const QString& loaderLabel,
                         const QString& stackLabel);

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QLabel* productName;
    QLabel* fileVersion;
    QLabel* legalNotice;
};

class CIdDlg : public QDialog {
    Q_OBJECT
public:
    CIdDlg(const QString& text, QWidget* parent = nullptr);
    QPlainTextEdit* text;
};

class CGlimwriteDlg : public QDialog {
    Q_OBJECT
public:
    explicit CGlimwriteDlg(QWidget* parent = nullptr);
    ~CGlimwriteDlg() override;

    flash& chip() { return *flash_; }
    int multiplexer = -1;
    QString pendingFile;

    // The dialog's start; false when no SPI transport was found (the dialog
    // has ended).
    bool OnInitDialog();
    // Listens for files handed over by later starts.
    void listenForHandOver();

    void fillTransports();
    void OnTransportChanged();
    void OnMultiplexerChanged();
    void showProcessorState();
    void updateControls(bool assumeIdle = false);
    void identifyFlash();
    void toggleProcessor();
    void OnChooseFile();
    void addImageFile(const QString& path);
    FlashImage* currentImage();
    void OnDownload();
    void OnVerify();
    void OnDump();
    void OnFlashErase();
    void eraseWholeChip();
    void OnEdit();
    void OnFirmwareId();
    void OnFileId();
    void OnAbout();
    void handlePendingFile();
    void receiveHandOver(const QString& path);
    // Runs the event loop until no flash operation runs.
    void waitWhileBusy();

    // Controls.
    QComboBox* transports() const { return transports_; }
    QComboBox* multiplexers() const { return multiplexers_; }
    QComboBox* files() const { return files_; }
    QLabel* titleText() const { return title_; }
    QLabel* status() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* button(const QString& name) const;

    // The file dialogs (tests and platforms without a screen put their own
    // in place): an image to open, or a dump file to save, given the start
    // folder and the filter; empty when cancelled.
    using FileChooser =
        std::function<QString(QWidget* parent, bool save, const QString& folder, const QString& filter)>;
    static void setFileChooser(FileChooser chooser);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onProgress(int position, int maximum);
    // The bar at a position of a range; an empty range is an idle bar, not
    // Qt's endless "busy" one.
    void showProgress(int position, int maximum);
    void onFinished();
    void onMessage(int level, const QString& text);
    // Starts an operation that reports its failure in a box at its end.
    void started(int result);
    void stopProcessor();
    void startProcessor();
    bool processorStopped();
    // Keeps the chip's words beside the erased ranges in the sectors they
    // touch; false when the chip could not be read.
    bool keepWordsBesideRanges(FlashImage& image, const std::vector<std::pair<int, int>>& ranges);
    void showError(const QString& text);
    // The firmware ids a reader gives, in the id box, or the box that says
    // they could not be read.
    using FirmwareIdReader = std::function<bool(unsigned long*, char*, unsigned long*, char*, unsigned)>;
    void showFirmwareId(const FirmwareIdReader& read, const QString& label, const QString& loaderLabel,
                        const QString& stackLabel);
    QString chooseFile(bool save, const QString& filter);

    std::unique_ptr<flash> flash_;
    FlashMessagePump* pump_;
    HandOver* handOver_ = nullptr;
    TovelPortEntry* entries_ = nullptr;
    int entryCount_ = 0;
    int processorStopped_ = 0;
    // The user said Yes to downloading the pending file while the processor
    // ran: once it is stopped the download starts without asking again.
    bool downloadAgreed_ = false;
    QString startupFolder_;
    QString lastFolder_;
    // An operation whose failure needs a box at its end, and whether one
    // showed already.
    bool watchFailure_ = false;
    bool errorShown_ = false;
    // The controls are being enabled and disabled: focus that moves meanwhile
    // (off a button that was just disabled) is no choice of the user's.
    bool adjustingControls_ = false;

    QComboBox* transports_;
    QComboBox* multiplexers_;
    QLabel* title_;
    QComboBox* files_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* chooseFile_;
    QPushButton* edit_;
    QPushButton* fileId_;
    QPushButton* firmwareId_;
    QPushButton* about_;
    QPushButton* processor_;
    QPushButton* download_;
    QPushButton* verify_;
    QPushButton* dump_;
    QPushButton* erase_;
};

}  // namespace glimwrite
