#include "morrow/output/commandlinewindow.h"

#include "morrow/shell/applicationhooks.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <memory>

// What assistive technology (a screen reader, a dictation program) reads
// and edits: the text and the cursor as Qt's own text edit offers them, but
// every edit goes through change(), so it too changes only the input line.
// Qt's own interface edits the whole document, history and prompt included.
class CommandLineWindow::Accessible : public QAccessibleWidget,
                                      public QAccessibleTextInterface,
                                      public QAccessibleEditableTextInterface {
public:
    static QAccessibleInterface* create(const QString&, QObject* object) {
        auto* window = qobject_cast<CommandLineWindow*>(object);
        return window ? new Accessible(window) : nullptr;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }
    // The value is the whole text; it is read, never set: setting it would
    // replace the history and the prompt.
    QString text(QAccessible::Text type) const override {
        return type == QAccessible::Value ? edit()->toPlainText() : QAccessibleWidget::text(type);
    }

    void selection(int index, int* startOffset, int* endOffset) const override {
        const QTextCursor cursor = edit()->textCursor();
        const bool selected = index == 0 && cursor.hasSelection();
        *startOffset = selected ? cursor.selectionStart() : 0;
        *endOffset = selected ? cursor.selectionEnd() : 0;
    }
    int selectionCount() const override { return edit()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int index) override {
        if (index != 0)
            return;
        QTextCursor cursor = edit()->textCursor();
        cursor.clearSelection();
        edit()->setTextCursor(cursor);
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        if (index == 0)
            edit()->setTextCursor(range(startOffset, endOffset));
    }
    int cursorPosition() const override { return edit()->textCursor().position(); }
    void setCursorPosition(int position) override { edit()->setTextCursor(range(position, position)); }
    QString text(int startOffset, int endOffset) const override {
        return range(startOffset, endOffset).selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }
    int characterCount() const override { return edit()->document()->characterCount() - 1; }
    QRect characterRect(int offset) const override {
        QTextCursor cursor = range(offset, offset);
        QRect rect = edit()->cursorRect(cursor);
        cursor.movePosition(QTextCursor::NextCharacter);
        const QRect next = edit()->cursorRect(cursor);
        if (next.top() == rect.top() && next.left() > rect.left())
            rect.setRight(next.left() - 1);
        return rect.translated(edit()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint at = edit()->viewport()->mapFromGlobal(point);
        return edit()->viewport()->rect().contains(at) ? edit()->cursorForPosition(at).position() : -1;
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        const QRect shown = edit()->viewport()->rect();
        const QRect wanted = edit()->cursorRect(range(startIndex, startIndex)) |
                             edit()->cursorRect(range(endIndex, endIndex));
        QScrollBar* bar = edit()->verticalScrollBar();
        if (wanted.top() < shown.top())
            bar->setValue(bar->value() + wanted.top() - shown.top());
        else if (wanted.bottom() > shown.bottom())
            bar->setValue(bar->value() + std::min(wanted.bottom() - shown.bottom(), wanted.top() - shown.top()));
    }
    // One run without attributes: the window shows its text in one font.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        QTextCursor edited = range(startOffset, endOffset);
        edit()->change(edited, text);
    }

private:
    explicit Accessible(CommandLineWindow* window) : QAccessibleWidget(window, QAccessible::EditableText) {}

    CommandLineWindow* edit() const { return static_cast<CommandLineWindow*>(widget()); }
    // The text from one offset to another, each kept within the text.
    QTextCursor range(int from, int to) const {
        QTextCursor cursor(edit()->document());
        cursor.setPosition(std::clamp(from, 0, characterCount()));
        cursor.setPosition(std::clamp(to, 0, characterCount()), QTextCursor::KeepAnchor);
        return cursor;
    }
};

CommandLineWindow::CommandLineWindow(QSettings* settings, const QString& settingsKey, int maxItems, QWidget* parent,
                                     const char* name)
    : pasteguard::OwnPaste<QTextEdit>(parent), maxItems_(maxItems), settings_(settings), settingsKey_(settingsKey) {
    if (name)
        setObjectName(QLatin1String(name));
    setFrameStyle(QFrame::NoFrame);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Nothing of the window is undone or redone: Ctrl+Z interrupts, and
    // what stands there was printed or executed.
    setUndoRedoEnabled(false);
    // Qt forgets the factories with the application object it had then;
    // installing one it has is nothing.
    QAccessible::installFactory(&Accessible::create);
    placeInputStart(0);
    loadHistory();
    connect(this, &QTextEdit::selectionChanged, this, &CommandLineWindow::enableActions);
    connect(this, &QWidget::customContextMenuRequested, this, &CommandLineWindow::showContextMenu);
}

CommandLineWindow::~CommandLineWindow() { saveHistory(); }

int CommandLineWindow::inputStart() const { return inputStart_.position(); }

int CommandLineWindow::inputEnd() const {
    const QTextBlock block = inputStart_.block();
    return block.position() + block.length() - 1;
}

void CommandLineWindow::placeInputStart(int position) {
    inputStart_ = QTextCursor(document());
    inputStart_.setPosition(position);
    inputStart_.setKeepPositionOnInsert(true);
}

bool CommandLineWindow::inInput(int position) const { return position >= inputStart() && position <= inputEnd(); }

// The one place that decides whether the user may change the text: only
// within the input line, never the history above it or the prompt.  Every
// edit the user makes goes through change() below: the keys, a paste (Ctrl+V,
// the Paste command, a middle click), cut and the Delete command, a drop,
// what an input method types, what assistive technology edits, the history
// recalled into the input line.
bool CommandLineWindow::mayChange(const QTextCursor& range) const {
    return range.selectionStart() >= inputStart() && range.selectionEnd() <= inputEnd();
}

// Replaces the range (its selection, or nothing at its position) by the
// text when the range lies in the input line and the text keeps it one
// line; else changes nothing.
bool CommandLineWindow::change(QTextCursor& range, const QString& text) {
    // Line ends, and the marks of a frame's ends, which a text cursor
    // inserts as a new paragraph too.
    const bool breaksTheLine = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
               c == QChar::LineSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
    });
    if (!mayChange(range) || breaksTheLine)
        return false;
    if (range.hasSelection() || !text.isEmpty())
        range.insertText(text);
    return true;
}

// Qt's text control handles the event as it handles a read-only text: it
// moves the cursor, selects, copies and drags a copy of the selection, but
// edits nothing.  So none of its own editing keys (Shift+Return's line
// break, Ctrl+Backspace, undo and redo, those of other keyboard schemes)
// and no drag that would move the selection out of the window can change
// the text past change().
void CommandLineWindow::asViewer(const std::function<void()>& handle) {
    const Qt::TextInteractionFlags flags = textInteractionFlags();
    setTextInteractionFlags(flags & ~Qt::TextEditable);
    handle();
    setTextInteractionFlags(flags);
}

QString CommandLineWindow::input() const {
    return inputStart_.block().text().mid(inputStart() - inputStart_.block().position());
}

void CommandLineWindow::moveTo(int position, bool select) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(position, select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}

// Output that comes while a prompt waits for its input (a load script's, or
// what Python run outside the command line prints: a project template, a
// macro, a hook) takes the prompt's line; what was typed there goes to the
// next prompt, which follows the output.
void CommandLineWindow::leavePrompt() {
    if (!atPrompt_)
        return;
    atPrompt_ = false;
    pendingInput_ = input();
    QTextCursor line(inputStart_.block());
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    line.removeSelectedText();
}

void CommandLineWindow::outputLine(const QString& line) {
    leavePrompt();
    moveCursor(QTextCursor::End);
    QString text = line;
    if (text.startsWith(QLatin1Char('\r'))) {
        QTextCursor cursor = textCursor();
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        text.remove(0, 1);
    }
    if (text.startsWith(QLatin1String("<html>"), Qt::CaseInsensitive) &&
        text.endsWith(QLatin1String("</html>"), Qt::CaseInsensitive))
        append(text);
    else
        insertPlainText(text);
    moveCursor(QTextCursor::End);
    placeInputStart(textCursor().position());
}

// An alert goes above the input line, which moves down with its start.
void CommandLineWindow::outputAlert(const QString& line) {
    QTextCursor cursor(inputStart_.block());
    inputStart_.setKeepPositionOnInsert(false);
    cursor.insertText(line.trimmed() + QLatin1Char('\n'));
    inputStart_.setKeepPositionOnInsert(true);
}

// The same as rich text, on a line of its own: HTML's line break would
// only break the line the input is on.
void CommandLineWindow::outputAlertHtml(const QString& line) {
    QTextCursor cursor(inputStart_.block());
    inputStart_.setKeepPositionOnInsert(false);
    cursor.insertHtml(line.trimmed());
    cursor.insertBlock();
    inputStart_.setKeepPositionOnInsert(true);
}

// The input line starts where the prompt's own text ends (its trailing
// blanks and tabs are the start of what is typed), however many characters
// the prompt has and whatever stands on its line before it.
void CommandLineWindow::outputPrompt(const QString& line) {
    const int promptLength = static_cast<int>(line.trimmed().size()) + 1;
    const QTextBlock last = document()->lastBlock();
    if (last.text().trimmed() == line.trimmed()) {
        atPrompt_ = true;
        placeInputStart(last.position() + std::min(promptLength, last.length() - 1));
        return;
    }
    leavePrompt();
    if (!document()->lastBlock().text().isEmpty())
        outputLine(QStringLiteral("\n"));
    const int promptStart = document()->lastBlock().position();
    outputLine(line);
    placeInputStart(std::min(promptStart + promptLength, inputEnd()));
    atPrompt_ = true;
    if (!pendingInput_.isEmpty()) {
        insertInput(pendingInput_);
        pendingInput_.clear();
    }
}

// Where typed text goes: over the selection or at the cursor in the input
// line; typed with the cursor outside it, to the input's end, and the
// selection there is let go.
QTextCursor CommandLineWindow::typingCursor() const {
    QTextCursor cursor = textCursor();
    if (!mayChange(cursor)) {
        cursor.clearSelection();
        cursor.movePosition(QTextCursor::End);
    }
    return cursor;
}

void CommandLineWindow::insertInput(const QString& text) {
    static const QRegularExpression oneLine(QStringLiteral("^([\\S \\t]+)\\s*$"));
    const QRegularExpressionMatch match = oneLine.match(text);
    if (!match.hasMatch()) {
        if (!text.isNull())
            QApplication::beep();
        return;
    }
    QTextCursor cursor = typingCursor();
    if (!change(cursor, match.captured(1)))
        return;
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CommandLineWindow::execute() {
    QString command = input();
    atPrompt_ = false;
    while (!command.isEmpty() && command.back().isSpace())
        command.chop(1);
    if (!command.isEmpty() && (history_.isEmpty() || history_.last() != command))
        history_.append(command);
    historyIndex_ = -1;
    pendingInput_.clear();
    outputLine(QStringLiteral("\n"));
    emit inputLine(command);
}

void CommandLineWindow::replaceInput(const QString& text) {
    QTextCursor cursor(document());
    cursor.setPosition(inputStart());
    cursor.setPosition(inputEnd(), QTextCursor::KeepAnchor);
    if (change(cursor, text))
        setTextCursor(cursor);
}

// The selection goes to the clipboard only when change() takes it away.
void CommandLineWindow::cut() {
    QTextCursor selection = textCursor();
    if (!selection.hasSelection())
        return;
    std::unique_ptr<QMimeData> copied(createMimeDataFromSelection());
    if (change(selection, QString()))
        QApplication::clipboard()->setMimeData(copied.release());
}

void CommandLineWindow::remove() {
    QTextCursor range = textCursor();
    if (!range.hasSelection())
        range.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    change(range, QString());
}

namespace {

// The standard keys that delete a word or a line, where the platform has
// them (Ctrl+Backspace and Ctrl+Delete; Ctrl+K and Ctrl+U on X11): each
// deletes the selection, else from where its first move takes the cursor
// to where its second one does.
const struct {
    QKeySequence::StandardKey key;
    QTextCursor::MoveOperation from;
    QTextCursor::MoveOperation to;
} kDeletions[] = {{QKeySequence::DeleteStartOfWord, QTextCursor::NoMove, QTextCursor::PreviousWord},
                  {QKeySequence::DeleteEndOfWord, QTextCursor::NoMove, QTextCursor::NextWord},
                  {QKeySequence::DeleteEndOfLine, QTextCursor::NoMove, QTextCursor::EndOfBlock},
                  // the whole line, whatever is selected in it
                  {QKeySequence::DeleteCompleteLine, QTextCursor::StartOfBlock, QTextCursor::EndOfBlock}};

}  // namespace

// In the input line the moves stop at the line's ends: the prompt is no
// part of the first word typed nor of the line.
bool CommandLineWindow::deleteBy(QKeySequence::StandardKey key) {
    const auto deletion = std::find_if(std::begin(kDeletions), std::end(kDeletions),
                                       [key](const auto& entry) { return entry.key == key; });
    if (deletion == std::end(kDeletions))
        return false;
    QTextCursor range = textCursor();
    const bool inLine = mayChange(range);
    if (!range.hasSelection() || deletion->from != QTextCursor::NoMove) {
        range.movePosition(deletion->from);
        range.movePosition(deletion->to, QTextCursor::KeepAnchor);
        if (inLine) {
            const int from = std::clamp(range.anchor(), inputStart(), inputEnd());
            const int to = std::clamp(range.position(), inputStart(), inputEnd());
            range.setPosition(from);
            range.setPosition(to, QTextCursor::KeepAnchor);
        }
    }
    change(range, QString());
    return true;
}

void CommandLineWindow::paste() { pasteText(QApplication::clipboard()->text()); }

void CommandLineWindow::pasteText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('\n'));
    const bool endsWithLine = text.endsWith(QLatin1Char('\n'));
    for (int i = 0; i < parts.size(); ++i) {
        insertInput(parts.at(i));
        if (i + 1 < parts.size() || endsWithLine)
            execute();
    }
}

void CommandLineWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    if ((control && key == Qt::Key_V) || (shift && key == Qt::Key_Insert)) {
        paste();
        return;
    }
    if ((control && key == Qt::Key_X) || (shift && key == Qt::Key_Delete)) {
        cut();
        return;
    }
    if (control && key == Qt::Key_Z) {
        emit breakExecution();
        return;
    }
    const QString text = event->text();
    const bool lineKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete ||
                         key == Qt::Key_Backspace;
    if (!text.isEmpty() && !lineKey && (text.at(0).unicode() > 31 && text.at(0).unicode() != 127)) {
        insertInput(text);
        pendingInput_ += text;
        return;
    }
    for (const auto& deletion : kDeletions) {
        if (event->matches(deletion.key)) {
            deleteBy(deletion.key);
            return;
        }
    }
    const bool inLine = inInput(textCursor().position());
    const bool ownShiftKey = key == Qt::Key_Backspace || ((key == Qt::Key_Home || key == Qt::Key_End) && inLine);
    if ((control || shift) && !(shift && !control && ownShiftKey)) {
        asViewer([&] { QTextEdit::keyPressEvent(event); });
        return;
    }
    switch (key) {
    case Qt::Key_Tab: insertInput(QStringLiteral("\t")); break;
    case Qt::Key_Backspace: {
        QTextCursor range = textCursor();
        const bool oneCharacter = !range.hasSelection();
        if (oneCharacter)
            range.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        const QString removed = range.selectedText();
        if (change(range, QString()) && oneCharacter && !removed.isEmpty() && pendingInput_.endsWith(removed))
            pendingInput_.chop(removed.size());
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        execute();
        moveCursor(QTextCursor::End);
        break;
    case Qt::Key_Delete: remove(); break;
    case Qt::Key_Home: moveTo(inputStart(), shift && inLine); break;
    case Qt::Key_End: moveTo(inputEnd(), shift && inLine); break;
    case Qt::Key_Left: moveCursor(QTextCursor::Left); break;
    case Qt::Key_Right: moveCursor(QTextCursor::Right); break;
    case Qt::Key_Up:
        if (!inLine) {
            moveCursor(QTextCursor::Up);
        } else {
            if (historyIndex_ == -1)
                historyIndex_ = static_cast<int>(history_.size());
            if (historyIndex_ > 0)
                replaceInput(history_.at(--historyIndex_));
        }
        break;
    case Qt::Key_Down:
        if (!inLine) {
            moveCursor(QTextCursor::Down);
        } else if (historyIndex_ >= 0 && historyIndex_ < history_.size()) {
            ++historyIndex_;
            replaceInput(historyIndex_ < history_.size() ? history_.at(historyIndex_) : QString());
        }
        break;
    default: event->ignore(); return;
    }
}

void CommandLineWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressPosition_ = event->position().toPoint();
    QTextEdit::mousePressEvent(event);
}

void CommandLineWindow::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance() &&
        textCursor().hasSelection()) {
        const QTextCursor before = textCursor();
        auto* data = new QMimeData;
        data->setText(before.selectedText());
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        if (drag->exec(Qt::CopyAction) == Qt::IgnoreAction)
            setTextCursor(before);
    }
    // A move with the left button held may start Qt's own drag of the
    // selection.
    if (event->buttons() & Qt::LeftButton)
        asViewer([&] { QTextEdit::mouseMoveEvent(event); });
    else
        QTextEdit::mouseMoveEvent(event);
}

bool CommandLineWindow::acceptsDrag(const QDropEvent* event) const {
    return event->mimeData()->hasText() && event->proposedAction() != Qt::LinkAction &&
           (event->source() != this || event->proposedAction() == Qt::CopyAction);
}

void CommandLineWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CommandLineWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    moveCursor(QTextCursor::End);
    event->acceptProposedAction();
}

void CommandLineWindow::dropEvent(QDropEvent* event) {
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    // Typed input, as the input line takes it: one line, else a beep.
    moveTo(inputEnd(), false);
    insertInput(event->mimeData()->text());
    event->acceptProposedAction();
}

void CommandLineWindow::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    enableActions();
}

// What an input method types is typed input: it goes where typed keys go,
// the text it replaces around the cursor is an edit like any other, and
// only the text being composed is left to Qt, to show at the cursor.
void CommandLineWindow::inputMethodEvent(QInputMethodEvent* event) {
    const QTextLayout* layout = textCursor().block().layout();
    const bool typing = !event->commitString().isEmpty() || event->replacementLength() > 0 ||
                        (layout && event->preeditString() != layout->preeditAreaText());
    // The replacement is counted from the cursor where the input method saw
    // it: with the cursor outside the input line, that is text of the
    // history, which stays; what it commits goes to the input's end alone.
    const bool inLine = mayChange(textCursor());
    if (typing) {
        QTextCursor cursor = typingCursor();
        change(cursor, QString());  // typing over a selection in the input line
        setTextCursor(cursor);
    }
    if (inLine && event->replacementLength() > 0) {
        QTextCursor range = textCursor();
        const int last = document()->characterCount() - 1;
        const int from = std::clamp(range.position() + event->replacementStart(), 0, last);
        range.setPosition(from);
        range.setPosition(std::clamp(from + event->replacementLength(), 0, last), QTextCursor::KeepAnchor);
        change(range, QString());
    }
    if (!event->commitString().isEmpty()) {
        insertInput(event->commitString());
        pendingInput_ += event->commitString();
    }
    QInputMethodEvent composing(event->preeditString(), event->attributes());
    QTextEdit::inputMethodEvent(&composing);
    event->accept();
}

void CommandLineWindow::enableActions() {
    const bool selected = textCursor().hasSelection();
    const bool inLine = selected && mayChange(textCursor());
    const struct {
        const char* name;
        bool enabled;
    } states[] = {{"editCut", inLine},
                  {"editCopy", selected},
                  {"editPaste", !QApplication::clipboard()->text().isEmpty()},
                  {"editRemove", inLine}};
    for (const auto& state : states)
        if (QAction* action = morrow::findAction(QLatin1String(state.name)))
            action->setEnabled(state.enabled);
}

void CommandLineWindow::showContextMenu(const QPoint& pos) {
    QMenu menu(this);
    for (const char* name : {"editCut", "editCopy", "editPaste", "editRemove"})
        if (QAction* action = morrow::findAction(QLatin1String(name)))
            menu.addAction(action);
    if (QAction* selectAll = morrow::findAction(QStringLiteral("editSelectAll"))) {
        selectAll->setEnabled(true);
        menu.addAction(selectAll);
    }
    menu.addSeparator();
    menu.addAction(tr("Clea&r"), this, &QTextEdit::clear);
    menu.exec(mapToGlobal(pos));
}

void CommandLineWindow::loadHistory() {
    history_.clear();
    historyIndex_ = -1;
    if (!settings_)
        return;
    for (int i = 0;; ++i) {
        const QString key = settingsKey_ + QString::number(i);
        if (!settings_->contains(key))
            break;
        history_.append(settings_->value(key).toString());
        if (i >= maxItems_) {
            settings_->remove(key);
            history_.removeFirst();
        }
    }
}

void CommandLineWindow::saveHistory() {
    if (!settings_)
        return;
    while (history_.size() > maxItems_)
        history_.removeFirst();
    for (int i = 0; i < history_.size(); ++i)
        settings_->setValue(settingsKey_ + QString::number(i), history_.at(i));
}
