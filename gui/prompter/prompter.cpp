#include "prompter/prompter.h"

#include <QGuiApplication>

#include <cstdio>

namespace prompter {

namespace {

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

}  // namespace

bool hasScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QMessageBox::StandardButton defaultAnswer(const Box& box) {
    if (box.defaultButton != QMessageBox::NoButton && box.buttons.testFlag(box.defaultButton))
        return box.defaultButton;
    for (QMessageBox::StandardButton button : kAccepting)
        if (box.buttons.testFlag(button))
            return button;
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
        if (box.buttons.testFlag(static_cast<QMessageBox::StandardButton>(bit)))
            return static_cast<QMessageBox::StandardButton>(bit);
    return QMessageBox::NoButton;
}

QString offscreenReport(const Box& box) {
    QString report = QStringLiteral("[%1] %2\n").arg(QLatin1String(kindName(box.icon)), box.title);
    report += box.text;
    if (!report.endsWith(QLatin1Char('\n')))
        report += QLatin1Char('\n');
    return report;
}

QMessageBox::StandardButton WidgetPrompter::ask(const Box& box) {
    if (!hasScreen()) {
        std::fputs(offscreenReport(box).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        return defaultAnswer(box);
    }
    QMessageBox message(box.icon, box.title, box.text, box.buttons, box.parent);
    if (box.defaultButton != QMessageBox::NoButton)
        message.setDefaultButton(box.defaultButton);
    return static_cast<QMessageBox::StandardButton>(message.exec());
}

Prompter& current() {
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

}  // namespace prompter
