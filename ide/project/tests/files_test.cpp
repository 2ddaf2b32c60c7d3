// Folders and files of a project, and the workspace.
#include "fakes.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "testsupport/process.h"

#include <QDir>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Collects each file's path in order, for comparing with expected lists.
QStringList paths(const QList<ProjectFile*>& files) {
    QStringList list;
    for (const ProjectFile* file : files)
        list << file->path();
    return list;
}

// main.C lands in Sources although the folder lists "c", so suffixes match without regard to case;
// x.h stays at the root because only top-level folders are tried, and paths are kept relative to
// the project folder, as "sub/x.h".
TEST(ProjectFiles, AddFilesPlacesBySuffixInTopLevelFoldersOnly) {
    TempDir dir;
    Project project(QStringLiteral("p"), q(dir.path()));
    auto* sources = new ProjectFolder(QStringLiteral("Sources"));
    sources->setExtensions({QStringLiteral("c")});
    auto* inner = new ProjectFolder(QStringLiteral("Inner"));
    inner->setExtensions({QStringLiteral("h")});
    sources->addFolder(inner);
    project.addFolder(sources);
    project.addFiles({q(dir / "main.C"), q(dir / "sub" / "x.h"), QStringLiteral("other.txt")});
    EXPECT_EQ(paths(sources->files()), QStringList{QStringLiteral("main.C")});
    EXPECT_EQ(paths(project.rootFiles()), (QStringList{QStringLiteral("sub/x.h"), QStringLiteral("other.txt")}));
    EXPECT_TRUE(inner->files().isEmpty());
    // name() is the last path component.
    EXPECT_EQ(project.rootFiles()[0]->name(), QStringLiteral("x.h"));
}

TEST(ProjectFiles, FilesFiltersByLowerCaseSuffix) {
    Project project(QStringLiteral("p"), QStringLiteral("/tmp"));
    project.addFile(new ProjectFile(QStringLiteral("a.c"), QStringLiteral("a.c")));
    project.addFile(new ProjectFile(QStringLiteral("README"), QStringLiteral("README")));
    auto* folder = new ProjectFolder(QStringLiteral("F"));
    folder->addFile(new ProjectFile(QStringLiteral("b.H"), QStringLiteral("b.H")));
    project.addFolder(folder);
    struct Case {
        QString extensions;
        QStringList expected;
    } cases[] = {
        {QString(), {QStringLiteral("a.c"), QStringLiteral("README"), QStringLiteral("b.H")}},
        {QStringLiteral("c;h"), {QStringLiteral("a.c"), QStringLiteral("b.H")}},
        {QStringLiteral("C"), {}},
        {QStringLiteral(""), {QStringLiteral("README")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths(project.files(c.extensions)), c.expected) << c.extensions.toStdString();
    // A folder given as second argument limits the search to that folder.
    EXPECT_EQ(paths(project.files(QString(), folder)), QStringList{QStringLiteral("b.H")});
}

TEST(ProjectFiles, SignalsAndContainsFileFollowAttachAndDetach) {
    TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    Project first(QStringLiteral("p"), q(dir / "one"));
    int added = 0;
    int removed = 0;
    QObject::connect(&first, &Project::folderAdded, [&added](ProjectFolder*, ProjectFolder*) { ++added; });
    QObject::connect(&first, &Project::folderRemoved, [&removed](ProjectFolder*, ProjectFolder*) { ++removed; });
    auto* folder = new ProjectFolder(QStringLiteral("F"));
    folder->addFile(new ProjectFile(QStringLiteral("x.c"), QStringLiteral("x.c")));
    first.addFolder(folder);
    EXPECT_EQ(added, 1);
    // containsFile accepts a path relative to the project folder or an absolute one inside it.
    EXPECT_TRUE(first.containsFile(QStringLiteral("x.c")));
    EXPECT_TRUE(first.containsFile(q(dir / "one" / "x.c")));
    first.removeFolder(folder);
    EXPECT_EQ(removed, 1);
    // After removal the folder still exists and can be attached to another project.
    EXPECT_FALSE(first.containsFile(QStringLiteral("x.c")));

    Project second(QStringLiteral("q"), q(dir / "two"));
    second.addFolder(folder);
    EXPECT_TRUE(second.containsFile(QStringLiteral("x.c")));
    // The absolute path now resolves against the second project's folder, dir/two.
    EXPECT_TRUE(second.containsFile(q(dir / "two" / "x.c")));

    QString renamed;
    QObject::connect(&second, &Project::folderRenamed, [&renamed](ProjectFolder*, QString name) { renamed = name; });
    // The project is marked unmodified first so the rename alone must mark it modified.
    second.setModified(false);
    folder->setName(QStringLiteral("G"));
    EXPECT_EQ(renamed, QStringLiteral("G"));
    EXPECT_TRUE(second.isModified());
}

TEST(ProjectFiles, FilesAddedWhileReadingAreNotAnnounced) {
    TempDir dir;
    writeFile(dir / "p.mrw", "<project><file path=\"a.c\"/></project>");
    Project project;
    int added = 0;
    QObject::connect(&project, &Project::fileAdded, [&added](ProjectFolder*, ProjectFile*) { ++added; });
    // Files read from the project file raise no fileAdded signal and leave the project unmodified;
    // only later additions do both.
    ASSERT_TRUE(project.load(q(dir / "p.mrw")));
    EXPECT_EQ(added, 0);
    project.addFile(new ProjectFile(QStringLiteral("b.c"), QStringLiteral("b.c")));
    EXPECT_EQ(added, 1);
    EXPECT_TRUE(project.isModified());
}

TEST(ProjectFiles, RelativeFilePath) {
    TempDir dir;
    fs::create_directories(dir / "proj" / "src");
    Project project(QStringLiteral("p"), q(dir / "proj"));
    EXPECT_EQ(project.relativeFilePath(q(dir / "proj" / "src" / "main.c")), QStringLiteral("src/main.c"));
    // A file outside the project folder gets a path through "..".
    EXPECT_EQ(project.relativeFilePath(q(dir / "lib" / "util.c")), QStringLiteral("../lib/util.c"));
    // A relative path is normalised: "./" and "x/.." drop out.
    EXPECT_EQ(project.relativeFilePath(QStringLiteral("src/./x/../y.c")), QStringLiteral("src/y.c"));
}

// --- Workspace -------------------------------------------------------------------

struct WorkspaceFixture : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        fs::create_directories(dir / "ws" / "one");
        fs::create_directories(dir / "elsewhere");
        writeFile(dir / "ws" / "one" / "one.mrw", "<project name=\"One\"/>");
        writeFile(dir / "elsewhere" / "two.mrw", "<project name=\"Two\"/>");
        writeFile(dir / "ws" / "demo.mrk", readFile(fs::path(PROJECT_FIXTURES) / "golden.mrk"));
    }
};

TEST_F(WorkspaceFixture, GoldenWorkspaceRoundTripsAndResolvesDotDot) {
    ProjectWorkspace workspace;
    ASSERT_TRUE(workspace.load(q(dir / "ws" / "demo.mrk")));
    EXPECT_FALSE(workspace.isModified());
    ASSERT_EQ(workspace.count(), 2);
    EXPECT_EQ(workspace.currentProjectIndex(), 0);
    EXPECT_EQ(workspace.name(), QStringLiteral("Demo"));
    // The second project is found outside the workspace folder, through "..".
    EXPECT_EQ(workspace.project(1)->path(), q(dir / "elsewhere" / "two.mrw"));
    EXPECT_TRUE(workspace.project(1)->isLoaded());
    EXPECT_EQ(workspace.project(0)->workspaceName(), QStringLiteral("demo"));
    // An index past the last project gives nullptr.
    EXPECT_EQ(workspace.project(2), nullptr);
    ASSERT_TRUE(workspace.save());
    // Saving rewrites the workspace byte for byte as the fixture.
    EXPECT_EQ(readFile(dir / "ws" / "demo.mrk"), readFile(fs::path(PROJECT_FIXTURES) / "golden.mrk"));
}

TEST_F(WorkspaceFixture, UnreadableProjectsStayListedAndBadFilesFail) {
    writeFile(dir / "ws" / "broken.mrk", "<workspace><project path=\"missing.mrw\"/></workspace>");
    ProjectWorkspace workspace;
    ASSERT_TRUE(workspace.load(q(dir / "ws" / "broken.mrk")));
    ASSERT_EQ(workspace.count(), 1);
    // A project whose file is missing stays listed, unloaded.
    EXPECT_FALSE(workspace.project(0)->isLoaded());

    writeFile(dir / "ws" / "bad.mrk", "<workspace>");
    EXPECT_FALSE(workspace.load(q(dir / "ws" / "bad.mrk")));
    // A malformed workspace fails to load and leaves the workspace empty with no current project.
    EXPECT_EQ(workspace.count(), 0);
    EXPECT_EQ(workspace.currentProjectIndex(), -1);
}

TEST_F(WorkspaceFixture, ProjectsAreListedUnderTheirRealFileNames) {
    writeFile(dir / "ws" / "odd.xml", "<project/>");
    auto* odd = new Project;
    ASSERT_TRUE(odd->load(q(dir / "ws" / "odd.xml")));
    ProjectWorkspace workspace(q(dir / "ws" / "w.mrk"));
    // A new workspace given only a file name counts as modified from the start.
    EXPECT_TRUE(workspace.isModified());
    workspace.addProject(odd);
    workspace.addProject(new Project(QStringLiteral("fresh"), q(dir / "ws" / "one")));
    ASSERT_TRUE(workspace.save());
    EXPECT_EQ(readFile(dir / "ws" / "w.mrk"),
              "<workspace>\n <project path=\"odd.xml\"/>\n <project path=\"one/fresh.mrw\"/>\n</workspace>\n");
}

TEST_F(WorkspaceFixture, AProjectOpenedByARelativePathIsListedFromTheWorkspaceFolder) {
    // The relative path names the file from the current folder, which is
    // neither the workspace's folder nor the project's.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(q(dir.path())));
    auto* two = new Project;
    const bool loaded = two->load(QStringLiteral("elsewhere/two.mrw"));
    ProjectWorkspace workspace(q(dir / "ws" / "w.mrk"));
    workspace.addProject(two);
    const bool saved = workspace.save();
    // The previous folder is restored before any ASSERT, since a failing ASSERT returns from the
    // test and would leave the process in the temporary folder.
    QDir::setCurrent(previous);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(saved);
    EXPECT_EQ(readFile(dir / "ws" / "w.mrk"), "<workspace>\n <project path=\"../elsewhere/two.mrw\"/>\n</workspace>\n");
    ProjectWorkspace back;
    ASSERT_TRUE(back.load(q(dir / "ws" / "w.mrk")));
    ASSERT_EQ(back.count(), 1);
    EXPECT_TRUE(back.project(0)->isLoaded());
    EXPECT_EQ(back.project(0)->name(), QStringLiteral("Two"));
}

TEST(Workspace, CurrentProjectFollowsRemovalAndActivity) {
    ProjectWorkspace workspace;
    Project* a = new Project(QStringLiteral("a"));
    Project* b = new Project(QStringLiteral("b"));
    Project* c = new Project(QStringLiteral("c"));
    int currentChanged = 0;
    QObject::connect(&workspace, &ProjectWorkspace::currentProjectChanged, [&] { ++currentChanged; });
    workspace.addProject(a);
    workspace.addProject(b);
    workspace.addProject(c);
    // Each addition changes the current project, so three signals fire.
    EXPECT_EQ(currentChanged, 3);
    workspace.setCurrentProject(2);
    // Making c current moves it to the front of the list.
    EXPECT_EQ(workspace.projects(), (QList<Project*>{c, a, b}));

    // Removing another project keeps the current one, at its new index.
    currentChanged = 0;
    workspace.removeProject(a);
    EXPECT_EQ(workspace.currentProject(), c);
    EXPECT_EQ(workspace.currentProjectIndex(), 1);
    EXPECT_EQ(currentChanged, 0);

    // An inactive current project gives way to the first active one.
    c->setActive(false);
    EXPECT_EQ(workspace.currentProject(), b);
    b->setActive(false);
    EXPECT_EQ(workspace.currentProject(), b) << "nobody is active: the current project stays";

    // Removing b makes the remaining c current; the two changes, c to b and b to c, give the count
    // of 2.
    workspace.removeProject(b);
    EXPECT_EQ(workspace.currentProject(), c);
    EXPECT_EQ(currentChanged, 2);
}

TEST(Workspace, ProjectsContainingFileListTheCurrentFirst) {
    TempDir dir;
    ProjectWorkspace workspace;
    Project* a = new Project(QStringLiteral("a"), q(dir.path()));
    Project* b = new Project(QStringLiteral("b"), q(dir.path()));
    workspace.addProject(a);
    workspace.addProject(b);
    a->addFile(new ProjectFile(QStringLiteral("x.c"), QStringLiteral("x.c")));
    b->addFile(new ProjectFile(QStringLiteral("x.c"), QStringLiteral("x.c")));
    workspace.setCurrentProject(b);
    // b is current, so it comes before a although it was added later.
    EXPECT_EQ(workspace.projectsContainingFile(q(dir / "x.c")), (QList<Project*>{b, a}));
}

}  // namespace
