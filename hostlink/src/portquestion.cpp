/*
 * Offers the serial ports as answers, and for each real port a question listing the baud rates
 * that port accepts. Pipes skip the baud step and end the questions at once. Baud questions are
 * made on first request and then kept per port.
 */
#include "hostlink/questions.h"
#include "hostlink/uart.h"

namespace hostlink {

ComportQuestion::ComportQuestion() : QuestionImplementation(kTitle) {
    for (const std::string& name : listComPorts())
        answers_.push_back({name, name});
}

Question ComportQuestion::nextQuestion(const std::string& value) const {
    bool offered = false;
    for (const Answer& answer : answers_)
        offered = offered || answer.value == value;
    if (!offered)
        return Question();
    // Names beginning "pipe" need no rate.
    if (value.compare(0, 4, "pipe") == 0)
        return terminalQuestion();
    auto it = baudQuestions_.find(value);
    if (it == baudQuestions_.end())
        it = baudQuestions_.emplace(value, baudRateQuestion(value)).first;
    return it->second;
}

Question baudRateQuestion(const std::string& port) {
    static const uint32_t rates[] = {115200, 230400, 460800, 921600, 1382400, 57600, 38400, 19200,
                                     9600,   4800,   2400,   1200,   600,     300,   120};
    Question question(new PreformedQuestion("Baud rate"));
    // An unavailable port gets the question with no answers.
    if (!UARTConfiguration(devicePath(port), RealUARTSettings{}).isAvailable())
        return question;
    // A rate is kept only if a UART opened at it succeeds, and kept rates follow the order of the
    // table.
    for (uint32_t rate : rates) {
        CountedRef<UARTAbstraction> uart(
            UARTConfiguration(devicePath(port), RealUARTSettings{rate, 0, 1, 0, 0}).createUART());
        if (uart->open()) {
            const std::string text = std::to_string(rate);
            question.get()->addAnswer(text, text, terminalQuestion());
        }
    }
    return question;
}

}  // namespace hostlink
