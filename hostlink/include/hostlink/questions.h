// Transport questions: a host link is described to the user as a chain of
// questions (protocol, then port or device, then for a serial port the baud
// rate), each answer leading to the next question until the terminal
// question ends the chain.  The chosen answers are kept as one line,
// "[" answers separated by "|" "]".
//
// Questions are counted objects shared through Question handles.  Their
// counts are not atomic: questions are built and walked on one thread (the
// user interface's).
#pragma once

#include "hostlink/counted.h"

#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace hostlink {

class QuestionImplementation;

// One answer: the value (what is compared, followed and saved) and the label
// (what the user sees).
struct Answer {
    std::string value;
    std::string label;
};
using AnswerIterator = std::vector<Answer>::const_iterator;

// A counted handle to a question (or empty).
class Question {
public:
    Question() = default;
    // Takes the question, counting it.
    explicit Question(QuestionImplementation* question) : ref_(question) {}

    std::string title() const;
    AnswerIterator answersBegin() const;
    AnswerIterator answersEnd() const;
    // The question that follows an answer; empty when the answer is not one
    // of this question's.
    Question nextQuestion(const std::string& value) const;
    // Whether the handle holds a question.
    bool isValid() const { return static_cast<bool>(ref_); }
    // Whether it is the terminal question (false for an empty handle).
    bool isTerminal() const;
    // Holds `question` instead, counting it.
    void assign(QuestionImplementation* question) { ref_.assign(question); }
    // Takes the reference to a new question object (a clone, for example).
    static Question fromImplementation(QuestionImplementation* question) { return Question(question); }

    QuestionImplementation* get() const { return ref_.get(); }
    friend bool operator==(const Question& a, const Question& b) { return a.ref_ == b.ref_; }

private:
    CountedRef<QuestionImplementation> ref_;
};

// Base of all transport questions: a title, the answers in order, and the
// question each answer leads to.
class QuestionImplementation : public Counter {
public:
    explicit QuestionImplementation(std::string title) : title_(std::move(title)) {}
    ~QuestionImplementation() override = default;

    // A new question of the same kind.
    virtual QuestionImplementation* clone() const = 0;
    virtual std::string title() const { return title_; }
    virtual AnswerIterator answersBegin() const { return answers_.begin(); }
    virtual AnswerIterator answersEnd() const { return answers_.end(); }
    virtual Question nextQuestion(const std::string& value) const;

    // Appends an answer leading to `next`.  An answer whose value is there
    // already is not added again (false).
    bool addAnswer(const std::string& value, const std::string& label, Question next);

protected:
    std::string title_;
    std::vector<Answer> answers_;
    std::map<std::string, Question> next_;
};

// A question whose answers the builder adds with addAnswer.
class PreformedQuestion : public QuestionImplementation {
public:
    explicit PreformedQuestion(std::string title) : QuestionImplementation(std::move(title)) {}
    // A copy with the same answers and the same next questions.
    QuestionImplementation* clone() const override { return new PreformedQuestion(*this); }
};

// The question that ends every chain: no answers, never a next question.
class TerminalQuestion : public QuestionImplementation {
public:
    static constexpr const char* kTitle = "*TERMINAL*";
    TerminalQuestion() : QuestionImplementation(kTitle) {}
    QuestionImplementation* clone() const override { return new TerminalQuestion; }
    Question nextQuestion(const std::string&) const override { return Question(); }
};

// The first question of every chain: which link protocol.
class ProtocolQuestion : public QuestionImplementation {
public:
    static constexpr const char* kTitle = "Transport type";
    ProtocolQuestion();
    QuestionImplementation* clone() const override { return new ProtocolQuestion; }
    // "vxsp", "h4", "h4ds", "h5": the shared port question; "h2": a new USB
    // device question; anything else: empty.
    Question nextQuestion(const std::string& value) const override;
};

// The serial port question: one answer per name of the port list
// (listComPorts), in its order.  A pipe ("pipe..." names) leads to the
// terminal question; any other port to its baud-rate question, built the
// first time it is asked for and kept.
class ComportQuestion : public QuestionImplementation {
public:
    static constexpr const char* kTitle = "Serial port";
    ComportQuestion();
    QuestionImplementation* clone() const override { return new ComportQuestion; }
    Question nextQuestion(const std::string& value) const override;

private:
    mutable std::map<std::string, Question> baudQuestions_;
};

// The baud-rate question of a port: the rates (115200, 230400, 460800,
// 921600, 1382400, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 600, 300,
// 120, in that order) at which the port opens; none when it is missing.
Question baudRateQuestion(const std::string& port);

// The shared questions of the program.
Question terminalQuestion();
Question firstQuestion();  // the protocol question

// The questions that follow a protocol come from the serial-port and USB
// layers, which install their builders: the port question is built once, on
// the first serial protocol followed, and shared; a USB device question is
// built each time "h2" is followed.  The port question is a ComportQuestion
// and the USB device question the devices that open now (usbDeviceQuestion)
// unless another builder is installed (null restores them).
using QuestionBuilder = Question (*)();
void setPortQuestionBuilder(QuestionBuilder builder);
void setUsbDeviceQuestionBuilder(QuestionBuilder builder);

// Writes "[", the answers separated by "|", and "]".
void writeAnswers(std::ostream& stream, const std::list<std::string>& answers);
// Reads that form back.  The list is emptied; reading starts only at a "["
// (any other first character, or a failed stream, leaves it empty) and ends
// at "]" or the end of the stream.
void readAnswers(std::istream& stream, std::list<std::string>& answers);

}  // namespace hostlink
