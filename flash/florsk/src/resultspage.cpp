// The results page: the outcome, its details, and the comment of the
// firmware just saved.
#include "florsk/engine.h"
#include "florsk/pages.h"
#include "florsk/strings.h"

#include "prompter/prompter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace florsk {

namespace {

// Serves both as the period of the attention timer and as the length of each window alert it
// raises, so alerts repeat back to back until the window is activated.
constexpr int kFlashPeriodMs = 500;
// The comment field of an upgrade file holds 64 characters.
constexpr int kCommentLength = 64;

}  // namespace

// The details button and the comment row start hidden; OnSetActive decides from the outcome
// whether they apply. Edits in the comment field re-run checkComment, which drives the Change
// button.
PageResults::PageResults(DFUSheet& sheet) : DFUPage(kResults, QStringLiteral("Success"), sheet) {
    text_ = new StaticEdit(this);
    text_->setObjectName(QStringLiteral("text"));
    content()->addWidget(text_, 1);
    detailsButton_ = new QPushButton(QStringLiteral("&Details..."), this);
    detailsButton_->setObjectName(QStringLiteral("details"));
    detailsButton_->hide();
    content()->addWidget(detailsButton_, 0, Qt::AlignRight);
    commentLabel_ = new QLabel(QStringLiteral("The previous version of firmware is described as:"), this);
    content()->addWidget(commentLabel_);
    auto* row = new QHBoxLayout;
    comment_ = new QLineEdit(this);
    comment_->setObjectName(QStringLiteral("comment"));
    comment_->setMaxLength(kCommentLength);
    change_ = new QPushButton(QStringLiteral("&Change"), this);
    change_->setObjectName(QStringLiteral("change"));
    row->addWidget(comment_, 1);
    row->addWidget(change_);
    content()->addLayout(row);
    for (QWidget* w : std::initializer_list<QWidget*>{commentLabel_, comment_, change_})
        w->hide();
    connect(detailsButton_, &QPushButton::clicked, this, [this] { onDetails(); });
    connect(change_, &QPushButton::clicked, this, [this] { saveComment(); });
    connect(comment_, &QLineEdit::textChanged, this, [this] { checkComment(); });
}

void PageResults::OnSetActive() {
    titleLine()->setText(title);
    if (success)
        picture()->play(QStringLiteral("Upgrade complete"));
    else
        picture()->stop();
    text_->setText(withCrLf(text));
    text_->fitScrollBars(1);
    detailsButton_->setVisible(!details.isEmpty());
    // The backup's comment is looked up only when an upload was saved; with no saved upload or an
    // empty comment the comment row stays hidden and read-only.
    QString comment;
    if (uploadSaved)
        engineCalls().isValid(sheet().file().backupFile, &comment);
    const bool shown = !comment.isEmpty();
    for (QWidget* w : std::initializer_list<QWidget*>{commentLabel_, comment_, change_})
        w->setVisible(shown);
    comment_->setReadOnly(!shown);
    {
        // Signals are blocked so loading the stored comment does not fire checkComment while
        // commentModified still holds the previous visit's value; the explicit call below runs
        // once the flag is reset.
        const QSignalBlocker quiet(comment_);
        comment_->setText(comment);
    }
    commentModified = false;
    checkComment();
    // A timer is started only if none is running; timerEvent stops it once the window is active,
    // and OnKillActive stops it on leaving the page.
    if (!timer_)
        timer_ = startTimer(kFlashPeriodMs);
    DFUPage::OnSetActive();
}

void PageResults::OnKillActive() {
    picture()->stop();
    if (timer_) {
        killTimer(timer_);
        timer_ = 0;
    }
}

void PageResults::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_)
        return;
    // Once the user has the window in front, flashing is no longer needed and the timer is
    // released for the rest of this visit.
    if (window()->isActiveWindow()) {
        killTimer(timer_);
        timer_ = 0;
        return;
    }
    QApplication::alert(window(), kFlashPeriodMs);
}

int PageResults::backTarget() {
    // Back is blocked after a successful upgrade unless in developer mode, and whenever an unsaved
    // comment edit is pending; otherwise it returns to the summary page.
    if ((success && !sheet().developerMode) || commentModified)
        return kDisabled;
    return kSummary;
}

void PageResults::afterActivate() {
    if (details.isEmpty())
        sheet().finishButton()->setFocus();
    else
        detailsButton_->setFocus();
    // Closes the wizard by itself when closeAtEnd is set: after success always, after failure only
    // when closeAfterFailure is also set.
    if (closeAtEnd && (success || closeAfterFailure))
        sheet().end(true);
}

bool PageResults::confirmQuit(bool atEnd) {
    // Cancel keeps the wizard open, Yes saves the edited comment first and No drops it; after Yes
    // or No the base confirmation still runs.
    if (commentModified) {
        const auto answer = prompter::question(this, florsk::text(57344), florsk::text(262),
                                               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                               QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes)
            saveComment();
    }
    return DFUPage::confirmQuit(atEnd);
}

void PageResults::checkComment() {
    if (!uploadSaved)
        return;
    QString stored;
    engineCalls().isValid(sheet().file().backupFile, &stored);
    QString typed = comment_->text();
    // Trailing whitespace is ignored, so stored "v1" and typed "v1  " count as unchanged; an
    // emptied field also counts as unchanged, leaving Change disabled.
    while (!typed.isEmpty() && typed.back().isSpace())
        typed.chop(1);
    commentModified = !stored.isEmpty() && !typed.isEmpty() && typed != stored;
    change_->setEnabled(commentModified);
    // Back availability depends on commentModified, so the wizard buttons are refreshed with it.
    updateButtons();
}

void PageResults::saveComment() {
    engineCalls().setComment(sheet().file().backupFile, comment_->text());
    // Re-reading the stored comment after the write clears commentModified when the new text was
    // stored.
    checkComment();
}

// Puts each sentence on its own line and each value after "label: " indented on the next line,
// adding a blank line after that value unless one follows already. For "A: b. C", ". " gives "A:
// b.\nC", ": " gives "A:\n\tb.\nC", and a newline inserted at the next break yields
// "A:\n\tb.\n\nC". The search resumes just after the inserted tab.
QString PageResults::detailsForBox(const QString& details) {
    QString box = details;
    box.replace(QLatin1String(". "), QLatin1String(".\n"));
    for (int at = box.indexOf(QLatin1String(": ")); at >= 0; at = box.indexOf(QLatin1String(": "), at)) {
        box.replace(at, 2, QLatin1String(":\n\t"));
        at += 3;
        const int lineBreak = box.indexOf(QLatin1Char('\n'), at);
        if (lineBreak >= 0 && (lineBreak + 1 >= box.size() || box[lineBreak + 1] != QLatin1Char('\n')))
            box.insert(lineBreak, QLatin1Char('\n'));
    }
    return box;
}

void PageResults::onDetails() { prompter::information(this, florsk::text(57344), detailsForBox(details)); }

}  // namespace florsk
