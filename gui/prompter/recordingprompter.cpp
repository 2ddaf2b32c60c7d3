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

}  // namespace prompter
