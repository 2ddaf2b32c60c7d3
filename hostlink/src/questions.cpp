/*
 * A tree of questions whose answers lead to further questions, ending at a shared terminal
 * question. Question is a handle that may be empty; every accessor then gives an empty title, no
 * answers and an empty next question. The port question is built once through a replaceable
 * builder and shared until the builder changes, while the USB question is built anew each time. A
 * path of answers is saved and read back in the form [a|b|c].
 */
#include "hostlink/questions.h"

#include "hostlink/usb.h"

#include <istream>
#include <ostream>

namespace hostlink {

std::string Question::title() const { return ref_ ? ref_->title() : std::string(); }

AnswerIterator Question::answersBegin() const {
    // A static empty vector gives matching begin and end iterators for an empty handle.
    static const std::vector<Answer> none;
    return ref_ ? ref_->answersBegin() : none.begin();
}

AnswerIterator Question::answersEnd() const {
    static const std::vector<Answer> none;
    return ref_ ? ref_->answersEnd() : none.end();
}

Question Question::nextQuestion(const std::string& value) const {
    return ref_ ? ref_->nextQuestion(value) : Question();
}

// The terminal question is recognised by its title alone.
bool Question::isTerminal() const { return ref_ && ref_->title() == TerminalQuestion::kTitle; }

Question QuestionImplementation::nextQuestion(const std::string& value) const {
    auto it = next_.find(value);
    return it == next_.end() ? Question() : it->second;
}

// A repeated value is refused with false, and the first answer keeps its next question.
bool QuestionImplementation::addAnswer(const std::string& value, const std::string& label, Question next) {
    if (next_.count(value))
        return false;
    answers_.push_back({value, label});
    next_.emplace(value, std::move(next));
    return true;
}

namespace {

Question emptyPortQuestion() { return Question(new ComportQuestion); }

QuestionBuilder portQuestionBuilder = emptyPortQuestion;
QuestionBuilder usbDeviceQuestionBuilder = usbDeviceQuestion;

Question& sharedPortQuestion() {
    static Question question;
    return question;
}

}  // namespace

void setPortQuestionBuilder(QuestionBuilder builder) {
    // A null builder restores the default. Clearing the shared question makes the next
    // serial-protocol answer build it again.
    portQuestionBuilder = builder ? builder : emptyPortQuestion;
    sharedPortQuestion() = Question();
}

void setUsbDeviceQuestionBuilder(QuestionBuilder builder) {
    usbDeviceQuestionBuilder = builder ? builder : usbDeviceQuestion;
}

ProtocolQuestion::ProtocolQuestion() : QuestionImplementation(kTitle) {
    static const Answer protocols[] = {
        {"vxsp", "VXSP"}, {"h4", "H4"}, {"h4ds", "H4DS"}, {"h5", "H5"}, {"h2", "USB"},
    };
    for (const Answer& answer : protocols)
        answers_.push_back(answer);
}

Question ProtocolQuestion::nextQuestion(const std::string& value) const {
    if (value == "vxsp" || value == "h4" || value == "h4ds" || value == "h5") {
        // The four serial protocols share one port question.
        Question& port = sharedPortQuestion();
        if (!port.isValid())
            port = portQuestionBuilder();
        return port;
    }
    if (value == "h2")
        return usbDeviceQuestionBuilder();
    return Question();
}

Question terminalQuestion() {
    static const Question question(new TerminalQuestion);
    return question;
}

Question firstQuestion() {
    static const Question question(new ProtocolQuestion);
    return question;
}

// Example: h5, COM3 and 115200 are written as [h5|COM3|115200].
void writeAnswers(std::ostream& stream, const std::list<std::string>& answers) {
    stream << '[';
    bool first = true;
    for (const std::string& answer : answers) {
        if (!first)
            stream << '|';
        stream << answer;
        first = false;
    }
    stream << ']';
}

void readAnswers(std::istream& stream, std::list<std::string>& answers) {
    answers.clear();
    // Without a leading '[' the list stays empty. "[]" gives one empty answer, and a missing ']'
    // reads to the end of the stream.
    if (!stream || stream.peek() != '[')
        return;
    stream.get();
    answers.emplace_back();
    for (int c = stream.get(); c != std::char_traits<char>::eof() && c != ']'; c = stream.get()) {
        if (c == '|')
            answers.emplace_back();
        else
            answers.back() += static_cast<char>(c);
    }
}

}  // namespace hostlink
