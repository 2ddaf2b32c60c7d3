// A prompter for tests: it keeps every box it is asked, answers from a queue
// of scripted buttons, and takes the box's default button once the queue is
// empty.  Installed while it lives.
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

    // The next boxes are answered with these buttons, in order.
    void answer(QMessageBox::StandardButton button) { answers_.append(button); }

    const QList<Box>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }

private:
    Prompter* previous_;
    QList<Box> boxes_;
    QList<QMessageBox::StandardButton> answers_;
};

}  // namespace prompter
