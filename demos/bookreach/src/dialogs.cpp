/*
 * CBookreachDlg owns the port thread and steps through its states, enabling its buttons to match
 * each one. Its buttons compose commands that go to the thread and are also logged in CDlgLog.
 * Each block the thread emits reaches dispatchResponse on the GUI thread through a queued
 * connection. There it is logged and classified, and then it either changes the connection state
 * or is handed to the browse or download dialog while that dialog runs modally. Those two dialogs
 * share PhonebookDialog for the repository and phone-book choices, for sending, and for gathering
 * data lines across blocks until a result ends the operation.
 */
#include "bookreach/dialogs.h"

#include "prompter/prompter.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace bookreach {
namespace {

// Indexed by the State value, so the order has to stay that of the enum, from Idle at 0 to
// PbapConnected at 4.
const char* const kStateNames[] = {"Application Idle", "Veltrix Connected", "PBAP Connecting", "PBAP Disconnecting",
                                   "PBAP Connected"};

QLineEdit* digitsField(const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    // The pattern admits only digits, and it also admits empty text, so these fields can reach a
    // command empty.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    return field;
}

// The filter's boxes: label and bit (bits 1, 2 and 7 have none).
const struct {
    const char* label;
    // The bit's position in the 32-bit filter mask that CFilterDlg builds.
    int bit;
} kFilterBoxes[] = {
    {"VERSION", 0},      {"PHOTO", 3},
    {"BDAY", 4},         {"ADR", 5},
    {"LABEL", 6},        {"EMAIL", 8},
    {"MAILER", 9},       {"TZ", 10},
    {"GEO", 11},         {"TITLE", 12},
    {"ROLE", 13},        {"LOGO", 14},
    {"AGENT", 15},       {"ORG", 16},
    {"NOTE", 17},        {"REV", 18},
    {"SOUND", 19},       {"URL", 20},
    {"UID", 21},         {"KEY", 22},
    {"NICKNAME", 23},    {"CATEGORIES", 24},
    {"PROID", 25},       {"CLASS", 26},
    {"SORT-STRING", 27}, {"X-IRMC-CALL-DATETIME", 28},
};

}  // namespace

// --- the log window ----------------------------------------------------------

CDlgLog::CDlgLog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Phonebook Log"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(list_, 1);
    auto* clear = new QPushButton(tr("Clear Log"), this);
    clear->setAutoDefault(false);
    // Clear Log empties only the list; lines already written to the log file stay there.
    connect(clear, &QPushButton::clicked, list_, &QListWidget::clear);
    layout->addWidget(clear, 0, Qt::AlignRight);
    resize(520, 360);
}

// The list gets the line whether or not a file is set. The file is opened, appended to and closed
// for each line, so a path given to setLogFile takes effect at the next line.
void CDlgLog::addLine(const QString& line) {
    list_->addItem(line);
    list_->scrollToBottom();
    if (path_.isEmpty())
        return;
    // The log's folder is created on demand, because the default path lies under a logs folder
    // that may not exist yet.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile file(path_);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;  // a log that cannot be written is skipped without a word
    // toLatin1 turns characters outside Latin-1 into '?', and text mode may turn the '\n' into the
    // platform's line end.
    file.write(line.toLatin1() + '\n');
}

// --- the port field ----------------------------------------------------------

PortSpinBox::PortSpinBox(QWidget* parent) : QSpinBox(parent) {
    // Numbers typed in may go up to 9999; only the up-down steps wrap within 1 to 100.
    setRange(0, 9999);
    setValue(1);
}

void PortSpinBox::stepBy(int steps) {
    int number = value();
    // Each step is applied one at a time so that wrapping happens mid-way; ten steps up from 95 go
    // through 100 and then 1 and end on 5.
    for (int i = 0; i < std::abs(steps); ++i)
        number = nextPortNumber(number, steps > 0);
    setValue(number);
}

// --- the browse and download dialogs ----------------------------------------

PhonebookDialog::PhonebookDialog(CDlgLog* log, CComThread* thread, QWidget* parent)
    : QDialog(parent), log_(log), thread_(thread) {}

QWidget* PhonebookDialog::makeChoices(const QString& title) {
    auto* box = new QGroupBox(title, this);
    auto* layout = new QHBoxLayout(box);
    auto* repositoryBox = new QGroupBox(tr("Repository"), box);
    auto* repositoryLayout = new QVBoxLayout(repositoryBox);
    const char* const repositories[] = {"Local", "SIM1"};
    for (int i = 0; i < 2; ++i) {
        repositories_[i] = new QCheckBox(tr(repositories[i]), repositoryBox);
        repositoryLayout->addWidget(repositories_[i]);
        connect(repositories_[i], &QCheckBox::clicked, this,
                [this, i] { repositories_[1 - i]->setChecked(!repositories_[i]->isChecked()); });
    }
    repositories_[0]->setChecked(true);
    auto* phonebookBox = new QGroupBox(tr("Phonebook"), box);
    auto* phonebookLayout = new QVBoxLayout(phonebookBox);
    const char* const phonebooks[] = {"pb", "ich", "och", "mch", "cch"};
    for (int i = 0; i < 5; ++i) {
        phonebooks_[i] = new QCheckBox(QString::fromLatin1(phonebooks[i]), phonebookBox);
        phonebookLayout->addWidget(phonebooks_[i]);
        // Any click, even on the box already checked, leaves that box alone checked, so the five
        // never end up all clear.
        connect(phonebooks_[i], &QCheckBox::clicked, this, [this, i] {
            for (int j = 0; j < 5; ++j)
                phonebooks_[j]->setChecked(j == i);
        });
    }
    phonebooks_[0]->setChecked(true);
    layout->addWidget(repositoryBox);
    layout->addWidget(phonebookBox);
    return box;
}

// Local gives 1 and SIM1 gives 2; the repository numbers start at 1.
int PhonebookDialog::repository() const { return repositories_[0]->isChecked() ? 1 : 2; }

int PhonebookDialog::phonebook() const {
    for (int i = 0; i < 5; ++i)
        if (phonebooks_[i]->isChecked())
            return i + 1;
    // Reached only when no box is checked; it falls back to pb, the first.
    return 1;
}

void PhonebookDialog::send(const QString& logLine, const QString& command) {
    // The description is logged before the command is queued, and the command line itself after
    // it; the command goes out as Latin-1 bytes.
    log_->addLine(logLine);
    thread_->sendString(command.toLatin1());
    log_->addLine(QStringLiteral("Sending Command :-") + command);
}

void PhonebookDialog::addLines(const QStringList& lines) {
    for (const QString& line : lines)
        list_->addItem(line);
    if (!lines.isEmpty())
        list_->scrollToBottom();
}

void PhonebookDialog::startData() {
    // Only the first data block of an operation empties the list and the pending text. Later
    // blocks pass through, because listEmptied_ stays true until a result with endsOperation
    // clears it.
    if (listEmptied_)
        return;
    list_->clear();
    data_.clear();
    listEmptied_ = true;
}

void PhonebookDialog::result(Response kind, uint32_t value, bool endsOperation) {
    if (endsOperation) {
        // Text after the last line end is flushed as a final line, so a vCard that does not end in
        // a line end is still shown.
        addLines(data_.finish());  // text after the last line end is kept
        listEmptied_ = false;
    }
    // A result of 0 logs one success line; any other value logs the failure line and then the line
    // that explains the value.
    if (value == 0) {
        log_->addLine(successText(kind));
        return;
    }
    log_->addLine(failureText(kind));
    log_->addLine(resultText(kind, value));
}

void PhonebookDialog::changeFilter(QLineEdit* field) {
    // The field's current text is read back as the starting mask; empty text gives 0.
    filter_ = static_cast<uint32_t>(field->text().left(18).toULongLong());
    CFilterDlg dialog(this);
    dialog.setBits(filter_);
    // Cancel leaves the field as it was, and filter_ keeps the value just read from it.
    if (dialog.exec() != QDialog::Accepted)
        return;
    filter_ = dialog.bits();
    field->setText(QString::number(filter_));
}

CBrowsePBDlg::CBrowsePBDlg(CDlgLog* log, CComThread* thread, QWidget* parent) : PhonebookDialog(log, thread, parent) {
    setWindowTitle(tr("Browse Phonebook"));
    auto* layout = new QVBoxLayout(this);
    auto* set = new QGroupBox(tr("Set Phonebook"), this);
    auto* setLayout = new QHBoxLayout(set);
    // An empty title gives an untitled group box, because the enclosing box already reads Set
    // Phonebook.
    setLayout->addWidget(makeChoices(QString()));
    auto* setButton = new QPushButton(tr("Set Phonebook"), set);
    setLayout->addWidget(setButton, 0, Qt::AlignBottom);
    layout->addWidget(set);

    auto* listBox = new QGroupBox(tr("Get vCard List"), this);
    auto* listForm = new QFormLayout(listBox);
    listStart_ = digitsField(QStringLiteral("0"), listBox);
    maxList_ = digitsField(QStringLiteral("65535"), listBox);
    attribute_ = new QComboBox(listBox);
    attribute_->setEditable(true);
    // Each item's data is the attribute code handed to gvclCommand, and None carries -1, which
    // means no search.
    attribute_->addItem(tr("Name"), 0);
    attribute_->addItem(tr("Number"), 1);
    attribute_->addItem(tr("Sound"), 2);
    attribute_->addItem(tr("None"), -1);
    attribute_->setCurrentIndex(3);
    value_ = new QLineEdit(listBox);
    auto* listButton = new QPushButton(tr("Get vCard List"), listBox);
    listForm->addRow(tr("List Start"), listStart_);
    listForm->addRow(tr("Max. List"), maxList_);
    listForm->addRow(tr("Search Attribute"), attribute_);
    listForm->addRow(tr("Search Value"), value_);
    listForm->addRow(listButton);
    layout->addWidget(listBox);

    auto* entryBox = new QGroupBox(tr("Get vCard Entry"), this);
    auto* entryForm = new QFormLayout(entryBox);
    entry_ = digitsField(QStringLiteral("0"), entryBox);
    auto* vcard21 = new QRadioButton(tr("vCard 2.1"), entryBox);
    vcard30_ = new QRadioButton(tr("vCard 3.0"), entryBox);
    // vCard 2.1 goes out as format 0 and vCard 3.0 as format 1.
    vcard21->setChecked(true);
    auto* formats = new QHBoxLayout;
    formats->addWidget(vcard21);
    formats->addWidget(vcard30_);
    filterField_ = new QLineEdit(QStringLiteral("0"), entryBox);
    // Read-only, so the filter changes only through the filter dialog.
    filterField_->setReadOnly(true);
    auto* filterButton = new QPushButton(tr("Set Filter"), entryBox);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterField_, 1);
    filterRow->addWidget(filterButton);
    auto* entryButton = new QPushButton(tr("Get vCard Entry"), entryBox);
    entryForm->addRow(tr("Entry"), entry_);
    entryForm->addRow(formats);
    entryForm->addRow(tr("Filter"), filterRow);
    entryForm->addRow(entryButton);
    layout->addWidget(entryBox);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(list_, 1);
    auto* finished = new QPushButton(tr("Finished"), this);
    layout->addWidget(finished, 0, Qt::AlignRight);
    for (QPushButton* b : {setButton, listButton, filterButton, entryButton, finished})
        b->setAutoDefault(false);

    connect(setButton, &QPushButton::clicked, this, &CBrowsePBDlg::OnSetPhonebook);
    connect(listButton, &QPushButton::clicked, this, &CBrowsePBDlg::OnGetVCardList);
    connect(entryButton, &QPushButton::clicked, this, &CBrowsePBDlg::OnGetVCardEntry);
    connect(filterButton, &QPushButton::clicked, this, [this] { changeFilter(filterField_); });
    connect(finished, &QPushButton::clicked, this, &QDialog::accept);
    log_->addLine(QStringLiteral("Browse Phonebook Started"));
    resize(560, 720);
}

void CBrowsePBDlg::OnSetPhonebook() {
    // The repository and phone-book choices are read when the button is clicked, not when they
    // change.
    send(QStringLiteral("\nBrowse PB : Starting Set Phonebook"), spbCommand(repository(), phonebook()));
}

void CBrowsePBDlg::OnGetVCardList() {
    // The fields' texts go into the command as they stand, empty ones included.
    send(QStringLiteral("\nBrowse PB : Starting Get vCard List"),
         gvclCommand(listStart_->text(), maxList_->text(), attribute_->currentData().toInt(), value_->text()));
}

void CBrowsePBDlg::OnGetVCardEntry() {
    send(QStringLiteral("\nBrowse PB : Starting Get vCard Entry"),
         gvceCommand(entry_->text(), vcard30_->isChecked() ? 1 : 0, filter_));
}

// A Set Phonebook result does not end a data operation, so the list and the pending text are left
// alone.
void CBrowsePBDlg::onSetPhonebookResult(uint32_t value) { result(Response::Spb, value, false); }

void CBrowsePBDlg::onVCardListData(const QString& data) {
    // Each listing block is turned into lines on its own by listingLines, without going through
    // data_.
    startData();
    addLines(listingLines(data));
}

void CBrowsePBDlg::onVCardListResult(uint32_t value) { result(Response::Gvclc, value, true); }

void CBrowsePBDlg::onVCardEntryData(const QString& data) {
    startData();
    // Entry text may break mid-line between blocks; data_ keeps the partial line until the next
    // block or the result.
    addLines(data_.add(data));
}

void CBrowsePBDlg::onVCardEntryResult(uint32_t value) { result(Response::Gvcec, value, true); }

CDownloadDlg::CDownloadDlg(CDlgLog* log, CComThread* thread, QWidget* parent) : PhonebookDialog(log, thread, parent) {
    setWindowTitle(tr("Download Phonebook"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeChoices(tr("Phonebook to download")));
    auto* formatBox = new QGroupBox(tr("vCard Format"), this);
    auto* formats = new QHBoxLayout(formatBox);
    auto* vcard21 = new QRadioButton(tr("vCard 2.1"), formatBox);
    vcard30_ = new QRadioButton(tr("vCard 3.0"), formatBox);
    vcard21->setChecked(true);
    formats->addWidget(vcard21);
    formats->addWidget(vcard30_);
    layout->addWidget(formatBox);
    auto* form = new QFormLayout;
    start_ = digitsField(QStringLiteral("0"), this);
    maxList_ = digitsField(QStringLiteral("65535"), this);
    // This filter field is read-only as well; its text is changed only by changeFilter.
    filterField_ = digitsField(QStringLiteral("0"), this);
    filterField_->setReadOnly(true);
    auto* filterButton = new QPushButton(tr("Change Filter"), this);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterField_, 1);
    filterRow->addWidget(filterButton);
    form->addRow(tr("Start"), start_);
    form->addRow(tr("Max. List"), maxList_);
    form->addRow(tr("Filter"), filterRow);
    layout->addLayout(form);
    auto* downloadButton = new QPushButton(tr("Download Phonebook"), this);
    layout->addWidget(downloadButton);
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(list_, 1);
    auto* finished = new QPushButton(tr("Finished"), this);
    layout->addWidget(finished, 0, Qt::AlignRight);
    for (QPushButton* b : {filterButton, downloadButton, finished})
        b->setAutoDefault(false);
    connect(filterButton, &QPushButton::clicked, this, [this] { changeFilter(filterField_); });
    connect(downloadButton, &QPushButton::clicked, this, &CDownloadDlg::OnDownloadPhonebook);
    connect(finished, &QPushButton::clicked, this, &QDialog::accept);
    log_->addLine(QStringLiteral("Download Phonebook Started"));
    resize(520, 640);
}

QCheckBox* CDownloadDlg::choice(int index) const {
    // The index counts the dialog's check boxes in the order findChildren returns them; an index
    // past the end gives null.
    const QList<QCheckBox*> boxes = findChildren<QCheckBox*>();
    return index < boxes.size() ? boxes[index] : nullptr;
}

void CDownloadDlg::OnDownloadPhonebook() {
    send(QStringLiteral("\nBrowse PB : Starting Download Phonebook"),
         dlpbCommand(repository(), phonebook(), vcard30_->isChecked() ? 1 : 0, start_->text(), maxList_->text(),
                     filter_));
}

void CDownloadDlg::onPhonebookData(const QString& data) {
    startData();
    addLines(data_.add(data));
}

void CDownloadDlg::onPhonebookResult(uint32_t value) { result(Response::Dlpbc, value, true); }

// --- the filter dialog -------------------------------------------------------

CFilterDlg::CFilterDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Filter Definition"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int index = 0;
    for (const auto& entry : kFilterBoxes) {
        auto* box = new QCheckBox(QString::fromLatin1(entry.label), this);
        // Three boxes to a row, filled left to right: the 26 boxes make nine rows, the last of
        // them holding two.
        grid->addWidget(box, index / 3, index % 3);
        boxes_.emplace_back(entry.bit, box);
        ++index;
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFilterDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CFilterDlg::setBits(uint32_t bits) {
    bits_ = bits;
    // Each box shows its own bit. Bits without a box are kept in bits_ only until accept rebuilds
    // the mask, so setBits(6), which is bits 1 and 2, shows no box checked and OK gives 0.
    for (const auto& [bit, box] : boxes_)
        box->setChecked(bits >> bit & 1);
}

QCheckBox* CFilterDlg::box(int bit) const {
    for (const auto& [b, box] : boxes_)
        if (b == bit)
            return box;
    return nullptr;
}

void CFilterDlg::accept() {
    // The mask is rebuilt from the boxes alone; VERSION and EMAIL checked give 1 | 256 = 257.
    bits_ = 0;
    for (const auto& [bit, box] : boxes_)
        if (box->isChecked())
            bits_ |= 1u << bit;
    QDialog::accept();
}

// --- the main dialog ---------------------------------------------------------

CBookreachDlg::CBookreachDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Phonebook Access Client"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    port_ = new PortSpinBox(this);
    form->addRow(tr("Com Port"), port_);
    baud_ = new QComboBox(this);
    baud_->setEditable(true);
    const std::pair<const char*, int> rates[] = {{"9.6k Baud", 9600},
                                                 {"19.2k Baud", 19200},
                                                 {"38.4k Baud", 38400},
                                                 {"57.6k Baud", 57600},
                                                 {"115.2k Baud", 115200}};
    for (const auto& [text, value] : rates)
        baud_->addItem(tr(text), value);
    // 115.2k baud is preselected, matching CComThread's own default.
    baud_->setCurrentIndex(4);
    form->addRow(tr("Baud Rate"), baud_);
    auto* addressRow = new QHBoxLayout;
    // The development set-up's phone.
    const char* const defaults[] = {"0002", "5B", "0A1B2C"};
    const char* const labels[] = {"NAP", "UAP", "LAP"};
    for (int i = 0; i < 3; ++i) {
        address_[i] = new QLineEdit(QString::fromLatin1(defaults[i]), this);
        addressRow->addWidget(new QLabel(tr(labels[i]), this));
        addressRow->addWidget(address_[i]);
    }
    form->addRow(tr("BD Address"), addressRow);
    logToFile_ = new QCheckBox(tr("Log to File"), this);
    form->addRow(logToFile_);
    logPath_ = new QLineEdit(defaultLogPath(), this);
    logBrowse_ = new QPushButton(tr("Browse"), this);
    auto* logRow = new QHBoxLayout;
    logRow->addWidget(logPath_, 1);
    logRow->addWidget(logBrowse_);
    form->addRow(tr("Log File"), logRow);
    layout->addLayout(form);
    chip_ = new QPushButton(tr("Connect To Veltrix"), this);
    pbap_ = new QPushButton(tr("Connect to PBAP Server"), this);
    browse_ = new QPushButton(tr("Browse Phonebook"), this);
    download_ = new QPushButton(tr("Download Phonebook"), this);
    // logBrowse_ is in the loop only to turn off its auto-default; it sits in the log-file row,
    // not in the column of buttons.
    for (QPushButton* b : {logBrowse_, chip_, pbap_, browse_, download_}) {
        b->setAutoDefault(false);
        if (b != logBrowse_)
            layout->addWidget(b);
    }
    stateLabel_ = new QLabel(this);
    stateLabel_->setFrameShape(QFrame::Panel);
    stateLabel_->setFrameShadow(QFrame::Sunken);
    layout->addWidget(stateLabel_);

    connect(chip_, &QPushButton::clicked, this, &CBookreachDlg::OnConnectChip);
    connect(pbap_, &QPushButton::clicked, this, &CBookreachDlg::connectOrDisconnect);
    connect(browse_, &QPushButton::clicked, this, &CBookreachDlg::onBrowsePhonebook);
    connect(download_, &QPushButton::clicked, this, &CBookreachDlg::onDownloadPhonebook);
    connect(logToFile_, &QCheckBox::clicked, this, &CBookreachDlg::applyLogToFile);
    connect(logBrowse_, &QPushButton::clicked, this, &CBookreachDlg::browseLogFile);

    auto* about = new QAction(tr("&About bookreach..."), this);
    connect(about, &QAction::triggered, this, [this] {
        prompter::information(this, tr("About bookreach"),
                              tr("bookreach Version 1.0\nCopyright (C) Zykron Devices. All rights reserved."));
    });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // The log window is a separate top-level dialog, shown without blocking the main dialog.
    log_ = new CDlgLog(this);
    log_->show();
    // setChecked does not emit clicked, so applyLogToFile is called by hand to take up the default
    // path.
    logToFile_->setChecked(true);
    applyLogToFile();
    // state_ starts at -1, so this first call passes the same-state check and sets the label and
    // the enabled widgets.
    setState(Idle);
    log(QStringLiteral("Phonebook Access Client Started"));
}

CBookreachDlg::~CBookreachDlg() { stopThread(); }

QString CBookreachDlg::defaultLogPath() {
    // Each part is zero-padded to two digits, in the order day, month, year less 2000, hour,
    // minute.
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = QStringLiteral("bookreach_%1%2%3_%4%5.log")
                             .arg(now.date().day(), 2, 10, QLatin1Char('0'))
                             .arg(now.date().month(), 2, 10, QLatin1Char('0'))
                             .arg(now.date().year() - 2000, 2, 10, QLatin1Char('0'))
                             .arg(now.time().hour(), 2, 10, QLatin1Char('0'))
                             .arg(now.time().minute(), 2, 10, QLatin1Char('0'));
    return QDir::home().filePath(QStringLiteral("logs/") + name);
}

void CBookreachDlg::applyLogToFile() {
    const bool on = logToFile_->isChecked();
    logPath_->setEnabled(on);
    logBrowse_->setEnabled(on);
    // Unchecking gives an empty path, which CDlgLog takes as no file.
    logFilePath_ = on ? logPath_->text() : QString();
    log_->setLogFile(logFilePath_);
}

void CBookreachDlg::browseLogFile() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("log"));
    dialog.setNameFilter(tr("Log files (*.log);;All files (*)"));
    dialog.selectFile(QStringLiteral("bookreach.log"));
    // Cancel, or a dialog that returns no file, keeps the previous path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    logPath_->setText(dialog.selectedFiles().constFirst());
    logFilePath_ = logPath_->text();
    log_->setLogFile(logFilePath_);
}

void CBookreachDlg::setState(int state) {
    // Setting the state it already has changes nothing, not even the label.
    if (state == state_)
        return;
    state_ = state;
    stateLabel_->setText(tr(kStateNames[state]));
    auto enable = [](std::initializer_list<QWidget*> widgets, bool on) {
        for (QWidget* w : widgets)
            w->setEnabled(on);
    };
    // Each case sets only the widgets it names, and every other widget keeps what an earlier state
    // left. PbapConnecting and PbapDisconnecting change only the label.
    switch (state) {
    case Idle:
        enable({port_, baud_}, true);
        enable({pbap_, browse_, download_}, false);
        break;
    case VeltrixConnected:
        enable({chip_, pbap_, address_[0], address_[1], address_[2]}, true);
        enable({port_, baud_, browse_, download_}, false);
        break;
    case PbapConnected:
        enable({browse_, download_}, true);
        enable({chip_, address_[0], address_[1], address_[2]}, false);
        break;
    default: break;
    }
}

void CBookreachDlg::stopThread() {
    if (!thread_)
        return;
    // The thread is asked to stop but not joined here. It moves to stopping_ and is joined when
    // the dialog goes, and thread_ is left null, so sendCommand then only logs.
    thread_->stop();
    stopping_.push_back(std::move(thread_));
}

void CBookreachDlg::OnConnectChip() {
    // The same button disconnects while a thread runs.
    if (thread_) {
        stopThread();
        setState(Idle);
        chip_->setText(tr("Connect To Veltrix"));
        return;
    }
    auto thread = std::make_unique<CComThread>();
    // The spin box's text names the port, so 3 opens COM3.
    thread->setPort(port_->text());
    thread->setBaud(baud_->currentIndex() >= 0 ? baud_->currentData().toInt() : 115200);
    QString error;
    if (!thread->start(&error)) {
        // On failure the thread object is discarded unstarted, and the state and button text stay
        // as they were.
        prompter::warning(this, windowTitle(), error);
        return;
    }
    // Queued because received is emitted on the port thread; dispatchResponse then runs on the GUI
    // thread, where it may touch widgets.
    connect(thread.get(), &CComThread::received, this, &CBookreachDlg::dispatchResponse, Qt::QueuedConnection);
    thread_ = std::move(thread);
    setState(VeltrixConnected);
    chip_->setText(tr("Disconnect From Veltrix"));
}

void CBookreachDlg::connectOrDisconnect() {
    // In any other state, such as PbapConnecting, the button does nothing.
    if (state_ == PbapConnected) {
        log(QStringLiteral("\nStarting to disconnect"));
        setState(PbapDisconnecting);
        sendCommand(discoCommand());
    } else if (state_ == VeltrixConnected) {
        log(QStringLiteral("\nStarting to Connect"));
        const QString command = conCommand(address_[0]->text(), address_[1]->text(), address_[2]->text());
        setState(PbapConnecting);
        sendCommand(command);
    }
}

void CBookreachDlg::sendCommand(const QString& command) {
    // Without a thread the command is only logged.
    if (thread_)
        thread_->sendString(command.toLatin1());
    log(QStringLiteral("Sending Command :-") + command);
}

PhonebookDialog* CBookreachDlg::openDialog() const {
    if (browseDialog_)
        return browseDialog_;
    return downloadDialog_;
}

void CBookreachDlg::dispatchResponse(const QByteArray& block) {
    // A zero byte is dropped, not the rest of the block after it.
    QByteArray bytes = block;
    bytes.removeIf([](char c) { return c == '\0'; });
    if (bytes.isEmpty())
        return;
    // The block's first byte is dropped; the text that is logged, classified and parsed starts
    // with the second byte.
    const QString text = QString::fromLatin1(bytes.mid(1));
    log(text);
    const Response kind = classifyResponse(text);
    CResposeParse parse(text);
    auto unexpected = [this] { log(QStringLiteral("    Unexpected Response")); };
    switch (kind) {
    case Response::Unknown: log(QStringLiteral("Unknown response")); break;
    case Response::Con: {
        // Only a result of 0 is a connection; a CON without one is not.
        const bool hasResult = parse.hasNumber();
        if (hasResult && parse.nextNumber() == 0) {
            log(QStringLiteral("    Connected successfully"));
            setState(PbapConnected);
            pbap_->setText(tr("Disconnect from PBAP Server"));
        } else {
            log(QStringLiteral("    Unable to connect"));
        }
        break;
    }
    case Response::Disco:
        log(QStringLiteral("    Disconnected successfully"));
        setState(VeltrixConnected);
        pbap_->setText(tr("Connect to PBAP Server"));
        break;
    // A result or data block that comes while its dialog is not running is logged as unexpected
    // and otherwise ignored.
    case Response::Spb: browseDialog_ ? browseDialog_->onSetPhonebookResult(parse.nextNumber()) : unexpected(); break;
    case Response::Gvcld: browseDialog_ ? browseDialog_->onVCardListData(parse.nextField()) : unexpected(); break;
    case Response::Gvclc: browseDialog_ ? browseDialog_->onVCardListResult(parse.nextNumber()) : unexpected(); break;
    case Response::Gvced: browseDialog_ ? browseDialog_->onVCardEntryData(parse.nextField()) : unexpected(); break;
    case Response::Gvcec: browseDialog_ ? browseDialog_->onVCardEntryResult(parse.nextNumber()) : unexpected(); break;
    case Response::Dlpbd: downloadDialog_ ? downloadDialog_->onPhonebookData(parse.nextField()) : unexpected(); break;
    case Response::Dlpbc:
        downloadDialog_ ? downloadDialog_->onPhonebookResult(parse.nextNumber()) : unexpected();
        break;
    }
}

void CBookreachDlg::onBrowsePhonebook() {
    // exec() runs the dialog modally, and browseDialog_ points at it only for that time, so
    // dispatchResponse can route to it. The pointer is cleared before the dialog is destroyed at
    // the end of the scope.
    CBrowsePBDlg dialog(log_, thread_.get(), this);
    browseDialog_ = &dialog;
    dialog.exec();
    browseDialog_ = nullptr;
}

void CBookreachDlg::onDownloadPhonebook() {
    // The same pattern as browsing: downloadDialog_ is set only while the modal dialog runs.
    CDownloadDlg dialog(log_, thread_.get(), this);
    downloadDialog_ = &dialog;
    dialog.exec();
    downloadDialog_ = nullptr;
}

void CBookreachDlg::closeEvent(QCloseEvent* event) {
    // Closing the main dialog hides the log window as well, and stops any running thread.
    log_->hide();
    if (thread_) {
        stopThread();
        setState(Idle);
    }
    QDialog::closeEvent(event);
}

}  // namespace bookreach
