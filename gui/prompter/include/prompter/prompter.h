// Every message box, modal question and chooser (a line of text, files, a
// folder) of a GUI program goes through the current prompter.  A program normally uses the widget prompter, which shows
// a QMessageBox; on the offscreen platform (scripts, CI, the demo) it writes
// the box's title and text to standard error and takes the default button,
// so nothing ever waits for a click that cannot come.  Tests install a
// RecordingPrompter, which answers from a script and keeps what was asked.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace prompter {

struct Box {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
};

// What a chooser asks for: a line of text, one existing file, several
// existing files, an existing folder, or a file name to save to (which may
// not exist yet).
struct Choice {
    enum Kind { Text, File, Files, Folder, SaveFile };
    Kind kind = Text;
    QString title;
    QString label;  // the question of a text chooser
    QString start;  // the preset text, or where a file or folder chooser starts
    QString filter;  // the kinds of file offered ("Sources (*.asm);;All Files (*)")
    QWidget* parent = nullptr;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows the box and answers the button the user chose.
    virtual QMessageBox::StandardButton ask(const Box& box) = 0;
    // Shows the chooser; false when the user cancelled, else the text, the
    // path or the paths chosen in `answer`.
    virtual bool choose(const Choice& choice, QStringList& answer) = 0;
};

// The button a box takes when nobody answers: its default button when it
// names one of its buttons, else its first accepting button (Ok, Save, Yes,
// ...), else its first button of any kind, else NoButton.
QMessageBox::StandardButton defaultAnswer(const Box& box);

// Whether the platform has a screen to show a dialog on (not the offscreen
// or minimal platform); without one nothing may wait for a click.
bool hasScreen();

// The text written for a box on the offscreen platform: one line with the
// kind and the title in brackets, then the text, ending in a line feed.
QString offscreenReport(const Box& box);
// The same for a chooser, which is cancelled there: "[choose] title", the
// question or where it starts, and that nothing was chosen.
QString offscreenReport(const Choice& choice);

// Shows real message boxes, or reports them on standard error and takes the
// default button when the platform has no screen for them.
class WidgetPrompter : public Prompter {
public:
    QMessageBox::StandardButton ask(const Box& box) override;
    bool choose(const Choice& choice, QStringList& answer) override;
};

// The prompter in use: the one installed, else a process-wide WidgetPrompter.
Prompter& current();
// Installs a prompter (not owned) until it is replaced or cleared (null).
void install(Prompter* prompter);
// The installed prompter, or null when the widget prompter is in use.
Prompter* installed();

// The usual boxes.
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The usual choosers.  askText answers false when cancelled and otherwise
// puts the line into `text` (which presets it); the others answer what was
// chosen, empty when cancelled.
bool askText(QWidget* parent, const QString& title, const QString& label, QString& text);
QString chooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter);
QStringList chooseFiles(QWidget* parent, const QString& title, const QString& start, const QString& filter);
QString chooseFolder(QWidget* parent, const QString& title, const QString& start);
QString chooseSaveFile(QWidget* parent, const QString& title, const QString& start, const QString& filter);

}  // namespace prompter
