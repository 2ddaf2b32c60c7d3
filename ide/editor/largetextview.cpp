/*
 * Reads a text file read-only into memory as a list of lines and shows it in a line view with a
 * marker margin beside it. LargeTextDocument::open decodes the whole file at once and splits it
 * into lines that keep their line endings. LargeTextDocTemplate makes that document and a
 * LargeTextView, reading font and tab size from a short-lived syntax highlighter. The view puts a
 * TextLineMargin and a TextLineView side by side, wires their signals to each other and to View's
 * signals, and hands marker calls to the margin and cursor, find and copy calls to the line view.
 * Of the edit signals, only copy availability follows the selection; the others are always sent as
 * false.
 */
#include "morrow/editor/largetextview.h"

#include "morrow/editor/indenter.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textformats.h"
#include "morrow/shell/applicationhooks.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>
#include <memory>

// --- LargeTextDocument ----------------------------------------------------------------------

LargeTextDocument::LargeTextDocument(DocumentTemplate* documentTemplate) : Document(documentTemplate) {
    lines_.reserve(500000);
}

bool LargeTextDocument::open(const QString& path) {
    // The path is stored before the file is opened, so a failed open still changes the title while
    // leaving the old lines in place.
    path_ = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    TextFileFormat format;
    const QString text = decodeTextFile(file.readAll(), format);
    file.close();
    // Each line keeps its own terminator, which may be "\r\n", "\n" or a lone "\r". For example,
    // "a\r\nb\rc" becomes "a\r\n", "b\r" and "c".
    lines_.clear();
    qsizetype start = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text.at(k);
        // For a "\r\n" pair, k steps onto the "\n" so that both characters end the same line,
        // instead of making an empty line between them.
        if (c == QLatin1Char('\r') && k + 1 < text.size() && text.at(k + 1) == QLatin1Char('\n'))
            ++k;
        else if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines_.append(text.mid(start, k + 1 - start));
        start = k + 1;
    }
    // The remainder is always appended. A text ending in a newline therefore gets a final empty
    // line ("a\n" gives "a\n" and ""), and an empty file gives one empty line.
    lines_.append(text.mid(start));
    lastModified_ = QFileInfo(path).lastModified();
    return true;
}

QString LargeTextDocument::title() const { return QFileInfo(path_).fileName(); }

QString LargeTextDocument::line(int index) const {
    // An index outside 0..lineCount-1 yields an empty string rather than failing.
    return index >= 0 && index < lines_.size() ? lines_.at(index) : QString();
}

// --- LargeTextDocTemplate -------------------------------------------------------------------

LargeTextDocTemplate::LargeTextDocTemplate()
    : TextDocumentTemplate(QString(), QString(), morrow::loadPixmap(QStringLiteral("readonlytextfile.png")),
                           QStringList()) {}

Document* LargeTextDocTemplate::createDocument() { return new LargeTextDocument(this); }

// The highlighter is only read by the view's constructor, for its font and tab size, and is
// deleted when this method returns.
View* LargeTextDocTemplate::createView(Document* document) {
    const std::unique_ptr<SyntaxHighlighter> highlighter(createSyntaxHighlighter());
    auto* view = new LargeTextView(document, highlighter.get(), showLineNumbers(), nullptr);
    view->setTextFormats(textFormats());
    return view;
}

// The caller owns the returned highlighter, which owns its new Indenter.
SyntaxHighlighter* LargeTextDocTemplate::createSyntaxHighlighter() {
    auto* highlighter = new SyntaxHighlighter(textFormats());
    highlighter->setIndenter(new Indenter);
    return highlighter;
}

// --- LargeTextView --------------------------------------------------------------------------

LargeTextView::LargeTextView(Document* document, SyntaxHighlighter* highlighter, bool showLineNumbers, QWidget* parent)
    : View(document, parent, QString()) {
    // Without a highlighter, the widget's font and a tab size of 4 are used. Format 1 is the first
    // format of the first format group, because SyntaxHighlighter::setTextFormats keeps format 0
    // for the background.
    QFont font = this->font();
    int tabSize = 4;
    if (highlighter) {
        if (const QTextCharFormat* body = highlighter->findTextFormat(1))
            font = body->font();
        if (highlighter->indenter())
            tabSize = highlighter->indenter()->tabSize();
    }
    // The static_cast assumes the document is a LargeTextDocument, which is what
    // LargeTextDocTemplate::createDocument makes.
    auto* source = static_cast<LargeTextDocument*>(document);
    lineView_ = new TextLineView(source, font, tabSize, this);
    // The filter catches the line view's focus-in (see eventFilter) so that this view can announce
    // its state again.
    lineView_->installEventFilter(this);
    setFocusProxy(lineView_);
    // The margin gets the line count so it can size itself, and the horizontal scroll bar's height
    // from the line view.
    lineMargin_ = new TextLineMargin(font, lineView_, showLineNumbers, source->lineCount(),
                                     lineView_->horizontalScrollBar()->height(), nullptr);
    lineMargin_->setFrameStyle(lineView_->frameStyle());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lineMargin_);
    layout->addWidget(lineView_);

    // The margin follows the line view's scrolling and cursor. Clicks in the margin (lineChanged)
    // move the line view, and both widgets open the same context menu.
    connect(lineView_, &TextLineView::viewportContentChanged, lineMargin_, &TextLineMargin::onViewportContentChanged);
    connect(lineView_, &TextLineView::cursorPositionChanged, lineMargin_, &TextLineMargin::onCursorPositionChanged);
    connect(lineView_, &TextLineView::cursorPositionChanged, this, &View::cursorPositionChanged);
    connect(lineView_, &TextLineView::showContextMenu, this, &LargeTextView::showContextMenu);
    connect(lineMargin_, &TextLineMargin::showContextMenu, this, &LargeTextView::showContextMenu);
    connect(lineMargin_, &TextLineMargin::toggleBreakpoint, this, &LargeTextView::toggleBreakpoint);
    connect(lineMargin_, &TextLineMargin::lineChanged, lineView_, &TextLineView::gotoLine);
}

// Only the two marker and navigation interfaces are offered. For any other name, *out is set to
// null and false is returned.
bool LargeTextView::queryViewInterface(const QString& name, void** out) {
    if (name == QLatin1String("IViewWithMarkers"))
        *out = static_cast<IViewWithMarkers*>(this);
    else if (name == QLatin1String("ITextNavigation"))
        *out = static_cast<ITextNavigation*>(this);
    else
        *out = nullptr;
    return *out != nullptr;
}

void LargeTextView::setTextFormats(const MORROWTextFormats& formats) {
    lineView_->setTextFormats(formats);
    lineMargin_->setTextFormats(formats);
}

QList<int> LargeTextView::markedLines(int mask) { return lineMargin_->markedLines(mask); }

void LargeTextView::setMarker(int line, int marker, bool set, bool secondIconSet) {
    lineMargin_->setMarker(line, marker, set, secondIconSet);
}

void LargeTextView::clearMarkers(int mask) { lineMargin_->clearMarkers(mask); }

bool LargeTextView::hasMarker(int line, int mask) { return lineMargin_->hasMarker(line, mask); }

// The margin's lines are numbered one above the view's zero-based cursor line, hence the +1.
bool LargeTextView::markerOnCursorLine(int mask) { return lineMargin_->hasMarker(lineView_->cursorLine() + 1, mask); }

void LargeTextView::gotoLine(int line) { lineView_->gotoLine(line); }

bool LargeTextView::find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    return lineView_->find(text, matchCase, matchWord, forward, startAtCursor);
}

QString LargeTextView::selectedText() { return lineView_->selectedText(); }

void LargeTextView::cursorPosition(int& line, int& column) {
    // A column beyond a shorter line is reported at its end.
    line = lineView_->cursorLine();
    // For example, a cursor column of 10 on a line of 4 characters reports column 4.
    column = std::min(lineView_->cursorColumn(), static_cast<int>(lineView_->displayText(line).size()));
}

void LargeTextView::setShowLineNumbers(bool show) { lineMargin_->setShowLineNumbers(show); }

void LargeTextView::copy() { lineView_->copy(); }

// The whole text is the one selection the view knows, so that Copy has
// something to take.
void LargeTextView::selectAll() {
    lineView_->selectAll();
    // This lets copyAvailable follow the new selection right away.
    slotSelectionChanged();
}

// Only the two debug actions that are found are added, so the menu can be empty. The caller owns
// it.
QMenu* LargeTextView::createContextMenu() const {
    auto* menu = new QMenu;
    for (const char* name : {"debugRunToCursor", "debugToggleBreakpoint"}) {
        if (QAction* action = morrow::findAction(QLatin1String(name)))
            menu->addAction(action);
    }
    return menu;
}

void LargeTextView::showContextMenu(QPoint globalPos) {
    // The menu is deleted as soon as exec returns.
    const std::unique_ptr<QMenu> menu(createContextMenu());
    menu->exec(globalPos);
}

// There is nothing to update in a read-only view.
void LargeTextView::update(View*, bool) {}

bool LargeTextView::eventFilter(QObject* watched, QEvent* event) {
    // On focus-in, this view re-sends its copy and edit availability and its cursor position, so
    // listeners reflect this view. The event is never consumed here.
    if (watched == lineView_ && event->type() == QEvent::FocusIn) {
        slotSelectionChanged();
        emit cursorPositionChanged(lineView_->cursorLine(), lineView_->cursorColumn());
    }
    return View::eventFilter(watched, event);
}

// Only copy depends on the selection. Cut, undo, redo, paste and the navigation signals are always
// reported unavailable.
void LargeTextView::slotSelectionChanged() {
    emit copyAvailable(lineView_->hasSelection());
    for (auto signal : {&View::cutAvailable, &View::undoAvailable, &View::redoAvailable, &View::pasteAvailable,
                        &View::backAvailable, &View::forwardAvailable, &View::previousAvailable, &View::nextAvailable})
        emit(this->*signal)(false);
}
