// The action page, the file page and the file dialog they share.
#include "florsk/engine.h"
#include "florsk/filedialog.h"
#include "florsk/pages.h"
#include "florsk/strings.h"

#include "controls.h"

#include "prompter/prompter.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace florsk {

namespace {

// A path shortened in its middle to fit the width.
QString fitted(const QString& path, const QWidget* widget) {
    // Shortens the middle of the path to the widget's width minus 8 pixels, but never below 200
    // pixels. A widget 100 pixels wide still gets a 200-pixel text.
    return widget->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(widget->width() - 8, 200));
}

}  // namespace

// --- DFUFileDialog -----------------------------------------------------------

namespace {

// When a runner is set, choose hands it the dialog instead of showing the dialog.
DFUFileDialog::Runner& runner() {
    static DFUFileDialog::Runner r;
    return r;
}

}  // namespace

// Uses Qt's own widget dialog rather than the platform's, so its child widgets can be found by
// object name. The file-type row is replaced by a read-only description of the current file, which
// is refreshed on every current change and once for the start path.
DFUFileDialog::DFUFileDialog(QWidget* parent, const QString& start, bool mustExist)
    : QFileDialog(parent), mustExist_(mustExist) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    // Only an existing file can be chosen when mustExist is set. Otherwise any name is allowed,
    // such as a backup file that does not exist yet.
    setFileMode(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    setDefaultSuffix(QStringLiteral("dfu"));
    setNameFilters({QStringLiteral("DFU files (*.dfu)"), QStringLiteral("All files (*)")});
    setWindowTitle(text(309));
    setLabelText(QFileDialog::Accept, text(311));
    setSizeGripEnabled(true);
    description_ = new QTextEdit(this);
    description_->setObjectName(QStringLiteral("description"));
    description_->setReadOnly(true);
    description_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Three text lines high plus 8 pixels of frame.
    description_->setFixedHeight(fontMetrics().lineSpacing() * 3 + 8);
    // The description takes the row of the file-type label and list.
    auto* typeLabel = findChild<QWidget*>(QStringLiteral("fileTypeLabel"));
    auto* typeList = findChild<QWidget*>(QStringLiteral("fileTypeCombo"));
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (typeLabel && typeList && grid) {
        // rows is filled by both calls, but only the label's column and the list's row and column
        // span are used. With the label at column 0 and the list at column 1 spanning 3, the
        // description covers columns 0 to 3 in the list's row.
        int labelRow, labelColumn, rows, columns, listRow, listColumn, listColumns;
        grid->getItemPosition(grid->indexOf(typeLabel), &labelRow, &labelColumn, &rows, &columns);
        grid->getItemPosition(grid->indexOf(typeList), &listRow, &listColumn, &rows, &listColumns);
        typeLabel->hide();
        typeList->hide();
        grid->addWidget(description_, listRow, labelColumn, 1, listColumn + listColumns - labelColumn);
    }
    if (!start.isEmpty()) {
        const QFileInfo info(start);
        setDirectory(info.absolutePath());
        selectFile(info.fileName());
    }
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { describeFile(path); });
    describeFile(start);
}

// A file counts as valid only when the path is non-empty, names a regular file and passes the
// engine's check; the engine is not asked otherwise. The text shown is 306 when invalid, 308 with
// the file name when valid without a comment, and otherwise the file's own comment.
bool DFUFileDialog::describeFile(const QString& path) {
    QString comment;
    const bool valid = !path.isEmpty() && QFileInfo(path).isFile() && engineCalls().isValid(path, &comment);
    QString shown;
    if (!valid)
        shown = text(306);
    else if (comment.isEmpty())
        shown = text(308, {QFileInfo(path).fileName()});
    else
        shown = comment;
    description_->setPlainText(shown);
    description_->setAlignment(Qt::AlignCenter);
    return valid;
}

// Accepts a valid file, or any name when the file need not exist. Otherwise it warns and keeps the
// dialog open. The message depends on the extension compared with "dfu" ignoring case: "fw.bin"
// gives 304 and "fw.DFU" gives 305.
bool DFUFileDialog::nameAcceptable(const QString& path) {
    if (describeFile(path) || !mustExist_)
        return true;
    const bool otherExtension = QFileInfo(path).suffix().compare(defaultSuffix(), Qt::CaseInsensitive) != 0;
    prompter::warning(this, windowTitle(), text(otherExtension ? 304 : 305, {QFileInfo(path).absoluteFilePath()}));
    return false;
}

// Only a name that is an existing file, or any non-folder name when the file need not exist, gets
// the DFU check. Anything else is left to QFileDialog, which for example opens a folder.
void DFUFileDialog::accept() {
    const QString path = selectedFiles().value(0);
    const QFileInfo info(path);
    // Folders and names the standard check refuses go to the standard handling.
    if (path.isEmpty() || info.isDir() || (mustExist_ && !info.exists())) {
        QFileDialog::accept();
        return;
    }
    if (nameAcceptable(path))
        QFileDialog::accept();
}

// An empty result means nothing was chosen, whether from a cancel, from a runner or because there
// is no screen to show the dialog on.
QString DFUFileDialog::choose(QWidget* parent, const QString& start, bool mustExist) {
    DFUFileDialog dialog(parent, start, mustExist);
    if (runner())
        return runner()(dialog);
    if (!prompter::hasScreen()) {
        std::fprintf(stderr, "[file dialog] %s\ncancelled: there is no screen to show it on\n",
                     dialog.windowTitle().toLocal8Bit().constData());
        return QString();
    }
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

// Setting an empty Runner makes choose show the dialog again.
void DFUFileDialog::setRunner(Runner r) { runner() = std::move(r); }

// --- PageAction --------------------------------------------------------------

PageAction::PageAction(DFUSheet& sheet)
    : DFUPage(kAction, QStringLiteral("Upgrade Action"), sheet), group_(new QButtonGroup(this)) {
    content()->addWidget(wrappedText(QStringLiteral("Please select whether you wish to download a new version of "
                                                    "firmware or restore a previous version:"),
                                     this));
    const QString labels[] = {
        QStringLiteral("&Download a new version of the firmware, saving a copy of the current version first. Any "
                       "previously saved version will be replaced. (Recommended.)"),
        QStringLiteral("Download a new version of the firmware, &without first saving a copy of the current version."),
        QStringLiteral("&Restore the previous version of the firmware. Use this option if a problem has been "
                       "encountered after performing a previous upgrade.")};
    // Button id a is the action value: 0 downloads after saving a copy, 1 downloads without saving
    // and 2 restores the previous version.
    for (int a = 0; a < 3; ++a) {
        auto* b = new QRadioButton(this);
        // A radio button's text does not wrap: a label beside it does.
        auto* row = new QHBoxLayout;
        auto* label = wrappedText(labels[a], this);
        label->setBuddy(b);
        // The button has no text of its own, so it takes the label text without the & mnemonic
        // marker as its accessible name.
        b->setAccessibleName(QString(labels[a]).remove(QLatin1Char('&')));
        row->addWidget(b, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        content()->addLayout(row);
        group_->addButton(b, a);
        connect(b, &QRadioButton::clicked, this, [this] { updateButtons(); });
    }
    auto* backupRow = new QHBoxLayout;
    backupRow->addWidget(new QLabel(QStringLiteral("Backup File:"), this));
    backup_ = new StaticEdit(this);
    backup_->setObjectName(QStringLiteral("backup"));
    // One text line high plus 8 pixels.
    backup_->setFixedHeight(fontMetrics().lineSpacing() + 8);
    backupRow->addWidget(backup_, 1);
    auto* change = new QPushButton(QStringLiteral("&Change"), this);
    change->setObjectName(QStringLiteral("change"));
    backupRow->addWidget(change);
    content()->addLayout(backupRow);
    description_ = new StaticEdit(this);
    description_->setObjectName(QStringLiteral("description"));
    content()->addWidget(description_, 1);
    connect(change, &QPushButton::clicked, this, [this] { onChangeBackup(); });
}

QRadioButton* PageAction::choice(int a) const { return static_cast<QRadioButton*>(group_->button(a)); }

void PageAction::readControls() { action = group_->checkedId(); }

void PageAction::fillControls() { checkButton(group_, action); }

// Action -1 means no choice. Action 1 needs a valid backup outside developer mode, or it falls
// back to 0. Action 2 without a valid backup becomes -1 in automatic mode, otherwise 1 in
// developer mode or 0. Outside automatic mode, -1 becomes 1 in developer mode, or 0 when the
// backup is invalid. For example, adjustAction(2, false, false, true) gives 1. adjustAction(-1,
// true, false, false) stays -1.
int PageAction::adjustAction(int action, bool valid, bool automatic, bool developer) {
    if (action == 1 && !valid && !developer)
        return 0;
    if (action == 2 && !valid)
        return automatic ? -1 : developer ? 1 : 0;
    if (action == -1 && !automatic && developer)
        return 1;
    if (action == -1 && !automatic && !valid)
        return 0;
    return action;
}

// Checks the backup file named on the file page. Its validity enables choice 2, and choice 1
// unless developer mode allows it anyway. The action is then corrected to fit. The buttons are
// updated only when an action is chosen.
void PageAction::refresh() {
    const QString& backupFile = sheet().file().backupFile;
    backup_->setText(fitted(backupFile, backup_));
    QString comment;
    const bool valid = engineCalls().isValid(backupFile, &comment);
    choice(1)->setEnabled(valid || sheet().developerMode);
    choice(2)->setEnabled(valid);
    const QString shown = !valid ? text(320) : comment.isEmpty() ? text(322) : text(321, {comment});
    description_->setText(withCrLf(shown));
    description_->fitScrollBars(1);
    action = adjustAction(action, valid, sheet().automaticMode, sheet().developerMode);
    fillControls();
    if (action != -1)
        updateButtons();
}

// A cancelled dialog leaves the backup unchanged. A new name goes to the file page, and refresh
// may then change the chosen action.
void PageAction::onChangeBackup() {
    // The backup need not exist yet, so the dialog accepts a new name.
    const QString chosen = DFUFileDialog::choose(this, sheet().file().backupFile, false);
    if (chosen.isEmpty())
        return;
    sheet().file().backupFile = chosen;
    refresh();
}

void PageAction::OnSetActive() {
    refresh();
    DFUPage::OnSetActive();
}

// For USB with fewer than two devices, Back leads to the connection page, because a single device
// outside developer mode skips the USB page. COM leads back to the port page, type 2 to the
// connection page, and any other type disables Back.
int PageAction::backTarget() {
    switch (sheet().connection().connectionType) {
    case 0: return sheet().usb().devices.size() < 2 ? kConnection : kUsb;
    case 1: return kCom;
    case 2: return kConnection;
    default: return kDisabled;
    }
}

// Both downloads go on to the upgrade file page. Restoring goes straight to the summary, because
// the progress page downloads the backup file in that case.
int PageAction::nextTarget() {
    switch (action) {
    case 0:
    case 1: return kFile;
    case 2: return kSummary;
    default: return kDisabled;
    }
}

// With no action chosen, the focus goes to the first option. In automatic mode Next is pressed as
// well.
void PageAction::afterActivate() {
    if (action == -1)
        choice(0)->setFocus();
    if (sheet().automaticMode)
        pressNext();
}

// --- PageFile ----------------------------------------------------------------

PageFile::PageFile(DFUSheet& sheet) : DFUPage(kFile, QStringLiteral("Upgrade File"), sheet) {
    content()->addWidget(
        wrappedText(QStringLiteral("Please select the file containing the version of firmware to download:"), this));
    auto* row = new QHBoxLayout;
    path_ = new QLabel(this);
    path_->setObjectName(QStringLiteral("path"));
    path_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // An editable list with NoInsert, so typed text never adds entries. The entries come only from
    // recentFiles.
    recent_ = new QComboBox(this);
    recent_->setObjectName(QStringLiteral("recent"));
    recent_->setEditable(true);
    recent_->setInsertPolicy(QComboBox::NoInsert);
    row->addWidget(path_, 1);
    row->addWidget(recent_, 1);
    auto* browse = new QPushButton(QStringLiteral("B&rowse..."), this);
    browse->setObjectName(QStringLiteral("browse"));
    row->addWidget(browse);
    content()->addLayout(row);
    description_ = new StaticEdit(this);
    description_->setObjectName(QStringLiteral("description"));
    content()->addWidget(description_, 1);
    connect(browse, &QPushButton::clicked, this, [this] { onBrowse(); });
    // Typing updates upgradeFile as each character changes.
    connect(recent_, &QComboBox::editTextChanged, this, [this](const QString& t) {
        upgradeFile = t;
        updateButtons();
    });
    connect(recent_, &QComboBox::activated, this, [this](int index) {
        upgradeFile = recent_->itemText(index);
        updateButtons();
    });
}

// Moves the file to the front without keeping duplicates: [a, b, c] with b added gives [b, a, c].
// The list is never shortened.
void PageFile::addRecent(const QString& file) {
    recentFiles.removeAll(file);
    recentFiles.prepend(file);
}

// Developer mode shows the editable recent list, and other modes show the read-only path label.
// The edit text is set with signals blocked so editTextChanged does not call updateButtons before
// the base class activation.
void PageFile::OnSetActive() {
    const bool developer = sheet().developerMode;
    path_->setVisible(!developer);
    recent_->setVisible(developer);
    path_->setText(fitted(upgradeFile, path_));
    path_->setToolTip(upgradeFile);
    refillDropDown(recent_, recentFiles);
    {
        const QSignalBlocker quiet(recent_);
        recent_->setEditText(upgradeFile);
    }
    DFUPage::OnSetActive();
}

void PageFile::onBrowse() {
    // The upgrade file must exist.
    const QString chosen = DFUFileDialog::choose(this, upgradeFile, true);
    if (chosen.isEmpty())
        return;
    upgradeFile = chosen;
    path_->setText(fitted(upgradeFile, path_));
    path_->setToolTip(upgradeFile);
    {
        const QSignalBlocker quiet(recent_);
        recent_->setEditText(upgradeFile);
    }
    updateButtons();
}

// Also refreshes the description as it decides. An empty name shows 288 and an invalid file shows
// 289. A valid file shows 290 with its comment or 291 without one, and enables Next. The text is
// replaced only when it changes.
int PageFile::nextTarget() {
    QString shown;
    int target = kDisabled;
    QString comment;
    if (upgradeFile.isEmpty()) {
        shown = text(288);
    } else if (engineCalls().isValid(upgradeFile, &comment)) {
        shown = comment.isEmpty() ? text(291) : text(290, {comment});
        target = kNeighbour;
    } else {
        shown = text(289);
    }
    shown = withCrLf(shown);
    if (description_->text() != shown) {
        description_->setText(shown);
        description_->fitScrollBars(1);
    }
    return target;
}

// In automatic mode, Next is pressed right after the file dialog, if any, has closed.
void PageFile::afterActivate() {
    // The file dialog's own loop can deliver this step a second time.
    if (afterActivateRunning_)
        return;
    afterActivateRunning_ = true;
    // Outside developer mode, an invalid file opens the file dialog at once.
    if (!engineCalls().isValid(upgradeFile, nullptr) && !sheet().developerMode)
        onBrowse();
    afterActivateRunning_ = false;
    if (sheet().automaticMode)
        pressNext();
}

}  // namespace florsk
