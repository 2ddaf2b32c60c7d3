// bookreach's windows: the main dialog with its states, the log window, and
// the browse, download and filter dialogs in which the phone-book commands
// are composed and their results shown.
#pragma once

#include "bookreach/comthread.h"
#include "bookreach/protocol.h"

#include <QDialog>
#include <QSpinBox>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace bookreach {

// The log window: every command and response, one line each, also appended
// to the log file while one is set.
class CDlgLog : public QDialog {
    Q_OBJECT

public:
    explicit CDlgLog(QWidget* parent = nullptr);
    void addLine(const QString& line);
    // Empty: no file.
    void setLogFile(const QString& path) { path_ = path; }
    const QString& logFile() const { return path_; }
    QListWidget* list() const { return list_; }

private:
    QListWidget* list_;
    QString path_;
};

// The COM port number field with its up-down control (wrapping 1 to 100).
class PortSpinBox : public QSpinBox {
public:
    explicit PortSpinBox(QWidget* parent);
    void stepBy(int steps) override;
};

// Shared by the browse and download dialogs: the repository and phone-book
// choices, the list of results, the filter, and how results are logged.
class PhonebookDialog : public QDialog {
    Q_OBJECT

public:
    PhonebookDialog(CDlgLog* log, CComThread* thread, QWidget* parent);
    QListWidget* list() const { return list_; }
    uint32_t filter() const { return filter_; }

protected:
    // Builds "Local"/"SIM1" and the five phone-book boxes into a layout.
    QWidget* makeChoices(const QString& title);
    int repository() const;
    int phonebook() const;
    void send(const QString& logLine, const QString& command);
    void addLines(const QStringList& lines);
    // Data of the operation under way: the first part empties the list.
    void startData();
    // A result: logs it; `endsOperation` lets the next data start afresh.
    void result(Response kind, uint32_t value, bool endsOperation);
    // Runs the filter dialog over the filter field's value.
    void changeFilter(QLineEdit* field);

    CDlgLog* log_;
    CComThread* thread_;
    QListWidget* list_ = nullptr;
    uint32_t filter_ = 0;
    bool listEmptied_ = false;
    DataLines data_;

private:
    QCheckBox* repositories_[2] = {};
    QCheckBox* phonebooks_[5] = {};
};

class CBrowsePBDlg : public PhonebookDialog {
    Q_OBJECT

public:
    CBrowsePBDlg(CDlgLog* log, CComThread* thread, QWidget* parent = nullptr);

    void OnSetPhonebook();
    void OnGetVCardList();
    void OnGetVCardEntry();

    void onSetPhonebookResult(uint32_t result);
    void onVCardListData(const QString& data);
    void onVCardListResult(uint32_t result);
    void onVCardEntryData(const QString& data);
    void onVCardEntryResult(uint32_t result);

    QLineEdit* listStart() const { return listStart_; }
    QLineEdit* maxList() const { return maxList_; }
    QComboBox* searchAttribute() const { return attribute_; }
    QLineEdit* searchValue() const { return value_; }
    QLineEdit* entry() const { return entry_; }
    QRadioButton* vcard30() const { return vcard30_; }
    QLineEdit* filterField() const { return filterField_; }

private:
    QLineEdit* listStart_;
    QLineEdit* maxList_;
    QComboBox* attribute_;
    QLineEdit* value_;
    QLineEdit* entry_;
    QRadioButton* vcard30_;
    QLineEdit* filterField_;
};

class CDownloadDlg : public PhonebookDialog {
    Q_OBJECT

public:
    CDownloadDlg(CDlgLog* log, CComThread* thread, QWidget* parent = nullptr);

    void OnDownloadPhonebook();
    void onPhonebookData(const QString& data);
    void onPhonebookResult(uint32_t result);

    QLineEdit* start() const { return start_; }
    QLineEdit* maxList() const { return maxList_; }
    QRadioButton* vcard30() const { return vcard30_; }
    QLineEdit* filterField() const { return filterField_; }
    // The boxes, for tests: 0 Local, 1 SIM1; 2 to 6 pb to cch.
    QCheckBox* choice(int index) const;

private:
    QLineEdit* start_;
    QLineEdit* maxList_;
    QRadioButton* vcard30_;
    QLineEdit* filterField_;
};

// The vCard properties the chip is to return, one box per filter bit.
class CFilterDlg : public QDialog {
    Q_OBJECT

public:
    explicit CFilterDlg(QWidget* parent = nullptr);
    void setBits(uint32_t bits);
    uint32_t bits() const { return bits_; }
    QCheckBox* box(int bit) const;
    void accept() override;

private:
    uint32_t bits_ = 0;
    std::vector<std::pair<int, QCheckBox*>> boxes_;
};

class CBookreachDlg : public QDialog {
    Q_OBJECT

public:
    enum State { Idle = 0, VeltrixConnected = 1, PbapConnecting = 2, PbapDisconnecting = 3, PbapConnected = 4 };

    explicit CBookreachDlg(QWidget* parent = nullptr);
    ~CBookreachDlg() override;

    void OnConnectChip();
    void connectOrDisconnect();
    void onBrowsePhonebook();
    void onDownloadPhonebook();
    void sendCommand(const QString& command);
    void dispatchResponse(const QByteArray& block);

    int state() const { return state_; }
    CDlgLog* logWindow() const { return log_; }
    PortSpinBox* port() const { return port_; }
    QComboBox* baud() const { return baud_; }
    QLineEdit* address(int part) const { return address_[part]; }
    QCheckBox* logToFile() const { return logToFile_; }
    QLineEdit* logPath() const { return logPath_; }
    QPushButton* chipButton() const { return chip_; }
    QPushButton* pbapButton() const { return pbap_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* downloadButton() const { return download_; }
    QLabel* stateLabel() const { return stateLabel_; }
    // The browse or download dialog while it runs, else null.
    PhonebookDialog* openDialog() const;

    // bookreach_DDMMYY_HHMM.log in ~/logs.
    static QString defaultLogPath();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setState(int state);
    void applyLogToFile();
    void browseLogFile();
    void stopThread();
    void log(const QString& line) { log_->addLine(line); }

    CDlgLog* log_;
    std::unique_ptr<CComThread> thread_;
    // Threads asked to stop; they end on their own and are gone with the dialog.
    std::vector<std::unique_ptr<CComThread>> stopping_;
    int state_ = -1;
    QString logFilePath_;
    CBrowsePBDlg* browseDialog_ = nullptr;
    CDownloadDlg* downloadDialog_ = nullptr;

    PortSpinBox* port_;
    QComboBox* baud_;
    QLineEdit* address_[3];
    QCheckBox* logToFile_;
    QLineEdit* logPath_;
    QPushButton* logBrowse_;
    QPushButton* chip_;
    QPushButton* pbap_;
    QPushButton* browse_;
    QPushButton* download_;
    QLabel* stateLabel_;
};

}  // namespace bookreach
