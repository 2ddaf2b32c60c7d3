// A small modal question with up to three answer buttons and a "Don't ask
// again" box.  It only reports which button was pressed and whether the box
// was checked; its callers decide what to remember.  A plain key equal to a
// button's mnemonic (Y for "&Yes") presses that button.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class Ui_DebugActionDialogBase;

// The form: the question beside an information icon, three buttons in a
// row, the check box below.  Its button slots only warn; DebugActionDialog
// gives them their meaning.
class DebugActionDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit DebugActionDialogBase(QWidget* parent = nullptr, const QString& name = QString());
    ~DebugActionDialogBase() override;

    QLabel* pixmapLabel4;
    QLabel* QuestionLabel;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QCheckBox* DontAskCheck;

public slots:
    virtual void button1Clicked();
    virtual void button2Clicked();
    virtual void button3Clicked();

private:
    Ui_DebugActionDialogBase* ui_;
};

class DebugActionDialog : public DebugActionDialogBase {
    Q_OBJECT
public:
    // An empty third text hides the third button; otherwise pressing it
    // accepts the dialog when button3Accepts is true and rejects it when
    // false.
    DebugActionDialog(const QString& question, const QString& button1, const QString& button2, const QString& button3,
                      const bool& button3Accepts, QWidget* parent = nullptr, const QString& name = QString());

    // 0, 1 or 2 for the button that closed the dialog; meaningful only when
    // a button closed it.
    int result() const { return result_; }
    bool dontAskAgain() const;

    // On a platform without a screen (a script, CI, the demo) nobody can
    // answer: the question is written to standard error and the first
    // button taken, unless a test has installed a prompter of its own and
    // drives the dialog itself.
    int exec() override;

public slots:
    void button1Clicked() override;
    void button2Clicked() override;
    void button3Clicked() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int result_ = 0;
    bool button3Accepts_ = false;
};
