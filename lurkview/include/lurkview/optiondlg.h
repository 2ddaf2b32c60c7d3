// The connection settings dialog: the chain of transport questions shown as
// up to four rows (a question's title beside a combo box of its answers),
// OK once the chosen answers reach the terminal question.  It offers the ten
// newest accepted answer lists in its History menu, keeps every change for
// Undo and Redo, and copies and pastes the answers as "[vxsp|com7|115200]".
#pragma once

#include "lurkview/answerhistory.h"

#include "hostlink/questions.h"
#include "hostlink/transport.h"

#include <QDialog>

#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace lurkview {

class COptionDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kRows = 4;

    COptionDlg(hostlink::Question root, HistoryPlace place, const QString& title, QWidget* parent = nullptr);

    // The values of the chosen answers in row order.
    AnswerList collectAnswers() const;
    // Sets the rows from an answer list as far as its values match.
    void applyAnswers(const AnswerList& answers);
    // A combo's text taken as the row's choice.
    void selectAnswer(const QString& label, int row);
    // Appends the current answers to the undo list.
    void recordState();
    void applyHistoryEntry(int index);
    void undo();
    void redo();
    void copy();
    void paste();

    // For tests: the widgets of a row and what the dialog holds.
    QLineEdit* titleEdit(int row) const { return rows_[row].title; }
    QComboBox* combo(int row) const { return rows_[row].combo; }
    QPushButton* okButton() const { return ok_; }
    QMenu* historyMenu() const { return historyMenu_; }
    const std::vector<AnswerList>& history() const { return history_; }
    size_t undoCount() const { return undo_.size(); }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        hostlink::Question question;
        int chosen = -1;  // index of the chosen answer, -1 none
        QLineEdit* title = nullptr;
        QComboBox* combo = nullptr;
    };

    void showRow(const hostlink::Question& question, int row);
    void hideRow(int row);
    void applyUndoEntry();

    hostlink::Question root_;
    HistoryPlace place_;
    std::vector<AnswerList> history_;  // newest first
    std::vector<AnswerList> undo_;
    size_t current_ = 0;  // undo_.size(): none
    Row rows_[kRows];
    QPushButton* ok_ = nullptr;
    QMenu* historyMenu_ = nullptr;
};

// Runs the dialog ("Choose a protocol"); the accepted answers, or the cancel
// marker (the one value "cancelled") when it was not accepted.
AnswerList runProtocolDialogue(const hostlink::Question& root, const HistoryPlace& place);
// The connection the user chose: a holder that is empty when the dialog was
// cancelled or the answers make no configuration.
std::unique_ptr<hostlink::ConfigurationRef> chooseConnection(const HistoryPlace& place = HistoryPlace());

}  // namespace lurkview
