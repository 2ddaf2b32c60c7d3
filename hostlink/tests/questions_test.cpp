/*
 * Checks the saved answers line and the chain of setup questions. writeAnswers puts values between
 * brackets separated by bars. readAnswers replaces a list with the values it parses up to the
 * closing bracket or the end of input. A Question is a handle whose nextQuestion follows a chosen
 * answer value to the next question, and the chain ends at the terminal question.
 * PreformedQuestion holds a fixed answer list, and setPortQuestionBuilder changes which port
 * question the serial transports lead to.
 */
#include "hostlink/questions.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace hostlink;

namespace {

// Collects the answer values in iteration order.
std::vector<std::string> values(const Question& question) {
    std::vector<std::string> result;
    for (auto it = question.answersBegin(); it != question.answersEnd(); ++it)
        result.push_back(it->value);
    return result;
}

TEST(Answers, WriteAndReadBack) {
    std::ostringstream out;
    writeAnswers(out, {"h4", "com1", "115200"});
    EXPECT_EQ(out.str(), "[h4|com1|115200]");
    std::istringstream in(out.str());
    // The "stale" entry shows that reading replaces the list rather than appending to it.
    std::list<std::string> answers{"stale"};
    readAnswers(in, answers);
    EXPECT_EQ(answers, (std::list<std::string>{"h4", "com1", "115200"}));

    std::ostringstream none;
    writeAnswers(none, {});
    // An empty list writes "[]", but reading "[]" gives one empty answer, so an empty list does
    // not round-trip.
    EXPECT_EQ(none.str(), "[]");
}

TEST(Answers, ReadingOddLines) {
    const struct {
        const char* line;
        std::list<std::string> answers;
    } cases[] = {
        {"x[a]", {}},
        {"", {}},
        {"[]", {""}},
        {"[a|b", {"a", "b"}},
        {"[a||b]tail", {"a", "", "b"}},
        {"[vxsp|pipe\\zyk0]", {"vxsp", "pipe\\zyk0"}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.line);
        std::list<std::string> answers{"stale"};
        readAnswers(in, answers);
        EXPECT_EQ(answers, c.answers) << c.line;
    }
}

TEST(Answers, ReadingStopsAtTheClosingBracket) {
    // Reading consumes through the closing bracket and leaves the rest of the stream for the
    // caller.
    std::istringstream in("[a]rest");
    std::list<std::string> answers;
    readAnswers(in, answers);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "rest");
}

TEST(Questions, TerminalQuestionEndsEveryChain) {
    Question terminal = terminalQuestion();
    ASSERT_TRUE(terminal.isValid());
    EXPECT_TRUE(terminal.isTerminal());
    EXPECT_EQ(terminal.title(), "*TERMINAL*");
    EXPECT_EQ(terminal.answersBegin(), terminal.answersEnd());
    EXPECT_FALSE(terminal.nextQuestion("").isValid());
    EXPECT_FALSE(terminal.nextQuestion("anything").isValid());
    // A default-made Question is an invalid handle. It is not terminal, has no answers and leads
    // nowhere.
    Question empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.isTerminal());
    EXPECT_FALSE(empty.nextQuestion("h4").isValid());
    EXPECT_EQ(empty.answersBegin(), empty.answersEnd());
}

TEST(Questions, ProtocolQuestionOffersTheLinkProtocols) {
    Question first = firstQuestion();
    EXPECT_EQ(first.title(), "Transport type");
    EXPECT_EQ(values(first), (std::vector<std::string>{"vxsp", "h4", "h4ds", "h5", "h2"}));
    std::vector<std::string> labels;
    for (auto it = first.answersBegin(); it != first.answersEnd(); ++it)
        labels.push_back(it->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"VXSP", "H4", "H4DS", "H5", "USB"}));
    // An answer value the question does not offer leads to an invalid question.
    EXPECT_FALSE(first.nextQuestion("spi").isValid());
    EXPECT_FALSE(first.isTerminal());
}

TEST(Questions, SerialProtocolsShareOnePortQuestionAndUsbBuildsANewOneEachTime) {
    Question first = firstQuestion();
    Question port = first.nextQuestion("h4");
    ASSERT_TRUE(port.isValid());
    // Every serial transport value leads to the same port question. Each "h2" builds a new USB
    // question, and two of them with the same title still compare unequal.
    EXPECT_EQ(first.nextQuestion("h4"), port);
    EXPECT_EQ(first.nextQuestion("vxsp"), port);
    EXPECT_EQ(first.nextQuestion("h5"), port);
    Question usb1 = first.nextQuestion("h2");
    Question usb2 = first.nextQuestion("h2");
    ASSERT_TRUE(usb1.isValid());
    EXPECT_FALSE(usb1 == usb2);
    EXPECT_EQ(usb1.title(), "USB Device");
}

// A builder whose port question offers one pipe answer that ends the chain.
Question builtPortQuestion() {
    Question port(new PreformedQuestion("Serial port"));
    port.get()->addAnswer("pipe\\zyk0", "pipe\\zyk0", terminalQuestion());
    return port;
}

TEST(Questions, InstalledPortQuestionIsFollowed) {
    // Once installed, the builder's question is what "vxsp" leads to. Passing nullptr restores the
    // default "Serial port" question.
    setPortQuestionBuilder(builtPortQuestion);
    Question port = firstQuestion().nextQuestion("vxsp");
    EXPECT_EQ(values(port), (std::vector<std::string>{"pipe\\zyk0"}));
    EXPECT_TRUE(port.nextQuestion("pipe\\zyk0").isTerminal());
    setPortQuestionBuilder(nullptr);
    EXPECT_EQ(firstQuestion().nextQuestion("vxsp").title(), "Serial port");
}

TEST(Questions, PreformedQuestionKeepsItsAnswersAndCopiesThemOnClone) {
    Question baud(new PreformedQuestion("Baud rate"));
    Question question(new PreformedQuestion("Port"));
    auto* q = static_cast<PreformedQuestion*>(question.get());
    EXPECT_TRUE(q->addAnswer("com1", "COM1", baud));
    EXPECT_TRUE(q->addAnswer("com2", "COM2", terminalQuestion()));
    // A second answer with an existing value is refused, and the answer list stays as it was.
    EXPECT_FALSE(q->addAnswer("com1", "again", terminalQuestion()));
    EXPECT_EQ(values(question), (std::vector<std::string>{"com1", "com2"}));
    EXPECT_EQ(question.nextQuestion("com1"), baud);
    EXPECT_FALSE(question.nextQuestion("com3").isValid());

    // The clone keeps the title and answers after the original handle is dropped. Its "com1"
    // answer still leads to the same baud question rather than a copy of it.
    Question clone = Question::fromImplementation(question.get()->clone());
    question = Question();  // the original goes
    EXPECT_EQ(clone.title(), "Port");
    EXPECT_EQ(values(clone), (std::vector<std::string>{"com1", "com2"}));
    EXPECT_EQ(clone.nextQuestion("com1"), baud);
    EXPECT_TRUE(clone.nextQuestion("com2").isTerminal());
}

TEST(Questions, WalkingAChainRecordsTheAnswersLine) {
    // The chain is built from its end backwards, so each question can point at the one that
    // follows it.
    Question baud(new PreformedQuestion("Baud rate"));
    static_cast<PreformedQuestion*>(baud.get())->addAnswer("115200", "115200", terminalQuestion());
    Question port(new PreformedQuestion("Serial port"));
    static_cast<PreformedQuestion*>(port.get())->addAnswer("com1", "com1", baud);
    Question head(new PreformedQuestion("Transport type"));
    static_cast<PreformedQuestion*>(head.get())->addAnswer("h4", "H4", port);

    std::list<std::string> chosen;
    Question current = head;
    // Each pick is recorded before it is followed, and after the last pick the walk stands on the
    // terminal question.
    for (const char* pick : {"h4", "com1", "115200"}) {
        chosen.push_back(pick);
        current = current.nextQuestion(pick);
        ASSERT_TRUE(current.isValid());
    }
    EXPECT_TRUE(current.isTerminal());
    std::ostringstream line;
    writeAnswers(line, chosen);
    EXPECT_EQ(line.str(), "[h4|com1|115200]");
}

}  // namespace
