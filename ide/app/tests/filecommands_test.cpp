// The File menu through the main window: opening (chooser, relative names,
// drops, recent entries), saving over files changed on disk, save all with
// its one question, revert, insert file and new file.
#include "morrow/app/commands/commands.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/newfiledialog.h"
#include "morrow/view.h"
#include "morrow/editor/textdocument.h"
#include "morrow/shell/testing/namecases.h"
#include "shellfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

namespace {

// Returns an empty string when the file cannot be read, so a missing file and an empty one compare
// alike.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// QSettings cannot be copied; returning it this way relies on C++17's guaranteed copy elision.
QSettings userSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
}

class FileCommandsTest : public ShellTest {
protected:
    // Opens a C file of the test's work folder with the given text.
    Document* openSource(MainWindow& window, const QString& name, const QByteArray& text) {
        const QString path = writeFile(name, text);
        EXPECT_TRUE(window.openFile(path, false));
        return window.viewManager()->activeDocument();
    }
    // Empty when the active document is no TextDocument, as qobject_cast yields null.
    QString text(MainWindow& window) {
        auto* document = qobject_cast<TextDocument*>(window.viewManager()->activeDocument());
        return document ? document->textDocument()->toPlainText() : QString();
    }
    // The enter event must be accepted before the drop is sent, as a Qt widget receives drops only
    // after accepting the drag. Otherwise ASSERT_TRUE returns from this helper early, and the
    // caller's later checks report the failure.
    void drop(MainWindow& window, QMimeData& data) {
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &dropped);
    }
};

// The document is marked modified while a different text is written to its file on disk and
// touched. Cancel answers the overwrite question and leaves the disk text; Ok on the next save
// writes the document's text and clears its modified flag.
TEST_F(FileCommandsTest, SavingOverANewerDiskVersionAsksAndCancelKeepsTheDiskFile) {
    MainWindow& window = build();
    Document* document = openSource(window, QStringLiteral("a.c"), "int a;\n");
    ASSERT_NE(document, nullptr);
    document->setModified(true);
    writeFile(QStringLiteral("a.c"), "int other;\n");
    touch(document->path());

    prompter_.answer(QMessageBox::Cancel);
    window.fileSave();
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes().at(0).text,
              QStringLiteral("A newer version of this file exists on disk:\n\n%1\n\nAre you sure that you want to "
                             "overwrite the newer version?")
                  .arg(document->path()));
    EXPECT_EQ(prompter_.boxes().at(0).buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(readAll(document->path()), QStringLiteral("int other;\n"));
    // The version asked about is remembered.
    EXPECT_FALSE(window.commands().file->newlyChangedOnDisk(document));

    prompter_.answer(QMessageBox::Ok);
    window.fileSave();
    EXPECT_EQ(readAll(document->path()), QStringLiteral("int a;\n"));
    EXPECT_FALSE(document->isModified());
}

// A name chosen with a line end makes no file of that name.
TEST_F(FileCommandsTest, SaveAsRefusesANameWithAControlCharacter) {
    MainWindow& window = build();
    Document* document = openSource(window, QStringLiteral("a.c"), "int a;\n");
    ASSERT_NE(document, nullptr);
    const QString path = document->path();
    const QDir folder = QFileInfo(path).dir();
    // Each name is tried on its own: the recorded boxes are cleared and one box must refuse it.
    // The document keeps its path, and the folder, hidden entries included, still holds only a.c.
    for (const QString& refused : namecases::withControlCharacters()) {
        SCOPED_TRACE(refused.toStdString());
        prompter_.clear();
        prompter_.answerChoice(folder.filePath(refused + QStringLiteral(".c")));
        window.fileSaveAs();
        EXPECT_EQ(boxTexts(),
                  QStringList{QStringLiteral("A name cannot hold a line end, a tab or another control character.")});
        EXPECT_EQ(document->path(), path);
        EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.c")});
    }
}

// newWindow adds a second view of a.c, so the one changed file is named once per view in a single
// box. Cancel makes saveAll fail and saves neither file; Ok saves both; a later save with nothing
// changed on disk asks nothing.
TEST_F(FileCommandsTest, SaveAllAsksOnceNamingEachViewOfAChangedFile) {
    MainWindow& window = build();
    Document* changed = openSource(window, QStringLiteral("a.c"), "int a;\n");
    window.viewManager()->newWindow();
    Document* other = openSource(window, QStringLiteral("b.c"), "int b;\n");
    changed->setModified(true);
    other->setModified(true);
    touch(changed->path());

    prompter_.answer(QMessageBox::Cancel);
    EXPECT_FALSE(window.saveAll());
    ASSERT_EQ(prompter_.boxes().size(), 1);
    // The box shows the path with native separators.
    const QString native = QDir::toNativeSeparators(changed->path());
    EXPECT_EQ(prompter_.boxes().at(0).text,
              QStringLiteral("Newer versions of the following files exists on disk:\n\n%1\n%1\n\nAre you sure that you "
                             "want to overwrite them?")
                  .arg(native));
    EXPECT_TRUE(other->isModified()) << "Cancel saves nothing";

    prompter_.clear();
    prompter_.answer(QMessageBox::Ok);
    EXPECT_TRUE(window.saveAll());
    EXPECT_FALSE(changed->isModified());
    EXPECT_FALSE(other->isModified());

    // Nothing changed on disk since: no question.
    prompter_.clear();
    other->setModified(true);
    EXPECT_TRUE(window.saveAll());
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

// Replacing the first project's file with a folder makes its save fail. saveAll then reports false
// and names that project by caption, yet the second project is written with its new name and the
// workspace's modified flag is cleared.
TEST_F(FileCommandsTest, AProjectThatCannotBeSavedIsNamedAndTheRestIsStillSaved) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("one")), ProjectSpec(QStringLiteral("two"))});
    ProjectWorkspace* workspace = window.projectWorkspace();
    Project* one = workspace->project(0);
    Project* two = workspace->project(1);
    one->setName(QStringLiteral("First"));
    two->setName(QStringLiteral("Second"));
    workspace->setModified(true);
    // A folder where the first project's file was: its save fails.
    QFile::remove(one->path());
    QDir().mkpath(one->path());

    EXPECT_FALSE(window.saveAll());
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("The project '%1' could not be saved.\n\nPlease make sure "
                                                     "that the project file is not read-only.")
                                          .arg(one->caption())});
    EXPECT_FALSE(two->isModified());
    EXPECT_TRUE(readAll(two->path()).contains(QStringLiteral("Second")));
    EXPECT_FALSE(workspace->isModified());
}

// Three files in two folders are chosen at once. The remembered folder is that of the first, one/,
// and the recent list holds them newest first: c.c, b.c, a.c. With no answer queued, the second
// fileOpen is cancelled and the folder is unchanged.
TEST_F(FileCommandsTest, OpeningSeveralFilesRemembersTheFirstFolderAndListsEachAsRecent) {
    MainWindow& window = build();
    const QStringList paths{writeFile(QStringLiteral("one/a.c"), "a"), writeFile(QStringLiteral("two/b.c"), "b"),
                            writeFile(QStringLiteral("two/c.c"), "c")};
    prompter_.answerChoice(paths);
    window.fileOpen();
    ASSERT_EQ(prompter_.choices().size(), 1);
    EXPECT_EQ(prompter_.choices().at(0).title, QStringLiteral("Open File"));
    EXPECT_EQ(prompter_.choices().at(0).filter,
              QStringLiteral("Source Files (*.c *.cpp *.h);;Python Files (*.py);;All Files (*.*)"));
    EXPECT_EQ(window.workspace()->documents().size(), 3);
    EXPECT_EQ(userSettings().value(QStringLiteral("3/Paths/Files")).toString(), QFileInfo(paths[0]).absolutePath());
    EXPECT_EQ(window.recentFiles().files(), (QStringList{paths[2], paths[1], paths[0]}));

    // Cancelled: the folder stays.
    window.fileOpen();
    EXPECT_EQ(userSettings().value(QStringLiteral("3/Paths/Files")).toString(), QFileInfo(paths[0]).absolutePath());
}

TEST_F(FileCommandsTest, ARelativeNameOpensFromTheCurrentProjectsFolderAndOnlyTheTwoArgumentFormListsIt) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"))});
    const QString path = writeFile(QStringLiteral("src.c"), "int s;\n");
    // With the process's current folder at the root, src.c can only be found from the project's
    // folder, which is where writeFile put it.
    QDir::setCurrent(QDir::rootPath());
    window.openFile(QStringLiteral("src.c"));
    ASSERT_NE(window.viewManager()->activeDocument(), nullptr);
    EXPECT_EQ(window.viewManager()->activeDocument()->path(), path);
    // The one-argument form opened the file without adding it to the recent list; passing true
    // adds it.
    EXPECT_TRUE(window.recentFiles().files().isEmpty());
    EXPECT_TRUE(window.openFile(QStringLiteral("src.c"), true));
    EXPECT_EQ(window.recentFiles().files(), QStringList{path});
}

TEST_F(FileCommandsTest, DroppedFilesOpenWithTheirPathWhole) {
    const struct {
        const char* what;
        bool asUrl;
        QString prefix;
        QString suffix;
    } cases[] = {
        {"a URL", true, QString(), QString()},
        {"file:/// text", false, QStringLiteral("file://"), QString()},
        {"blank-padded text", false, QStringLiteral("file:  //"), QStringLiteral(" \n")},
    };
    for (const auto& c : cases) {
        MainWindow& window = build();
        const QString path = writeFile(QStringLiteral("drop.c"), "int d;\n");
        QMimeData data;
        if (c.asUrl)
            data.setUrls({QUrl::fromLocalFile(path)});
        else
            data.setText(c.prefix + path + c.suffix);
        drop(window, data);
        ASSERT_NE(window.viewManager()->activeDocument(), nullptr) << c.what;
        EXPECT_EQ(window.viewManager()->activeDocument()->path(), path) << c.what;
        EXPECT_TRUE(window.recentFiles().files().isEmpty()) << c.what;
        // Each case gets a fresh window; dropped files never enter the recent list.
        window_.reset();
    }
    // Other text is not taken.
    MainWindow& window = build();
    QMimeData data;
    data.setText(QStringLiteral("http://example.org/x.c"));
    // A web address is refused already at the drag enter, so no drop follows.
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// The recent entry points into a folder that does not exist. After the first box is answered No,
// the second says the file could not be opened, and the entry is dropped from the list.
TEST_F(FileCommandsTest, ARecentFileThatCannotOpenIsNamedAndLeavesTheList) {
    MainWindow& window = build();
    const QString gone = QDir(root()).filePath(QStringLiteral("work/gone/x.c"));
    window.recentFiles().add(gone);
    // The path rides in the action's data, as a menu entry would carry it.
    QAction entry(QStringLiteral("&1 x.c"));
    entry.setData(gone);
    // The editor offers to make the missing file first.
    prompter_.answer(QMessageBox::No);
    window.recentFileSelected(&entry);
    ASSERT_EQ(boxTexts().size(), 2);
    EXPECT_EQ(boxTexts().at(1),
              QStringLiteral("The file could not be opened.\n\nIt will be removed from the Recent Files list."));
    EXPECT_TRUE(window.recentFiles().files().isEmpty());
}

// An unchanged file is asked about with the plain question. Once the disk copy is rewritten and
// touched, the question warns of the outside change and the revert loads the disk text. A third
// revert gets the plain question again.
TEST_F(FileCommandsTest, RevertAsksWithTheTextForAFileChangedOutside) {
    MainWindow& window = build();
    Document* document = openSource(window, QStringLiteral("r.c"), "int r;\n");
    const QString path = document->path();
    const QString plain =
        QStringLiteral("%1\n\nAre you sure that you want to revert to the saved version of this file?").arg(path);

    prompter_.answer(QMessageBox::Cancel);
    window.fileRevert();
    EXPECT_EQ(boxTexts(), QStringList{plain});

    writeFile(QStringLiteral("r.c"), "int changed;\n");
    touch(path);
    prompter_.clear();
    window.fileRevert();
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("%1\n\nThis file has been modified outside of the editor. "
                                                     "Reverting will load the changed file and discard any unsaved "
                                                     "changes.\n\nAre you sure that you want to continue?")
                                          .arg(path)});
    EXPECT_EQ(text(window), QStringLiteral("int changed;\n"));

    // That disk version has been dealt with.
    prompter_.clear();
    prompter_.answer(QMessageBox::Cancel);
    window.fileRevert();
    EXPECT_EQ(boxTexts(), QStringList{plain});
}

// The host file is empty, so after the insert its whole text is the inserted file's, and the
// chosen file's folder becomes the remembered folder. Choosing a folder instead gives the
// could-not-open box naming it.
TEST_F(FileCommandsTest, InsertFilePutsTheTextAtTheCursorOrSaysItCouldNotOpen) {
    MainWindow& window = build();
    openSource(window, QStringLiteral("host.c"), "");
    const QString inserted = writeFile(QStringLiteral("more/part.h"), "#define PART 1\n");
    prompter_.answerChoice(inserted);
    window.editInsertFile();
    EXPECT_EQ(text(window), QStringLiteral("#define PART 1\n"));
    EXPECT_EQ(prompter_.choices().at(0).title, QStringLiteral("Insert File"));
    EXPECT_EQ(userSettings().value(QStringLiteral("3/Paths/Files")).toString(), QFileInfo(inserted).absolutePath());

    const QString folder = QFileInfo(inserted).absolutePath();
    prompter_.answerChoice(folder);
    window.editInsertFile();
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Could not open file:/n/n%1").arg(folder)});
}

TEST_F(FileCommandsTest, ANewFileJoinsTheCurrentProjectOnlyWhileItsBoxIsChecked) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"))});
    Project* project = window.currentProject();
    ASSERT_NE(project, nullptr);
    // The same dialog is run twice: checked, the new file is listed in the project's XML;
    // unchecked, it is not. Either way the file is made in the project's folder and opened, and
    // that folder becomes the remembered one.
    for (const bool keepChecked : {true, false}) {
        const QString name = keepChecked ? QStringLiteral("kept") : QStringLiteral("left");
        // The timer fires inside the modal dialog that fileNew opens. The lambda captures name and
        // keepChecked by reference, which holds because it runs before this iteration ends.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<NewFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* check = dialog->findChild<QCheckBox*>(QStringLiteral("addCheck"));
            EXPECT_TRUE(check->isEnabled());
            check->setChecked(keepChecked);
            dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(name + QStringLiteral(".c"));
            dialog->accept();
        });
        window.fileNew();
        const QString path = project->folder().filePath(name + QStringLiteral(".c"));
        ASSERT_NE(window.viewManager()->activeDocument(), nullptr);
        EXPECT_EQ(window.viewManager()->activeDocument()->path(), path);
        EXPECT_EQ(project->toXml().contains(name + QStringLiteral(".c")), keepChecked);
    }
    EXPECT_EQ(userSettings().value(QStringLiteral("3/Paths/Files")).toString(), project->folder().absolutePath());
}

}  // namespace
