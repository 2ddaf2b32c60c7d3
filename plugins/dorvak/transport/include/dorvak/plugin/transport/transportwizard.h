// The wizard in which the user chooses the debugging transport: one page per
// question of the chain as the answers lead on (radio buttons for up to six
// answers, a combo box from seven), then a summary of the choices.  Pages
// are made as the user moves forward and kept, so going back and choosing
// the same answer again shows the same page.
#pragma once

#include "hostlink/questions.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWizard>
#include <QWizardPage>

class QButtonGroup;
class QComboBox;
class QTextEdit;
struct IProject;

class TransportWizardPage : public QWizardPage {
    Q_OBJECT
public:
    explicit TransportWizardPage(hostlink::Question question, QWidget* parent = nullptr);
    const hostlink::Question& question() const { return question_; }
    // The answer shown as chosen, -1 until one is.
    int choice() const { return choice_; }

signals:
    void choiceChanged(QString key, QString display);

public slots:
    void setChoice(int choice);

protected:
    virtual void showChoice(int) {}

    hostlink::Question question_;
    int choice_ = -1;
};

// A question of at most 6 answers: one radio button per answer.
class FewChoicesPage : public TransportWizardPage {
    Q_OBJECT
public:
    explicit FewChoicesPage(hostlink::Question question, QWidget* parent = nullptr);

protected:
    void showChoice(int index) override;

private:
    QButtonGroup* buttons_;
};

// A question of 7 answers or more: a combo box.
class ManyChoicesPage : public TransportWizardPage {
    Q_OBJECT
public:
    explicit ManyChoicesPage(hostlink::Question question, QWidget* parent = nullptr);

protected:
    void showChoice(int index) override;

private:
    QComboBox* combo_;
};

class TransportSummaryPage : public QWizardPage {
    Q_OBJECT
public:
    explicit TransportSummaryPage(QWidget* parent = nullptr);
    void setSummary(const QString& html);
    QString summary() const;

private:
    QTextEdit* text_;
};

class TransportWizard : public QWizard {
    Q_OBJECT
public:
    // `previous` are the answers of the stored text, which preselect the
    // pages' choices.
    TransportWizard(hostlink::Question first, const QStringList& previous, QWidget* parent = nullptr,
                    const char* name = nullptr);
    // The answers chosen, one per question page shown.
    QStringList answerList() const { return answers_; }

    static constexpr int kSummaryId = 5000;

protected:
    bool validateCurrentPage() override;
    int nextId() const override;
    void initializePage(int id) override;
    void cleanupPage(int id) override;

private slots:
    void onChoiceChanged(const QString& key, const QString& display);

private:
    void addQuestionPage(const hostlink::Question& question, int fromId);

    int summaryId_ = kSummaryId;
    int nextPageId_ = 0;
    QHash<QPair<int, QString>, int> pageForAnswer_;
    QStringList answers_;
    QStringList displays_;
    QList<hostlink::Question> questions_;
    QString currentValue_;
    QString currentDisplay_;
    TransportSummaryPage* summary_;
};

// The execution environment's "transport" command: the wizard over the SPI
// ports, preselected from the project's stored transport; finishing it
// stores the choice, "SPI" and the port's answer, as the project's
// "debugtransport" of the current configuration.  True when a new choice
// was stored.
bool chooseDebugTransport(IProject* project, QWidget* parent);
