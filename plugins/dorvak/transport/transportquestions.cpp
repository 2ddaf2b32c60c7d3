#include "dorvak/plugin/transport/transportquestions.h"

#include "tovelink/tovelink.h"

#include <string>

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

// The simulated chip starts as a chip without firmware: no look-up table,
// no VXCMD mailbox and no DSP.  The debugger needs all three, as a board
// running DSP firmware has them, so choosing the simulated chip chooses a
// Veltrix chip with its firmware's mailbox and a VX5 DSP.
constexpr const char kSimulatedTransport[] = "DORSIM";
constexpr const char kSimulatedChipForDebugging[] = " SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100";

std::string portAnswer(const TovelPortEntry& entry) {
    std::string options = entry.options ? entry.options : "";
    if (entry.transport && std::string(entry.transport) == kSimulatedTransport)
        options += kSimulatedChipForDebugging;
    return options;
}

hostlink::Question portQuestion() {
    auto* question = new hostlink::PreformedQuestion(kPortQuestionTitle);
    hostlink::Question handle(question);
    TovelPortEntry* entries = nullptr;
    int count = 0;
    if (tovel_enumerate(nullptr, &entries, &count) == 0) {
        for (int i = 0; i < count; ++i)
            question->addAnswer(portAnswer(entries[i]), entries[i].name ? entries[i].name : "",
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
