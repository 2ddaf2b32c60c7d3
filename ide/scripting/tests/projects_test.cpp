// The project types: the collection by position, name and iteration, the
// projects' folders, files and properties, and objects whose project closed.
#include "morrow/project/projectfolder.h"

#include "scriptingtest.h"

namespace {

// Fixture with two active projects, alpha and alphadsp, in dir_, each with a Sources folder for
// asm and inc files; the first is current.
class ProjectsTest : public ScriptingTest {
protected:
    ProjectsTest() {
        for (const char* name : {"alpha", "alphadsp"}) {
            auto* project = new Project(QString::fromLatin1(name), dir_.path());
            auto* sources = new ProjectFolder(QStringLiteral("Sources"));
            sources->setExtensions({QStringLiteral("asm"), QStringLiteral("inc")});
            project->addFolder(sources);
            // main.asm goes into Sources by its extension, while notes.txt stays among the
            // project's own files, as FoldersFilesAndProperties shows.
            project->addFiles({QStringLiteral("main.asm"), QStringLiteral("notes.txt")});
            project->setActive(true);
            workspace_.addProject(project);
        }
        workspace_.setCurrentProject(0);
        host_.workspaceModel = &workspace_;
    }
    // Cleared so host_ never points at workspace_ after it is destroyed.
    ~ProjectsTest() override { host_.workspaceModel = nullptr; }

    QString script(const char* body) { return run(QStringLiteral("from morrow import app\n") + QLatin1String(body)); }

    ProjectWorkspace workspace_;
};

// 'ALPHADSP' finds alphadsp, ignoring case; 'dsp' finds it alone, while 'ALPHA' fits both names,
// even the one it equals, and is ambiguous. Wrappers are the same object on each access, and
// negative indexes are refused.
TEST_F(ProjectsTest, TheCollectionByPositionNameAndIteration) {
    const struct {
        const char* body;
        const char* printed;
    } cases[] = {
        {"p = app.projects\nprint(len(p), p[0].name == p['ALPHADSP'].name, [x.basePath == p[0].basePath for x in p])\n",
         "2 False [True, True]\n"},
        {"p = app.projects\nprint(p[0] is p[0], p[1] is p['dsp'], app.currentProject is p[0])\n", "True True True\n"},
        {"try:\n app.projects[2]\nexcept IndexError as e:\n print(e)\n", "Index out of range\n"},
        {"try:\n app.projects[-1]\nexcept IndexError as e:\n print(e)\n", "Index out of range\n"},
        {"try:\n app.projects['ALPHA']\nexcept KeyError as e:\n print(e.args[0])\n", "Key 'ALPHA' is ambiguous\n"},
        {"try:\n app.projects['x']\nexcept KeyError as e:\n print(e.args[0])\n", "Key not found\n"},
        {"try:\n app.projects[1.5]\nexcept TypeError:\n print('TypeError')\n", "TypeError\n"},
        {"try:\n app.projects.x = 1\nexcept AttributeError as e:\n print(e)\n", "Attribute not supported\n"},
        {"print(app.projects is app.projects)\n", "True\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(script(c.body), QString::fromLatin1(c.printed));
    }
}

// Setting a property marks the project modified (1); an unknown property reads ''; extra.inc joins
// Sources after main.asm.
TEST_F(ProjectsTest, FoldersFilesAndProperties) {
    const struct {
        const char* body;
        const char* printed;
    } cases[] = {
        {"p = app.projects[0]\nf = p.folders[0]\nprint(f.name, f.extensions, [x.name for x in f.files], "
         "[x.path for x in p.files])\n",
         "Sources ['asm', 'inc'] ['main.asm'] ['notes.txt']\n"},
        {"p = app.projects[0]\nprops = p.properties\nc = p.currentConfiguration\n"
         "props.setProperty('speed', '12', c)\nprint(props.property('speed', c), 'speed' in props.propertyKeys(c), "
         "p.isModified)\n",
         "12 True 1\n"},
        {"f = app.projects[0].folders[0].files[0]\nf.properties.setProperty('opt', '-O', '')\n"
         "print(repr(f.properties.property('opt', '')), repr(f.properties.property('none', '')))\n",
         "'-O' ''\n"},
        {"p = app.projects[1]\np.addFile('extra.inc')\nprint([x.name for x in p.folders[0].files])\n",
         "['main.asm', 'extra.inc']\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(script(c.body), QString::fromLatin1(c.printed));
    }
}

TEST_F(ProjectsTest, ObjectsOfAClosedProjectRaise) {
    script("kept = app.projects[1]\nfolder = kept.folders[0]\nfile = folder.files[0]\nprops = kept.properties\n");
    workspace_.removeProject(workspace_.project(1));  // which deletes it
    // Every wrapper taken from the removed project, down to its files and properties, raises the
    // same RuntimeError, build included.
    EXPECT_EQ(script("for thing in (lambda: kept.name, lambda: folder.files, lambda: file.path,\n"
                     "              lambda: props.property('a', ''), lambda: kept.build()):\n"
                     "    try:\n        thing()\n    except RuntimeError as e:\n        print(e)\n"),
              QStringLiteral("The project has been closed\n").repeated(5));
}

TEST_F(ProjectsTest, TheCurrentProjectAndBuilding) {
    // The collection keeps the workspace's order whichever project is current.
    EXPECT_EQ(script("alpha = app.projects[\"'alpha'\"]\ndsp = app.projects['dsp']\n"
                     "try:\n app.currentProject = 'alpha'\nexcept TypeError as e:\n print(e)\n"
                     "app.currentProject = dsp\nprint(app.currentProject is dsp, app.projects[1] is dsp)\n"),
              QStringLiteral("Project expected\nTrue True\n"));
    EXPECT_EQ(workspace_.currentProject()->baseName(), QStringLiteral("alphadsp"));
    // An inactive project cannot become current and raises AttributeError.
    workspace_.project(0)->setActive(false);
    EXPECT_EQ(script("try:\n app.currentProject = alpha\nexcept AttributeError as e:\n print(e)\n"),
              QStringLiteral("Project is not active\n"));
    workspace_.project(0)->setActive(true);
    // A build is of the project it was asked of.
    EXPECT_EQ(script("alpha.build(1)\n"), QString());
    // Building alpha makes it the current project before the host receives "build 1".
    EXPECT_EQ(workspace_.currentProject()->baseName(), QStringLiteral("alpha"));
    EXPECT_EQ(host_.calls, QStringList{QStringLiteral("build 1")});
    // State 5 counts as debugging (app.state 2), so a build is refused.
    host_.mainWindowState = 5;
    EXPECT_EQ(script("try:\n alpha.build()\nexcept RuntimeError as e:\n print(e)\n"),
              QStringLiteral("Projects cannot be built when they are being debugged\n"));
}

// With no workspace, both values are None; a new workspace gives a new collection, while the old
// one still counts 2.
TEST_F(ProjectsTest, TheCollectionFollowsTheWorkspace) {
    script("first = app.projects\n");
    host_.workspaceModel = nullptr;
    EXPECT_EQ(script("print(app.projects, app.currentProject)\n"), QStringLiteral("None None\n"));
    ProjectWorkspace other;
    other.addProject(new Project(QStringLiteral("other"), dir_.path()));
    host_.workspaceModel = &other;
    EXPECT_EQ(script("print(app.projects is first, len(app.projects), len(first))\n"), QStringLiteral("False 1 2\n"));
    // Restored before other is destroyed, so host_ is not left pointing at it.
    host_.workspaceModel = &workspace_;
}

}  // namespace
