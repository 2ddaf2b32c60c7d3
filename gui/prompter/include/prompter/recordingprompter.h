// A prompter for tests: it keeps every box and chooser it is asked, answers
// boxes from a queue of scripted buttons (then the box's default button) and
// choosers from a queue of scripted choices (then it cancels).  Installed
// while it lives.
#pragma once

#include "prompter/prompter.h"

#include <QList>

namespace prompter {

class RecordingPrompter : public Prompter {
public:
    RecordingPrompter();
    ~RecordingPrompter() override;
    RecordingPrompter(const RecordingPrompter&) = delete;
    RecordingPrompter& operator=(const RecordingPrompter&) = delete;

    QMessageBox::StandardButton ask(const Box& box) override;
    bool choose(const Choice& choice, QStringList& answer) override;

    // The next boxes are answered with these buttons, in order.
    void answer(QMessageBox::StandardButton button) { answers_.append(button); }
    // The next chooser gets this text, path or paths; an empty list cancels it.
    void answerChoice(const QStringList& chosen) { choiceAnswers_.append(chosen); }
    void answerChoice(const QString& chosen) { choiceAnswers_.append(QStringList{chosen}); }

    const QList<Box>& boxes() const { return boxes_; }
    const QList<Choice>& choices() const { return choices_; }
    void clear() {
        boxes_.clear();
        choices_.clear();
    }

private:
    Prompter* previous_;
    QList<Box> boxes_;
    QList<QMessageBox::StandardButton> answers_;
    QList<Choice> choices_;
    QList<QStringList> choiceAnswers_;
};

}  // namespace prompter
