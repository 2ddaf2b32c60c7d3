// The transport questions and the wizard that answers them, driven headless
// as a user would: radio buttons and the combo box, Next, Back and Finish.
#include "dorvak/plugin/transport/transportquestions.h"
#include "dorvak/plugin/transport/transportwizard.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "morrow/shell/testing/widgettest.h"
#include "testsupport/process.h"

#include <QComboBox>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <functional>

namespace {

using hostlink::Question;

// A question of `count` answers "a0", "a1", ... labelled "Answer 0", ...,
// each leading to `next` (the terminal question when empty).
Question question(const char* title, int count, Question next = Question()) {
    // The raw pointer is kept so that answers can be added after the handle has taken the
    // question.
    auto* made = new hostlink::PreformedQuestion(title);
    Question handle(made);
    for (int i = 0; i < count; ++i)
        made->addAnswer("a" + std::to_string(i), "Answer " + std::to_string(i),
                        next.isValid() ? next : hostlink::terminalQuestion());
    return handle;
}

// Answer values in iteration order, with duplicates kept, as the joined-question test needs.
QStringList values(const Question& q) {
    QStringList list;
    for (auto it = q.answersBegin(); it != q.answersEnd(); ++it)
        list << QString::fromStdString(it->value);
    return list;
}

// Drives the wizard through its widgets rather than calling its slots, so the signal path from
// button to wizard is exercised as well.
class Transport : public WidgetTest {
protected:
    // Shows the wizard and checks the answer's radio button on the page shown.
    void click(TransportWizard& wizard, int answer) {
        // The answer index is taken as the position among the current page's radio buttons.
        auto buttons = wizard.currentPage()->findChildren<QRadioButton*>();
        ASSERT_LT(answer, buttons.size());
        buttons[answer]->click();
    }
    // -1 when no radio button is checked, which includes a combo-box page.
    int checked(TransportWizard& wizard) {
        const auto buttons = wizard.currentPage()->findChildren<QRadioButton*>();
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked())
                return i;
        return -1;
    }
};

// SIMPORTS must be set before makeSpiQuestionChain, because the port question enumerates
// tovelink's ports while the chain is built. It is removed right after so other tests see the
// default port count. With 3 ports, ports 0 and 2 are expected.
TEST_F(Transport, TheChainOffersTheHostLinkProtocolsThenSpiWithTovelinksPorts) {
    setenv("SIMPORTS", "3", 1);
    const Question chain = makeSpiQuestionChain();
    unsetenv("SIMPORTS");
    EXPECT_EQ(chain.title(), "Transport type");
    // JoinedQuestion lists the host link's answers first, then "SPI".
    QStringList expected = values(hostlink::firstQuestion());
    expected << "SPI";
    EXPECT_EQ(values(chain), expected);
    const Question ports = chain.nextQuestion("SPI");
    EXPECT_EQ(ports.title(), "Port");
    const QStringList portValues = values(ports);
    // The simulated chip's ports also set the chip up for the debugger.
    EXPECT_TRUE(portValues.contains("SPITRANS=DORSIM SPIPORT=0 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100"));
    EXPECT_TRUE(portValues.contains("SPITRANS=DORSIM SPIPORT=2 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100"));
    // A port answer ends the chain.
    EXPECT_TRUE(
        ports.nextQuestion("SPITRANS=DORSIM SPIPORT=2 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100").isTerminal());
    // The host link's own answers still lead where they did.
    EXPECT_EQ(chain.nextQuestion("vxsp").title(), "Serial port");
}

// Title and first choice of next question come from `first`. "a2" exists only in `second`, so it
// leads to second's terminal question. "zz" is known to neither, so the result is invalid.
TEST_F(Transport, AJoinedQuestionKeepsBothAnswerListsAndPrefersTheFirstsNext) {
    const Question first = question("First", 2, question("After first", 1));
    const Question second = question("Second", 3);
    const Question joined(new JoinedQuestion(first, second));
    EXPECT_EQ(joined.title(), "First");
    EXPECT_EQ(values(joined), QStringList({"a0", "a1", "a0", "a1", "a2"}));
    EXPECT_EQ(joined.nextQuestion("a0").title(), "After first");
    EXPECT_TRUE(joined.nextQuestion("a2").isTerminal());
    EXPECT_FALSE(joined.nextQuestion("zz").isValid());
}

// Six and seven sit on either side of the wizard's radio-button limit.
TEST_F(Transport, SixAnswersGetRadioButtonsAndSevenAComboBox) {
    for (int count : {6, 7}) {
        SCOPED_TRACE(count);
        TransportWizard wizard(question("Port", count), {});
        wizard.show();
        QWizardPage* page = wizard.currentPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->title(), "Setup Debugging Transport");
        EXPECT_EQ(page->subTitle(), "Please select the option you require and click 'Next'.");
        EXPECT_EQ(page->findChildren<QRadioButton*>().size(), count == 6 ? 6 : 0);
        const auto combos = page->findChildren<QComboBox*>();
        ASSERT_EQ(combos.size(), count == 7 ? 1 : 0);
        if (count == 7) {
            EXPECT_EQ(combos[0]->count(), 7);
            EXPECT_EQ(combos[0]->itemText(6), "Answer 6");
        }
    }
}

// A stored answer found among the answers is checked. An unknown one, or none at all, falls back
// to the first answer.
TEST_F(Transport, TheStoredAnswerIsPreselectedOrElseTheFirst) {
    struct Case {
        QStringList previous;
        int expected;
    } cases[] = {{{"a2"}, 2}, {{"gone"}, 0}, {{}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous.join(",").toStdString());
        TransportWizard wizard(question("Port", 4), c.previous);
        wizard.show();
        EXPECT_EQ(checked(wizard), c.expected);
    }
}

// The click overrides the preselected "a0". After Back, the page keeps "a2" because the wizard
// only looks up the stored answer while the page has no choice yet.
TEST_F(Transport, FinishingStoresTheChosenAnswerAndBackReplacesIt) {
    TransportWizard wizard(question("Port", 3), {"a0"});
    wizard.show();
    click(wizard, 2);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), TransportWizard::kSummaryId);
    EXPECT_EQ(wizard.currentPage()->title(), "Debugging Transport");
    EXPECT_EQ(wizard.currentPage()->findChild<QTextEdit*>()->toPlainText(), "Port: Answer 2");
    EXPECT_EQ(wizard.answerList(), QStringList{"a2"});
    wizard.back();
    EXPECT_EQ(checked(wizard), 2) << "the page keeps its choice";
    click(wizard, 1);
    wizard.next();
    EXPECT_EQ(wizard.currentPage()->findChild<QTextEdit*>()->toPlainText(), "Port: Answer 1");
    EXPECT_EQ(wizard.answerList(), QStringList{"a1"});
}

// Walks Long, Speed, Summary, then Back twice to Kind. Choosing Short there trims the stored
// answers to {"a1"}. Choosing Long again finds the Speed page already recorded for that answer and
// reuses it, so the wizard holds the summary and two question pages.
TEST_F(Transport, ALongerChainGrowsAndShrinksWithNextAndBack) {
    // a0 leads to a second question, a1 ends the chain.
    auto* first = new hostlink::PreformedQuestion("Kind");
    const Question head(first);
    first->addAnswer("a0", "Long", question("Speed", 2));
    first->addAnswer("a1", "Short", hostlink::terminalQuestion());
    TransportWizard wizard(head, {"a0", "a1"});
    wizard.show();
    EXPECT_EQ(checked(wizard), 0);
    wizard.next();
    EXPECT_EQ(checked(wizard), 1) << "the second stored answer";
    wizard.next();
    EXPECT_EQ(wizard.currentPage()->findChild<QTextEdit*>()->toPlainText(), "Kind: Long\nSpeed: Answer 1");
    EXPECT_EQ(wizard.answerList(), QStringList({"a0", "a1"}));
    wizard.back();
    wizard.back();
    click(wizard, 1);
    wizard.next();
    EXPECT_EQ(wizard.answerList(), QStringList{"a1"});
    wizard.back();
    click(wizard, 0);
    wizard.next();
    EXPECT_EQ(wizard.pageIds().size(), 3) << "the second page is used again";
}

// With no answers, setChoice reports nothing and the current value stays empty. The question has
// no next question for it, so validation refuses and the wizard stays on page 0.
TEST_F(Transport, AQuestionWithoutAnswersGoesNowhere) {
    TransportWizard wizard(question("Port", 0), {});
    wizard.show();
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 0);
    EXPECT_TRUE(wizard.answerList().isEmpty());
}

// Acts on the modal dialog once it is shown.
void whenModal(std::function<void(QWidget*)> act) {
    // exec() blocks inside the code under test, so the action is scheduled on the event loop and
    // retried every 10 ms until a modal widget is active.
    QTimer::singleShot(10, [act] {
        if (QWidget* modal = QApplication::activeModalWidget())
            act(modal);
        else
            whenModal(act);
    });
}

// Runs chooseDebugTransport against a real Project in a temporary directory, reading the property
// back from the current configuration.
class TransportCommand : public Transport {
protected:
    TransportCommand() : project(QStringLiteral("p"), QString::fromStdString(dir.path().string())) {}
    QString stored() { return project.properties().property("debugtransport", project.currentConfiguration()); }
    bool choose() {
        // The interface is released once the command returns.
        IProject* face = newProjectInterface(&project);
        const bool chosen = chooseDebugTransport(face, nullptr);
        face->release();
        return chosen;
    }
    testsupport::TempDir dir;
    Project project;
};

// Eight ports force the combo box. The stored "[SPI|…port 3…]" must preselect port 3 once its
// leading SPI answer is dropped. activated is emitted by hand because setCurrentIndex does not
// emit it, and the page listens only to activated. The stored text gets "SPI" back in front of the
// new port.
TEST_F(TransportCommand, StoresThePortChosenInTheWizard) {
    setenv("SIMPORTS", "8", 1);
    project.properties().setProperty(
        "debugtransport", "[SPI|SPITRANS=DORSIM SPIPORT=3 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]",
        project.currentConfiguration());
    QString preselected;
    whenModal([&](QWidget* modal) {
        auto* wizard = qobject_cast<TransportWizard*>(modal);
        ASSERT_TRUE(wizard);
        auto* combo = wizard->currentPage()->findChild<QComboBox*>();
        ASSERT_TRUE(combo) << "more than six ports: a combo box";
        preselected = combo->currentText();
        const int port5 = combo->findText("Simulated Veltrix chip (port 5)");
        combo->setCurrentIndex(port5);
        emit combo->activated(port5);
        wizard->next();
        wizard->accept();
    });
    EXPECT_TRUE(choose());
    unsetenv("SIMPORTS");
    EXPECT_EQ(preselected, "Simulated Veltrix chip (port 3)");
    EXPECT_EQ(stored(), "[SPI|SPITRANS=DORSIM SPIPORT=5 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]");
}

// Closing the modal dialog rejects the wizard, so nothing is written and the old value survives.
TEST_F(TransportCommand, CancellingKeepsTheStoredTransport) {
    project.properties().setProperty("debugtransport", "[SPITRANS=DORSIM SPIPORT=0]", project.currentConfiguration());
    whenModal([](QWidget* modal) { modal->close(); });
    EXPECT_FALSE(choose());
    EXPECT_EQ(stored(), "[SPITRANS=DORSIM SPIPORT=0]");
}

}  // namespace
