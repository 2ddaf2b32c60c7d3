/*
 * A dialog that asks a chain of questions from a hostlink::Question tree, one per row: the answer
 * chosen in a row puts the question it leads to in the row below, and OK is enabled only when the
 * last choice leads to a terminal question. collectAnswers gives the chosen answer values
 * top-down, and applyAnswers replays such a list from the root. Each change pushes the answers
 * onto an undo list, and the History menu offers lists that accept saved in earlier runs.
 * chooseConnection runs the dialog and turns its answers into a transport configuration.
 */
#include "lurkview/optiondlg.h"

#include "prompter/prompter.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <sstream>

namespace lurkview {
namespace {

// Returned by runProtocolDialogue on cancel; chooseConnection tells a cancel apart by comparing
// the returned list with it.
const AnswerList& cancelMarker() {
    static const AnswerList marker{"cancelled"};
    return marker;
}

// Typed text is cut to this many characters before it is matched against the answer labels.
constexpr int kLongestEditText = 499;

// The keys the dialog's own accelerators take, even from a combo's field.
bool isAccelerator(const QKeyEvent* key) {
    // Control alone: with Shift or Alt also held, the key is left to the focused widget.
    if (key->modifiers() != Qt::ControlModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_C:
    case Qt::Key_X:
    case Qt::Key_V:
    case Qt::Key_Z:
    case Qt::Key_Y: return true;
    default: return false;
    }
}

}  // namespace

COptionDlg::COptionDlg(hostlink::Question root, HistoryPlace place, const QString& title, QWidget* parent)
    : QDialog(parent), root_(std::move(root)), place_(std::move(place)) {
    setWindowTitle(title);
    const std::vector<AnswerList> stored = loadAnswerHistory(place_);
    // loadAnswerHistory gives the oldest list first, so reversing puts the newest at index 0, the
    // top of the menu.
    history_.assign(stored.rbegin(), stored.rend());
    current_ = 0;

    auto* layout = new QVBoxLayout(this);
    auto* menus = new QMenuBar(this);
    historyMenu_ = menus->addMenu(tr("&History"));
    // The accelerators are the dialog's own (see eventFilter); the menus
    // only name them.
    historyMenu_->addAction(tr("Undo\tCtrl+Z"), this, &COptionDlg::undo);
    historyMenu_->addAction(tr("Redo\tCtrl+Y"), this, &COptionDlg::redo);
    historyMenu_->addSeparator();
    for (size_t i = 0; i < history_.size() && i < 10; ++i) {
        const int index = static_cast<int>(i);
        // Each entry captures its index; choosing it applies that list and records the result for
        // undo.
        historyMenu_->addAction(historyLabel(history_[i]), this, [this, index] {
            applyHistoryEntry(index);
            recordState();
        });
    }
    QMenu* edit = menus->addMenu(tr("&Edit"));
    edit->addAction(tr("Copy\tCtrl+C"), this, &COptionDlg::copy);
    edit->addAction(tr("Paste\tCtrl+V"), this, &COptionDlg::paste);
    layout->setMenuBar(menus);

    auto* grid = new QGridLayout;
    for (int r = 0; r < kRows; ++r) {
        Row& row = rows_[r];
        row.title = new QLineEdit(this);
        row.title->setReadOnly(true);
        row.title->setFrame(false);
        row.title->setAlignment(Qt::AlignRight);
        row.title->setFocusPolicy(Qt::NoFocus);
        row.combo = new QComboBox(this);
        row.combo->setEditable(true);
        // Typed text never becomes an item; selectAnswer matches it against the labels, and text
        // matching none leaves the row without a choice and hides the rows below.
        row.combo->setInsertPolicy(QComboBox::NoInsert);
        row.combo->setMinimumContentsLength(24);
        grid->addWidget(row.title, r, 0);
        grid->addWidget(row.combo, r, 1);
        connect(row.combo, &QComboBox::textActivated, this, [this, r](const QString& text) {
            selectAnswer(text, r);
            recordState();
        });
        connect(row.combo->lineEdit(), &QLineEdit::textEdited, this, [this, r](const QString& text) {
            selectAnswer(text.left(kLongestEditText), r);
            recordState();
        });
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COptionDlg::reject);
    layout->addWidget(buttons);

    // Only the root row shows at first, and OK waits for a choice that ends the chain.
    showRow(root_, 0);
    for (int r = 1; r < kRows; ++r)
        hideRow(r);
    ok_->setEnabled(false);
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool COptionDlg::eventFilter(QObject* watched, QEvent* event) {
    // The accelerator keys are the dialog's alone, wherever the focus is: a
    // combo's field would otherwise take them for its own editing.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isAccelerator(key)) {
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();  // delivered as a key press, below
                return true;
            }
            // Ctrl+X copies just as Ctrl+C does; nothing is cut.
            switch (key->key()) {
            case Qt::Key_C:
            case Qt::Key_X: copy(); break;
            case Qt::Key_V: paste(); break;
            case Qt::Key_Z: undo(); break;
            default: redo(); break;
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void COptionDlg::showRow(const hostlink::Question& question, int row) {
    Row& r = rows_[row];
    r.question = question;
    r.chosen = -1;
    r.title->setText(QString::fromStdString(question.title()));
    r.combo->clear();
    r.combo->clearEditText();
    // Items go in answer order, so a combo's index equals the answer's index, which selectAnswer
    // and collectAnswers rely on.
    for (auto it = question.answersBegin(); it != question.answersEnd(); ++it)
        r.combo->addItem(QString::fromStdString(it->label));
    // Adding to an empty combo selects its first item; this and the clearEditText below leave the
    // row blank instead.
    r.combo->setCurrentIndex(-1);
    r.combo->clearEditText();
    r.title->show();
    r.combo->show();
}

void COptionDlg::hideRow(int row) {
    Row& r = rows_[row];
    r.title->clear();
    r.combo->clear();
    r.combo->clearEditText();
    r.title->hide();
    r.combo->hide();
    r.question = hostlink::Question();
    r.chosen = -1;
}

void COptionDlg::selectAnswer(const QString& label, int row) {
    Row& r = rows_[row];
    r.chosen = -1;
    const std::string text = label.toStdString();
    int index = 0;
    hostlink::Question next;
    // The first answer whose label equals the text wins; with none, next stays a default Question
    // and chosen stays -1.
    for (auto it = r.question.answersBegin(); it != r.question.answersEnd(); ++it, ++index) {
        if (it->label == text) {
            r.chosen = index;
            next = r.question.nextQuestion(it->value);
            break;
        }
    }
    // The last row has no row below it to show or hide.
    if (row != kRows - 1) {
        if (next.isValid() && !next.isTerminal())
            showRow(next, row + 1);
        else
            hideRow(row + 1);
        for (int below = row + 2; below < kRows; ++below)
            hideRow(below);
    }
    // Example: an answer leading to a terminal question hides every row below and enables OK; one
    // leading to a further question shows it below and disables OK until that row is answered.
    ok_->setEnabled(next.isValid() && next.isTerminal());
}

// Gives the answer values, not labels, of rows that have both a valid question and a choice, top
// to bottom.
AnswerList COptionDlg::collectAnswers() const {
    AnswerList answers;
    for (const Row& r : rows_) {
        if (r.question.isValid() && r.chosen >= 0)
            answers.push_back((r.question.answersBegin() + r.chosen)->value);
    }
    return answers;
}

// Matches each value from the root down and sets that row's combo as if the user chose it,
// stopping at an unknown value, after kRows values, or at an invalid next question. Nothing is
// recorded here, so undo and redo replay without growing the list.
void COptionDlg::applyAnswers(const AnswerList& answers) {
    hostlink::Question question = root_;
    int row = 0;
    for (const std::string& value : answers) {
        if (row >= kRows)
            break;
        auto it = question.answersBegin();
        while (it != question.answersEnd() && it->value != value)
            ++it;
        if (it == question.answersEnd())
            break;
        const QString label = QString::fromStdString(it->label);
        QComboBox* combo = rows_[row].combo;
        combo->setCurrentIndex(combo->findText(label, Qt::MatchExactly));
        combo->setEditText(label);
        selectAnswer(label, row);
        question = question.nextQuestion(value);
        ++row;
        if (!question.isValid())
            break;
    }
}

// Appends without dropping the entries after current_. Example: states [A, B, C] undone to B, then
// a change D gives [A, B, C, D] with current_ 3, so the next undo shows C.
void COptionDlg::recordState() {
    undo_.push_back(collectAnswers());
    current_ = undo_.size() - 1;
}

void COptionDlg::applyUndoEntry() { applyAnswers(undo_[current_]); }

void COptionDlg::undo() {
    // The first recorded state is the oldest reachable; the blank dialog before it is never
    // recorded.
    if (current_ < undo_.size() && current_ > 0) {
        --current_;
        applyUndoEntry();
    }
}

void COptionDlg::redo() {
    if (current_ + 1 < undo_.size()) {
        ++current_;
        applyUndoEntry();
    }
}

void COptionDlg::applyHistoryEntry(int index) {
    if (history_.empty())
        return;
    // Clamps the index into the list: with four entries, index 7 applies entry 3.
    const size_t n = std::min(static_cast<size_t>(std::max(index, 0)), history_.size() - 1);
    applyAnswers(history_[n]);
}

void COptionDlg::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        prompter::warning(this, QString(), tr("Failed to Open Clipboard."));
        return;
    }
    // Written by writeAnswers, the same format paste reads back through readAnswers.
    clipboard->setText(QString::fromStdString(answersText(collectAnswers())));
}

void COptionDlg::paste() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        prompter::warning(this, QString(), tr("Failed to Open Clipboard."));
        return;
    }
    const QString text = clipboard->text();
    // An empty clipboard changes nothing and records nothing.
    if (text.isEmpty())
        return;
    std::istringstream stream(text.toStdString());
    AnswerList answers;
    hostlink::readAnswers(stream, answers);
    applyAnswers(answers);
    recordState();
}

void COptionDlg::accept() {
    // The dialog closes whatever saveAnswerHistory returns.
    saveAnswerHistory(collectAnswers(), place_);
    QDialog::accept();
}

AnswerList runProtocolDialogue(const hostlink::Question& root, const HistoryPlace& place) {
    COptionDlg dialog(root, place, QObject::tr("Choose a protocol"));
    if (dialog.exec() != QDialog::Accepted)
        return cancelMarker();
    return dialog.collectAnswers();
}

std::unique_ptr<hostlink::ConfigurationRef> chooseConnection(const HistoryPlace& place) {
    const AnswerList answers = runProtocolDialogue(hostlink::firstQuestion(), place);
    // Cancel and a failed makeTransportConfiguration both give a default ConfigurationRef, left
    // for the caller's isValid check.
    if (answers == cancelMarker())
        return std::make_unique<hostlink::ConfigurationRef>();
    hostlink::TransportConfigurationRef configuration;
    if (!hostlink::makeTransportConfiguration(answers, configuration))
        return std::make_unique<hostlink::ConfigurationRef>();
    return std::make_unique<hostlink::ConfigurationRef>(configuration);
}

}  // namespace lurkview
