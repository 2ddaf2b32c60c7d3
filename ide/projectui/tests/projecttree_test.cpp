// The workspace tree over a workspace of two projects: what it shows, its
// menus, and cutting, pasting, removing and dropping folders and files.
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/projecttree.h"
#include "morrow/shell/testing/columnfit.h"
#include "morrow/shell/testing/namecases.h"
#include "morrow/shell/testing/widgettest.h"

#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

// Project first holds seven files in all: s.c in Sources/Sub, a.c to c.c in Sources, and three
// root files, one of them in tools/. CutItemsOfARemovedProjectAreLetGo counts on that total.
const char* const kFirst = R"(<project name="first">
 <folder name="Sources">
  <extension name="c"/>
  <folder name="Sub">
   <file path="s.c"/>
  </folder>
  <file path="a.c"/>
  <file path="b.c"/>
  <file path="c.c"/>
 </folder>
 <file path="readme.txt"/>
 <file path="script.PY"/>
 <file path="tools/run.py"/>
</project>
)";

// Project second holds one folder, Lib, with one file.
const char* const kSecond = R"(<project name="second">
 <folder name="Lib">
  <file path="l.c"/>
 </folder>
</project>
)";

// Stands for the main window.
class FakeShell : public QWidget {
    Q_OBJECT
signals:
    // A tree made after setMainWindow turns drops on when this signal carries true, as
    // FollowsTheMainWindowsSignalAndFilter checks. The moc supplies its body.
    void projectEditingAvailable(bool);
};

// A tree whose drags a test makes: while a drag runs, it moves over each
// target in turn (noting whether the tree would take the drop) and drops on
// the last one.
class DraggingTree : public ProjectTree {
public:
    using ProjectTree::mimeData;
    using ProjectTree::startDrag;

    // Must not be empty: execDrag enters at the first target and drops at the last.
    QList<QTreeWidgetItem*> targets;
    // Gets one entry per target, in order. dragOnto clears it before each drag.
    QList<bool> accepted;

protected:
    void execDrag(QMimeData* data) override {
        // The override deletes the mime data when it returns.
        std::unique_ptr<QMimeData> owned(data);
        QPoint at = visualItemRect(targets.first()).center();
        // The enter event is sent at the first target before any move, so the viewport sees the
        // drag begin as it would in a real drag.
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &enter);
        for (QTreeWidgetItem* target : targets) {
            at = visualItemRect(target).center();
            QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport(), &move);
            // A refused move leaves false here, and the drop still follows at the last position.
            accepted << move.isAccepted();
        }
        // at still holds the centre of the last target from the loop.
        QDropEvent drop(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &drop);
    }
};

// Writes the two projects and a workspace naming them, loads it, provides the shell's actions that
// the menus include, and builds a shown tree over the workspace with editing on.
class ProjectTreeTest : public WidgetTest {
protected:
    ProjectTreeTest() {
        write("first/first.mrw", kFirst);
        write("second/second.mrw", kSecond);
        write("work.mrk",
              "<workspace name=\"Team\">\n <project path=\"first/first.mrw\"/>\n"
              " <project path=\"second/second.mrw\"/>\n</workspace>\n");
        workspace_ = std::make_unique<ProjectWorkspace>();
        workspace_->load(dir_.filePath(QStringLiteral("work.mrk")));
        // These are the shell actions the context-menu test expects to find beside the tree's own
        // actions.
        provideActions({"projectInsertFilesAlt", "editPaste", "editCut", "editRemove", "buildBuildAlt",
                        "buildCompileFile", "fileProperties", "projectPropertiesAlt"});
        tree_ = std::make_unique<DraggingTree>();
        tree_->setWorkspace(workspace_.get());
        // Editing is on for every test unless the test turns it off, as EditingFollowsTheShell and
        // NoDropWithoutEditing do.
        tree_->slotProjectEditingAvailable(true);
        tree_->show();
        // The lambdas keep the last value emitted, so a test reads the state left by its latest
        // action.
        QObject::connect(tree_.get(), &ProjectTree::cutAvailable, [this](bool yes) { cutAvailable_ = yes; });
        QObject::connect(tree_.get(), &ProjectTree::pasteAvailable, [this](bool yes) { pasteAvailable_ = yes; });
    }
    ~ProjectTreeTest() override {
        // Destroying the tree first puts back any items still cut while the workspace still
        // exists. Clearing the clipboard afterwards keeps one test's data from reaching the next.
        tree_.reset();
        QApplication::clipboard()->clear();
    }

    void write(const QString& name, const char* text) {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }
    Project* first() const { return workspace_->project(0); }
    Project* second() const { return workspace_->project(1); }
    // Searches breadth first through every folder level and returns the first folder with that
    // name, or null. The fixture's folder names are unique.
    ProjectFolder* folder(Project* project, const QString& name) const {
        QList<ProjectFolder*> pending = project->folders();
        while (!pending.isEmpty()) {
            ProjectFolder* folder = pending.takeFirst();
            if (folder->name() == name)
                return folder;
            pending += folder->folders();
        }
        return nullptr;
    }
    // Returns the first file with that name in the whole project, or null.
    ProjectFile* file(Project* project, const QString& name) const {
        for (ProjectFile* file : project->allFiles())
            if (file->name() == name)
                return file;
        return nullptr;
    }
    static QStringList names(const QList<ProjectFile*>& files) {
        QStringList list;
        for (const ProjectFile* file : files)
            list << file->name();
        return list;
    }
    static QStringList names(const QList<ProjectFolder*>& folders) {
        QStringList list;
        for (const ProjectFolder* folder : folders)
            list << folder->name();
        return list;
    }
    // Sets the current item to the first entry, then selects each one, so items must not be empty.
    // The earlier selection is cleared first.
    void select(const QList<QTreeWidgetItem*>& items) {
        tree_->clearSelection();
        tree_->setCurrentItem(items.first());
        for (QTreeWidgetItem* item : items)
            item->setSelected(true);
    }
    // Separators appear as "|", so a whole menu compares as one list of object names.
    static QStringList menuEntries(QMenu* menu) {
        QStringList entries;
        for (const QAction* action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
        return entries;
    }

    QTemporaryDir dir_;
    std::unique_ptr<ProjectWorkspace> workspace_;
    std::unique_ptr<DraggingTree> tree_;
    bool cutAvailable_ = false;
    bool pasteAvailable_ = false;
};

TEST_F(ProjectTreeTest, ShowsTheWorkspaceItsProjectsFoldersAndFiles) {
    QTreeWidgetItem* top = tree_->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(0), QStringLiteral("Team Workspace 'work': 2 project(s)"));
    QTreeWidgetItem* project = tree_->itemOf(first());
    EXPECT_EQ(project->text(0), QStringLiteral("first - 'first'"));
    EXPECT_TRUE(project->font(0).bold());
    EXPECT_FALSE(tree_->itemOf(second())->font(0).bold());
    // Folders before files, each in name order.
    QStringList children;
    for (int i = 0; i < project->childCount(); ++i)
        children << project->child(i)->text(0);
    // run.py lies in tools/ but shows directly under the project, by its file name alone.
    EXPECT_EQ(children, (QStringList{"Sources", "readme.txt", "run.py", "script.PY"}));
    EXPECT_EQ(tree_->itemOf(folder(first(), "Sources"))->flags() & Qt::ItemIsEditable, Qt::ItemIsEditable);
    // A file item takes no drops of its own. FilesDroppedOnAFileLandInItsFolder shows that a drop
    // onto a file still lands in the file's folder.
    EXPECT_EQ(tree_->itemOf(file(first(), "a.c"))->flags() & Qt::ItemIsDropEnabled, Qt::NoItemFlags);

    workspace_->setCurrentProject(1);
    EXPECT_TRUE(tree_->itemOf(second())->font(0).bold());
    EXPECT_FALSE(tree_->itemOf(first())->font(0).bold());

    // A workspace with no name shows its title without a leading name.
    ProjectWorkspace bare(dir_.filePath(QStringLiteral("bare.mrk")));
    ProjectTree tree;
    tree.setWorkspace(&bare);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("Workspace 'bare': 0 project(s)"));
}

// However narrow the navigator, every shown name fits the tree's column in
// any font (the tree scrolls sideways instead), and the column is never
// narrower than the tree, so a click beside a short name finds its row.
TEST_F(ProjectTreeTest, EveryNameFitsTheColumnInAnyFont) {
    // 120 pixels is narrower than most names in the expanded tree.
    tree_->resize(120, 300);
    tree_->expandAll();
    for (const QFont& font : columnfit::fontsToTry()) {
        tree_->setFont(font);
        // Lets the tree lay out again after the font change before anything is measured.
        QApplication::processEvents();
        EXPECT_EQ(columnfit::textsCutShort(*tree_, 1), QStringList()) << font.toString().toStdString();
        EXPECT_GE(tree_->columnWidth(0), tree_->viewport()->width()) << font.toString().toStdString();
    }
    QTreeWidgetItem* top = tree_->topLevelItem(0);
    const QRect row = tree_->visualItemRect(top);
    // Two pixels inside the viewport's right edge, on the top row, still finds that row, because
    // the column spans the whole viewport.
    EXPECT_EQ(tree_->itemAt(QPoint(tree_->viewport()->width() - 2, row.center().y())), top);
}

TEST_F(ProjectTreeTest, FollowsTheModel) {
    auto* added = new ProjectFolder(QStringLiteral("Docs"));
    second()->addFolder(added);
    ASSERT_NE(tree_->itemOf(added), nullptr);
    EXPECT_EQ(tree_->itemOf(added)->parent(), tree_->itemOf(second()));
    second()->addFiles({dir_.filePath(QStringLiteral("second/guide.txt"))}, added);
    ASSERT_NE(tree_->itemOf(file(second(), "guide.txt")), nullptr);

    ProjectFolder* sources = folder(first(), "Sources");
    ProjectFolder* sub = folder(first(), "Sub");
    // Removing Sources also removes the item of Sub below it. The test then deletes the removed
    // folder itself.
    first()->removeFolder(sources);
    EXPECT_EQ(tree_->itemOf(sources), nullptr);
    EXPECT_EQ(tree_->itemOf(sub), nullptr);
    delete sources;
    // Deactivating the current project makes second current, and the tree makes its item bold.
    first()->setActive(false);
    EXPECT_EQ(workspace_->currentProject(), second());
    EXPECT_TRUE(tree_->itemOf(second())->font(0).bold());
}

TEST_F(ProjectTreeTest, ContextMenusHoldTheTreesAndTheShellsActions) {
    EXPECT_EQ(menuEntries(tree_->contextMenuFor(tree_->itemOf(first()))),
              (QStringList{"projectInsertFilesAlt", "newFolder", "|", "editPaste", "|", "buildBuildAlt", "|",
                           "setActiveProject", "removeProject", "|", "projectPropertiesAlt"}));
    EXPECT_EQ(menuEntries(tree_->contextMenuFor(tree_->itemOf(folder(first(), "Sources")))),
              (QStringList{"addFilesToFolder", "newFolder", "|", "editCut", "editPaste", "editRemove", "renameFolder",
                           "|", "folderProperties"}));
    const QStringList fileMenu = {"openFile",   "|", "buildCompileFile", "|", "editCut",
                                  "editRemove", "|", "fileProperties"};
    // The suffix comparison is exact: script.PY is no Python file.
    EXPECT_EQ(menuEntries(tree_->contextMenuFor(tree_->itemOf(file(first(), "script.PY")))), fileMenu);
    EXPECT_EQ(menuEntries(tree_->contextMenuFor(tree_->itemOf(file(first(), "run.py")))),
              (fileMenu + QStringList{"|", "runPyFile"}));
    // The workspace item has no context menu.
    EXPECT_EQ(tree_->contextMenuFor(tree_->topLevelItem(0)), nullptr);
    EXPECT_EQ(tree_->contextMenuFor(tree_->itemOf(first()))->objectName(), QStringLiteral("projectContextMenu"));

    // The enabled state of setActiveProject is worked out each time a menu is made, from the
    // project it is for.
    second()->setActive(false);
    tree_->contextMenuFor(tree_->itemOf(second()));
    EXPECT_FALSE(tree_->action(QStringLiteral("setActiveProject"))->isEnabled());
    tree_->contextMenuFor(tree_->itemOf(first()));
    EXPECT_TRUE(tree_->action(QStringLiteral("setActiveProject"))->isEnabled());
}

TEST_F(ProjectTreeTest, EditingFollowsTheShell) {
    tree_->setCurrentItem(tree_->itemOf(file(first(), "a.c")));
    EXPECT_TRUE(cutAvailable_);
    EXPECT_FALSE(pasteAvailable_);
    tree_->slotProjectEditingAvailable(false);
    EXPECT_FALSE(cutAvailable_);
    EXPECT_FALSE(tree_->acceptDrops());
    // Both the tree and its viewport must refuse drops, since drag events arrive at the viewport,
    // as DraggingTree shows.
    EXPECT_FALSE(tree_->viewport()->acceptDrops());
    EXPECT_FALSE(tree_->action(QStringLiteral("newFolder"))->isEnabled());
    EXPECT_TRUE(tree_->action(QStringLiteral("openFile"))->isEnabled());
    tree_->cut();
    EXPECT_NE(tree_->itemOf(file(first(), "a.c")), nullptr);  // nothing is cut now
}

// A tree built after setMainWindow starts with drops off until the shell signals editing. Add
// Files takes its filter from the shell's sourceFileFilter property.
TEST_F(ProjectTreeTest, FollowsTheMainWindowsSignalAndFilter) {
    FakeShell shell;
    shell.setProperty("sourceFileFilter", QStringLiteral("C files (*.c)"));
    morrow::setMainWindow(&shell);
    ProjectTree tree;
    tree.setWorkspace(workspace_.get());
    EXPECT_FALSE(tree.acceptDrops());
    emit shell.projectEditingAvailable(true);
    EXPECT_TRUE(tree.acceptDrops());
    tree.setCurrentItem(tree.itemOf(folder(second(), "Lib")));
    tree.addFilesToFolder();
    EXPECT_EQ(prompter_.choices().value(0).filter, QStringLiteral("C files (*.c)"));
}

TEST_F(ProjectTreeTest, CutAndPasteMoveFoldersFirstAndFilesLast) {
    select({tree_->itemOf(file(first(), "a.c"))});
    ProjectFile* moved = file(first(), "a.c");
    tree_->cut();
    // Cutting takes the file out of the model at once, not only when it is pasted.
    EXPECT_EQ(tree_->itemOf(moved), nullptr);
    EXPECT_FALSE(first()->containsFile(QStringLiteral("a.c")));
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("application/x-morrowprojectitems")));
    // One kind line and one address line for each cut item.
    EXPECT_EQ(QString::fromLatin1(QApplication::clipboard()->mimeData()->data("application/x-morrowprojectitems")),
              QStringLiteral("file\n%1\n").arg(QString::asprintf("%p", static_cast<void*>(moved))));

    select({tree_->itemOf(folder(second(), "Lib"))});
    EXPECT_TRUE(pasteAvailable_);
    tree_->paste();
    // The pasted file is appended after the folder's own file, and pasting clears the tree's
    // format from the clipboard.
    EXPECT_EQ(names(folder(second(), "Lib")->files()), (QStringList{"l.c", "a.c"}));
    EXPECT_NE(tree_->itemOf(moved), nullptr);
    EXPECT_FALSE(QApplication::clipboard()->mimeData() &&
                 QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("application/x-morrowprojectitems")));

    select({tree_->itemOf(folder(first(), "Sub"))});
    tree_->cut();
    select({tree_->itemOf(second())});
    tree_->paste();
    // The folder goes in before Lib. Its file keeps the relative path s.c, now resolved against
    // the second project's folder.
    EXPECT_EQ(names(second()->folders()), (QStringList{"Sub", "Lib"}));
    EXPECT_TRUE(second()->containsFile(dir_.filePath(QStringLiteral("second/s.c"))));
}

TEST_F(ProjectTreeTest, PasteTakesOnlyWhatThisTreeCut) {
    // Data of the tree's own format naming objects it never cut: paste
    // takes nothing, whatever the numbers are.
    auto* data = tree_->mimeData({tree_->itemOf(file(first(), "b.c")), tree_->itemOf(folder(first(), "Sub"))});
    QByteArray text = data->data(QStringLiteral("application/x-morrowprojectitems"));
    text += "file\n0x10\nfolder\n0xdeadbeef\nfile\nnonsense\nstray";
    data->setData(QStringLiteral("application/x-morrowprojectitems"), text);
    QApplication::clipboard()->setMimeData(data);
    select({tree_->itemOf(folder(second(), "Lib"))});
    EXPECT_TRUE(pasteAvailable_);
    tree_->paste();
    EXPECT_EQ(names(folder(second(), "Lib")->files()), QStringList{"l.c"});
    // b.c stays where it was even though its address is genuine, because it was never cut.
    EXPECT_EQ(names(folder(first(), "Sources")->files()), (QStringList{"a.c", "b.c", "c.c"}));
}

TEST_F(ProjectTreeTest, CutItemsGoBackWhenTheClipboardChangesOrTheTreeGoes) {
    select({tree_->itemOf(file(first(), "b.c")), tree_->itemOf(folder(first(), "Sub"))});
    tree_->cut();
    EXPECT_EQ(names(folder(first(), "Sources")->files()), (QStringList{"a.c", "c.c"}));
    // Any other clipboard content puts b.c and Sub back, with s.c inside Sub.
    QApplication::clipboard()->setText(QStringLiteral("something else"));
    EXPECT_EQ(names(folder(first(), "Sources")->files()), (QStringList{"a.c", "b.c", "c.c"}));
    EXPECT_EQ(names(folder(first(), "Sources")->folders()), QStringList{"Sub"});
    EXPECT_NE(tree_->itemOf(file(first(), "s.c")), nullptr);

    // A file cut from inside a cut folder goes back into it.
    select({tree_->itemOf(file(first(), "s.c")), tree_->itemOf(folder(first(), "Sub"))});
    tree_->cut();
    select({tree_->itemOf(file(first(), "a.c"))});
    tree_->cut();  // a new cut replaces the clipboard: the earlier one goes back first
    // s.c went back into Sub rather than being left out.
    EXPECT_EQ(names(folder(first(), "Sub")->files()), QStringList{"s.c"});
    // a.c, cut by the newer cut, stays out.
    EXPECT_FALSE(first()->containsFile(dir_.filePath(QStringLiteral("first/a.c"))));
    // Destroying the tree puts a.c back and clears the tree's format from the clipboard.
    tree_.reset();
    EXPECT_EQ(names(folder(first(), "Sources")->files()), (QStringList{"a.c", "b.c", "c.c"}));
    const QMimeData* left = QApplication::clipboard()->mimeData();
    EXPECT_FALSE(left && left->hasFormat(QStringLiteral("application/x-morrowprojectitems")));
}

TEST_F(ProjectTreeTest, CutItemsOfARemovedProjectAreLetGo) {
    select({tree_->itemOf(folder(second(), "Lib"))});
    tree_->cut();
    select({tree_->itemOf(second())});
    // Lib belongs to the removed project, so restoring afterwards puts nothing into first, which
    // keeps its seven files.
    tree_->removeProject();
    EXPECT_EQ(workspace_->count(), 1);
    tree_->restoreCutItems();
    EXPECT_EQ(first()->allFiles().size(), 7);
}

// After a removal, the next sibling becomes current, or the previous one when the removed items
// were last.
TEST_F(ProjectTreeTest, RemoveSelectsWhatFollows) {
    ProjectFolder* sources = folder(first(), "Sources");
    select({tree_->itemOf(file(first(), "a.c"))});
    tree_->remove();
    EXPECT_EQ(names(sources->files()), (QStringList{"b.c", "c.c"}));
    EXPECT_EQ(tree_->currentItem(), tree_->itemOf(file(first(), "b.c")));

    select({tree_->itemOf(file(first(), "c.c")), tree_->itemOf(file(first(), "b.c"))});
    tree_->remove();
    // The files were the last children: the earlier sibling, the folder Sub.
    EXPECT_EQ(tree_->currentItem(), tree_->itemOf(folder(first(), "Sub")));
    EXPECT_TRUE(tree_->currentItem()->isSelected());

    select({tree_->itemOf(file(first(), "s.c"))});
    tree_->remove();
    EXPECT_EQ(tree_->currentItem(), tree_->itemOf(folder(first(), "Sub")));

    // A folder and what lies in it, removed together.
    select({tree_->itemOf(folder(first(), "Sources")), tree_->itemOf(folder(first(), "Sub"))});
    tree_->remove();
    EXPECT_TRUE(first()->folders().isEmpty());
    // With Sources gone, readme.txt follows in the project and becomes current.
    EXPECT_EQ(tree_->currentItem(), tree_->itemOf(file(first(), "readme.txt")));
}

TEST_F(ProjectTreeTest, NewFoldersRenamesAndExtensions) {
    select({tree_->itemOf(first())});
    tree_->createNewFolder();
    // New Folder sorts before Sources.
    ASSERT_EQ(names(first()->folders()), (QStringList{"New Folder", "Sources"}));
    QTreeWidgetItem* created = tree_->itemOf(first()->folders().first());
    EXPECT_EQ(tree_->selectedItems(), QList<QTreeWidgetItem*>{created});
    EXPECT_NE(tree_->viewport()->findChild<QLineEdit*>(), nullptr);  // its name is being edited

    created->setText(0, QStringLiteral("Headers"));
    EXPECT_EQ(first()->folders().first()->name(), QStringLiteral("Headers"));
    // An empty name is refused: the folder keeps Headers and the item text is restored.
    created->setText(0, QString());
    EXPECT_EQ(first()->folders().first()->name(), QStringLiteral("Headers"));
    EXPECT_EQ(created->text(0), QStringLiteral("Headers"));

    // The empty entries in the answer are dropped, leaving h and hpp. The prompt starts empty
    // because the folder has no extensions yet.
    prompter_.answerChoice(QStringLiteral("h;;hpp;"));
    tree_->folderProperties();
    ASSERT_EQ(prompter_.choices().size(), 1);
    EXPECT_EQ(prompter_.choices()[0].label, QStringLiteral("Enter file extensions for this folder:"));
    EXPECT_EQ(prompter_.choices()[0].start, QString());
    EXPECT_EQ(first()->folders().first()->extensions(), (QStringList{"h", "hpp"}));
}

TEST_F(ProjectTreeTest, AFolderNameWithAControlCharacterIsRefused) {
    select({tree_->itemOf(first())});
    tree_->createNewFolder();
    QTreeWidgetItem* created = tree_->itemOf(first()->folders().first());
    // Each refused name gives exactly one message and restores the item text to the old name.
    for (const QString& refused : namecases::withControlCharacters()) {
        SCOPED_TRACE(refused.toStdString());
        prompter_.clear();
        created->setText(0, refused);
        EXPECT_EQ(first()->folders().first()->name(), QStringLiteral("New Folder"));
        EXPECT_EQ(created->text(0), QStringLiteral("New Folder"));
        ASSERT_EQ(prompter_.boxes().size(), 1);
        EXPECT_EQ(prompter_.boxes()[0].text,
                  QStringLiteral("A name cannot hold a line end, a tab or another control character."));
    }
}

TEST_F(ProjectTreeTest, AddFilesToFolderRemembersTheFolder) {
    select({tree_->itemOf(folder(second(), "Lib"))});
    const QString chosen = dir_.filePath(QStringLiteral("elsewhere/x.c"));
    prompter_.answerChoice(QStringList{chosen});
    tree_->addFilesToFolder();
    EXPECT_EQ(prompter_.choices().value(0).title, QStringLiteral("Add Files to Folder"));
    EXPECT_EQ(names(folder(second(), "Lib")->files()), (QStringList{"l.c", "x.c"}));
    // The stored path is relative to the project's folder, which is dir/second.
    EXPECT_EQ(file(second(), "x.c")->path(), QStringLiteral("../elsewhere/x.c"));
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    // The Files path becomes the folder of the chosen file.
    EXPECT_EQ(settings.value(QStringLiteral("3/Paths/Files")).toString(), dir_.filePath(QStringLiteral("elsewhere")));
}

TEST_F(ProjectTreeTest, OpenRunAndProjectCommands) {
    QStringList opened;
    QObject::connect(tree_.get(), qOverload<QString>(&ProjectTree::openFile),
                     [&](const QString& path) { opened << path; });
    QObject::connect(tree_.get(), qOverload<QString>(&ProjectTree::runPyFile),
                     [&](const QString& path) { opened << QStringLiteral("run ") + path; });
    select({tree_->itemOf(file(first(), "run.py"))});
    // Activating a file item emits openFile with the file's absolute path.
    emit tree_->itemActivated(tree_->currentItem(), 0);
    tree_->runPyFile();
    const QString path = dir_.filePath(QStringLiteral("first/tools/run.py"));
    EXPECT_EQ(opened, (QStringList{path, QStringLiteral("run ") + path}));

    select({tree_->itemOf(second())});
    tree_->setActiveProject();
    EXPECT_EQ(workspace_->currentProject(), second());
    // The Cancel answers only the first question. The second removeProject goes on and removes the
    // project, and the title's count drops to 1.
    prompter_.answer(QMessageBox::Cancel);
    tree_->removeProject();
    EXPECT_EQ(workspace_->count(), 2);
    EXPECT_EQ(prompter_.boxes().value(0).text, QStringLiteral("Are you sure that you want to remove the project?"));
    tree_->removeProject();
    EXPECT_EQ(workspace_->count(), 1);
    EXPECT_EQ(tree_->topLevelItem(0)->text(0), QStringLiteral("Team Workspace 'work': 1 project(s)"));
}

// Returns whether each move was accepted, in target order.
QList<bool> dragOnto(DraggingTree& tree, const QList<QTreeWidgetItem*>& targets) {
    tree.targets = targets;
    tree.accepted.clear();
    tree.startDrag(Qt::MoveAction);
    return tree.accepted;
}

TEST_F(ProjectTreeTest, DropsAreRefusedOntoWhatIsDraggedAndBelowIt) {
    QTreeWidgetItem* sources = tree_->itemOf(folder(first(), "Sources"));
    sources->setExpanded(true);
    tree_->itemOf(folder(first(), "Sub"))->setExpanded(true);
    select({sources, tree_->itemOf(file(first(), "readme.txt"))});
    const QList<bool> accepted = dragOnto(
        *tree_, {sources, tree_->itemOf(folder(first(), "Sub")), tree_->itemOf(file(first(), "s.c")),
                 tree_->itemOf(file(first(), "readme.txt")), tree_->itemOf(second())});
    EXPECT_EQ(accepted, (QList<bool>{false, false, false, false, true}));
    // Dropped on the second project: the folder first, the file last.
    EXPECT_EQ(names(second()->folders()), (QStringList{"Sources", "Lib"}));
    EXPECT_EQ(names(second()->rootFiles()), QStringList{"readme.txt"});
    EXPECT_TRUE(first()->folders().isEmpty());
}

TEST_F(ProjectTreeTest, FilesDroppedOnAFileLandInItsFolder) {
    select({tree_->itemOf(file(first(), "readme.txt"))});
    // Lib is expanded so that l.c has a row to drop onto.
    tree_->itemOf(folder(second(), "Lib"))->setExpanded(true);
    const QList<bool> accepted = dragOnto(*tree_, {tree_->itemOf(file(second(), "l.c"))});
    EXPECT_EQ(accepted, QList<bool>{true});
    EXPECT_EQ(names(folder(second(), "Lib")->files()), (QStringList{"l.c", "readme.txt"}));
}

// With editing off, the drop onto the second project adds nothing.
TEST_F(ProjectTreeTest, NoDropWithoutEditing) {
    tree_->slotProjectEditingAvailable(false);
    select({tree_->itemOf(file(first(), "readme.txt"))});
    dragOnto(*tree_, {tree_->itemOf(second())});
    EXPECT_TRUE(second()->rootFiles().isEmpty());
}

}  // namespace

#include "projecttree_test.moc"
