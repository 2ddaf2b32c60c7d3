// The questions that describe the debugging transport: the host link's
// transport questions joined to an SPI answer whose next question is the
// SPI port, one answer per port tovelink lists.
#pragma once

#include "hostlink/questions.h"

// Two questions shown as one: the answers of the first followed by those of
// the second (duplicates kept); an answer leads where the first question
// says, or where the second does when the first knows no next question.
class JoinedQuestion : public hostlink::QuestionImplementation {
public:
    JoinedQuestion(hostlink::Question first, hostlink::Question second);
    hostlink::QuestionImplementation* clone() const override;
    hostlink::AnswerIterator answersBegin() const override { return answers_.begin(); }
    hostlink::AnswerIterator answersEnd() const override { return answers_.end(); }
    hostlink::Question nextQuestion(const std::string& value) const override;

private:
    hostlink::Question first_;
    hostlink::Question second_;
};

// The port question's title.
inline constexpr const char* kPortQuestionTitle = "Port";
// The answer of the transport-type question that leads to the SPI ports.
inline constexpr const char* kSpiAnswer = "SPI";

// The chain's head: the host link's protocols followed by "SPI", which leads
// to the port question (tovelink's ports, each leading to the terminal
// question; none when tovelink lists none).  A port's answer is tovelink's
// option text, and for the simulated chip ("DORSIM") also the chip's
// settings that give it the firmware and the DSP the debugger works with.
hostlink::Question makeSpiQuestionChain();
