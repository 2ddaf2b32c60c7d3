/*
 * Builds the output window's tabs and feeds its text pages. OutputWindow's slots pick a page by
 * number or by title, making a page for a new title. A serious line also beeps and is brought to
 * the user's attention. The page queues each line, and a timer inserts the queue in one edit,
 * trims old lines and scrolls to the end. Double clicks and the lookup slots turn a line into a
 * file and line number, either by the page's error lookup or by its pattern, and emit
 * lookupSource. The constructor also creates the Python interpreter and the command window, and
 * wires their signals together.
 */
#include "morrow/output/outputwindow.h"

#include "morrow/output/commandlinewindow.h"
#include "morrow/scripting/pythoninterpreter.h"
#include "prompter/prompter.h"

#include "morrow/interfaces.h"
#include "morrow/shell/applicationhooks.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>

#include <cstdio>

namespace {

// Without a screen (a script driving the IDE, CI) nobody reads the output
// window: what its pages and the console show goes to standard output as
// well, where whoever started the IDE sees a build's and a run's messages.
// Each source (a page, the console) keeps its own lines whole, but the text
// of one never runs on in another's line: a program's output without a
// line end, then a script's print, are two lines for whoever reads them.
void writeToStandardOutput(const QObject* source, const QString& text) {
    // These are shared by every caller: the source that wrote last, and whether its text ended
    // with a line end. For example, a page writes "50%" with no line end, and then the console
    // writes "x\n". The console's bytes get a leading '\n', so "50%" and "x" print on separate
    // lines.
    static const QObject* last = nullptr;
    static bool atLineStart = true;
    // An empty text changes neither the last source nor the line state.
    if (text.isEmpty())
        return;
    QByteArray bytes = text.toLocal8Bit();
    if (source != last && !atLineStart)
        bytes.prepend('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushed at once, so each piece appears as it comes even when standard output is a pipe and
    // would otherwise be buffered.
    std::fflush(stdout);
    last = source;
    atLineStart = bytes.endsWith('\n');
}

}  // namespace

// --- OutputPage --------------------------------------------------------------------

OutputPage::OutputPage(QWidget* parent, const char* name) : QTextEdit(parent), shown_(prompter::hasScreen()) {
    if (name)
        setObjectName(QLatin1String(name));
    // The menu comes from showContextMenu, which builds it with createContextMenu from the
    // application's shared edit actions.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The user reads and selects; nobody types here.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameStyle(QFrame::NoFrame);
    // Lines wrap only at 10000 pixels, so a long compiler line stays one line and scrolls
    // sideways.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(10000);
    // Nothing on a page is undone, so no undo history is recorded for appended or trimmed text.
    document()->setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setPlainText(QString());

    connect(this, &QTextEdit::selectionChanged, this, &OutputPage::enableActions);
    connect(this, &QTextEdit::cursorPositionChanged, this, &OutputPage::enableActions);
    connect(this, &QWidget::customContextMenuRequested, this, &OutputPage::showContextMenu);
    // The timer runs for the page's whole life. Each tick shows whatever outputLine and
    // outputLineHtml queued since the last tick, so a burst of lines costs one insertion every 11
    // ms.
    printMonitor_ = new QTimer(this);
    connect(printMonitor_, &QTimer::timeout, this, &OutputPage::printMonitorTimeout);
    printMonitor_->start(printInterval);
}

OutputPage::~OutputPage() {
    // Gives back the one reference that setErrorLookup took.
    if (errorLookup_)
        errorLookup_->release();
}

void OutputPage::clear() { QTextEdit::clear(); }

void OutputPage::outputLine(const QString& line) {
    // The copy to standard output is written at once, not in the timer's batch.
    if (!shown_)
        writeToStandardOutput(this, line);
    pending_.append({false, line});
}

void OutputPage::outputLineHtml(const QString& line) {
    if (!shown_) {
        // Standard output gets the markup's plain text, with any Unicode line and paragraph
        // separators turned into '\n' so that a terminal breaks the lines there.
        QString text = QTextDocumentFragment::fromHtml(line).toPlainText();
        text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        writeToStandardOutput(this, text);
    }
    // A true flag marks the text as markup for printMonitorTimeout.
    pending_.append({true, line});
}

bool OutputPage::setErrorPattern(const QString& pattern, bool greedy) {
    setErrorLookup(nullptr);
    const QString lineMarker = QStringLiteral("(line)");
    const QString fileMarker = QStringLiteral("(file)");
    const int linePos = pattern.indexOf(lineMarker);
    const int filePos = pattern.indexOf(fileMarker);
    if (linePos < 0 || filePos < 0)
        return false;
    // The capture numbers follow the order of the markers. With the default "(file)\((line)\)",
    // the file comes first, so the file is capture 1 and the line is capture 2. The expression
    // becomes "(.+)\((\d+)\)".
    lineCapture_ = linePos < filePos ? 1 : 2;
    fileCapture_ = linePos < filePos ? 2 : 1;
    QString expression = pattern;
    expression.replace(lineMarker, QStringLiteral("(\\d+)"));
    expression.replace(fileMarker, QStringLiteral("(.+)"));
    // A pattern that is not greedy inverts every quantifier, so "(.+)" takes the shortest name
    // that lets the rest match. In "a.cpp(3): see b.h(9)", the default pattern finds a.cpp and 3.
    // A greedy pattern would take "a.cpp(3): see b.h" and 9.
    errorPattern_ = QRegularExpression(
        expression, greedy ? QRegularExpression::NoPatternOption : QRegularExpression::InvertedGreedinessOption);
    return true;
}

bool OutputPage::setErrorLookup(IErrorLookup* lookup) {
    // Passing null only drops the current lookup and answers false.
    if (errorLookup_)
        errorLookup_->release();
    errorLookup_ = lookup;
    if (errorLookup_)
        errorLookup_->addRef();
    return errorLookup_ != nullptr;
}

bool OutputPage::parseLine(int position, QString& file, int& line) const {
    // findBlock gives an invalid block for a position outside the document.
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return false;
    const QString text = block.text();
    // When a lookup is set, it answers alone, and the pattern is not tried even when the lookup
    // fails.
    if (errorLookup_)
        return errorLookup_->lookup(text, file, line);
    // A page whose pattern was never set, or was set to an expression Qt rejects, finds nothing.
    if (errorPattern_.pattern().isEmpty() || !errorPattern_.isValid())
        return false;
    // The match must start at the line's first character.
    const QRegularExpressionMatch match = errorPattern_.match(text, 0, QRegularExpression::NormalMatch,
                                                              QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    // toInt can still fail here, for example on a number too large for an int, and the line then
    // names no source.
    const int number = match.captured(lineCapture_).trimmed().toInt(&ok, 10);
    if (!ok)
        return false;
    // The file and line are written only on success, so the caller's values stay as they were when
    // the answer is false.
    file = match.captured(fileCapture_).trimmed();
    line = number;
    return true;
}

void OutputPage::lookupLine(int position) {
    QString file;
    int line = 0;
    if (!parseLine(position, file, line))
        return;
    // The whole line is selected. This marks which error was opened, and it moves the current line
    // that the next lookupStep starts from.
    const QTextBlock block = document()->findBlock(position);
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    emit lookupSource(file, line);
}

void OutputPage::lookupCurrentLine() { lookupLine(textCursor().position()); }

void OutputPage::lookupStep(bool down) {
    QTextCursor moving = textCursor();
    moving.movePosition(QTextCursor::StartOfBlock);
    const int start = moving.position();
    QString file;
    int line = 0;
    for (;;) {
        if (down) {
            if (!moving.movePosition(QTextCursor::NextBlock))
                moving.movePosition(QTextCursor::Start);
        } else if (!moving.movePosition(QTextCursor::PreviousBlock)) {
            // End lands at the last block's end. StartOfBlock brings the walk to a line start, as
            // in the other steps, so the comparison with start still holds.
            moving.movePosition(QTextCursor::End);
            moving.movePosition(QTextCursor::StartOfBlock);
        }
        if (moving.position() == start || parseLine(moving.position(), file, line))
            break;
    }
    lookupLine(moving.position());
}

void OutputPage::lookupNextLine() { lookupStep(true); }

void OutputPage::lookupPrevLine() { lookupStep(false); }

void OutputPage::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    enableActions();
}

void OutputPage::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click opens the line's file instead of selecting a word.
    lookupLine(cursorForPosition(event->position().toPoint()).position());
}

// The shared editCopy and editLookupCurrentLine actions follow whichever page last changed its
// selection, cursor or focus. An action that findAction does not find is skipped.
void OutputPage::enableActions() {
    if (QAction* copy = morrow::findAction(QStringLiteral("editCopy")))
        copy->setEnabled(textCursor().hasSelection());
    if (QAction* lookup = morrow::findAction(QStringLiteral("editLookupCurrentLine"))) {
        QString file;
        int line = 0;
        lookup->setEnabled(parseLine(textCursor().position(), file, line));
    }
}

void OutputPage::printMonitorTimeout() {
    // With nothing queued, the page, its cursor and its scroll position stay as they are.
    if (pending_.isEmpty())
        return;
    // A cursor of its own at the end, so the lines are appended wherever the view cursor or the
    // user's selection is.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // One edit for the whole batch: the page is laid out once, not once for
    // every line.
    end.beginEditBlock();
    for (const auto& [html, text] : pending_) {
        if (html)
            end.insertHtml(text);
        else
            end.insertText(text, QTextCharFormat());  // not the look of the markup before it
    }
    end.endEditBlock();
    pending_.clear();
    // The view cursor then goes to the end, so ensureCursorVisible scrolls to the newest line; any
    // selection the user made is dropped.
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    trimLines();
    ensureCursorVisible();
}

void OutputPage::trimLines() {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // Trims only past maxLines + trimSlack, so lines are removed about trimSlack at a time rather
    // than on every batch. With the last block numbered 5501, the cursor goes back 5000 blocks to
    // block 501, and everything before that block is removed, leaving 5001 blocks.
    if (cursor.blockNumber() <= maxLines + trimSlack)
        return;
    cursor.movePosition(QTextCursor::PreviousBlock, QTextCursor::MoveAnchor, maxLines);
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The removal moves the view cursor, so it is put back at the end, where printMonitorTimeout
    // expects to find it.
    QTextCursor atEnd = textCursor();
    atEnd.movePosition(QTextCursor::End);
    setTextCursor(atEnd);
}

QMenu* OutputPage::createContextMenu() {
    // The menu has no parent, so the caller owns it, as showContextMenu does by deleting it after
    // exec.
    auto* menu = new QMenu;
    if (QAction* copy = morrow::findAction(QStringLiteral("editCopy")))
        menu->addAction(copy);
    if (QAction* selectAll = morrow::findAction(QStringLiteral("editSelectAll"))) {
        // Select All always has something to act on in a page, so the shared action is enabled
        // before the menu shows it.
        selectAll->setEnabled(true);
        menu->addAction(selectAll);
    }
    menu->addSeparator();
    // Clear empties only the text already shown; lines still queued appear on the next tick.
    menu->addAction(tr("Clea&r"), this, &OutputPage::clear);
    menu->addSeparator();
    if (QAction* lookup = morrow::findAction(QStringLiteral("editLookupCurrentLine")))
        menu->addAction(lookup);
    return menu;
}

void OutputPage::showContextMenu(const QPoint& pos) {
    QMenu* menu = createContextMenu();
    // exec returns only after the menu has closed, so the menu can be deleted here.
    menu->exec(viewport()->mapToGlobal(pos));
    delete menu;
}

// --- OutputWindow ------------------------------------------------------------------

OutputWindow::OutputWindow(QWidget* parent, const char* name) : QWidget(parent), font_(QStringLiteral("Courier"), 9) {
    if (name)
        setObjectName(QLatin1String(name));
    setMinimumSize(200, 100);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(6);
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    frame->setLineWidth(1);
    outer->addWidget(frame);
    auto* inner = new QHBoxLayout(frame);
    inner->setContentsMargins(3, 3, 3, 3);
    inner->setSpacing(6);
    tabs_ = new QTabWidget(frame);
    tabs_->setTabPosition(QTabWidget::South);
    tabs_->setTabShape(QTabWidget::Triangular);
    inner->addWidget(tabs_);

    interpreter_ = new PythonInterpreter(this, "pythonInterpreter");
    // The three fixed pages are pages 0, 1 and 2 in this order. The console's tab follows them but
    // is not in pages_, so page numbers count text pages only. The interpreter exists first
    // because setupCommandWindow connects to it and starts it.
    addPage(tr("Build"));
    addPage(tr("Debug"));
    addPage(tr("Find In Files"));
    setupCommandWindow();
    // Connected last, so the currentChanged signals emitted while the tabs are added during
    // construction reach no slot.
    connect(tabs_, &QTabWidget::currentChanged, this, &OutputWindow::currentTabChanged);
}

OutputWindow::~OutputWindow() {
    // The running script is interrupted before its interpreter is deleted.
    interpreter_->breakExecution();
    delete interpreter_;
}

void OutputWindow::setupCommandWindow() {
    // The CmdHistory/MaxItems setting limits the history, and the limit is 50 when the setting is
    // absent.
    int maxItems = 50;
    morrow::withSettings([&maxItems](QSettings& settings) {
        maxItems = settings.value(QStringLiteral("CmdHistory/MaxItems"), 50).toInt();
    });
    // Made with no parent; the addTab call at the end reparents the console into the tab widget.
    commandWindow_ = new CommandLineWindow(morrow::applicationSettings(), QStringLiteral("CmdHistory/Cmd"), maxItems,
                                           nullptr, "commandWindow");
    commandWindow_->setFont(font_);
    connect(commandWindow_, &CommandLineWindow::inputLine, interpreter_, &PythonInterpreter::inputLine);
    connect(interpreter_, &PythonInterpreter::outputLine, commandWindow_, &CommandLineWindow::outputLine);
    connect(interpreter_, &PythonInterpreter::outputAlert, commandWindow_, &CommandLineWindow::outputAlert);
    connect(interpreter_, &PythonInterpreter::outputPrompt, commandWindow_, &CommandLineWindow::outputPrompt);
    connect(commandWindow_, &CommandLineWindow::breakExecution, interpreter_, &PythonInterpreter::breakExecution);
    // Without a screen, the interpreter's output and alerts also go to standard output, with the
    // console as their source, so they never continue a page's unfinished line. Prompts are not
    // copied.
    if (!prompter::hasScreen()) {
        const auto toStandardOutput = [this](const QString& text) { writeToStandardOutput(commandWindow_, text); };
        connect(interpreter_, &PythonInterpreter::outputLine, this, toStandardOutput);
        connect(interpreter_, &PythonInterpreter::outputAlert, this, toStandardOutput);
    }
    // The installation's macros file (Tools > Macros > Edit Macros) follows
    // the start-up script, so that the macros it defines are there from the
    // start; like the start-up script it is the installation's own.
    const QDir python = morrow::applicationFolder(7);
    interpreter_->start({python.filePath(QStringLiteral("startup.py")), python.filePath(QStringLiteral("macros.py"))});
    tabs_->addTab(commandWindow_, tr("Command Window"));
}

void OutputWindow::viewCommand() {
    tabs_->setCurrentWidget(commandWindow_);
    commandWindow_->setFocus();
}

bool OutputWindow::runFile(const QString& path) { return interpreter_->runFile(path); }

bool OutputWindow::runScript(const morrow::ScriptText& script) { return interpreter_->runScript(script); }

void OutputWindow::breakExecution() { interpreter_->breakExecution(); }

bool OutputWindow::commandWindowIsCurrent() const { return tabs_->currentWidget() == commandWindow_; }

// The comparison is unsigned, so any index not below the count gives null.
OutputPage* OutputWindow::page(uint index) const {
    return index < static_cast<uint>(pages_.size()) ? pages_[static_cast<int>(index)] : nullptr;
}

void OutputWindow::addPage(const QString& title) {
    // Made with no parent; addTab hands the page to the tab widget, which deletes it with its tab.
    auto* page = new OutputPage(nullptr, nullptr);
    page->setWindowTitle(title);
    page->setFont(font_);
    applyColours(page);  // a page made later looks like the others
    tabs_->addTab(page, title);
    pages_.append(page);
    // Each new page starts with the default pattern for "file(line)" lines.
    setDefaultErrorPattern(static_cast<int>(pages_.size()) - 1);
    connect(page, &OutputPage::lookupSource, this, &OutputWindow::lookupSource);
}

int OutputWindow::pageForChannel(const QString& name) {
    // Titles are compared exactly, and the first page with the title wins, fixed pages included,
    // so "Build" finds page 0.
    for (int i = 0; i < pages_.size(); ++i) {
        if (pages_[i]->windowTitle() == name)
            return i;
    }
    addPage(name);
    return static_cast<int>(pages_.size()) - 1;
}

bool OutputWindow::setDefaultErrorPattern(int index) {
    return setErrorPattern(index, QStringLiteral("(file)\\((line)\\)"), false);
}

bool OutputWindow::setErrorPattern(int index, const QString& pattern, bool greedy) {
    // A negative index gives false instead of being converted to a huge unsigned number.
    OutputPage* target = index < 0 ? nullptr : page(static_cast<uint>(index));
    return target && target->setErrorPattern(pattern, greedy);
}

bool OutputWindow::setErrorLookup(int index, IErrorLookup* lookup) {
    OutputPage* target = index < 0 ? nullptr : page(static_cast<uint>(index));
    return target && target->setErrorLookup(lookup);
}

void OutputWindow::truncatePages(int last) {
    // Keeps pages 0 to last; deleting a page removes its tab. With last below -1, the isEmpty test
    // ends the loop once every page is gone. truncatePages(2) leaves just the three fixed pages.
    while (pages_.size() > last + 1 && !pages_.isEmpty())
        delete pages_.takeLast();  // the tab goes with its widget
}

void OutputWindow::setPageFont(const QFont& font) {
    // The font is stored so that pages made later by addPage get it too.
    font_ = font;
    for (OutputPage* page : pages_)
        page->setFont(font);
    commandWindow_->setFont(font);
}

void OutputWindow::setTextColour(const QColor& colour) {
    textColour_ = colour;
    for (OutputPage* page : std::as_const(pages_))
        applyColours(page);
    applyColours(commandWindow_);
}

void OutputWindow::setBackgroundColour(const QColor& colour) {
    backgroundColour_ = colour;
    for (OutputPage* page : std::as_const(pages_))
        applyColours(page);
    applyColours(commandWindow_);
}

void OutputWindow::applyColours(QTextEdit* page) const {
    // Starts from the widget's current palette, so a colour that was never set keeps whatever the
    // palette already had.
    QPalette palette = page->palette();
    if (textColour_.isValid()) {
        palette.setBrush(QPalette::Active, QPalette::WindowText, textColour_);
        // A text widget draws its text in the text role: without it the
        // colour chosen for the output would never show.
        palette.setColor(QPalette::Text, textColour_);
    }
    if (backgroundColour_.isValid())
        palette.setColor(QPalette::Base, backgroundColour_);
    page->setPalette(palette);
    if (backgroundColour_.isValid())
        page->setAutoFillBackground(true);
}

void OutputWindow::addWidgetTab(QWidget* widget, const QString& title) {
    // Only a QPointer is kept, so a widget that its plug-in deletes reads as null here.
    tabs_->addTab(widget, title);
    widgetTabs_.append(widget);
}

void OutputWindow::removeWidgetTabs() {
    // Deleting a null pointer does nothing, so tabs already gone are skipped; deleting a live
    // widget also removes its tab.
    for (const QPointer<QWidget>& widget : std::as_const(widgetTabs_))
        delete widget.data();
    widgetTabs_.clear();
}

// The result is null for the command window and for plug-in tabs, which are not OutputPage.
OutputPage* OutputWindow::currentPage() const { return qobject_cast<OutputPage*>(tabs_->currentWidget()); }

void OutputWindow::copy() {
    if (OutputPage* page = currentPage())
        page->copy();
    else if (commandWindowIsCurrent())
        commandWindow_->copy();
}

void OutputWindow::cut() {
    // Pages are read-only, so cut, paste and remove reach only the console.
    if (commandWindowIsCurrent())
        commandWindow_->cut();
}

void OutputWindow::paste() {
    if (commandWindowIsCurrent())
        commandWindow_->paste();
}

void OutputWindow::remove() {
    if (commandWindowIsCurrent())
        commandWindow_->remove();
}

void OutputWindow::clearPage(uint pageNum) {
    if (OutputPage* target = page(pageNum))
        target->clear();
}

void OutputWindow::currentTabChanged(int newtab) {
    // Bringing the console's tab forward, whether by a click or by viewCommand, also gives it the
    // keyboard focus.
    if (tabs_->widget(newtab) == commandWindow_)
        commandWindow_->setFocus();
}

void OutputWindow::displayPage(uint pageNum) {
    if (OutputPage* target = page(pageNum))
        tabs_->setCurrentWidget(target);
}

void OutputWindow::lookupCurrentLine() {
    if (OutputPage* page = currentPage())
        page->lookupCurrentLine();
}

void OutputWindow::lookupNextLine() {
    if (OutputPage* page = currentPage())
        page->lookupNextLine();
}

void OutputWindow::lookupPrevLine() {
    if (OutputPage* page = currentPage())
        page->lookupPrevLine();
}

void OutputWindow::output(uint pageNum, const QString& line, bool serious, bool html) {
    // An unknown page number drops the line, serious or not, without a beep.
    OutputPage* target = page(pageNum);
    if (!target)
        return;
    // A serious line beeps and is brought forward. If the console is not the current tab, the
    // line's page becomes current. If the console is current, the line is also printed there as an
    // alert.
    if (serious) {
        QApplication::beep();
        if (!commandWindowIsCurrent())
            displayPage(pageNum);
        else if (html)
            commandWindow_->outputAlertHtml(line);
        else
            commandWindow_->outputAlert(line);
    }
    // The page gets the line in every case, whether or not it was serious.
    if (html)
        target->outputLineHtml(line);
    else
        target->outputLine(line);
}

void OutputWindow::outputLine(uint pageNum, const QString& line, bool serious) {
    output(pageNum, line, serious, false);
}

void OutputWindow::outputLine(uint pageNum, const QString& line) { output(pageNum, line, false, false); }

void OutputWindow::outputLineHtml(uint pageNum, const QString& line, bool serious) {
    output(pageNum, line, serious, true);
}

void OutputWindow::outputLineHtml(uint pageNum, const QString& line) { output(pageNum, line, false, true); }

void OutputWindow::outputLine(const QString& pageName, const QString& line, bool serious) {
    // pageForChannel makes the page when the name is new, so the named overloads never drop a
    // line.
    output(static_cast<uint>(pageForChannel(pageName)), line, serious, false);
}

void OutputWindow::outputLine(const QString& pageName, const QString& line) {
    output(static_cast<uint>(pageForChannel(pageName)), line, false, false);
}

void OutputWindow::outputLineHtml(const QString& pageName, const QString& line, bool serious) {
    output(static_cast<uint>(pageForChannel(pageName)), line, serious, true);
}

void OutputWindow::outputLineHtml(const QString& pageName, const QString& line) {
    output(static_cast<uint>(pageForChannel(pageName)), line, false, true);
}

void OutputWindow::selectAll() {
    if (OutputPage* page = currentPage())
        page->selectAll();
    else if (commandWindowIsCurrent())
        commandWindow_->selectAll();
}
