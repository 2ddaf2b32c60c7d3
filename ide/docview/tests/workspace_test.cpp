/*
 * Checks the workspace, the registry that opens, finds, reloads, saves and closes documents
 * through its templates, against a tabbed manager. Two templates accept ".c", with the C source
 * one added first, so tests can see that the first template accepting a name wins. Paths come from
 * the fixture's temporary folder, and several tests spell one file in different ways to show that
 * documents are matched by the resolved file rather than by the text of the path.
 */
#include "docviewfixture.h"

#include <QSignalSpy>

namespace {

class WorkspaceTest : public DocViewTest {
protected:
    WorkspaceTest() {
        makeWindow(false);
        source_ = addTemplate(QStringLiteral("C Source File"), {QStringLiteral("c")});
        text_ = addTemplate(QStringLiteral("Plain Text"), {QStringLiteral("txt"), QStringLiteral("c")});
    }
    FakeTemplate* source_;
    FakeTemplate* text_;
};

TEST_F(WorkspaceTest, TwoSpellingsOfOnePathAreOneDocument) {
    const QString path = file(QStringLiteral("src/main.c"));
    // Symbolic links: one to the src folder and one to the file itself.
    QFile::link(folder_.filePath(QStringLiteral("src")), folder_.filePath(QStringLiteral("linked")));
    QFile::link(path, folder_.filePath(QStringLiteral("alias.c")));
    ASSERT_TRUE(workspace_->openDocument(path, true));
    // Dot segments, doubled slashes, a linked folder and a linked file all name the same file and
    // must find the one open document.
    const QString spellings[] = {
        folder_.path() + QStringLiteral("/src/../src/./main.c"),
        folder_.path() + QStringLiteral("//src//main.c"),
        folder_.filePath(QStringLiteral("linked/main.c")),
        folder_.filePath(QStringLiteral("alias.c")),
    };
    for (const QString& spelling : spellings) {
        EXPECT_TRUE(workspace_->openDocument(spelling, true)) << spelling.toStdString();
        EXPECT_EQ(workspace_->documents().size(), 1) << spelling.toStdString();
    }
    EXPECT_EQ(manager_->views().size(), 1);
    // The document keeps the path it was first opened with.
    EXPECT_EQ(workspace_->documents().first()->path(), path);
}

TEST_F(WorkspaceTest, NamesThatDifferInLetterCaseAreTwoFiles) {
    const QString lower = file(QStringLiteral("main.c"));
    const QString upper = file(QStringLiteral("Main.c"));
    ASSERT_TRUE(workspace_->openDocument(lower, true));
    ASSERT_TRUE(workspace_->openDocument(upper, true));
    // Names that differ only in letter case give two documents.
    EXPECT_EQ(workspace_->documents().size(), 2);
    EXPECT_EQ(workspace_->findDocument(upper)->path(), upper);
    // findDocument does not find a "/./" spelling, while openDocument and reloadDocument accept
    // such spellings in other tests.
    EXPECT_EQ(workspace_->findDocument(folder_.path() + QStringLiteral("/./Main.c")), nullptr);
}

TEST_F(WorkspaceTest, OpeningAnOpenFileBringsItsViewToTheFront) {
    const QString a = file(QStringLiteral("a.c"));
    const QString b = file(QStringLiteral("b.c"));
    workspace_->openDocument(a, true);
    workspace_->openDocument(b, true);
    Document* first = workspace_->findDocument(a);
    EXPECT_NE(manager_->activeDocument(), first);
    // The folder "x" does not exist, yet the path still reaches the open document, which is
    // brought forward without a second open call.
    EXPECT_TRUE(workspace_->openDocument(folder_.path() + QStringLiteral("/x/../a.c"), false));
    EXPECT_EQ(manager_->activeDocument(), first);
    EXPECT_EQ(qobject_cast<FakeDocument*>(first)->opened, QStringList{a});
}

TEST_F(WorkspaceTest, ANewDocumentUnderAnOpenNameIsRefused) {
    const QString path = file(QStringLiteral("main.c"));
    ASSERT_TRUE(workspace_->openDocument(path, true));
    Document* open = workspace_->documents().first();
    open->setModified(true);
    workspace_->openDocument(file(QStringLiteral("other.c")), true);

    // "sub/../main.c" names the open file, so the new document is refused, that document becomes
    // active again and keeps its changes.
    EXPECT_FALSE(workspace_->newDocument(source_, folder_.path() + QStringLiteral("/sub/../main.c")));
    EXPECT_EQ(workspace_->documents().size(), 2);
    EXPECT_EQ(manager_->activeDocument(), open);
    EXPECT_TRUE(open->isModified());
    // Exactly one warning with this text.
    EXPECT_EQ(warnings().count(QStringLiteral("Workspace::newDocument: Document already open (%1)").arg(path)), 1);
}

TEST_F(WorkspaceTest, NewDocumentNames) {
    // Relative names are resolved against the current folder.
    QDir::setCurrent(folder_.path());
    EXPECT_TRUE(workspace_->newDocument(source_, QStringLiteral("sub/../fresh.c")));
    EXPECT_EQ(workspace_->documents().last()->path(), folder_.filePath(QStringLiteral("fresh.c")));
    // A name that is not a file path is kept exactly as given.
    EXPECT_TRUE(workspace_->newDocument(source_, QStringLiteral("disassembler:0x0000002a:Proj")));
    EXPECT_EQ(workspace_->documents().last()->path(), QStringLiteral("disassembler:0x0000002a:Proj"));
    EXPECT_EQ(manager_->views().size(), 2);
}

TEST_F(WorkspaceTest, TheFirstTemplateThatAcceptsTheNameOpensIt) {
    const QString path = file(QStringLiteral("x.c"));
    workspace_->openDocument(path, true);
    EXPECT_EQ(workspace_->documents().first()->documentTemplate(), source_);
    // The C template accepted x.c first, so the text template was never asked.
    EXPECT_TRUE(text_->asked.isEmpty());
    workspace_->openDocument(file(QStringLiteral("notes.txt")), true);
    // The C template refuses ".txt", so the text template opens it.
    EXPECT_EQ(workspace_->documents().last()->documentTemplate(), text_);
}

TEST_F(WorkspaceTest, ANameNoTemplateAcceptsIsNotOpened) {
    // Neither template lists "png", so nothing opens.
    const QString path = file(QStringLiteral("picture.png"));
    EXPECT_FALSE(workspace_->openDocument(path, true));
    EXPECT_TRUE(workspace_->documents().isEmpty());
    EXPECT_TRUE(manager_->views().isEmpty());
    EXPECT_EQ(
        warnings().count(QStringLiteral("Workspace::openDocument: No template found for document (%1)").arg(path)), 1);
}

TEST_F(WorkspaceTest, AFailedOpenLeavesNothingBehind) {
    // The flag is copied into each document the template creates.
    source_->failOpen = true;
    QSignalSpy activated(manager_, &ViewManager::viewActivated);
    EXPECT_FALSE(workspace_->openDocument(file(QStringLiteral("bad.c")), true));
    EXPECT_TRUE(workspace_->documents().isEmpty());
    EXPECT_TRUE(manager_->views().isEmpty());
    // A failed open activates nothing.
    EXPECT_EQ(activated.count(), 0);
}

TEST_F(WorkspaceTest, ATypeThatMakesNoViewLeavesNoDocumentListed) {
    source_->noView = true;
    EXPECT_FALSE(workspace_->openDocument(file(QStringLiteral("a.c")), true));
    // Both opening and creating are refused when no view can be made.
    EXPECT_FALSE(workspace_->newDocument(source_, folder_.filePath(QStringLiteral("b.c"))));
    EXPECT_TRUE(workspace_->documents().isEmpty());
    EXPECT_TRUE(manager_->views().isEmpty());
}

TEST_F(WorkspaceTest, ClosingTheLastViewDeletesTheDocument) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    QPointer<Document> document = workspace_->documents().first();
    manager_->newWindow();
    ASSERT_EQ(manager_->views().size(), 2);
    QSignalSpy activated(manager_, &ViewManager::viewActivated);
    // Closing one of two views keeps the document, and the remaining view is reported as active.
    manager_->activeView()->close();
    EXPECT_FALSE(document.isNull());
    ASSERT_FALSE(activated.isEmpty());
    EXPECT_EQ(activated.last().at(0).value<View*>(), manager_->views().first());
    // Closing the last view deletes the document, and viewActivated then carries null.
    workspace_->closeActiveDocument();
    EXPECT_TRUE(document.isNull());
    EXPECT_TRUE(workspace_->documents().isEmpty());
    ASSERT_FALSE(activated.isEmpty());
    EXPECT_EQ(activated.last().at(0).value<View*>(), nullptr);
}

TEST_F(WorkspaceTest, ReloadPutsTheNewViewInTheClosedTabAtTheRememberedLine) {
    QStringList paths;
    for (const char* name : {"1.c", "2.c", "3.c", "4.c", "5.c"}) {
        paths.append(file(QLatin1String(name)));
        workspace_->openDocument(paths.last(), true);
    }
    Document* third = workspace_->findDocument(paths[2]);
    // Marked modified, yet the reload below asks no question.
    third->setModified(true);
    manager_->activateDocument(third, true);
    activeFake()->setCursorLine(6);
    prompter::RecordingPrompter prompter;

    EXPECT_TRUE(workspace_->reloadDocument(folder_.path() + QStringLiteral("/./3.c")));
    EXPECT_TRUE(prompter.boxes().isEmpty());
    auto* tabbed = static_cast<TabbedViewManager*>(manager_);
    ASSERT_EQ(tabbed->tabViews().size(), 5);
    // The new view sits at index 2, the place of the closed tab.
    View* reloaded = tabbed->tabViews().at(2);
    EXPECT_EQ(reloaded->document()->path(), paths[2]);
    EXPECT_NE(reloaded->document(), third);
    EXPECT_FALSE(reloaded->document()->isModified());
    EXPECT_EQ(qobject_cast<FakeView*>(reloaded)->calls, QStringList{QStringLiteral("gotoLine 7")});
    EXPECT_EQ(workspace_->documents().size(), 5);
    // The reloaded document is a new one and is listed last.
    EXPECT_EQ(workspace_->documents().last(), reloaded->document());
}

TEST_F(WorkspaceTest, ReloadOfANameThatIsNotOpenChangesNothing) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    // b.c exists on disk but is not open, so nothing is reloaded.
    EXPECT_FALSE(workspace_->reloadDocument(file(QStringLiteral("b.c"))));
    EXPECT_EQ(workspace_->documents().size(), 1);
    EXPECT_EQ(manager_->views().size(), 1);
}

TEST_F(WorkspaceTest, SaveAllSavesEveryDocumentItTriesAndReportsAFailure) {
    for (const char* name : {"a.c", "b.c", "c.c"})
        workspace_->openDocument(file(QLatin1String(name)), true);
    const QList<Document*> documents = workspace_->documents();
    auto fake = [&](int i) { return qobject_cast<FakeDocument*>(documents.at(i)); };
    fake(0)->setModified(true);
    // a.c fails to save, b.c is unchanged and c.c is modified.
    fake(0)->failSave = true;
    fake(2)->setModified(true);

    // The failure is reported but c.c is still saved, and b.c, not modified, is left alone.
    EXPECT_FALSE(workspace_->saveAll(true));
    EXPECT_EQ(fake(0)->saves, 1);
    EXPECT_EQ(fake(1)->saves, 0);
    EXPECT_EQ(fake(2)->saves, 1);
    EXPECT_TRUE(workspace_->isModified());

    fake(0)->failSave = false;
    // With false, b.c, never modified, is saved as well, its count going from 0 to 1.
    EXPECT_TRUE(workspace_->saveAll(false));
    EXPECT_EQ(fake(1)->saves, 1);
    EXPECT_FALSE(workspace_->isModified());
}

TEST_F(WorkspaceTest, HelpPagesShareOneHelpDocument) {
    const QString first = file(QStringLiteral("help/index.html"));
    // No template yet accepts ".html", so the help page cannot open.
    EXPECT_FALSE(workspace_->openHelpDocument(first));
    workspace_->addTemplate(new HelpDocumentTemplate);
    const QString second = file(QStringLiteral("help/topic.html"));
    EXPECT_TRUE(workspace_->openHelpDocument(first));
    Document* help = workspace_->documents().first();
    FakeView* view = activeFake();
    const int updates = view->updates;
    // The second page reuses the one help document, which opens the new path and updates its view
    // once.
    EXPECT_TRUE(workspace_->openHelpDocument(second));
    EXPECT_EQ(workspace_->documents(), QList<Document*>{help});
    EXPECT_EQ(qobject_cast<FakeDocument*>(help)->opened, (QStringList{first, second}));
    EXPECT_EQ(view->updates, updates + 1);
}

TEST_F(WorkspaceTest, TheRegistryOwnsItsTemplates) {
    QPointer<DocumentTemplate> kept = source_;
    // Destroying the workspace deletes the templates it owns.
    workspace_.reset();
    EXPECT_TRUE(kept.isNull());
    // A new workspace is set up so the fixture's teardown has one to use.
    workspace_ = std::make_unique<Workspace>(nullptr, QStringLiteral("workspace"));
    workspace_->setViewManager(manager_);
}

TEST_F(WorkspaceTest, ARegistryDestroyedWithOpenDocumentsSaysSo) {
    workspace_->openDocument(file(QStringLiteral("a.c")), true);
    warnings().clear();
    workspace_.reset();
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("Workspace::~Workspace: documents still exist")});
    // The document still belongs to its view, which closes as usual.
    workspace_ = std::make_unique<Workspace>(nullptr, QStringLiteral("workspace"));
    workspace_->setViewManager(manager_);
    warnings().clear();
    { Workspace empty(nullptr, QStringLiteral("empty")); }
    EXPECT_TRUE(warnings().isEmpty());
}

}  // namespace
