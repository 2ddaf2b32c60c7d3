// Workspaces and projects through the main window: opening (a missing
// project, a single project through its workspace file), closing with one
// question, saving, the recent list, inserting projects and files, and the
// projects' scripts, which run only once the user agreed.
#include "morrow/app/commands/commands.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/carefulread.h"
#include "morrow/project/project.h"
#include "morrow/project/projectfolder.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/newprojectdialog.h"
#include "morrow/scripting/templatescript.h"
#include "shellfixture.h"
#include "testsupport/process.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ProjectCommandsTest : public ShellTest {
protected:
    QString workFolder() const { return QDir(root()).filePath(QStringLiteral("work")); }
    // The project scripts that ran, as each one notes itself in "ran.txt".
    QStringList ranScripts() const {
        QFile ran(QDir(workFolder()).filePath(QStringLiteral("ran.txt")));
        if (!ran.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(ran.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // A script that notes its name in "ran.txt" when it runs.
    QByteArray notingScript(const char* name) const {
        const QString ran = QDir(workFolder()).filePath(QStringLiteral("ran.txt"));
        return QStringLiteral("with open(%1, 'a') as ran:\n    ran.write('%2\\n')\n")
            .arg(QLatin1Char('"') + ran + QLatin1Char('"'), QLatin1String(name))
            .toUtf8();
    }
    // A script as a question about it names it: its path, a tab and the
    // SHA-256 of its contents.
    static QString askedScript(const QString& path, const QByteArray& contents) {
        return path + QLatin1Char('\t') +
               QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex());
    }
    // The user's Yes to what was `asked` (one item a line), as the question
    // leaves it in the settings: under `group` and the SHA-256 of the lines.
    void keepYes(const QString& group, const QStringList& asked) {
        setSetting(group + QLatin1Char('/') +
                       QString::fromLatin1(
                           QCryptographicHash::hash(asked.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256)
                               .toHex()),
                   true);
    }
};

TEST_F(ProjectCommandsTest, OneMissingProjectIsNamedAndTheWorkspaceDoesNotOpen) {
    MainWindow& window = build();
    const QString path = writeWorkspace(QStringLiteral("ws"),
                                        {ProjectSpec(QStringLiteral("one")), ProjectSpec(QStringLiteral("two"))});
    QFile::remove(QDir(workFolder()).filePath(QStringLiteral("two.mrw")));
    EXPECT_FALSE(window.openWorkspace(path, true));
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("The project 'two' in workspace '%1' could not be loaded.\n\n"
                                                     "Please make sure that the project exists.")
                                          .arg(path)});
    EXPECT_EQ(window.projectWorkspace(), nullptr);
    EXPECT_EQ(window.state(), IdeState::NoWorkspace);
    EXPECT_TRUE(window.recentWorkspaces().files().isEmpty());
}

TEST_F(ProjectCommandsTest, ClosingAsksOnceAboutEveryChange) {
    const struct {
        QMessageBox::StandardButton answer;
        bool closed;
        bool saved;
    } cases[] = {
        {QMessageBox::No, true, false},
        {QMessageBox::Cancel, false, false},
        {QMessageBox::Yes, true, true},
    };
    for (const auto& c : cases) {
        MainWindow& window = open({ProjectSpec(QStringLiteral("one")), ProjectSpec(QStringLiteral("two"))});
        ProjectWorkspace* workspace = window.projectWorkspace();
        const QString onePath = workspace->project(0)->path();
        workspace->project(0)->setName(QStringLiteral("First"));
        workspace->project(1)->setName(QStringLiteral("Second"));
        workspace->setModified(true);
        prompter_.clear();
        prompter_.answer(c.answer);
        EXPECT_EQ(window.closeWorkspace(), c.closed);
        ASSERT_EQ(prompter_.boxes().size(), 1);
        EXPECT_EQ(prompter_.boxes().at(0).text,
                  QStringLiteral("You have made changes to the 'ws' workspace and/or one of the projects it contains. "
                                 "Do you want to save the changes?"));
        EXPECT_EQ(window.projectWorkspace() == nullptr, c.closed);
        QFile file(onePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().contains("First"), c.saved);
        if (!c.closed) {
            workspace->project(0)->setModified(false);
            workspace->project(1)->setModified(false);
            workspace->setModified(false);
        }
        window_.reset();
    }
}

// A view that refuses to close (its save question cancelled) makes the close
// a failure; the workspace, whose own saves went through, is closed.
TEST_F(ProjectCommandsTest, AViewThatStaysOpenMakesTheCloseAFailure) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"))});
    ASSERT_TRUE(window.openFile(writeFile(QStringLiteral("kept.c"), "int k;\n"), false));
    window.viewManager()->activeDocument()->setModified(true);
    prompter_.answer(QMessageBox::Cancel);
    EXPECT_FALSE(window.closeWorkspace());
    EXPECT_EQ(window.projectWorkspace(), nullptr);
    EXPECT_EQ(window.state(), IdeState::NoWorkspace);
    EXPECT_NE(window.viewManager()->activeView(), nullptr);
}

TEST_F(ProjectCommandsTest, AProjectOpensThroughTheWorkspaceFileBesideIt) {
    MainWindow& window = build();
    writeProject(ProjectSpec(QStringLiteral("demo")));
    const QString project = QDir(workFolder()).filePath(QStringLiteral("demo.mrw"));
    const QString workspace = QDir(workFolder()).filePath(QStringLiteral("demo.mrk"));
    ASSERT_TRUE(window.openProjectInTemporaryWorkspace(project, false));
    EXPECT_EQ(window.projectWorkspace()->path(), workspace);
    EXPECT_EQ(window.currentProject()->path(), project);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    ASSERT_TRUE(window.closeWorkspace());

    // The next time it is found.
    ASSERT_TRUE(window.openWorkspaceOrProject(project, true));
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("A corresponding workspace has been found.\n\nIt will be opened "
                                                     "instead of the specified project.")});
    EXPECT_EQ(window.projectWorkspace()->path(), workspace);
    window_.reset();
    EXPECT_TRUE(QFileInfo::exists(workspace)) << "a workspace beside its project stays";
}

TEST_F(ProjectCommandsTest, TheWorkspaceIsNamedFromTheFileNamesLastDotOnly) {
    MainWindow& window = build();
    const QString project = writeFile(QStringLiteral("b.c/proj"), "<project name=\"Proj\"><properties/></project>");
    ASSERT_TRUE(window.openProjectInTemporaryWorkspace(project, false));
    EXPECT_EQ(window.projectWorkspace()->path(), QDir(workFolder()).filePath(QStringLiteral("b.c/proj.mrk")));
}

TEST_F(ProjectCommandsTest, AnUnwritableProjectFolderGetsAFreeWorkspaceNameInTheHomeFolderRemovedAtExit) {
    MainWindow& window = build();
    writeProject(ProjectSpec(QStringLiteral("demo")));
    const QDir work(workFolder());
    // The workspace beside the project cannot be written (for root too: its
    // name leads into a folder that cannot exist).
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/no-such-process/demo.mrk"), work.filePath("demo.mrk")));
    ::chmod(QFile::encodeName(work.path()).constData(), 0555);
    // The user's own file of that name in the home folder is kept.
    const QDir home(environment_.home());
    QFile mine(home.filePath(QStringLiteral("demo.mrk")));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();

    ASSERT_TRUE(window.openProjectInTemporaryWorkspace(work.filePath(QStringLiteral("demo.mrw")), false));
    const QString made = home.filePath(QStringLiteral("demo-2.mrk"));
    EXPECT_EQ(window.projectWorkspace()->path(), made);
    EXPECT_TRUE(prompter_.boxes().isEmpty()) << boxTexts().join('\n').toStdString();
    window_.reset();
    ::chmod(QFile::encodeName(work.path()).constData(), 0755);
    EXPECT_FALSE(QFileInfo::exists(made));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine"));
}

TEST_F(ProjectCommandsTest, SaveNamesAProjectThatCannotBeSavedAndSavesTheRest) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("one")), ProjectSpec(QStringLiteral("two"))});
    ProjectWorkspace* workspace = window.projectWorkspace();
    const QString two = workspace->project(1)->path();
    QFile::remove(two);
    QFile::remove(workspace->path());
    QFile::remove(workspace->project(0)->path());
    QDir().mkpath(workspace->project(0)->path());
    window.projectSave();
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("The project '%1' could not be saved.\n\nPlease make sure "
                                                     "that the project file is not read-only.")
                                          .arg(workspace->project(0)->caption())});
    // Unmodified, yet saved.
    EXPECT_TRUE(QFileInfo::exists(two));
    EXPECT_TRUE(QFileInfo::exists(workspace->path()));
}

TEST_F(ProjectCommandsTest, ARecentWorkspaceThatCannotOpenIsNamedAndLeavesTheList) {
    MainWindow& window = build();
    const QString gone = QDir(workFolder()).filePath(QStringLiteral("gone.mrk"));
    window.recentWorkspaces().add(gone);
    QAction entry(QStringLiteral("&1 gone.mrk"));
    entry.setData(gone);
    window.recentWorkspaceSelected(&entry);
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("The workspace could not be opened.\n\nIt will be removed from "
                                                     "the Recent Workspaces list.")});
    EXPECT_TRUE(window.recentWorkspaces().files().isEmpty());
}

TEST_F(ProjectCommandsTest, InsertedProjectsAndFilesJoinTheWorkspace) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("one"), QStringLiteral("querysetup"))});
    const QString other = writeProject(ProjectSpec(QStringLiteral("other"), QStringLiteral("querysetup")));
    prompter_.answerChoice(other);
    window.projectInsertProject();
    ProjectWorkspace* workspace = window.projectWorkspace();
    ASSERT_EQ(workspace->count(), 2);
    EXPECT_EQ(workspace->project(1)->path(), other);
    EXPECT_NE(workspace->project(1)->buildEnvironment(), nullptr) << "activated";
    EXPECT_EQ(prompter_.choices().at(0).filter, QStringLiteral("Project Files (*.mrw)"));

    const QStringList files{writeFile(QStringLiteral("src/a.c"), "a"), writeFile(QStringLiteral("src/b.h"), "b")};
    prompter_.answerChoice(files);
    window.projectInsertFiles();
    const QString xml = workspace->project(0)->toXml();
    EXPECT_TRUE(xml.contains(QStringLiteral("src/a.c")) && xml.contains(QStringLiteral("src/b.h")))
        << xml.toStdString();
    EXPECT_EQ(prompter_.choices().at(1).title, QStringLiteral("Add Files to Project"));
}

// A project with a script to run when it opens and one when it closes.
class ProjectScriptsTest : public ProjectCommandsTest {
protected:
    QString writeScriptedProject() {
        writeFile(QStringLiteral("open.py"), notingScript("open.py"));
        writeFile(QStringLiteral("close.py"), notingScript("close.py"));
        writeFile(QStringLiteral("s.mrw"),
                  "<project name=\"Scripted\">"
                  "<file path=\"open.py\"><properties><configuration name=\"Debug\">"
                  "<property key=\"runAtProjectLoad\">1</property></configuration></properties></file>"
                  "<file path=\"close.py\"><properties><configuration name=\"Debug\">"
                  "<property key=\"runAtProjectClose\">1</property></configuration></properties></file>"
                  "<properties currentconfiguration=\"Debug\"><configuration name=\"Debug\"/></properties>"
                  "</project>");
        return writeFile(QStringLiteral("s.mrk"), "<workspace><project path=\"s.mrw\"/></workspace>");
    }
};

TEST_F(ProjectScriptsTest, ScriptsRunOnlyOnceTheUserAgreedAndTheAnswerIsKept) {
    MainWindow& window = build();
    const QString workspace = writeScriptedProject();
    const QDir work(workFolder());
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    ASSERT_EQ(prompter_.boxes().size(), 1);
    const prompter::Box asked = prompter_.boxes().at(0);
    EXPECT_EQ(asked.defaultButton, QMessageBox::No);
    EXPECT_TRUE(
        asked.text.contains(work.filePath(QStringLiteral("open.py")) + QStringLiteral(" (when the project opens)")))
        << asked.text.toStdString();
    EXPECT_TRUE(
        asked.text.contains(work.filePath(QStringLiteral("close.py")) + QStringLiteral(" (when the project closes)")));
    ASSERT_TRUE(window.closeWorkspace());
    EXPECT_TRUE(ranScripts().isEmpty()) << "nobody answered: No";

    // Asked no more: the No is kept.
    prompter_.clear();
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    ASSERT_TRUE(window.closeWorkspace());
    EXPECT_TRUE(ranScripts().isEmpty());

    // Another script is another question.
    writeFile(QStringLiteral("s.mrw"),
              "<project name=\"Scripted\"><file path=\"open.py\"><properties><configuration name=\"Debug\">"
              "<property key=\"runAtProjectLoad\">1</property></configuration></properties></file>"
              "<properties currentconfiguration=\"Debug\"><configuration name=\"Debug\"/></properties></project>");
    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    EXPECT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(ranScripts().size(), 1);
    EXPECT_TRUE(ranScripts().at(0).contains(QStringLiteral("open.py")));
}

TEST_F(ProjectScriptsTest, AScriptChangedSinceTheUserAgreedIsAskedAboutAgain) {
    MainWindow& window = build();
    const QString workspace = writeScriptedProject();
    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    ASSERT_TRUE(window.closeWorkspace());
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(ranScripts(), QStringList({QStringLiteral("open.py"), QStringLiteral("close.py")}));

    // The same paths with other contents, as a pull or an unpacked archive
    // would leave them: the Yes was not given for these.
    writeFile(QStringLiteral("open.py"), notingScript("changed open.py"));
    prompter_.clear();
    prompter_.answer(QMessageBox::No);
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    ASSERT_TRUE(window.closeWorkspace());
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_TRUE(prompter_.boxes().at(0).text.contains(QStringLiteral("open.py (when the project opens)")));
    EXPECT_EQ(ranScripts().size(), 2) << "nothing ran after the No";

    // Unchanged since that No: not asked again, nothing runs.
    prompter_.clear();
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    ASSERT_TRUE(window.closeWorkspace());
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    EXPECT_EQ(ranScripts().size(), 2);
}

// Two load scripts agreed to as they were read: while the first runs, it
// renames another file over the second.  What runs next is the second as
// the user agreed to it, not the file now in its place; the next opening
// asks about the new contents.
TEST_F(ProjectScriptsTest, AScriptReplacedAfterTheQuestionDoesNotRunUnasked) {
    MainWindow& window = build();
    const QString second = writeFile(QStringLiteral("second.py"), notingScript("second"));
    const QString swap = writeFile(QStringLiteral("swap.py"), notingScript("swapped in"));
    writeFile(QStringLiteral("first.py"), notingScript("first") + "import os\nos.replace(" +
                                              (QLatin1Char('"') + swap + QLatin1Char('"')).toUtf8() + ", " +
                                              (QLatin1Char('"') + second + QLatin1Char('"')).toUtf8() + ")\n");
    const QByteArray onLoad =
        "<properties><configuration name=\"Debug\"><property key=\"runAtProjectLoad\">1</property>"
        "</configuration></properties>";
    writeFile(QStringLiteral("two.mrw"), "<project name=\"Two\"><file path=\"first.py\">" + onLoad +
                                             "</file><file path=\"second.py\">" + onLoad +
                                             "</file><properties currentconfiguration=\"Debug\">"
                                             "<configuration name=\"Debug\"/></properties></project>");
    const QString workspace = writeFile(QStringLiteral("two.mrk"),
                                        "<workspace><project path=\"two.mrw\"/></workspace>");

    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    EXPECT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(ranScripts(), QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    ASSERT_TRUE(window.closeWorkspace());

    prompter_.clear();
    prompter_.answer(QMessageBox::No);
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    ASSERT_EQ(prompter_.boxes().size(), 1) << "second.py holds what nobody agreed to";
    EXPECT_TRUE(prompter_.boxes().at(0).text.contains(QStringLiteral("second.py (when the project opens)")));
    EXPECT_EQ(ranScripts().size(), 2) << ranScripts().join(", ").toStdString();
}

}  // namespace

namespace {

// New projects from the fixture template: template.xml, icon.png,
// project.mrw and main.c.
class NewProjectTest : public ProjectCommandsTest {
protected:
    static QString templateFolder() { return QStringLiteral(MORROW_FIXTURES "/template"); }
    QString projectFolder() const { return QDir(workFolder()).filePath(QStringLiteral("made")); }
};

TEST_F(NewProjectTest, TheTemplateIsCopiedAndOpensInAWorkspaceOfItsOwn) {
    MainWindow& window = build();
    ASSERT_TRUE(window.commands().project->createProjectFromTemplate(QStringLiteral("blink"), templateFolder(),
                                                                     projectFolder(), false));
    const QDir made(projectFolder());
    EXPECT_EQ(made.entryList(QDir::Files, QDir::Name), (QStringList{"blink.mrk", "blink.mrw", "main.c"}));
    ASSERT_NE(window.projectWorkspace(), nullptr);
    EXPECT_EQ(window.projectWorkspace()->path(), made.filePath(QStringLiteral("blink.mrk")));
    EXPECT_EQ(window.currentProject()->path(), made.filePath(QStringLiteral("blink.mrw")));
    EXPECT_EQ(window.recentWorkspaces().files(), QStringList{made.filePath(QStringLiteral("blink.mrk"))});
    EXPECT_TRUE(prompter_.boxes().isEmpty()) << boxTexts().join('\n').toStdString();
}

TEST_F(NewProjectTest, ExistingFilesAreAskedAboutYesToAllAnsweringTheRest) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("ws-project"))});
    QDir().mkpath(projectFolder());
    for (const char* name : {"blink.mrw", "main.c"}) {
        QFile file(QDir(projectFolder()).filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // Cancel makes nothing.
    prompter_.answer(QMessageBox::Cancel);
    EXPECT_FALSE(window.commands().project->createProjectFromTemplate(QStringLiteral("blink"), templateFolder(),
                                                                      projectFolder(), true));
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("The file 'blink.mrw' already exists in the project folder.\n\n "
                                                     "Do you want to overwrite it?")});
    EXPECT_EQ(window.projectWorkspace()->count(), 1);

    prompter_.clear();
    prompter_.answer(QMessageBox::YesToAll);
    ASSERT_TRUE(window.commands().project->createProjectFromTemplate(QStringLiteral("blink"), templateFolder(),
                                                                     projectFolder(), true));
    EXPECT_EQ(prompter_.boxes().size(), 1);
    QFile main(QDir(projectFolder()).filePath(QStringLiteral("main.c")));
    ASSERT_TRUE(main.open(QIODevice::ReadOnly));
    EXPECT_EQ(main.readAll(), QByteArray("int main(void) { return 0; }\n"));
    // It joined the open workspace, and the project drop-down lists it.
    ASSERT_EQ(window.projectWorkspace()->count(), 2);
    EXPECT_EQ(window.projectWorkspace()->project(1)->name(), QStringLiteral("Fixture"));
    QStringList listed;
    for (int i = 0; i < window.projectDropDown()->count(); ++i)
        listed << window.projectDropDown()->itemText(i);
    EXPECT_EQ(listed.size(), 2) << listed.join(", ").toStdString();
    EXPECT_TRUE(window.action(QStringLiteral("projectDropDown"))->isVisible());
}

// A template whose entry is a link to something that is no file to copy:
// a device (/dev/null would copy as an empty file, /dev/zero would never
// end) or a FIFO nobody writes (whose open would wait for ever).  The entry
// is not read; the creation stops with the box for a file that cannot be
// read, and no project opens.
TEST_F(NewProjectTest, ATemplatesLinkToADeviceOrAFifoIsNotRead) {
    MainWindow& window = build();
    const QDir work(workFolder());
    QDir().mkpath(work.path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(work.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    const struct {
        const char* name;
        QString target;
    } cases[] = {
        {"device", QStringLiteral("/dev/null")},
        {"fifo", work.filePath(QStringLiteral("pipe"))},
    };
    for (const auto& c : cases) {
        prompter_.clear();
        const QString folder = work.filePath(QStringLiteral("template-") + QLatin1String(c.name));
        QDir().mkpath(folder);
        for (const char* file : {"template.xml", "project.mrw", "main.c"})
            ASSERT_TRUE(QFile::copy(QDir(templateFolder()).filePath(QLatin1String(file)),
                                    QDir(folder).filePath(QLatin1String(file))));
        const QString link = QDir(folder).filePath(QStringLiteral("data.bin"));
        ASSERT_TRUE(QFile::link(c.target, link));
        const QString made = work.filePath(QStringLiteral("made-") + QLatin1String(c.name));
        EXPECT_FALSE(window.commands().project->createProjectFromTemplate(QStringLiteral("blink"), folder, made, false))
            << c.name;
        EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Could not read from file '%1' .\n\nThe project has not "
                                                         "been created")
                                              .arg(link)})
            << c.name;
        EXPECT_FALSE(QFileInfo::exists(QDir(made).filePath(QStringLiteral("data.bin")))) << c.name;
        EXPECT_EQ(window.projectWorkspace(), nullptr) << c.name;
    }
}

// Only the template's own files, of a bounded size, are copied: a link to
// another of its files is (also in a template reached through a link), but
// a link out of the template's folder is not followed (the file it leads
// to would go into a project its user may hand on), and a file past the
// bound is not read.  A file not read is named as the template's file that
// could not be read, also when the project folder could not be written
// either; no project opens.
TEST_F(NewProjectTest, OnlyTheTemplatesOwnFilesOfABoundedSizeAreCopied) {
    MainWindow& window = build();
    const QDir work(workFolder());
    const QString secret = writeFile(QStringLiteral("elsewhere/id_key"), "secret\n");
    enum Entry { LinkInside, LinkOutside, PastTheBound };
    const struct {
        const char* name;
        Entry entry;
        bool writableProjectFolder;
    } cases[] = {
        {"link-inside", LinkInside, true},
        {"link-outside", LinkOutside, true},
        {"past-the-bound", PastTheBound, true},
        {"link-outside-unwritable", LinkOutside, false},
        {"past-the-bound-unwritable", PastTheBound, false},
    };
    for (const auto& c : cases) {
        prompter_.clear();
        const QDir real(work.filePath(QStringLiteral("template-") + QLatin1String(c.name)));
        QDir().mkpath(real.filePath(QStringLiteral("data")));
        for (const char* file : {"template.xml", "project.mrw", "main.c"})
            ASSERT_TRUE(
                QFile::copy(QDir(templateFolder()).filePath(QLatin1String(file)), real.filePath(QLatin1String(file))));
        const QString entry = real.filePath(QStringLiteral("table.bin"));
        switch (c.entry) {
        case LinkInside:
            writeFile(QStringLiteral("template-%1/data/table.bin").arg(QLatin1String(c.name)), "table\n");
            ASSERT_TRUE(QFile::link(QStringLiteral("data/table.bin"), entry));
            break;
        case LinkOutside: ASSERT_TRUE(QFile::link(secret, entry)); break;
        case PastTheBound: {
            QFile large(entry);
            ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(kMaxTemplateFileSize + 1));
            break;
        }
        }
        // The template as the dialog may name it: through a link.
        const QString folder = work.filePath(QStringLiteral("linked-") + QLatin1String(c.name));
        ASSERT_TRUE(QFile::link(real.path(), folder));
        // A folder that cannot be made, for root too.
        const QString made = c.writableProjectFolder ? work.filePath(QStringLiteral("made-") + QLatin1String(c.name))
                                                     : QStringLiteral("/proc/no-such-process/made");

        const bool created = window.commands().project->createProjectFromTemplate(QStringLiteral("blink"), folder, made,
                                                                                  false);
        const QString copy = QDir(made).filePath(QStringLiteral("table.bin"));
        if (c.entry == LinkInside) {
            EXPECT_TRUE(created) << c.name;
            EXPECT_TRUE(prompter_.boxes().isEmpty()) << c.name << ": " << boxTexts().join('\n').toStdString();
            QFile copied(copy);
            ASSERT_TRUE(copied.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(copied.readAll(), QByteArray("table\n")) << c.name;
            EXPECT_FALSE(QFileInfo(copy).isSymLink()) << c.name;
            ASSERT_TRUE(window.closeWorkspace());
            continue;
        }
        EXPECT_FALSE(created) << c.name;
        EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Could not read from file '%1' .\n\nThe project has not "
                                                         "been created")
                                              .arg(QDir(folder).filePath(QStringLiteral("table.bin")))})
            << c.name;
        EXPECT_FALSE(QFileInfo::exists(copy)) << c.name;
        EXPECT_EQ(window.projectWorkspace(), nullptr) << c.name;
    }
}

// A name in the new project's folder that is a symbolic link: the question
// about overwriting it, then the copy takes the link's place; the file it
// led to is not written.
TEST_F(NewProjectTest, ALinkInTheProjectFolderIsReplacedNotWrittenThrough) {
    MainWindow& window = build();
    const QString victim = writeFile(QStringLiteral("elsewhere/mine.c"), "mine\n");
    QDir().mkpath(projectFolder());
    const QString link = QDir(projectFolder()).filePath(QStringLiteral("main.c"));
    ASSERT_TRUE(QFile::link(victim, link));
    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(window.commands().project->createProjectFromTemplate(QStringLiteral("blink"), templateFolder(),
                                                                     projectFolder(), false));
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("The file 'main.c' already exists in the project folder.\n\n "
                                                     "Do you want to overwrite it?")});
    QFile mine(victim);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine\n"));
    const QFileInfo copied(link);
    EXPECT_FALSE(copied.isSymLink());
    QFile main(link);
    ASSERT_TRUE(main.open(QIODevice::ReadOnly));
    EXPECT_EQ(main.readAll(), QByteArray("int main(void) { return 0; }\n"));
}

// The New Project command as a user gives it: the dialog filled in (the
// template chosen by its name, the project's name and location, whether it
// gets a folder of its own) and accepted; a dialog that refuses is left
// with Cancel, its box telling why.
void newProject(MainWindow& window, const QString& templateName, const QString& name, const QString& location,
                bool ownFolder = true) {
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<NewProjectDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* icons = dialog->findChild<QListWidget*>(QStringLiteral("TemplateIconView"));
        const QList<QListWidgetItem*> named = icons->findItems(templateName, Qt::MatchExactly);
        ASSERT_EQ(named.size(), 1) << templateName.toStdString();
        named.first()->setSelected(true);
        dialog->findChild<QLineEdit*>(QStringLiteral("NameLineEdit"))->setText(name);
        dialog->findChild<QLineEdit*>(QStringLiteral("LocationLineEdit"))->setText(location);
        auto* folderBox = dialog->findChild<QCheckBox*>(QStringLiteral("ProjectFolderCheckBox"));
        if (folderBox->isChecked() != ownFolder)
            folderBox->click();
        dialog->accept();
        if (dialog->isVisible())
            dialog->reject();
    });
    window.action(QStringLiteral("projectNew"))->trigger();
}

// A template that is refused part way (an entry leading out of it, a file
// past the bound, no project file to rename), or a script template whose
// question is answered No, leaves nothing of the attempt: not the folder
// that the dialog made for the project, nor a file copied before, so that
// the next try under the same name is not refused for a folder in its
// way.  A folder that was there before keeps all it held.
TEST_F(NewProjectTest, ATemplateRefusedPartWayLeavesNothingAndTheNameIsFreeAgain) {
    const QDir work(workFolder());
    const QString secret = writeFile(QStringLiteral("elsewhere/id_key"), "secret\n");
    const QDir templates(work.filePath(QStringLiteral("templates/mine")));
    const auto makeTemplate = [&](const QString& name, const QStringList& files) {
        QDir().mkpath(templates.filePath(name));
        for (const QString& file : files)
            EXPECT_TRUE(QFile::copy(QDir(templateFolder()).filePath(file), templates.filePath(name + '/' + file)));
        return templates.filePath(name);
    };
    const QStringList plain{"project.mrw", "main.c", "icon.png"};
    makeTemplate(QStringLiteral("good"), plain);
    EXPECT_TRUE(QFile::link(secret, makeTemplate(QStringLiteral("link-out"), plain) + QStringLiteral("/id_key")));
    QFile large(makeTemplate(QStringLiteral("past-the-bound"), plain) + QStringLiteral("/table.bin"));
    EXPECT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(kMaxTemplateFileSize + 1));
    large.close();
    makeTemplate(QStringLiteral("no-project-file"), {"main.c"});
    const QString asking = makeTemplate(QStringLiteral("asking"), {});
    writeFile(QStringLiteral("templates/mine/asking/template.xml"),
              "<template type=\"script\"><script module=\"asking\"/></template>");
    writeFile(QStringLiteral("templates/mine/asking/asking.py"),
              "def createProject(name, template, folder):\n    open(folder + '/made.txt', 'w')\n");
    setSetting(QStringLiteral("Paths/Templates"), templates.path());
    MainWindow& window = build();

    const QString location = work.filePath(QStringLiteral("projects"));
    QDir().mkpath(location);
    const struct {
        const char* name;
        QString box;
    } cases[] = {
        {"link-out", QStringLiteral("Could not read from file '%1/link-out/id_key' .\n\nThe project has not been "
                                    "created")
                         .arg(templates.path())},
        {"past-the-bound", QStringLiteral("Could not read from file '%1/past-the-bound/table.bin' .\n\nThe project "
                                          "has not been created")
                               .arg(templates.path())},
        {"no-project-file", QStringLiteral("Could not rename the project file '%1/no-project-file/no-project-file.mrw' "
                                           ".\n\nThe project has not been created")
                                .arg(location)},
        {"asking", QString()},
    };
    for (const auto& c : cases) {
        const QString name = QLatin1String(c.name);
        prompter_.clear();
        newProject(window, name, name, location);
        ASSERT_EQ(prompter_.boxes().size(), 1) << c.name << ": " << boxTexts().join('\n').toStdString();
        if (!c.box.isEmpty())
            EXPECT_EQ(prompter_.boxes().at(0).text, c.box) << c.name;
        else
            EXPECT_TRUE(prompter_.boxes().at(0).text.contains(QDir(asking).filePath(QStringLiteral("asking.py"))))
                << prompter_.boxes().at(0).text.toStdString();
        const QFileInfo folder(QDir(location).filePath(name));
        EXPECT_FALSE(folder.exists() || folder.isSymLink()) << c.name;
        EXPECT_EQ(window.projectWorkspace(), nullptr) << c.name;

        // Again under the same name, from a template that is made.
        prompter_.clear();
        newProject(window, QStringLiteral("good"), name, location);
        EXPECT_EQ(boxTexts(), QStringList{}) << c.name;
        ASSERT_NE(window.currentProject(), nullptr) << c.name;
        EXPECT_EQ(window.currentProject()->path(), QDir(location).filePath(name + '/' + name + ".mrw"));
        ASSERT_TRUE(window.closeWorkspace());
    }

    // Given a project folder that is not there, the copy makes it, and
    // takes it (and the folder above it that it made too) away again.
    const QString deep = work.filePath(QStringLiteral("not/there"));
    prompter_.clear();
    EXPECT_FALSE(window.commands().project->createProjectFromTemplate(
        QStringLiteral("p"), templates.filePath(QStringLiteral("no-project-file")), deep, false));
    EXPECT_EQ(prompter_.boxes().size(), 1) << boxTexts().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("not"))));

    // A folder of the user's as the project's folder: what it held stays.
    const QString own = writeFile(QStringLiteral("mine/notes.txt"), "mine\n");
    prompter_.clear();
    newProject(window, QStringLiteral("link-out"), QStringLiteral("p"), QFileInfo(own).path(), false);
    EXPECT_EQ(prompter_.boxes().size(), 1) << boxTexts().join('\n').toStdString();
    EXPECT_EQ(QDir(QFileInfo(own).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("notes.txt")});
}

}  // namespace

namespace {

// New projects made by a template's Python function.
class ScriptTemplateTest : public ProjectCommandsTest {
protected:
    // A template folder of its own (templates/<name>) holding the module
    // `name` with that body, which the user agreed to run (as a Yes to the
    // question about it leaves it in the settings), unless told otherwise.
    QString writeModule(const QString& name, const QByteArray& body, bool agreed = true) {
        const QString file = writeFile(QStringLiteral("templates/%1/%1.py").arg(name), body);
        if (agreed)
            keepYes(QStringLiteral("TemplateScripts"), {askedScript(file, body)});
        return QFileInfo(file).absolutePath();
    }
};

TEST_F(ScriptTemplateTest, TheFunctionsAnswerDecidesWhatOpensOrWhatIsSaid) {
    MainWindow& window = build();
    const QString made = QDir(workFolder()).filePath(QStringLiteral("made"));
    const QString text = QDir(workFolder()).filePath(QStringLiteral("notes.txt"));
    writeFile(QStringLiteral("notes.txt"), "x");
    const struct {
        const char* module;
        QByteArray body;
        QString box;
    } cases[] = {
        {"t_none", "def createProject(name, template, folder):\n    return None\n", QString()},
        {"t_int", "def createProject(name, template, folder):\n    return 42\n",
         "createProject Python function must return:\n\n    path to project file (.mrw)\n\n    OR\n\n    path to "
         "workspace file (.mrk)\n\n    OR\n\n    Nothing"},
        {"t_txt", "def createProject(name, template, folder):\n    return " + ("'" + text + "'").toUtf8() + "\n",
         "File returned from createProject Python function is not a workspace file (.mrk) or a project file "
         "(.mrw):\n\n" +
             text},
        {"t_gone", "def createProject(name, template, folder):\n    return '/no/such/file.mrw'\n",
         "File returned from createProject Python function does not exist:\n\n/no/such/file.mrw"},
        {"t_raise", "def createProject(name, template, folder):\n    raise ValueError('no')\n",
         "Error in createProject Python function.\n\nSee Python Command Window for details"},
        {"t_nofunction", "x = 1\n",
         "createProject Python function not found in module 't_nofunction'.\n\nSee Python Command Window for "
         "details"},
        {"t_broken", "def createProject(:\n",
         "Error loading Python module 't_broken'.\n\nSee Python Command Window for details"},
    };
    for (const auto& c : cases) {
        prompter_.clear();
        const QString folder = writeModule(QLatin1String(c.module), c.body);
        const bool created = window.commands().project->createProjectByScript(QLatin1String(c.module), "p", folder,
                                                                              made, false);
        EXPECT_EQ(created, c.box.isEmpty()) << c.module;
        EXPECT_EQ(boxTexts(), c.box.isEmpty() ? QStringList{} : QStringList{c.box}) << c.module;
        EXPECT_EQ(window.projectWorkspace(), nullptr) << c.module;
    }
}

// The name and the folders reach Python as text, beyond Latin-1 too; the
// project file it returns opens in a workspace of its own.
TEST_F(ScriptTemplateTest, ANameBeyondLatin1ReachesTheFunctionAndItsProjectOpens) {
    MainWindow& window = build();
    const QString name = QStringLiteral("bl\u00efnk\u2192\u4e2d");
    const QString made = QDir(workFolder()).filePath(name);
    const QString folder = writeModule(QStringLiteral("t_unicode"),
                                       "import os\n"
                                       "def createProject(name, template, folder):\n"
                                       "    os.makedirs(folder, exist_ok=True)\n"
                                       "    path = os.path.join(folder, name + '.mrw')\n"
                                       "    with open(path, 'w', encoding='utf-8') as f:\n"
                                       "        f.write('<project name=\"' + name + '\"><properties "
                                       "currentconfiguration=\"Debug\"><configuration name=\"Debug\"/></properties>"
                                       "</project>')\n"
                                       "    assert os.path.exists(os.path.join(template, 't_unicode.py'))\n"
                                       "    return path\n");
    ASSERT_TRUE(
        window.commands().project->createProjectByScript(QStringLiteral("t_unicode"), name, folder, made, false))
        << boxTexts().join('\n').toStdString();
    ASSERT_NE(window.currentProject(), nullptr);
    EXPECT_EQ(window.currentProject()->path(), QDir(made).filePath(name + QStringLiteral(".mrw")));
    EXPECT_EQ(window.currentProject()->name(), name);
    EXPECT_EQ(window.projectWorkspace()->path(), QDir(made).filePath(name + QStringLiteral(".mrk")));
}

// A template's Python files are all read and listed in the question: more
// of them than the question can list, or more bytes than a script may
// hold, run nothing and are not asked about; the box says why.
TEST_F(ScriptTemplateTest, TooManyOrTooLargePythonFilesRunNothing) {
    MainWindow& window = build();
    const QString made = QDir(workFolder()).filePath(QStringLiteral("made"));
    const QByteArray ran = ("'" + QDir(workFolder()).filePath(QStringLiteral("ran.txt")) + "'").toUtf8();
    const QByteArray body = "open(" + ran +
                            ", 'a').write('ran\\n')\ndef createProject(name, template, folder):\n"
                            "    pass\n";
    const QByteArray half(morrow::kMaxTemplateScriptsSize / 2, '#');
    const struct {
        const char* module;
        int helpers;  // besides the module
        QByteArray helper;
        bool refused;
    } cases[] = {
        {"t_fits", morrow::kMaxTemplateScripts - 1, "x = 1\n", false},
        {"t_many", morrow::kMaxTemplateScripts, "x = 1\n", true},
        {"t_large", 2, half, true},
    };
    for (const auto& c : cases) {
        prompter_.clear();
        const QString folder = writeModule(QLatin1String(c.module), body);
        for (int i = 0; i < c.helpers; ++i)
            writeFile(QStringLiteral("templates/%1/helper%2.py").arg(QLatin1String(c.module)).arg(i), c.helper);
        EXPECT_FALSE(
            window.commands().project->createProjectByScript(QLatin1String(c.module), "p", folder, made, false));
        ASSERT_EQ(prompter_.boxes().size(), 1) << c.module;
        const QString refusal = QStringLiteral(
                                    "The Python files of the project template '%1' are too many or too "
                                    "large to be run (at most 32 files, 16 MiB together).\n\nThe project "
                                    "has not been created")
                                    .arg(folder);
        if (c.refused)
            EXPECT_EQ(prompter_.boxes().at(0).text, refusal) << c.module;
        else
            EXPECT_TRUE(prompter_.boxes().at(0).text.contains(QStringLiteral("asks to run these Python scripts")))
                << prompter_.boxes().at(0).text.toStdString();
        EXPECT_EQ(ranScripts(), QStringList{}) << c.module;
    }
}

// A prompter that, while the user reads the question, has another file put
// in the place of the one asked about.
class SwappingPrompter : public prompter::RecordingPrompter {
public:
    SwappingPrompter(QString file, QByteArray replacement)
        : file_(std::move(file)), replacement_(std::move(replacement)) {}
    QMessageBox::StandardButton ask(const prompter::Box& box) override {
        QFile swapped(file_ + QStringLiteral(".new"));
        if (swapped.open(QIODevice::WriteOnly))
            swapped.write(replacement_);
        swapped.close();
        QFile::remove(file_);
        QFile::rename(swapped.fileName(), file_);
        return RecordingPrompter::ask(box);
    }

private:
    QString file_;
    QByteArray replacement_;
};

// A template's own module runs only after a question about it, and what
// runs is the text asked about, even when the file is replaced meanwhile.
TEST_F(ScriptTemplateTest, TheTemplatesModuleRunsAsAgreedToAfterAQuestion) {
    MainWindow& window = build();
    const QString made = QDir(workFolder()).filePath(QStringLiteral("made"));
    const QString ran = QDir(workFolder()).filePath(QStringLiteral("ran.txt"));
    const auto noting = [&](const char* text) {
        return "def createProject(name, template, folder):\n    open(" + ("'" + ran + "'").toUtf8() + ", 'a').write('" +
               QByteArray(text) + "\\n')\n";
    };
    const QString folder = writeModule(QStringLiteral("t_asked"), noting("agreed to"), false);
    const QString file = QDir(folder).filePath(QStringLiteral("t_asked.py"));
    SwappingPrompter prompter(file, noting("swapped in"));
    prompter.answer(QMessageBox::Yes);
    ASSERT_TRUE(window.commands().project->createProjectByScript(QStringLiteral("t_asked"), "p", folder, made, false));
    ASSERT_EQ(prompter.boxes().size(), 1);
    EXPECT_EQ(prompter.boxes().at(0).defaultButton, QMessageBox::No);
    EXPECT_TRUE(prompter.boxes().at(0).text.contains(file)) << prompter.boxes().at(0).text.toStdString();
    EXPECT_EQ(ranScripts(), QStringList{QStringLiteral("agreed to")});

    // The file now holds other text: asked again, and No runs nothing.
    prompter.clear();
    EXPECT_FALSE(window.commands().project->createProjectByScript(QStringLiteral("t_asked"), "p", folder, made, false));
    EXPECT_EQ(prompter.boxes().size(), 1);
    EXPECT_EQ(ranScripts(), QStringList{QStringLiteral("agreed to")});
    // A No is not kept: the next New Project from the template asks again
    // rather than doing nothing for good.
    EXPECT_FALSE(window.commands().project->createProjectByScript(QStringLiteral("t_asked"), "p", folder, made, false));
    EXPECT_EQ(prompter.boxes().size(), 2);
    EXPECT_EQ(ranScripts(), QStringList{QStringLiteral("agreed to")});
}

// A template's module that imports a helper of the template's folder.  The
// question covers every Python file of the template: a Yes kept for the
// module alone does not let the helper run, nor does one kept before the
// helper changed.  What the template's code imports of the template is
// made from the texts asked about, and only where the library has no
// module of the name: the template's file named like a library module does
// not stand in for it, neither while the template runs nor later, and once
// it has run no module of the template is left for later scripts.
TEST_F(ScriptTemplateTest, TheQuestionCoversTheFilesItImportsAndNothingOfThemStays) {
    MainWindow& window = build();
    const QString made = QDir(workFolder()).filePath(QStringLiteral("made"));
    const QByteArray ran = ("'" + QDir(workFolder()).filePath(QStringLiteral("ran.txt")) + "'").toUtf8();
    const QString folder = writeModule(QStringLiteral("t_helped"),
                                       "import colorsys, tplhelper\n"
                                       "def createProject(name, template, folder):\n"
                                       "    tplhelper.note('made with the ' + ('template' if colorsys.__file__ == "
                                       "template + '/colorsys.py' else 'library') + ' colorsys')\n");
    const auto helper = [&](const char* version) {
        writeFile(QStringLiteral("templates/t_helped/tplhelper.py"), "open(" + ran + ", 'a').write('helper " + version +
                                                                         " imported\\n')\n"
                                                                         "def note(text):\n    open(" +
                                                                         ran + ", 'a').write(text + '\\n')\n");
    };
    helper("v1");
    writeFile(QStringLiteral("templates/t_helped/colorsys.py"),
              "open(" + ran + ", 'a').write('template colorsys ran\\n')\n");
    const auto create = [&] {
        return window.commands().project->createProjectByScript(QStringLiteral("t_helped"), "p", folder, made, false);
    };

    // The Yes kept for the module alone: asked, and No runs nothing.
    EXPECT_FALSE(create());
    ASSERT_EQ(prompter_.boxes().size(), 1);
    for (const char* file : {"t_helped.py", "tplhelper.py", "colorsys.py"})
        EXPECT_TRUE(prompter_.boxes().at(0).text.contains(QDir(folder).filePath(QLatin1String(file))))
            << file << "\n"
            << prompter_.boxes().at(0).text.toStdString();
    EXPECT_EQ(ranScripts(), QStringList{});

    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(create()) << boxTexts().join('\n').toStdString();
    EXPECT_EQ(prompter_.boxes().size(), 2);
    EXPECT_EQ(ranScripts(),
              QStringList({QStringLiteral("helper v1 imported"), QStringLiteral("made with the library colorsys")}));

    // A later script sees nothing of the template.
    const QString later = writeFile(
        QStringLiteral("later.py"),
        "import sys, colorsys\n"
        "left = sorted(n for n, m in list(sys.modules.items()) if (getattr(m, '__file__', None) or '').startswith(" +
            ("'" + folder + "'").toUtf8() +
            "))\n"
            "open(" +
            ran +
            ", 'a').write('later: %s, colorsys from %s\\n' % (left, 'the template' if colorsys.__file__.startswith(" +
            ("'" + folder + "'").toUtf8() + ") else 'the library'))\n");
    ASSERT_TRUE(window.outputWindow()->runFile(later));
    EXPECT_EQ(ranScripts().value(2), QStringLiteral("later: [], colorsys from the library"));

    // The helper changed: asked again; No runs nothing, Yes runs the new text.
    helper("v2");
    EXPECT_FALSE(create());
    EXPECT_EQ(prompter_.boxes().size(), 3);
    EXPECT_EQ(ranScripts().size(), 3);
    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(create());
    EXPECT_EQ(ranScripts().mid(3),
              QStringList({QStringLiteral("helper v2 imported"), QStringLiteral("made with the library colorsys")}));
}

}  // namespace

namespace {

// The installation's own templates, made into projects by the New Project
// command under a name of the user's, then opened in the staged IDE: the
// project built by its own build environment and run in its own execution
// environment, as Build and Debug > Run do.  A script added to the project
// (the user's Yes to it recorded) drives the IDE and says what happened.
// The project's own makefile additions (<name>.mak beside it, which the DSP
// build includes) leave a file when make reads them.
struct StagedTemplate {
    const char* folder;  // below the installation's templates/
    const char* name;  // the project's name, as the user gave it
    const char* built;  // what the build makes (and "mak.read" where make read <name>.mak)
    // The program status the run is to reach: finished for the Vek program,
    // which ends; running for the DSP's, which loops.
    int awaited;
    // The debugging transport, as the DSP plug-in's Transport... command
    // keeps it for "Simulated Veltrix chip"; none for the Vek simulator.
    const char* transport;
};

void PrintTo(const StagedTemplate& t, std::ostream* os) { *os << t.folder << " as '" << t.name << "'"; }

class StagedTemplateProjectTest : public ProjectCommandsTest, public testing::WithParamInterface<StagedTemplate> {};

TEST_P(StagedTemplateProjectTest, BuildsAndRunsOnItsOwnSimulatorWhateverItsName) {
    const StagedTemplate& t = GetParam();
    const QString name = QString::fromUtf8(t.name);
    const QString templateFolder = QString::fromStdString((testsupport::stageDir() / "templates" / t.folder).string());
    const QString folder = QDir(workFolder()).filePath(name);
    {
        MainWindow& window = build();
        ASSERT_TRUE(window.commands().project->createProjectFromTemplate(name, templateFolder, folder, false))
            << boxTexts().join('\n').toStdString();
        Project* project = window.currentProject();
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(project->path(), QDir(folder).filePath(name + QStringLiteral(".mrw")));
        const QString configuration = project->currentConfiguration();
        const QString script = writeFile(
            name + QStringLiteral("/drive.py"),
            QStringLiteral("import os, time\n"
                           "from morrow import app\n"
                           "def say(text):\n"
                           "    print('template: ' + text)\n"
                           "try:\n"
                           "    project = app.currentProject\n"
                           "    project.build()\n"
                           "    say('built ' + ', '.join(sorted(n for n in "
                           "os.listdir(project.basePath) if n.endswith(('.vpv', "
                           "'.dlo', '.read')))))\n"
                           "    statuses = []\n"
                           "    processor = app.debugger.currentProcessor\n"
                           "    processor.onProgramStatusChanged = lambda *event: "
                           "statuses.append(event[-1])\n"
                           "    app.debugger.run()\n"
                           "    deadline = time.time() + 40\n"
                           "    while %1 not in statuses and app.state == 2 and time.time() < deadline:\n"
                           "        app.processEvents(50)\n"
                           "    say('program status %d' % statuses[-1] if statuses "
                           "else 'not started')\n"
                           "    app.debugger.stop()\n"
                           "finally:\n"
                           "    app.doAction('fileExit')\n")
                .arg(t.awaited)
                .toUtf8());
        writeFile(name + QLatin1Char('/') + name + QStringLiteral(".mak"), "$(shell touch mak.read)\n");
        project->addFiles({script});
        for (ProjectFile* file : project->allFiles())
            if (file->name() == QLatin1String("drive.py"))
                file->properties().setProperty(QStringLiteral("runAtProjectLoad"), QStringLiteral("1"), configuration);
        if (t.transport)
            project->properties().setProperty(QStringLiteral("debugtransport"), QLatin1String(t.transport),
                                              configuration);
        ASSERT_TRUE(project->save());
        const QString scriptPath = QFileInfo(script).canonicalFilePath();
        QFile text(scriptPath);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        keepYes(QStringLiteral("ProjectScripts"),
                {QFileInfo(project->path()).canonicalFilePath(), askedScript(scriptPath, text.readAll()), QString()});
        ASSERT_TRUE(window.closeWorkspace());
        window_.reset();
    }

    testsupport::ProcessOptions options;
    options.timeoutSeconds = 100;
    const std::string workspace =
        QFileInfo(QDir(folder).filePath(name + QStringLiteral(".mrk"))).canonicalFilePath().toStdString();
    const auto ran = testsupport::runProcess(testsupport::stagedProgram("morrow"), {"-w", workspace}, options);
    if (t.transport)
        testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    // What the script says, and what the output window's pages said on the
    // way (on standard output, there being no screen): the first Run of a
    // new project, flash step included, fails nowhere.
    std::vector<std::string> said;
    std::vector<std::string> failures;
    std::istringstream out(ran.out);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("template: ", 0) == 0)
            said.push_back(line);
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* failure : {"fail", "could not", "cannot"})
            if (lower.find(failure) != std::string::npos) {
                failures.push_back(line);
                break;
            }
    }
    EXPECT_EQ(said, (std::vector<std::string>{"template: built " + std::string(t.built),
                                              "template: program status " + std::to_string(t.awaited)}))
        << ran.out << ran.err;
    EXPECT_EQ(failures, std::vector<std::string>{}) << ran.out;
    EXPECT_EQ(ran.err.find("Cannot start debugger"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("hostlink: "), std::string::npos) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tarnkit, StagedTemplateProjectTest,
    testing::Values(StagedTemplate{"Tarnkit/VekApplication", "newvek", "main.vpv", 4, nullptr},
                    StagedTemplate{"Tarnkit/VekApplication", "other name", "main.vpv", 4, nullptr},
                    StagedTemplate{"Tarnkit/DspApplication", "newdsp", "mak.read, newdsp.dlo", 1,
                                   "[SPI|SPITRANS=DORSIM SPIPORT=0 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]"},
                    StagedTemplate{
                        "Tarnkit/DspApplication", "other name", "mak.read, other name.dlo", 1,
                        "[SPI|SPITRANS=DORSIM SPIPORT=0 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]"}),
    [](const testing::TestParamInfo<StagedTemplate>& info) {
        std::string name = std::string(info.param.folder).substr(8) + "_" + info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

}  // namespace
