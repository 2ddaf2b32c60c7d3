#include "dorvak/plugin/transport/transportquestions.h"

#include "tovelink/tovelink.h"

JoinedQuestion::JoinedQuestion(hostlink::Question first, hostlink::Question second)
    : QuestionImplementation(first.title()), first_(std::move(first)), second_(std::move(second)) {
    answers_.assign(first_.answersBegin(), first_.answersEnd());
    answers_.insert(answers_.end(), second_.answersBegin(), second_.answersEnd());
}

hostlink::QuestionImplementation* JoinedQuestion::clone() const { return new JoinedQuestion(first_, second_); }

hostlink::Question JoinedQuestion::nextQuestion(const std::string& value) const {
    hostlink::Question next = first_.nextQuestion(value);
    return next.isValid() ? next : second_.nextQuestion(value);
}

namespace {

hostlink::Question portQuestion() {
    auto* question = new hostlink::PreformedQuestion(kPortQuestionTitle);
    hostlink::Question handle(question);
    TovelPortEntry* entries = nullptr;
    int count = 0;
    if (tovel_enumerate(nullptr, &entries, &count) == 0) {
        for (int i = 0; i < count; ++i)
            question->addAnswer(entries[i].options ? entries[i].options : "", entries[i].name ? entries[i].name : "",
                                hostlink::terminalQuestion());
    }
    tovel_enumerate_free(entries, count);
    return handle;
}

}  // namespace

hostlink::Question makeSpiQuestionChain() {
    auto* spi = new hostlink::PreformedQuestion(hostlink::ProtocolQuestion::kTitle);
    hostlink::Question spiHandle(spi);
    spi->addAnswer(kSpiAnswer, kSpiAnswer, portQuestion());
    return hostlink::Question(new JoinedQuestion(hostlink::firstQuestion(), spiHandle));
}
