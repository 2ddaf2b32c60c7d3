// The console of the output window's "Command Window" tab: output, alerts
// and prompts come in through slots; the user edits only the input line
// after the last prompt, and each finished line goes out with inputLine.
// It keeps a history of commands in the settings, executes pasted text line
// by line (however it is pasted: Ctrl+V, the Paste command, a middle click),
// keeps what was typed ahead of the next prompt, and sends breakExecution on
// Ctrl+Z.  It knows nothing of what interprets the lines.
//
// Every edit, whichever way it comes (keys, paste, drop, input method,
// assistive technology), goes through change(), which refuses it outside
// the input line: the history and the prompt stay as they were printed.
// Qt's own text control and accessible text are never let edit.  What the
// slots print, and the context menu's "Clear", which empties the whole
// window, are no edits.
#pragma once

#include "pasteguard/pasteguard.h"

#include <QKeySequence>
#include <QPoint>
#include <QStringList>
#include <QTextCursor>
#include <QTextEdit>

#include <functional>

class QSettings;

class CommandLineWindow : public pasteguard::OwnPaste<QTextEdit> {
    Q_OBJECT
public:
    CommandLineWindow(QSettings* settings, const QString& settingsKey, int maxItems, QWidget* parent, const char* name);
    // Writes the history back.
    ~CommandLineWindow() override;

    // The edit commands: cut and remove act only within the input line.
    void cut();
    void paste();
    void remove();

    const QStringList& history() const { return history_; }
    // The text typed after the prompt.
    QString input() const;

signals:
    void inputLine(const QString& cmd);
    void breakExecution();

public slots:
    void outputLine(const QString& line);
    void outputAlert(const QString& line);
    void outputAlertHtml(const QString& line);
    void outputPrompt(const QString& line);

protected:
    // What a standard key that deletes does here (Ctrl+Backspace and
    // Ctrl+Delete; Ctrl+K and Ctrl+U on X11), within the input line only.
    // False for a key that is none of them.
    bool deleteBy(QKeySequence::StandardKey key);

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    // Each complete line is put into the input line and executed in turn;
    // a last part without a line end stays in the input line.
    void pasteText(const QString& text) override;

private slots:
    void enableActions();
    void showContextMenu(const QPoint& pos);

private:
    class Accessible;

    int inputStart() const;
    int inputEnd() const;
    void leavePrompt();
    void placeInputStart(int position);
    bool inInput(int position) const;
    bool mayChange(const QTextCursor& range) const;
    bool change(QTextCursor& range, const QString& text);
    void asViewer(const std::function<void()>& handle);
    QTextCursor typingCursor() const;
    void insertInput(const QString& text);
    void execute();
    void replaceInput(const QString& text);
    void moveTo(int position, bool select);
    bool acceptsDrag(const QDropEvent* event) const;
    void loadHistory();
    void saveHistory();

    // Where the input line starts: after the prompt's own text when a
    // prompt was the last output, else after the last output.  Text typed
    // there stays after it.
    QTextCursor inputStart_;
    // Whether the last line is a prompt waiting for its input.
    bool atPrompt_ = false;
    QString pendingInput_;
    int historyIndex_ = -1;
    QStringList history_;
    int maxItems_;
    QSettings* settings_;
    QString settingsKey_;
    QPoint pressPosition_;
};
