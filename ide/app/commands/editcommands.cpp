/*
 * Carries out the Edit-menu and search commands of the main window by handing each one to
 * whichever part holds the keyboard focus or to the active text view. Clipboard and selection
 * commands go through routeByFocus, which tries the navigator's project tree, then the view
 * manager, then the output window. Find and replace use dialogs that createFindDialogs makes, and
 * each command checks that they exist before using them. find repeats a failed search from the
 * other end of the file and mirrors the text into the window's search box. Find in files runs an
 * owned FileSearcher whose matchFound and finished signals write the hits and a total to page 2 of
 * the output window.
 */
#include "morrow/app/commands/editcommands.h"

#include "morrow/app/mainwindow.h"
#include "morrow/app/navigator.h"
#include "morrow/component.h"
#include "morrow/document.h"
#include "morrow/editor/filesearcher.h"
#include "morrow/editor/finddialogs.h"
#include "morrow/editor/textview.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/projecttree.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/viewmanager.h"
#include "prompter/prompter.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStatusBar>

namespace {

// Whether the keyboard focus is in the widget or one of its children.
bool hasFocus(const QWidget* widget) {
    // A null focus widget, meaning no widget of the application has the focus, gives false, and so
    // does a null widget.
    const QWidget* focus = QApplication::focusWidget();
    return widget && focus && (focus == widget || widget->isAncestorOf(focus));
}

ITextNavigation* navigation(const MainWindow& window) {
    // Callers treat a null result as having no text view to search or to take a selection from.
    return viewInterface<ITextNavigation>(window.viewManager()->activeView(), "ITextNavigation");
}

}  // namespace

EditCommands::EditCommands(MainWindow& window, IdeSession& session)
    : CommandArea(window, session), searcher_(std::make_unique<FileSearcher>()) {
    // The connections last as long as the searcher, which this object owns through searcher_.
    connect(searcher_.get(), &FileSearcher::matchFound, this, &EditCommands::searchMatchFound);
    connect(searcher_.get(), &FileSearcher::finished, this, &EditCommands::searchFinished);
}

// A search under way stops before the window's parts go.
EditCommands::~EditCommands() = default;

// Both dialogs have the main window as parent, so the window deletes them.
void EditCommands::createFindDialogs() {
    findDialog_ = new FindDialog(&window(), "findDialog");
    replaceDialog_ = new ReplaceDialog(&window(), "replaceDialog");
    // The Find dialog's find signal goes to the main window's find slot, not directly to
    // EditCommands::find.
    connect(findDialog_, &FindDialog::find, &window(), &MainWindow::find);
}

// Commands the vocabulary keeps without a body.
MORROW_PENDING_COMMAND(EditCommands, editComment)
MORROW_PENDING_COMMAND(EditCommands, editUncomment)
MORROW_PENDING_COMMAND(EditCommands, editUnindent)

// --- Routed by the focus --------------------------------------------------------

void EditCommands::editUndo() {
    // Undo and redo act only while the focus is inside the view manager; with the focus anywhere
    // else the command does nothing.
    if (hasFocus(window().viewManager()))
        window().viewManager()->undo();
}

void EditCommands::editRedo() {
    if (hasFocus(window().viewManager()))
        window().viewManager()->redo();
}

// The targets are tried in a fixed order. If inTree is given and the focus is in the navigator,
// only the tree branch runs; when its check then fails, for example with treeMustBeFocus set and
// the focus on another child of the navigator, nothing happens and the view manager is not tried.
// A null inTree skips the tree, so the view manager and then the output window are tested by
// focus.
void EditCommands::routeByFocus(void (ProjectTree::*inTree)(), bool treeMustBeFocus, void (ViewManager::*inViews)(),
                                void (OutputWindow::*inOutput)()) {
    Navigator* navigator = window().navigator();
    if (inTree && hasFocus(navigator)) {
        // If projectTree is not a ProjectTree, qobject_cast gives null and the command does
        // nothing.
        auto* tree = qobject_cast<ProjectTree*>(navigator->projectTree());
        if (tree && (!treeMustBeFocus || QApplication::focusWidget() == tree))
            (tree->*inTree)();
    } else if (hasFocus(window().viewManager())) {
        (window().viewManager()->*inViews)();
    } else if (hasFocus(window().outputWindow())) {
        (window().outputWindow()->*inOutput)();
    }
}

// The project tree cuts and pastes its items only while it has the focus
// itself.
void EditCommands::editCut() { routeByFocus(&ProjectTree::cut, true, &ViewManager::cut, &OutputWindow::cut); }
void EditCommands::editPaste() { routeByFocus(&ProjectTree::paste, true, &ViewManager::paste, &OutputWindow::paste); }
// Remove acts on the tree whenever the focus is anywhere inside the navigator, not only on the
// tree itself.
void EditCommands::editRemove() {
    routeByFocus(&ProjectTree::remove, false, &ViewManager::remove, &OutputWindow::remove);
}
// Copy and select all never reach the project tree.
void EditCommands::editCopy() { routeByFocus(nullptr, false, &ViewManager::copy, &OutputWindow::copy); }
void EditCommands::editSelectAll() { routeByFocus(nullptr, false, &ViewManager::selectAll, &OutputWindow::selectAll); }

// Indent reformats the selection in the view manager whatever holds the focus.
void EditCommands::editIndent() { window().viewManager()->formatSelection(); }

// The lookup commands act on the output window whether or not it has the focus, and do nothing if
// there is none.
void EditCommands::editLookupCurrentLine() {
    if (OutputWindow* output = window().outputWindow())
        output->lookupCurrentLine();
}

void EditCommands::editLookupNextLine() {
    if (OutputWindow* output = window().outputWindow())
        output->lookupNextLine();
}

void EditCommands::editLookupPrevLine() {
    if (OutputWindow* output = window().outputWindow())
        output->lookupPrevLine();
}

// --- Finding --------------------------------------------------------------------

void EditCommands::editFind() {
    ITextNavigation* view = navigation(window());
    if (!view || !findDialog_)
        return;
    // Only a non-empty selection replaces the dialog's text, so the previous search string stays
    // otherwise.
    if (const QString selected = view->selectedText(); !selected.isEmpty())
        findDialog_->FindWhatCombo->setEditText(selected);
    findDialog_->show();
    findDialog_->raise();
    // The text is focused and fully selected so that typing replaces the old string.
    findDialog_->FindWhatCombo->setFocus(Qt::OtherFocusReason);
    if (QLineEdit* edit = findDialog_->FindWhatCombo->lineEdit())
        edit->selectAll();
    // exec runs the dialog modally and returns only when it is closed.
    findDialog_->exec();
}

void EditCommands::editFindNext() {
    if (findInProgress())
        findDialog_->findNext();
}

void EditCommands::editFindPrev() {
    if (findInProgress())
        findDialog_->findPrev();
}

void EditCommands::editReplace() {
    auto* view = qobject_cast<TextView*>(window().viewManager()->activeView());
    if (!view || !replaceDialog_)
        return;
    const QString selected = view->selectedText();
    const bool hasSelection = !selected.isEmpty();
    // A selection that spans lines becomes the scope of the replace, not the text to find; a
    // single-line selection such as "foo" fills the Find What box instead.
    const bool selectionScope = selected.contains(QLatin1Char('\n'));
    if (hasSelection && !selectionScope)
        replaceDialog_->FindWhatCombo->setEditText(selected);
    replaceDialog_->setSelectionScope(hasSelection, selectionScope);
    replaceDialog_->setTextView(view);
    replaceDialog_->activate();
    replaceDialog_->exec();
}

void EditCommands::find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    ITextNavigation* view = navigation(window());
    if (!view)
        return;
    bool found = view->find(text, matchCase, matchWord, forward, startAtCursor);
    // Only a search that started at the cursor is retried from the file's other end; the status
    // note stays for 2000 ms.
    if (!found && startAtCursor) {
        // Once more from the other end of the file.
        found = view->find(text, matchCase, matchWord, forward, false);
        if (found) {
            window().statusBar()->showMessage(MainWindow::tr("Passed the end of the file"), 2000);
            QApplication::beep();
        }
    }
    // An empty search text gives no warning, but it still clears the search box and reports that
    // no find is in progress.
    if (!found && !text.isEmpty())
        prompter::warning(&window(), MainWindow::tr("Find"), MainWindow::tr("Cannot find the string %1.").arg(text));
    if (QComboBox* box = window().searchBox()) {
        // The blocker stops the box from emitting signals while its text is set, and they resume
        // when it goes out of scope.
        const QSignalBlocker blocker(box);
        box->setEditText(text);
    }
    emit window().findInProgress(!text.isEmpty());
}

// Find Next and Find Previous act only with a dialog, a non-empty Find What text and a navigable
// active view.
bool EditCommands::findInProgress() const {
    return findDialog_ && !findDialog_->FindWhatCombo->currentText().isEmpty() && navigation(window());
}

// The search box searches forward, ignoring case and word bounds, from the start of the file;
// searching again starts at the cursor and can wrap.
void EditCommands::searchBoxFind(const QString& text) {
    if (findDialog_)
        findDialog_->FindWhatCombo->setEditText(text);
    find(text, false, false, true, false);
}

void EditCommands::searchBoxFindAgain(const QString& text) { find(text, false, false, true, true); }

// --- Find in files ------------------------------------------------------------

void EditCommands::editFindInFiles() {
    // Results of two searches never mix on the page.
    if (searcher_->isRunning())
        searcher_->stop();
    QString text;
    if (ITextNavigation* view = navigation(window()))
        text = view->selectedText().section(QLatin1Char('\n'), 0, 0);
    const ProjectWorkspace* workspace = session().workspace();
    // The workspace folder is offered only until a dialog has been accepted once; after that an
    // empty folder is passed.
    const QString folder = workspace && !findFolderChosen_ ? workspace->folder().path() : QString();
    FindInFilesDialog dialog(&window(), text, folder);
    if (dialog.exec() != QDialog::Accepted)
        return;
    findFolderChosen_ = true;
    showOutputDock();
    OutputWindow* output = window().outputWindow();
    // Page 2 is cleared and shown before the search starts, so it holds only this search's lines.
    output->clearPage(2);
    output->displayPage(2);
    output->outputLine(2, MainWindow::tr("Searching for '%1'...\n").arg(dialog.findWhat()), false);
    // The counter is reset before start so that searchFinished reports only this search.
    matches_ = 0;
    searcher_->start(dialog.findWhat(), dialog.fileMask(), dialog.folder(), dialog.matchCase(), dialog.matchWholeWord(),
                     dialog.lookInSubfolders(), dialog.useRegExp());
}

void EditCommands::stopFindInFiles() {
    if (searcher_->isRunning())
        searcher_->stop();
}

bool EditCommands::findInFilesRunning() const { return searcher_->isRunning(); }

void EditCommands::searchMatchFound(const QString& filename, int lineNumber, const QString& line) {
    // Each hit is written as "file(line):text".
    ++matches_;
    if (OutputWindow* output = window().outputWindow())
        output->outputLine(2, QStringLiteral("%1(%2):%3\n").arg(filename).arg(lineNumber).arg(line), false);
}

void EditCommands::searchFinished() {
    OutputWindow* output = window().outputWindow();
    if (!output)
        return;
    // A single hit gets the singular message; every other count, zero included, uses the plural
    // one.
    output->outputLine(2,
                       matches_ == 1 ? MainWindow::tr("1 occurrence has been found.\n")
                                     : MainWindow::tr("%1 occurrences have been found.\n").arg(matches_),
                       false);
}

// --- Go to line -----------------------------------------------------------------

void EditCommands::viewGotoLine() {
    View* view = window().viewManager()->activeView();
    if (!view)
        return;
    const Project* project = session().currentProject();
    IExecutionEnvironment* environment = project ? project->executionEnvironment() : nullptr;
    // Address mode needs an execution environment and a document whose lower-cased title contains
    // "disassembly:".
    const bool addressMode = environment && view->document() &&
                             view->document()->title().toLower().contains(QLatin1String("disassembly:"));
    QString input;
    if (!prompter::askText(
            &window(), QStringLiteral("Morrow"),
            addressMode ? MainWindow::tr("Enter address or symbol name:") : MainWindow::tr("Enter line number:"),
            input) ||
        input.isEmpty())
        return;
    // C notation: decimal, "0x" hexadecimal, a leading "0" octal.
    bool valid = false;
    // With base 0, "0x10" gives 16 and "010" gives 8. Input that does not parse is ignored in line
    // mode and is looked up as a symbol name in address mode.
    const unsigned number = input.trimmed().toUInt(&valid, 0);
    if (!addressMode) {
        if (valid)
            window().viewManager()->gotoLine(static_cast<int>(number));
        return;
    }
    // The paragraph size starts at 1 and is raised to at least 1 after the query, so the later
    // division never divides by zero.
    unsigned paragraphSize = 1;
    if (auto* disassembly = queryComponent<IDisassembly>(environment, IID_IDisassembly)) {
        unsigned size = 0;
        disassembly->range(&size, &paragraphSize);
        disassembly->release();
        paragraphSize = std::max(paragraphSize, 1u);
    }
    unsigned address = number;
    if (!valid) {
        auto* symbols = queryComponent<ISymbolTable>(environment, IID_ISymbolTable);
        if (!symbols)
            return;
        int found = 0;
        // A non-zero return from symbolAddress counts as found, and the address comes back in
        // found.
        const bool known = symbols->symbolAddress(input.trimmed(), found) != 0;
        symbols->release();
        if (!known)
            return;
        address = static_cast<unsigned>(found);
    }
    window().viewManager()->gotoLine(static_cast<int>(address / paragraphSize + 1));
}
