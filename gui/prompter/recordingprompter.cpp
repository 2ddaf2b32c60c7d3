/*
 * Test prompter that installs itself on construction and reinstates the previous one on
 * destruction, so nested recorders must end in reverse order.
 */
#include "prompter/recordingprompter.h"

namespace prompter {

RecordingPrompter::RecordingPrompter() : previous_(installed()) { install(this); }

RecordingPrompter::~RecordingPrompter() { install(previous_); }

QMessageBox::StandardButton RecordingPrompter::ask(const Box& box) {
    boxes_.append(box);
    if (!answers_.isEmpty())
        return answers_.takeFirst();
    return defaultAnswer(box);
}

bool RecordingPrompter::choose(const Choice& choice, QStringList& answer) {
    choices_.append(choice);
    // An exhausted script and a scripted empty list both cancel.
    answer = choiceAnswers_.isEmpty() ? QStringList() : choiceAnswers_.takeFirst();
    return !answer.isEmpty();
}

}  // namespace prompter
