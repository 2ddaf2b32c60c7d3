/*
 * Implements the wizard frame: a dialog that stacks an ordered list of pages above Back, Next,
 * Finish and Cancel buttons, plus two display widgets the pages use. Button presses are checked
 * against the button's state and then handed to the active page, whose backTarget and nextTarget
 * choose between its neighbour in list order, a page id, finishing or staying. setActivePage calls
 * OnKillActive on the old page before OnSetActive on the new one, and end() likewise deactivates
 * the current page before closing. Pages report their button state back through setButtons.
 * Cancel, Escape and the close box all go through the active page's OnQueryCancel.
 */
#include "florsk/sheet.h"

#include "florsk/pages.h"
#include "florsk/strings.h"

#include "prompter/prompter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace florsk {

// --- StaticEdit --------------------------------------------------------------

StaticEdit::StaticEdit(QWidget* parent) : QPlainTextEdit(parent) {
    // A display-only text box: no focus, selection, context menu, frame or scroll bars until
    // fitScrollBars allows them.
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setCursor(Qt::ArrowCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    QPalette p = palette();
    // The base is painted in the Window color so the text blends into the page.
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    setPalette(p);
}

void StaticEdit::setText(const QString& text) {
    // The raw text is kept as given, while the widget shows CRLF pairs and lone CRs reduced to
    // newlines; "a\r\nb\rc" shows as two lines, "a" and "bc".
    text_ = text;
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.remove(QLatin1Char('\r'));
    setPlainText(shown);
}

// 0 allows the horizontal bar, 1 the vertical, 3 both; other values change nothing, and no bar is
// switched back off here.
void StaticEdit::fitScrollBars(int bars) {
    if (bars == 0 || bars == 3)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (bars == 1 || bars == 3)
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// --- SidePicture -------------------------------------------------------------

SidePicture::SidePicture(QWidget* parent) : QWidget(parent) {
    // Fixed-width strip; the stretch pushes the caption and busy bar to the bottom.
    setFixedWidth(122);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setWordWrap(true);
    caption_->setStyleSheet(QStringLiteral("color: white"));
    busy_ = new QProgressBar(this);
    // A 0..0 range makes the bar an indeterminate busy indicator.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    layout->addWidget(caption_);
    layout->addWidget(busy_);
    // Starts idle, with caption and bar hidden.
    stop();
}

// Playing is shown as a caption plus the busy bar; playing() reports it from clip_ being
// non-empty, so an empty name shows the widgets yet reads as idle.
void SidePicture::play(const QString& clip) {
    clip_ = clip;
    caption_->setText(clip);
    caption_->show();
    busy_->show();
}

void SidePicture::stop() {
    clip_.clear();
    caption_->hide();
    busy_->hide();
}

bool SidePicture::playing() const { return !clip_.isEmpty(); }

// Repainted in full each time: a vertical gradient, then a rounded chip with four pins on each
// side, centred horizontally near the top, with its labels.
void SidePicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0x10, 0x3a, 0x6b));
    gradient.setColorAt(1, QColor(0x2f, 0x8f, 0xc9));
    painter.fillRect(rect(), gradient);
    // A chip with its pins.
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect chip(width() / 2 - 28, 40, 56, 56);
    painter.setPen(QPen(QColor(0xd8, 0xe8, 0xf4), 3));
    for (int i = 0; i < 4; ++i) {
        // Pins sit 12 pixels apart starting 10 below the chip top, so on the 56-pixel chip they
        // fall at offsets 10, 22, 34 and 46.
        const int at = chip.top() + 10 + i * 12;
        painter.drawLine(chip.left() - 10, at, chip.left(), at);
        painter.drawLine(chip.right(), at, chip.right() + 10, at);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1c, 0x1c, 0x24));
    painter.drawRoundedRect(chip, 6, 6);
    painter.setPen(QColor(0xd8, 0xe8, 0xf4));
    painter.drawText(chip, Qt::AlignCenter, QStringLiteral("VX"));
    painter.drawText(QRect(0, chip.bottom() + 12, width(), 20), Qt::AlignCenter, QStringLiteral("Veltrix"));
}

// --- DFUPage -----------------------------------------------------------------

DFUPage::WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
// The override cursor is pushed for the object's lifetime and popped in the destructor, so nested
// instances stack and unwind in order.
DFUPage::WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

// Side picture on the left, title above the content column on the right; subclasses add their
// widgets to content(). The object name is "page" plus the id, e.g. "page3".
DFUPage::DFUPage(int id, const QString& title, DFUSheet& sheet) : id_(id), sheet_(sheet) {
    setObjectName(QStringLiteral("page%1").arg(id));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    picture_ = new SidePicture(this);
    row->addWidget(picture_);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(12, 8, 12, 8);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("title"));
    column->addWidget(title_);
    content_ = new QVBoxLayout;
    column->addLayout(content_, 1);
    row->addLayout(column, 1);
}

// By default the first page in the sheet's list cannot go back and every other page goes to its
// predecessor.
int DFUPage::backTarget() { return sheet_.pages().front() == this ? kDisabled : kNeighbour; }

// Likewise the last page finishes and every other page moves to its successor.
int DFUPage::nextTarget() { return sheet_.pages().back() == this ? kFinish : kNeighbour; }

bool DFUPage::confirmQuit(bool atEnd) {
    // Quitting at the end needs no confirmation; otherwise the user is asked, with No as default.
    if (atEnd)
        return true;
    return prompter::question(this, text(57344), text(256), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void DFUPage::updateButtons() {
    // Controls are read into page state first, since the targets computed next depend on it.
    readControls();
    const int back = backTarget();
    const int next = nextTarget();
    // Cancel is disabled when the page can finish, or when Back is disabled and Next is kDisabled
    // or kDisabledFinish; otherwise it stays available.
    const bool cancel = !(next == kFinish || (back == kDisabled && (next == kDisabled || next == kDisabledFinish)));
    sheet_.setButtons(back != kDisabled, next, cancel);
}

void DFUPage::OnSetActive() {
    fillControls();
    QFont font = title_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title_->setFont(font);
    updateButtons();
    // The step after activation runs once the page shows.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The queued call runs after control returns to the event loop, by which time
            // automatic mode or the user may have moved on; a page no longer active skips its
            // afterActivate.
            if (sheet_.activePage() != this)
                return;
            repaint();
            afterActivate();
        },
        Qt::QueuedConnection);
}

void DFUPage::OnWizardNext() {
    const int target = nextTarget();
    // kNeighbour moves to the next page in list order, a positive target is taken as a page id,
    // and kFinish ends the wizard only after OnWizardFinish confirms.
    if (target == kNeighbour) {
        const auto& pages = sheet_.pages();
        const auto at = std::find(pages.begin(), pages.end(), this);
        if (at != pages.end() && at + 1 != pages.end())
            sheet_.setActivePage((*(at + 1))->id());
    } else if (target > 0) {
        sheet_.setActivePage(target);
    } else if (target == kFinish && OnWizardFinish()) {
        sheet_.end(true);
    }
}

void DFUPage::OnWizardBack() {
    // Any Back press turns automatic mode off, so pages stop pressing Next by themselves.
    sheet_.automaticMode = false;
    const int target = backTarget();
    if (target == kNeighbour) {
        const auto& pages = sheet_.pages();
        const auto at = std::find(pages.begin(), pages.end(), this);
        if (at != pages.end() && at != pages.begin())
            sheet_.setActivePage((*(at - 1))->id());
    } else if (target > 0) {
        sheet_.setActivePage(target);
    }
}

bool DFUPage::OnQueryCancel() {
    const int target = nextTarget();
    // At the end, cancelling acts as finishing: the sheet is ended as finished and false is
    // returned so the caller does not also end it as cancelled.
    if (!confirmQuit(target == kFinish))
        return false;
    if (target == kFinish) {
        sheet_.end(true);
        return false;
    }
    return true;
}

bool DFUPage::OnWizardFinish() { return confirmQuit(true); }

void DFUPage::pressNext() {
    // The sheet checks once more that Next is visible and enabled before acting.
    if (nextTarget() != kDisabled)
        sheet_.pressNext();
}

// --- DFUSheet ----------------------------------------------------------------

DFUSheet::DFUSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DFUSheet"));
    setWindowTitle(text(57344));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addStretch();
    back_ = new QPushButton(QStringLiteral("< &Back"), this);
    next_ = new QPushButton(QStringLiteral("&Next >"), this);
    finish_ = new QPushButton(QStringLiteral("Finish"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // No button is auto-default and Next alone is the default, so Enter advances the wizard.
    for (QPushButton* b : {back_, next_, finish_, cancel_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    next_->setDefault(true);
    layout->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, &DFUSheet::pressBack);
    connect(next_, &QPushButton::clicked, this, &DFUSheet::pressNext);
    connect(finish_, &QPushButton::clicked, this, &DFUSheet::pressFinish);
    connect(cancel_, &QPushButton::clicked, this, &DFUSheet::pressCancel);

    // This list's order fixes neighbour order for Back and Next and makes the intro page the first
    // one shown.
    pages_ = {new PageIntro(*this),   new PageConnection(*this), new PageUSBEnum(*this), new PageUSB(*this),
              new PageCOMEnum(*this), new PageCOM(*this),        new PageAction(*this),  new PageFile(*this),
              new PageSummary(*this), new PageProgress(*this),   new PageResults(*this)};
    for (DFUPage* page : pages_)
        stack_->addWidget(page);
    // Set only after the pages exist, since file() finds its page by id.
    file().backupFile = defaultBackupFile();
    resize(620, 400);
}

DFUSheet::~DFUSheet() = default;

// Linear search by id; null for an unknown id.
DFUPage* DFUSheet::page(int id) const {
    for (DFUPage* p : pages_)
        if (p->id() == id)
            return p;
    return nullptr;
}

// active_ indexes pages_ and is -1 when no page is active.
DFUPage* DFUSheet::activePage() const { return active_ >= 0 ? pages_[static_cast<size_t>(active_)] : nullptr; }

// Unknown ids are ignored. The old page leaves before the index, stack and pageActivated signal
// switch, and the new page activates last, so its OnSetActive already sees itself as activePage().
void DFUSheet::setActivePage(int id) {
    DFUPage* target = page(id);
    if (!target)
        return;
    if (DFUPage* old = activePage())
        old->OnKillActive();
    active_ = static_cast<int>(std::find(pages_.begin(), pages_.end(), target) - pages_.begin());
    stack_->setCurrentWidget(target);
    emit pageActivated(id);
    target->OnSetActive();
}

void DFUSheet::begin() {
    // Guarded so that showing the dialog again does not restart from the first page.
    if (begun_)
        return;
    begun_ = true;
    setActivePage(pages_.front()->id());
}

void DFUSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    begin();
}

void DFUSheet::end(bool finished) {
    finished_ = finished;
    // The active page is deactivated before active_ is cleared, so its timer and picture stop and
    // any queued afterActivate finds no active page.
    if (DFUPage* old = activePage())
        old->OnKillActive();
    active_ = -1;
    done(finished ? QDialog::Accepted : QDialog::Rejected);
}

void DFUSheet::setButtons(bool back, int nextMode, bool cancel) {
    back_->setEnabled(back);
    // kFinish and kDisabledFinish both swap Next for Finish; only kFinish enables Finish, and only
    // kDisabled disables Next.
    const bool finish = nextMode == kFinish || nextMode == kDisabledFinish;
    next_->setVisible(!finish);
    finish_->setVisible(finish);
    next_->setEnabled(nextMode != kDisabled);
    finish_->setEnabled(nextMode == kFinish);
    cancel_->setEnabled(cancel);
}

void DFUSheet::pressBack() {
    if (back_->isEnabled() && activePage())
        activePage()->OnWizardBack();
}

void DFUSheet::pressNext() {
    // Button state is re-checked because this slot is also called directly, not only from clicks.
    if (next_->isVisibleTo(this) && next_->isEnabled() && activePage())
        activePage()->OnWizardNext();
}

void DFUSheet::pressFinish() {
    if (finish_->isVisibleTo(this) && finish_->isEnabled() && activePage() && activePage()->OnWizardFinish())
        end(true);
}

void DFUSheet::pressCancel() {
    if (cancel_->isEnabled())
        reject();
}

void DFUSheet::reject() {
    // Cancel, Escape and the close box all ask the active page.
    DFUPage* page = activePage();
    if (!page) {
        // With no active page, as after end(), plain dialog rejection applies.
        QDialog::reject();
        return;
    }
    // OnQueryCancel may end the sheet itself or change the active page, so end(false) runs only
    // when it agreed and the same page is still active.
    if (page->OnQueryCancel() && activePage() == page)
        end(false);
}

void DFUSheet::closeEvent(QCloseEvent* event) {
    // The close box is refused here and handled as a cancel request, which closes the dialog only
    // through end().
    event->ignore();
    reject();
}

void DFUSheet::applyDeveloperMode() {
    // Only adds the minimize button; clearing developerMode does not remove it.
    if (developerMode)
        setWindowFlag(Qt::WindowMinimizeButtonHint, true);
}

QString DFUSheet::defaultBackupFile() {
    // This branch is taken when the shared data location exists or can be created; the two
    // subfolders named by text(1) and text(57344) are made and entered, and the file inside is
    // saved.dfu.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty() && QDir().mkpath(data)) {
        QDir folder(data);
        folder.mkdir(text(1));
        folder.cd(text(1));
        folder.mkdir(text(57344));
        folder.cd(text(57344));
        return folder.filePath(QStringLiteral("saved.dfu"));
    }
    // Fallbacks: the program's folder, then the current folder.
    const QString program = QCoreApplication::applicationDirPath();
    if (!program.isEmpty())
        return QDir(program).filePath(QStringLiteral("saved.dfu"));
    return QDir::current().absoluteFilePath(QStringLiteral("saved.dfu"));
}

// Each accessor casts the page found by its id and relies on that page being in pages_, as the
// constructor ensures.
PageIntro& DFUSheet::intro() const { return static_cast<PageIntro&>(*page(kIntro)); }
PageConnection& DFUSheet::connection() const { return static_cast<PageConnection&>(*page(kConnection)); }
PageUSBEnum& DFUSheet::usbEnum() const { return static_cast<PageUSBEnum&>(*page(kUsbEnum)); }
PageUSB& DFUSheet::usb() const { return static_cast<PageUSB&>(*page(kUsb)); }
PageCOMEnum& DFUSheet::comEnum() const { return static_cast<PageCOMEnum&>(*page(kComEnum)); }
PageCOM& DFUSheet::com() const { return static_cast<PageCOM&>(*page(kCom)); }
PageAction& DFUSheet::action() const { return static_cast<PageAction&>(*page(kAction)); }
PageFile& DFUSheet::file() const { return static_cast<PageFile&>(*page(kFile)); }
PageSummary& DFUSheet::summary() const { return static_cast<PageSummary&>(*page(kSummary)); }
PageProgress& DFUSheet::progress() const { return static_cast<PageProgress&>(*page(kProgress)); }
PageResults& DFUSheet::results() const { return static_cast<PageResults&>(*page(kResults)); }

}  // namespace florsk
