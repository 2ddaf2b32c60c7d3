// The wizard's eleven pages.  Each holds its part of the wizard state; the
// others read it through the sheet.
#pragma once

#include "florsk/sheet.h"

#include "florskmot/florskmot.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <mutex>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace florsk {

// The entry of the found names that a wanted name picks (-1 for none):
// equal, then beginning with it, then containing it (lower case, each only
// when exactly one name matches); then each piece of the wanted name (cut at
// backslash, slash, parentheses and blanks) by containment, the first unique
// match winning unless a later piece matches another name.  An empty wanted
// name picks nothing unless `searchEmpty`.
int resolveDeviceName(const QStringList& found, const QString& wanted, bool searchEmpty);

class PageIntro : public DFUPage {
    Q_OBJECT
public:
    explicit PageIntro(DFUSheet& sheet);
    void setVersionText(const QString& text);
    void setLegalText(const QString& text);
    QLabel* versionLabel() const { return version_; }
    QLabel* legalLabel() const { return legal_; }
    void afterActivate() override;
    bool confirmQuit(bool atEnd) override;
    void OnKillActive() override { leftOnce_ = true; }

private:
    QLabel* version_;
    QLabel* legal_;
    bool leftOnce_ = false;
};

class PageConnection : public DFUPage {
    Q_OBJECT
public:
    explicit PageConnection(DFUSheet& sheet);
    int connectionType = -1;  // -1 none, 0 USB, 1 COM port, 2 simulated
    void offerSimulated(bool offered);
    QRadioButton* choice(int type) const;
    int nextTarget() override;
    void afterActivate() override;

protected:
    void readControls() override;
    void fillControls() override;

private:
    QButtonGroup* group_;
    bool simulatedOffered_ = false;
};

class PageUSBEnum : public DFUPage {
    Q_OBJECT
public:
    explicit PageUSBEnum(DFUSheet& sheet);
    int backTarget() override { return kDisabled; }
    int nextTarget() override { return kDisabled; }
    void afterActivate() override;
};

class PageUSB : public DFUPage {
    Q_OBJECT
public:
    explicit PageUSB(DFUSheet& sheet);
    QStringList devices;  // found by the last search, in the engine's order
    QString deviceName;
    QComboBox* list() const { return list_; }
    void OnSetActive() override;
    int backTarget() override { return kConnection; }
    int nextTarget() override;
    void afterActivate() override;

protected:
    void readControls() override;

private:
    QComboBox* list_;
};

class PageCOMEnum : public DFUPage {
    Q_OBJECT
public:
    explicit PageCOMEnum(DFUSheet& sheet);
    int backTarget() override { return kDisabled; }
    int nextTarget() override { return kDisabled; }
    void afterActivate() override;
};

class PageCOM : public DFUPage {
    Q_OBJECT
public:
    explicit PageCOM(DFUSheet& sheet);
    QStringList ports;  // found by the last search
    QString portName;
    int autodetect = 1;
    QString baudText;
    int protocol = -1;  // -1 none, 0 VXSP, 1 H4
    int tunnelling = -1;  // 0 off, 1 on; values outside 0 to 2 show as off
    int linkEstablishment = -1;  // -1 none, 0 disabled, 1 enabled, 2 passive

    void OnSetActive() override;
    int backTarget() override { return kConnection; }
    int nextTarget() override;
    void afterActivate() override;
    void onPortChanged();
    void updateControls();

    QComboBox* portList() const { return ports_; }
    QComboBox* baudList() const { return bauds_; }
    QCheckBox* autodetectBox() const { return autodetect_; }
    QCheckBox* tunnelBox() const { return tunnel_; }
    QRadioButton* protocolButton(int protocol) const;
    QRadioButton* linkButton(int link) const;
    QLabel* linkLabel() const { return linkLabel_; }

protected:
    void readControls() override;
    void fillControls() override;

private:
    QComboBox* ports_;
    QCheckBox* autodetect_;
    QLabel* baudLabel_;
    QComboBox* bauds_;
    QLabel* protocolLabel_;
    QButtonGroup* protocols_;
    QLabel* linkLabel_;
    QButtonGroup* links_;
    QCheckBox* tunnel_;
};

class PageAction : public DFUPage {
    Q_OBJECT
public:
    explicit PageAction(DFUSheet& sheet);
    int action = -1;  // 0 save then download, 1 download without saving, 2 restore
    // The action once the backup file was checked.
    static int adjustAction(int action, bool backupValid, bool automatic, bool developer);
    void refresh();
    void onChangeBackup();
    void OnSetActive() override;
    int backTarget() override;
    int nextTarget() override;
    void afterActivate() override;
    QRadioButton* choice(int action) const;
    StaticEdit* description() const { return description_; }
    StaticEdit* backupPath() const { return backup_; }

protected:
    void readControls() override;
    void fillControls() override;

private:
    QButtonGroup* group_;
    StaticEdit* backup_;
    StaticEdit* description_;
};

class PageFile : public DFUPage {
    Q_OBJECT
public:
    explicit PageFile(DFUSheet& sheet);
    QString upgradeFile;
    QString backupFile;
    QStringList recentFiles;  // most recent first
    // Puts a file at the head of the recent list.
    void addRecent(const QString& file);
    void onBrowse();
    void OnSetActive() override;
    int backTarget() override { return kNeighbour; }
    int nextTarget() override;
    void afterActivate() override;
    StaticEdit* description() const { return description_; }
    QLabel* pathText() const { return path_; }
    QComboBox* recentList() const { return recent_; }

private:
    QLabel* path_;
    QComboBox* recent_;
    StaticEdit* description_;
    bool afterActivateRunning_ = false;
};

class PageSummary : public DFUPage {
    Q_OBJECT
public:
    explicit PageSummary(DFUSheet& sheet);
    void OnSetActive() override;
    int backTarget() override;
    int nextTarget() override { return kNeighbour; }
    void afterActivate() override;
    StaticEdit* summary() const { return summary_; }
    // The connection and action parts of the summary.
    QString connectionPart() const;
    QString actionPart() const;

private:
    StaticEdit* summary_;
};

class PageProgress : public DFUPage, public Florskmot::Callback {
    Q_OBJECT
public:
    explicit PageProgress(DFUSheet& sheet);
    ~PageProgress() override;
    bool abortForbidden = false;

    // Stage weights of the overall bar, by the action.
    static int weight(int stage, int action);
    // The overall bar for a stage and its percentage.
    static int overall(int stage, int percent, int action);

    void OnSetActive() override;
    void OnKillActive() override;
    bool OnQueryCancel() override;
    int backTarget() override { return kDisabled; }
    int nextTarget() override { return kDisabled; }
    void afterActivate() override { startUpgrade(); }
    bool confirmQuit(bool) override { return false; }

    void startUpgrade();
    void abortUpgrade();

    // The engine's notifications (any thread).
    void StageStarted(uint32_t context, const Florskmot::Status& status) override;
    void Progress(uint32_t context, const Florskmot::Status& status) override;
    void StageEnded(uint32_t context, const Florskmot::Status& status) override;

    QProgressBar* overallBar() const { return overall_; }
    QProgressBar* stageBar() const { return stage_; }
    QLabel* stageText() const { return stageText_; }
    QLabel* activity() const { return activity_; }
    QPushButton* abortButton() const { return abort_; }
    const QString& uploadFile() const { return uploadFile_; }
    const QString& downloadFile() const { return downloadFile_; }

private:
    struct CallbackData {
        int kind;  // 0 stage started, 1 progress, 2 stage ended
        uint32_t context;
        Florskmot::Status status;
    };
    void queueEngineEvent(int kind, uint32_t context, const Florskmot::Status& status, bool onlyWhenEmpty);
    void onEngineEvent();
    void stageStarted(const Florskmot::Status& status);
    void showProgress(const Florskmot::Status& status);
    void stageEnded(const Florskmot::Status& status);
    void nextStage(int stage, const Florskmot::Result& result, qint64 stageSeconds);
    void upgradeSucceeded();
    void stageFailed(const Florskmot::Status& status);
    void startFailed();
    void showResults(const QString& title, const QString& text, const QString& details, bool success);
    static QString stageFailureText(int stage);
    // Closes the connection: no notification reaches the page afterwards.
    void closeEngine();

    QLabel* stageText_;
    QProgressBar* overall_;
    QProgressBar* stage_;
    QLabel* activity_;
    QPushButton* abort_;

    std::unique_ptr<Florskmot> engine_;
    QString uploadFile_;
    QString downloadFile_;
    QString uploadTime_;
    QString downloadTime_;
    QString totalTime_;
    qint64 stageStart_ = 0;
    qint64 stageEnd_ = 0;
    qint64 total_ = 0;
    // Runs of the page: records of an earlier run are dropped.
    uint32_t run_ = 0;
    bool running_ = false;

    std::mutex queueLock_;
    std::deque<std::shared_ptr<CallbackData>> queue_;
};

class PageResults : public DFUPage {
    Q_OBJECT
public:
    explicit PageResults(DFUSheet& sheet);
    QString title;
    QString text;
    QString details;
    bool success = false;
    bool uploadSaved = false;
    bool closeAtEnd = false;
    bool closeAfterFailure = false;
    bool commentModified = false;

    void OnSetActive() override;
    void OnKillActive() override;
    int backTarget() override;
    int nextTarget() override { return kFinish; }
    void afterActivate() override;
    bool confirmQuit(bool atEnd) override;
    void checkComment();
    void saveComment();
    void onDetails();
    // The details as the details box shows them.
    static QString detailsForBox(const QString& details);

    StaticEdit* textBox() const { return text_; }
    QPushButton* detailsButton() const { return detailsButton_; }
    QLineEdit* commentBox() const { return comment_; }
    QPushButton* changeButton() const { return change_; }
    QLabel* commentLabel() const { return commentLabel_; }
    bool flashing() const { return timer_ != 0; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    StaticEdit* text_;
    QPushButton* detailsButton_;
    QLabel* commentLabel_;
    QLineEdit* comment_;
    QPushButton* change_;
    int timer_ = 0;
};

}  // namespace florsk
