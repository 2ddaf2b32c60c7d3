/*
 * Hosts one document's text in a vertical QSplitter of TextViewEdit panes that share one
 * QTextDocument. It exposes the editor through the View base and the marker, navigation, source
 * and line-number interfaces. Each pane's signals are wired to this view when the pane is created,
 * and onFocusIn records whichever pane took focus as activePane_. Editing, search, printing and
 * cursor queries go only to that pane, while markers, text formats and line-number visibility go
 * to every pane. Dragging a pane's split handle adds a pane, and a pane dragged to zero height is
 * hidden, not deleted.
 */
#include "morrow/editor/textview.h"

#include "morrow/document.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/shell/applicationhooks.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QTextBlock>
#include <QTextDocumentFragment>

namespace {

// Gives null for documents that are not TextDocuments.
QTextDocument* textOf(Document* document) {
    auto* text = qobject_cast<TextDocument*>(document);
    return text ? text->textDocument() : nullptr;
}

}  // namespace

TextView::TextView(Document* document, SyntaxHighlighter* highlighter, bool showLineNumbers, const QFont& font,
                   QWidget* parent, const char* name)
    : View(document, parent, name ? QString::fromLatin1(name) : QString()),
      highlighter_(highlighter),
      showLineNumbers_(showLineNumbers),
      font_(font) {
    splitter_ = new QSplitter(Qt::Vertical);
    splitter_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    connect(splitter_, &QSplitter::splitterMoved, this, &TextView::onSplitterMoved);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter_);
    // The first pane starts out as the active one.
    activePane_ = addPane();
}

TextView::~TextView() = default;

TextViewEdit* TextView::addPane() {
    // Created without a parent; adding it to the splitter gives it one.
    auto* pane = new TextViewEdit(textOf(document()), highlighter_, this, showLineNumbers_, font_, nullptr, nullptr);
    splitter_->addWidget(pane);
    pane->show();
    connect(pane, &TextViewEdit::cursorPositionChanged, this, &View::cursorPositionChanged);
    connect(pane, &TextViewEdit::modificationChanged, this, &TextView::onModificationChanged);
    connect(pane, &TextViewEdit::undoAvailable, this, &View::undoAvailable);
    connect(pane, &TextViewEdit::redoAvailable, this, &View::redoAvailable);
    connect(pane, &TextViewEdit::copyAvailable, this, &View::copyAvailable);
    // One copyAvailable signal drives both copy and cut availability.
    connect(pane, &TextViewEdit::copyAvailable, this, &View::cutAvailable);
    connect(pane, &TextViewEdit::toggleBreakpoint, this, &TextView::toggleBreakpoint);
    connect(pane, &TextViewEdit::splitRequested, this, &TextView::splitSubView);
    connect(pane, &TextViewEdit::focusIn, this, &TextView::onFocusIn);
    connect(pane, &TextViewEdit::showContextMenu, this, &TextView::showContextMenu);
    panes_.append(pane);
    // The focus proxy is always the first pane, whichever pane was added.
    setFocusProxy(panes_.first());
    if (panes_.size() > 1 && activePane_) {
        int line = 0;
        int column = 0;
        // A new pane opens at the active pane's line; cursorPosition gives a 0-based line and
        // gotoLine takes a 1-based one.
        activePane_->cursorPosition(line, column);
        pane->gotoLine(line + 1);
    }
    return pane;
}

void TextView::splitSubView(TextViewEdit* pane, int yPos) {
    // The height is read before addPane, which can change the splitter's sizes.
    const int h = pane->height();
    addPane();
    QList<int> sizes = splitter_->sizes();
    const int i = static_cast<int>(panes_.indexOf(pane));
    if (i >= 0 && i < sizes.size()) {
        // The pane that asked keeps yPos, and the widget after it gets the rest when it is
        // visible; with h 400 and yPos 150 the sizes are 150 and 250.
        sizes[i] = yPos;
        if (i + 1 < sizes.size() && splitter_->widget(i + 1)->isVisible())
            sizes[i + 1] = h - yPos;
    }
    splitter_->setSizes(sizes);
}

void TextView::onSplitterMoved(int, int) {
    const QList<int> sizes = splitter_->sizes();
    // Any pane squeezed to zero height is closed; the walk runs from the last widget back.
    for (int i = static_cast<int>(sizes.size()) - 1; i >= 0; --i) {
        if (sizes[i] == 0)
            closePane(qobject_cast<TextViewEdit*>(splitter_->widget(i)));
    }
}

void TextView::closePane(TextViewEdit* pane) {
    bool otherVisible = false;
    for (TextViewEdit* other : std::as_const(panes_))
        otherVisible = otherVisible || (other != pane && other->isVisible());
    // A pane is hidden only while another stays visible, so the last visible pane is kept.
    if (pane && otherVisible)
        pane->hide();
    // The active pane and focus proxy go back to the first pane.
    activePane_ = panes_.first();
    setFocusProxy(activePane_);
}

void TextView::print() { activePane_->print(); }

bool TextView::queryViewInterface(const QString& name, void** out) {
    if (name == QLatin1String("IViewWithMarkers"))
        *out = static_cast<IViewWithMarkers*>(this);
    else if (name == QLatin1String("ITextNavigation"))
        *out = static_cast<ITextNavigation*>(this);
    else if (name == QLatin1String("ISourceView"))
        *out = static_cast<ISourceView*>(this);
    else if (name == QLatin1String("IViewWithLineNumbers"))
        *out = static_cast<IViewWithLineNumbers*>(this);
    else
        *out = nullptr;
    // out is set to null for unknown names, and the result reports whether an interface was found.
    return *out != nullptr;
}

void TextView::setTextFormats(const MORROWTextFormats& formats) {
    for (TextViewEdit* pane : std::as_const(panes_))
        pane->setTextFormats(formats);
    // Recorded so the check in setShowLineNumbers compares against the formats' setting.
    showLineNumbers_ = formats.showLineNumbers();
}

void TextView::split() { splitSubView(activePane_, activePane_->height() / 2); }

void TextView::undo() {
    activePane_->undo();
    // Availability is re-emitted from the active pane after the undo.
    emit undoAvailable(activePane_->isUndoAvailable());
    emit redoAvailable(activePane_->isRedoAvailable());
}

void TextView::redo() {
    activePane_->redo();
    emit undoAvailable(activePane_->isUndoAvailable());
    emit redoAvailable(activePane_->isRedoAvailable());
}

void TextView::cut() { activePane_->cut(); }

void TextView::copy() { activePane_->copy(); }

void TextView::paste() { activePane_->paste(); }

void TextView::remove() {
    // Only a selection is removed here, although the pane's remove would otherwise delete the next
    // character.
    if (activePane_->hasSelection())
        activePane_->remove();
}

void TextView::selectAll() { activePane_->selectAll(); }

void TextView::insert(const QString& text) { activePane_->insert(text); }

void TextView::moveCursor(QTextCursor::MoveOperation operation, bool selectText) {
    activePane_->moveCursor(operation, selectText);
}

void TextView::update(View*, bool) {
    // Every pane repaints from the shared text by itself.
}

bool TextView::replace(const QString& findText, const QString& replaceText, bool matchCase, bool matchWord,
                       bool forward, bool startAtCursor, bool replaceAll, bool* replaced) {
    if (!activePane_) {
        // With no active pane, *replaced is still set to false.
        if (replaced)
            *replaced = false;
        return false;
    }
    return activePane_->replace(findText, replaceText, matchCase, matchWord, forward, startAtCursor, replaceAll,
                                replaced);
}

bool TextView::replaceInSelection(const QString& findText, const QString& replaceText, bool matchCase, bool matchWord) {
    return activePane_ && activePane_->replaceInSelection(findText, replaceText, matchCase, matchWord);
}

void TextView::setMarker(int line, int marker, bool set, bool secondIconSet) {
    for (TextViewEdit* pane : std::as_const(panes_))
        pane->setMarker(line, marker, set, secondIconSet);
}

void TextView::clearMarkers(int mask) {
    for (TextViewEdit* pane : std::as_const(panes_))
        pane->clearMarkers(mask);
}

bool TextView::hasMarker(int line, int mask) { return activePane_ && activePane_->hasMarker(line, mask); }

bool TextView::markerOnCursorLine(int mask) { return activePane_ && activePane_->markerOnCursorLine(mask); }

void TextView::gotoLine(int line) { activePane_->gotoLine(line); }

bool TextView::find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    return activePane_ && activePane_->find(text, matchCase, matchWord, forward, startAtCursor);
}

// The selection as plain text, taken from the active pane's cursor.
QString TextView::selectedText() { return activePane_ ? activePane_->cursor().selection().toPlainText() : QString(); }

void TextView::cursorPosition(int& line, int& column) {
    if (activePane_)
        activePane_->cursorPosition(line, column);
}

void TextView::formatSelection() {
    if (activePane_)
        activePane_->formatSelection();
}

void TextView::insertText(const QString& text) { insert(text); }

void TextView::setShowLineNumbers(bool show) {
    if (show == showLineNumbers_)
        return;
    showLineNumbers_ = show;
    for (TextViewEdit* pane : std::as_const(panes_))
        pane->setShowLineNumbers(show);
}

// Called when a pane gains focus: it becomes the active pane, and every action state is
// re-reported from it.
void TextView::onFocusIn(TextViewEdit* pane) {
    emit viewActivated(this);
    activePane_ = pane;
    emit undoAvailable(pane->isUndoAvailable());
    emit redoAvailable(pane->isRedoAvailable());
    const bool selection = pane->hasSelection();
    emit copyAvailable(selection);
    emit cutAvailable(selection);
    const QMimeData* clipboard = QApplication::clipboard()->mimeData();
    emit pasteAvailable(clipboard && clipboard->hasText());
    // This view never offers back, forward, previous or next.
    emit backAvailable(false);
    emit forwardAvailable(false);
    emit previousAvailable(false);
    emit nextAvailable(false);
    int line = 0;
    int column = 0;
    // The line is the 0-based block number, and the column is the position within the block.
    pane->cursorPosition(line, column);
    emit cursorPositionChanged(line, column);
}

void TextView::onModificationChanged(bool changed) {
    // The document's modified flag follows the shared QTextDocument, then the other views are
    // refreshed with this view as the one that changed.
    document()->setModified(changed);
    document()->refreshViews(this, false);
}

QMenu* TextView::createContextMenu() const {
    auto* menu = new QMenu;
    // Actions are found by name, and any name without an action is left out.
    auto add = [menu](const char* name) {
        if (QAction* action = morrow::findAction(QLatin1String(name)))
            menu->addAction(action);
    };
    add("editUndo");
    add("editRedo");
    menu->addSeparator();
    add("editCut");
    add("editCopy");
    add("editPaste");
    menu->addSeparator();
    add("debugRunToCursor");
    add("debugToggleBreakpoint");
    return menu;
}

void TextView::showContextMenu(const QPoint& pos) {
    QMenu* menu = createContextMenu();
    // The position is the text area's own (left of it lies the margin).
    menu->exec(activePane_->editPart()->viewport()->mapToGlobal(pos));
    // exec blocks until the menu closes, so it can be deleted right after.
    delete menu;
}
