/*
 * Shows a question with up to three buttons and reports which one was pressed. The base class
 * builds the generated form, shows the style's information icon and connects each button to its
 * slot. DebugActionDialog fills in the texts, keeps the pressed button's index (0, 1 or 2) in
 * result_, then accepts, or for the third button may reject. On the offscreen and minimal
 * platforms with no prompter installed, exec writes the question to stderr and answers as if the
 * first button had been pressed.
 */
#include "morrow/debugger/debugactiondialog.h"

#include "prompter/prompter.h"
#include "ui_debugactiondialogbase.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStyle>

#include <cstdio>

DebugActionDialogBase::DebugActionDialogBase(QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_DebugActionDialogBase) {
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    pixmapLabel4 = ui_->pixmapLabel4;
    QuestionLabel = ui_->QuestionLabel;
    Button1 = ui_->Button1;
    Button2 = ui_->Button2;
    Button3 = ui_->Button3;
    DontAskCheck = ui_->DontAskCheck;
    // Sized like a message box's icon for the current style.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    pixmapLabel4->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(size));
    connect(Button1, &QPushButton::clicked, this, &DebugActionDialogBase::button1Clicked);
    connect(Button2, &QPushButton::clicked, this, &DebugActionDialogBase::button2Clicked);
    connect(Button3, &QPushButton::clicked, this, &DebugActionDialogBase::button3Clicked);
}

DebugActionDialogBase::~DebugActionDialogBase() { delete ui_; }

// The base slots only warn; DebugActionDialog defines its own.
void DebugActionDialogBase::button1Clicked() {
    qWarning("DebugActionDialogBase::button1Clicked(): Not implemented yet");
}
void DebugActionDialogBase::button2Clicked() {
    qWarning("DebugActionDialogBase::button2Clicked(): Not implemented yet");
}
void DebugActionDialogBase::button3Clicked() {
    qWarning("DebugActionDialogBase::button3Clicked(): Not implemented yet");
}

DebugActionDialog::DebugActionDialog(const QString& question, const QString& button1, const QString& button2,
                                     const QString& button3, const bool& button3Accepts, QWidget* parent,
                                     const QString& name)
    : DebugActionDialogBase(parent, name) {
    setWindowTitle(QStringLiteral("Morrow"));
    QuestionLabel->setText(question);
    Button1->setText(button1);
    Button2->setText(button2);
    // With no third text the button is hidden and button3Accepts_ keeps its initial value.
    if (!button3.isEmpty()) {
        Button3->setText(button3);
        button3Accepts_ = button3Accepts;
    } else {
        Button3->hide();
    }
    // Sized only after the texts are set, so the question fits, and then fixed.
    resize(sizeHint());
    setFixedSize(size());
}

bool DebugActionDialog::dontAskAgain() const { return DontAskCheck->isChecked(); }

int DebugActionDialog::exec() {
    const QString platform = QGuiApplication::platformName();
    const bool screenless = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    // A screen, or an installed prompter, gets the normal modal dialog.
    if (!screenless || prompter::installed())
        return QDialog::exec();
    std::fprintf(stderr, "[question] %s\n%s\n", qPrintable(windowTitle()), qPrintable(QuestionLabel->text()));
    std::fflush(stderr);
    // The first button is chosen, so result_ is 0 and Accepted is returned without any event loop.
    button1Clicked();
    return QDialog::Accepted;
}

void DebugActionDialog::button1Clicked() {
    result_ = 0;
    accept();
}

void DebugActionDialog::button2Clicked() {
    result_ = 1;
    accept();
}

void DebugActionDialog::button3Clicked() {
    result_ = 2;
    // Rejecting still leaves result_ at 2.
    if (button3Accepts_)
        accept();
    else
        reject();
}

void DebugActionDialog::keyPressEvent(QKeyEvent* event) {
    // A plain key matching a button's mnemonic, such as S for "&Start", clicks that button; Alt
    // combinations are left to QDialog.
    if (!(event->modifiers() & Qt::AltModifier)) {
        for (QPushButton* button : {Button1, Button2, Button3}) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
            if (!mnemonic.isEmpty() && mnemonic[0].key() == static_cast<Qt::Key>(event->key())) {
                button->animateClick();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}
