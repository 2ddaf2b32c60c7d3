/*
 * Routes every message box and chooser through the current prompter: the helpers build a Box or
 * Choice and pass it to current(), which is the installed prompter or a static WidgetPrompter. The
 * widget prompter shows real dialogs when there is a screen; otherwise it writes a report to
 * standard error and answers with defaultAnswer, or cancels a chooser. The installed prompter is a
 * single process-wide pointer that is not owned.
 */
#include "prompter/prompter.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>

#include <cstdio>

namespace prompter {

namespace {

// Null means the process-wide WidgetPrompter answers.
Prompter* installedPrompter = nullptr;

// Buttons that accept a box, in the order a box without a default picks them.
constexpr QMessageBox::StandardButton kAccepting[] = {QMessageBox::Ok,    QMessageBox::Save,   QMessageBox::SaveAll,
                                                      QMessageBox::Open,  QMessageBox::Yes,    QMessageBox::YesToAll,
                                                      QMessageBox::Retry, QMessageBox::Ignore, QMessageBox::Apply};

const char* kindName(QMessageBox::Icon icon) {
    switch (icon) {
    case QMessageBox::Warning: return "warning";
    case QMessageBox::Critical: return "critical";
    case QMessageBox::Question: return "question";
    // NoIcon shares the information label.
    default: return "information";
    }
}

QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    Box box;
    box.icon = icon;
    box.parent = parent;
    box.title = title;
    box.text = text;
    box.buttons = buttons;
    box.defaultButton = defaultButton;
    return current().ask(box);
}

// A cancelled chooser yields an empty list even if the prompter filled `answer`; `chosen` is for
// callers that must tell a cancel from an empty answer.
QStringList choose(Choice::Kind kind, QWidget* parent, const QString& title, const QString& label, const QString& start,
                   const QString& filter, bool* chosen = nullptr) {
    Choice choice;
    choice.kind = kind;
    choice.parent = parent;
    choice.title = title;
    choice.label = label;
    choice.start = start;
    choice.filter = filter;
    QStringList answer;
    const bool ok = current().choose(choice, answer);
    if (chosen)
        *chosen = ok;
    return ok ? answer : QStringList();
}

}  // namespace

bool hasScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QMessageBox::StandardButton defaultAnswer(const Box& box) {
    // A default that is not among the buttons is ignored; Ok|Cancel with default Yes falls through
    // to Ok.
    if (box.defaultButton != QMessageBox::NoButton && box.buttons.testFlag(box.defaultButton))
        return box.defaultButton;
    for (QMessageBox::StandardButton button : kAccepting)
        if (box.buttons.testFlag(button))
            return button;
    // Walks the button bits from low to high: for No|Cancel, neither accepting, No has the lower
    // bit and is taken.
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
        if (box.buttons.testFlag(static_cast<QMessageBox::StandardButton>(bit)))
            return static_cast<QMessageBox::StandardButton>(bit);
    return QMessageBox::NoButton;
}

QString offscreenReport(const Box& box) {
    QString report = QStringLiteral("[%1] %2\n").arg(QLatin1String(kindName(box.icon)), box.title);
    report += box.text;
    // Adds a line feed only when the text lacks one, so text that ends in one is not followed by a
    // blank line.
    if (!report.endsWith(QLatin1Char('\n')))
        report += QLatin1Char('\n');
    return report;
}

QString offscreenReport(const Choice& choice) {
    QString report = QStringLiteral("[choose] %1\n").arg(choice.title);
    // The question of a text chooser is preferred; otherwise the start folder or file is shown.
    if (!choice.label.isEmpty())
        report += choice.label + QLatin1Char('\n');
    else if (!choice.start.isEmpty())
        report += choice.start + QLatin1Char('\n');
    return report + QStringLiteral("cancelled: there is no screen to show it on\n");
}

QMessageBox::StandardButton WidgetPrompter::ask(const Box& box) {
    if (!hasScreen()) {
        std::fputs(offscreenReport(box).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        return defaultAnswer(box);
    }
    QMessageBox message(box.icon, box.title, box.text, box.buttons, box.parent);
    // Without a named default, QMessageBox picks its own.
    if (box.defaultButton != QMessageBox::NoButton)
        message.setDefaultButton(box.defaultButton);
    // exec() returns the standard button that was clicked.
    return static_cast<QMessageBox::StandardButton>(message.exec());
}

bool WidgetPrompter::choose(const Choice& choice, QStringList& answer) {
    // Cleared first, so a cancel leaves no stale entries from the caller.
    answer.clear();
    if (!hasScreen()) {
        std::fputs(offscreenReport(choice).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        return false;
    }
    switch (choice.kind) {
    case Choice::Text: {
        bool ok = false;
        const QString text = QInputDialog::getText(choice.parent, choice.title, choice.label, QLineEdit::Normal,
                                                   choice.start, &ok);
        if (ok)
            answer << text;
        // A text chooser reports the dialog's OK flag, so an empty line accepted by the user still
        // counts as an answer.
        return ok;
    }
    case Choice::File: {
        const QString path = QFileDialog::getOpenFileName(choice.parent, choice.title, choice.start, choice.filter);
        if (!path.isEmpty())
            answer << path;
        break;
    }
    case Choice::Files:
        answer = QFileDialog::getOpenFileNames(choice.parent, choice.title, choice.start, choice.filter);
        break;
    case Choice::Folder: {
        const QString path = QFileDialog::getExistingDirectory(choice.parent, choice.title, choice.start,
                                                               QFileDialog::ShowDirsOnly);
        if (!path.isEmpty())
            answer << path;
        break;
    }
    case Choice::SaveFile: {
        const QString path = QFileDialog::getSaveFileName(choice.parent, choice.title, choice.start, choice.filter);
        if (!path.isEmpty())
            answer << path;
        break;
    }
    }
    // The file dialogs return an empty name or list on cancel, so an empty answer means cancelled.
    return !answer.isEmpty();
}

Prompter& current() {
    // Created on first use and shared by the whole process.
    static WidgetPrompter widgets;
    return installedPrompter ? *installedPrompter : widgets;
}

void install(Prompter* prompter) { installedPrompter = prompter; }

Prompter* installed() { return installedPrompter; }

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return show(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return show(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return show(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return show(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

bool askText(QWidget* parent, const QString& title, const QString& label, QString& text) {
    bool ok = false;
    const QStringList answer = choose(Choice::Text, parent, title, label, text, QString(), &ok);
    // `text` is only overwritten when the user accepted; it also serves as the preset.
    if (ok)
        text = answer.value(0);
    return ok;
}

QString chooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    // value(0) gives an empty string when the chooser was cancelled.
    return choose(Choice::File, parent, title, QString(), start, filter).value(0);
}

QStringList chooseFiles(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    return choose(Choice::Files, parent, title, QString(), start, filter);
}

QString chooseFolder(QWidget* parent, const QString& title, const QString& start) {
    return choose(Choice::Folder, parent, title, QString(), start, QString()).value(0);
}

QString chooseSaveFile(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    return choose(Choice::SaveFile, parent, title, QString(), start, filter).value(0);
}

}  // namespace prompter
