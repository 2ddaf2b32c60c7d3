/*
 * Builds the transport wizard's pages from a chain of hostlink questions and keeps the chosen
 * answers in step with the user's Next and Back. The constructor adds the summary page and a page
 * for the first question; each question page reports its selected answer through choiceChanged
 * into currentValue_ and currentDisplay_. validateCurrentPage records that answer at the current
 * question's position, then either trims the lists at a terminal question or adds the next
 * question's page. The new page is keyed by source page id and answer in pageForAnswer_, which
 * nextId reads, falling back to the summary. cleanupPage undoes one step on Back, and
 * chooseDebugTransport runs the wizard and stores its answers.
 */
#include "dorvak/plugin/transport/transportwizard.h"

#include "dorvak/plugin/common/cursorsetter.h"
#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/transport/transportquestions.h"
#include "morrow/interfaces.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// More answers than this get a combo box instead of radio buttons.
constexpr int kMostRadioButtons = 6;
// Placeholder label for stored answers whose labels are unknown until the user passes their page;
// validateCurrentPage overwrites it with the label the page reported.
const char* const kDummyDisplay = "#dummy#";

// Counts answers as the distance between the question's begin and end iterators.
int answerCount(const hostlink::Question& question) { return int(question.answersEnd() - question.answersBegin()); }

QString pageTitle() { return QCoreApplication::translate("TransportWizard", "Setup Debugging Transport"); }
QString pageSubTitle() {
    return QCoreApplication::translate("TransportWizard", "Please select the option you require and click 'Next'.");
}

}  // namespace

// ---- question pages ---------------------------------------------------------------------------

TransportWizardPage::TransportWizardPage(hostlink::Question question, QWidget* parent)
    : QWizardPage(parent), question_(std::move(question)) {
    setTitle(pageTitle());
    setSubTitle(pageSubTitle());
}

// choiceChanged is emitted only when `choice` indexes an existing answer. For -1, or any index
// past the end, nothing is emitted, but the index is still stored and shown. A page of a
// zero-answer question therefore leaves the wizard's current value untouched.
void TransportWizardPage::setChoice(int choice) {
    int index = 0;
    for (auto it = question_.answersBegin(); it != question_.answersEnd(); ++it, ++index) {
        if (index == choice)
            emit choiceChanged(QString::fromStdString(it->value), QString::fromStdString(it->label));
    }
    choice_ = choice;
    showChoice(choice);
}

FewChoicesPage::FewChoicesPage(hostlink::Question question, QWidget* parent)
    : TransportWizardPage(std::move(question), parent), buttons_(new QButtonGroup(this)) {
    auto* box = new QGroupBox(QString::fromStdString(question_.title()), this);
    auto* buttonLayout = new QVBoxLayout(box);
    int index = 0;
    for (auto it = question_.answersBegin(); it != question_.answersEnd(); ++it, ++index) {
        auto* button = new QRadioButton(QString::fromStdString(it->label), box);
        // The button's id is its answer's position, so idClicked delivers exactly the index
        // setChoice expects.
        buttons_->addButton(button, index);
        buttonLayout->addWidget(button);
    }
    // A button's id is its answer's index.
    connect(buttons_, &QButtonGroup::idClicked, this, &TransportWizardPage::setChoice);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
}

// button() returns null for an index with no button, such as -1, so nothing is checked then.
void FewChoicesPage::showChoice(int index) {
    if (QAbstractButton* button = buttons_->button(index))
        button->setChecked(true);
}

ManyChoicesPage::ManyChoicesPage(hostlink::Question question, QWidget* parent)
    : TransportWizardPage(std::move(question), parent), combo_(new QComboBox(this)) {
    for (auto it = question_.answersBegin(); it != question_.answersEnd(); ++it)
        combo_->addItem(QString::fromStdString(it->label));
    // activated fires only on the user's choice and not on setCurrentIndex, so showChoice does not
    // call setChoice back.
    connect(combo_, &QComboBox::activated, this, &TransportWizardPage::setChoice);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(question_.title()), this));
    layout->addWidget(combo_);
}

void ManyChoicesPage::showChoice(int index) { combo_->setCurrentIndex(index); }

TransportSummaryPage::TransportSummaryPage(QWidget* parent) : QWizardPage(parent), text_(new QTextEdit(this)) {
    // Marking the page final gives it the Finish button, even though nextId returns -1 from it
    // anyway.
    setFinalPage(true);
    setTitle(tr("Debugging Transport"));
    setSubTitle(tr(
        "Please check the settings. Click 'Finish' to accept the new settings or 'Back' to modify your selections."));
    text_->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
}

void TransportSummaryPage::setSummary(const QString& html) { text_->setHtml(html); }

QString TransportSummaryPage::summary() const { return text_->toPlainText(); }

// ---- the wizard ------------------------------------------------------------------------------------

TransportWizard::TransportWizard(hostlink::Question first, const QStringList& previous, QWidget* parent,
                                 const char* name)
    : QWizard(parent), answers_(previous), summary_(new TransportSummaryPage(this)) {
    // The object name is optional; without one the default stays.
    if (name)
        setObjectName(QLatin1String(name));
    setWindowTitle(pageTitle());
    // One placeholder per stored answer keeps displays_ the same length as answers_, which
    // validateCurrentPage and cleanupPage index and trim together.
    for (int i = 0; i < previous.size(); ++i)
        displays_ << QLatin1String(kDummyDisplay);
    // Until a page reports a choice, the current answer is the first stored one.
    if (!previous.isEmpty()) {
        currentValue_ = previous.first();
        currentDisplay_ = QLatin1String(kDummyDisplay);
    }
    // Question pages take ids 0, 1, 2, … from nextPageId_, while the summary keeps its fixed
    // kSummaryId.
    setPage(summaryId_, summary_);
    // fromId -1: the head page is not reached through an answer, so no key is recorded for it and
    // it gets id 0.
    addQuestionPage(first, -1);
    // questions_ runs from the head to the page now shown, so its last entry is always the current
    // page's question.
    questions_ << first;
    setStartId(0);
}

void TransportWizard::addQuestionPage(const hostlink::Question& question, int fromId) {
    // The key is the source page and the answer chosen there. If a page was already made for it,
    // that page is reused, and its earlier choice stays with it.
    if (pageForAnswer_.contains({fromId, currentValue_}))
        return;
    TransportWizardPage* page = answerCount(question) > kMostRadioButtons
                                    ? static_cast<TransportWizardPage*>(new ManyChoicesPage(question, this))
                                    : new FewChoicesPage(question, this);
    connect(page, &TransportWizardPage::choiceChanged, this, &TransportWizard::onChoiceChanged);
    setPage(nextPageId_, page);
    if (fromId >= 0)
        pageForAnswer_.insert({fromId, currentValue_}, nextPageId_);
    ++nextPageId_;
}

void TransportWizard::onChoiceChanged(const QString& key, const QString& display) {
    currentValue_ = key;
    currentDisplay_ = display;
}

bool TransportWizard::validateCurrentPage() {
    if (currentId() == summaryId_)
        return true;
    // i is the current question's position, and its answer is stored at the same position. On the
    // second page, i is 1: answers_[1] is overwritten if a stored answer exists, otherwise the
    // answer is appended.
    const int i = int(questions_.size()) - 1;
    const hostlink::Question next = questions_[i].nextQuestion(currentValue_.toStdString());
    // No answer chosen (a question without answers): nowhere to go.
    if (!next.isValid())
        return false;
    if (i < answers_.size()) {
        answers_[i] = currentValue_;
        displays_[i] = currentDisplay_;
    } else {
        answers_ << currentValue_;
        displays_ << currentDisplay_;
    }
    // A terminal answer drops any stored answers beyond it. With stored {"a0","a1"}, choosing "a1"
    // on the first page leaves {"a1"}.
    if (next.isTerminal()) {
        answers_ = answers_.mid(0, i + 1);
        displays_ = displays_.mid(0, i + 1);
    } else {
        // The page is keyed with currentValue_ before nextId runs, so nextId finds it under the
        // same key.
        addQuestionPage(next, currentId());
        questions_ << next;
    }
    return true;
}

// From a question page, the page recorded for the current page and answer comes next; with none
// recorded, as after a terminal answer, the summary does.
int TransportWizard::nextId() const {
    if (currentId() == summaryId_)
        return -1;
    return pageForAnswer_.value({currentId(), currentValue_}, summaryId_);
}

void TransportWizard::initializePage(int id) {
    if (id == summaryId_) {
        QString html;
        // One paragraph per question up to the first terminal one, titles and labels HTML-escaped.
        // A page not yet passed would show the placeholder label.
        for (int i = 0; i < questions_.size() && !questions_[i].isTerminal(); ++i)
            html += QStringLiteral("<p>%1: %2</p>")
                        .arg(QString::fromStdString(questions_[i].title()).toHtmlEscaped(),
                             displays_.value(i).toHtmlEscaped());
        summary_->setSummary(html);
        return;
    }
    auto* questionPage = qobject_cast<TransportWizardPage*>(page(id));
    if (!questionPage)
        return;
    // A revisited page keeps its own choice. Otherwise the stored answer at this question's
    // position is looked up by value, falling back to the first answer when none is stored or none
    // matches. This relies on validateCurrentPage having appended the question before QWizard
    // initialises the page.
    int index = questionPage->choice();
    if (index < 0) {
        index = 0;
        const int last = int(questions_.size()) - 1;
        if (last < answers_.size()) {
            int position = 0;
            const hostlink::Question& question = questions_[last];
            for (auto it = question.answersBegin(); it != question.answersEnd(); ++it, ++position) {
                if (QString::fromStdString(it->value) == answers_[last]) {
                    index = position;
                    break;
                }
            }
        }
    }
    // setChoice emits choiceChanged, which sets the current value that validateCurrentPage and
    // nextId read next.
    questionPage->setChoice(index);
}

// Leaving the summary changes nothing, since a terminal answer never added a question. Leaving a
// question page drops its question (never the head), trims answers to match, and restores the
// answer of the page returned to. From Speed with {Kind, Speed} and {"a0","a1"}, this leaves
// {Kind}, {"a0"} and current value "a0".
void TransportWizard::cleanupPage(int id) {
    QWizard::cleanupPage(id);
    if (id == summaryId_)
        return;
    if (questions_.size() > 1)
        questions_.removeLast();
    while (answers_.size() > questions_.size()) {
        answers_.removeLast();
        displays_.removeLast();
    }
    currentValue_ = answers_.isEmpty() ? QString() : answers_.last();
    currentDisplay_ = displays_.isEmpty() ? QString() : displays_.last();
}

// ---- the command -------------------------------------------------------------------------------

bool chooseDebugTransport(IProject* project, QWidget* parent) {
    // Without a project or its properties, the wizard is not shown and nothing is stored.
    if (!project)
        return false;
    const QString configuration = project->currentConfiguration();
    IProjectProperties* properties = project->properties();
    if (!properties)
        return false;
    // The stored answers are the whole chain's, from its head on: the
    // debugger reads them from the head, whose transport-type question
    // offers "SPI" but no port.  The wizard asks from the port on.
    QStringList previous = savedAnswers(properties->property(QStringLiteral("debugtransport"), configuration));
    // Only a leading "SPI" is removed, so the remaining answers line up with the wizard's first
    // question, the port.
    if (!previous.isEmpty() && previous.first() == QLatin1String(kSpiAnswer))
        previous.removeFirst();
    hostlink::Question first;
    {
        // The wait cursor covers the port enumeration. Pending events other than user input get up
        // to 1000 ms to be handled before the chain is built.
        CursorSetter busy(Qt::WaitCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1000);
        first = makeSpiQuestionChain().nextQuestion(kSpiAnswer);
    }
    TransportWizard wizard(first, previous, parent);
    // exec() blocks until the wizard is finished or cancelled.
    const bool accepted = wizard.exec() == QDialog::Accepted;
    // "SPI" is put back at the head so that the stored answers again start from the chain's
    // transport-type question.
    if (accepted)
        properties->setProperty(QStringLiteral("debugtransport"),
                                savedText(QStringList{QLatin1String(kSpiAnswer)} + wizard.answerList()), configuration);
    // Properties are released whether or not the wizard was accepted.
    properties->release();
    return accepted;
}
