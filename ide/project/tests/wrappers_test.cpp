// The host's wrappers over the model: what plug-ins see through IProject and
// its companions, and the query across the workspace's projects.
#include "fakes.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

#include <QDir>

namespace {

// newProjectInterface starts the count at 1. Each successful query adds one, which gives 3. addRef
// answers 3 and raises the count to 4. Each release answers the count left: 3, 2, 1, 0.
TEST(HostWrappers, QueryInterfaceAndReferenceCounting) {
    Project project(QStringLiteral("p"), QStringLiteral("/tmp"));
    IProject* wrapper = newProjectInterface(&project);
    QUnknownInterface* unknown = nullptr;
    QUnknownInterface* own = nullptr;
    EXPECT_EQ(wrapper->queryInterface(IID_QUnknown, &unknown), QS_OK);
    EXPECT_EQ(wrapper->queryInterface(IID_IProject, &own), QS_OK);
    // Both identifiers give back the same object.
    EXPECT_EQ(unknown, own);
    EXPECT_EQ(wrapper->addRef(), 3UL) << "add reference answers the count before";
    // A non-null start value shows that a failed query clears its output.
    QUnknownInterface* other = reinterpret_cast<QUnknownInterface*>(1);
    EXPECT_EQ(wrapper->queryInterface(IID_IProjectFile, &other), QE_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(wrapper->release(), 3UL);
    EXPECT_EQ(unknown->release(), 2UL);
    EXPECT_EQ(own->release(), 1UL);
    EXPECT_EQ(wrapper->release(), 0UL);  // deleted; the project lives on
    // The wrapper's deletion leaves the wrapped project in place.
    EXPECT_EQ(project.baseName(), QStringLiteral("p"));
}

TEST(HostWrappers, ProjectFolderFileAndPropertiesAnswerFromTheModel) {
    Project project(QStringLiteral("base"), QStringLiteral("/tmp/proj"));
    project.setName(QStringLiteral("Shown"));
    // The third and sixth texts are the build and execution options that the wrapper answers
    // below.
    project.setEnvironmentTexts({}, {}, QStringLiteral("bopt"), {}, {}, QStringLiteral("eopt"));
    auto* folder = new ProjectFolder(QStringLiteral("Src"));
    folder->setExtensions({QStringLiteral("c")});
    folder->addFile(new ProjectFile(QStringLiteral("a.c"), QStringLiteral("a.c")));
    project.addFolder(folder);
    project.addFile(new ProjectFile(QStringLiteral("r.txt"), QStringLiteral("r.txt")));
    project.properties().setProperty(QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("Debug"));
    project.setCurrentConfiguration(QStringLiteral("Debug"));

    IProject* p = newProjectInterface(&project);
    // The display name joins the shown name and the base name in quotes.
    EXPECT_EQ(p->displayName(), QStringLiteral("Shown - 'base'"));
    EXPECT_EQ(p->basePath(), QStringLiteral("/tmp/proj"));
    EXPECT_EQ(p->currentConfiguration(), QStringLiteral("Debug"));
    EXPECT_EQ(p->buildEnvironmentOption(), QStringLiteral("bopt"));
    EXPECT_EQ(p->executionEnvironmentOption(), QStringLiteral("eopt"));
    // With no workspace, the name is empty and the base path falls back to the current directory.
    EXPECT_EQ(p->workspaceName(), QString());
    EXPECT_EQ(p->workspaceBasePath(), QDir::currentPath());

    // files answers only the files held directly by the project, and those have no folder.
    const QList<IProjectFile*> rootFiles = p->files();
    ASSERT_EQ(rootFiles.size(), 1);
    EXPECT_EQ(rootFiles[0]->folder(), nullptr);
    const QList<IProjectFolder*> folders = p->folders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0]->parentFolder(), nullptr);
    EXPECT_EQ(folders[0]->extensions(), QStringList{QStringLiteral("c")});
    const QList<IProjectFile*> inFolder = folders[0]->files();
    ASSERT_EQ(inFolder.size(), 1);
    IProjectFolder* back = inFolder[0]->folder();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name(), QStringLiteral("Src"));

    // A file's property that only the project sets is found through the file.
    IProjectProperties* fileProperties = inFolder[0]->properties();
    // found tells whether any level held the key; here the file falls back to the project's value.
    bool found = false;
    EXPECT_EQ(fileProperties->property(QStringLiteral("k"), QStringLiteral("Debug"), &found), QStringLiteral("v"));
    EXPECT_TRUE(found);
    IProjectProperties* properties = p->properties();
    // Clearing the flag first shows that the write through the wrapper is what marks the project
    // modified.
    project.setModified(false);
    properties->setProperty(QStringLiteral("n"), QStringLiteral("1"), QStringLiteral("Debug"));
    EXPECT_TRUE(p->isModified());
    EXPECT_EQ(properties->propertyKeys(QStringLiteral("Debug")),
              (QStringList{QStringLiteral("k"), QStringLiteral("n")}));

    // An absolute path inside the base path ending in .c ends up in the folder whose extensions
    // include "c".
    p->addFiles({QStringLiteral("/tmp/proj/b.c")});
    EXPECT_EQ(folder->files().size(), 2);

    // Every interface handed out in this test carries its own reference and is released exactly
    // once.
    for (QUnknownInterface* i : std::initializer_list<QUnknownInterface*>{rootFiles[0], folders[0], inFolder[0], back,
                                                                          fileProperties, properties, p})
        i->release();
}

// Answers only IID_IErrorLookup, with itself, and adds a reference as a successful query does. Any
// other identifier clears the output and answers QE_NOINTERFACE.
class AnsweringEnvironment : public FakeBuildEnvironment {
public:
    AnsweringEnvironment() : FakeBuildEnvironment(QString()) {}
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        *out = nullptr;
        if (id != IID_IErrorLookup)
            return QE_NOINTERFACE;
        *out = this;
        addRef();
        return QS_OK;
    }
};

// The query for project B walks the other projects, A and C, and not B itself.
TEST(HostWrappers, QueryPluginInterfaceWalksTheOtherProjects) {
    ProjectWorkspace workspace;
    AnsweringEnvironment environments[6];
    Project* projects[3];
    for (int i = 0; i < 3; ++i) {
        projects[i] = new Project(QString(QLatin1Char('A' + i)));
        workspace.addProject(projects[i]);
        projects[i]->setBuildEnvironment(&environments[2 * i]);
        projects[i]->setExecutionEnvironment(
            reinterpret_cast<IExecutionEnvironment*>(static_cast<IBuildEnvironment*>(&environments[2 * i + 1])));
    }
    IQueryPluginInterfaceImpl query(&workspace, projects[1]);
    // Two environments in each of the two other projects give 4 answers; nothing answers
    // IID_IMemory.
    EXPECT_EQ(query.count(IID_IErrorLookup), 4);
    EXPECT_EQ(query.count(IID_IMemory), 0);
    // Answer n is the nth environment found, build before execution, skipping B's environments 2
    // and 3.
    const int expected[] = {0, 1, 4, 5};
    for (int n = 0; n < 4; ++n) {
        QUnknownInterface* out = nullptr;
        ASSERT_EQ(query.query(IID_IErrorLookup, &out, n), QS_OK);
        EXPECT_EQ(out, static_cast<QUnknownInterface*>(&environments[expected[n]])) << n;
        // Gives back the reference the query added for the caller.
        out->release();
    }
    QUnknownInterface* out = reinterpret_cast<QUnknownInterface*>(1);
    // Index 4 is past the four answers, so the query fails and clears out.
    EXPECT_EQ(query.query(IID_IErrorLookup, &out, 4), QE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    for (const AnsweringEnvironment& environment : environments)
        EXPECT_EQ(environment.references, 2) << "every answer that was not handed out is released";
    for (Project* project : projects) {
        // The environments are destroyed before the workspace that deletes the projects, so the
        // projects drop them here first.
        project->setBuildEnvironment(nullptr);
        project->setExecutionEnvironment(nullptr);
    }

    // A workspace with only the asking project has no other projects to ask, so there are no
    // answers.
    ProjectWorkspace single;
    Project* alone = new Project(QStringLiteral("alone"));
    single.addProject(alone);
    IQueryPluginInterfaceImpl lonely(&single, alone);
    EXPECT_EQ(lonely.count(IID_IErrorLookup), 0);
}

TEST(HostWrappers, ViewsKeptAfterTheirModelIsGoneAnswerEmptyAndFalse) {
    // A plug-in may keep a view past its project (or past a file or folder
    // that the project drops): the views answer nothing and never reach the
    // freed objects (the sanitizer build would see it).
    auto* project = new Project(QStringLiteral("base"), QStringLiteral("/tmp/proj"));
    project->setName(QStringLiteral("Shown"));
    auto* folder = new ProjectFolder(QStringLiteral("Src"));
    folder->setExtensions({QStringLiteral("c")});
    folder->addFile(new ProjectFile(QStringLiteral("a.c"), QStringLiteral("a.c")));
    project->addFolder(folder);
    project->properties().setProperty(QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("Debug"));
    // Set to true so that the later false answer shows the view no longer reads the project.
    project->setModified(true);
    ProjectWorkspace workspace;
    workspace.addProject(project);
    AnsweringEnvironment peer;
    auto* other = new Project(QStringLiteral("other"));
    workspace.addProject(other);
    // The other project's environment gives the query one answer while both projects exist.
    other->setBuildEnvironment(&peer);

    IProject* view = newProjectInterface(project);
    // value(0) gives nullptr on an empty list, which the assertion then reports.
    IProjectFolder* folderView = view->folders().value(0);
    ASSERT_NE(folderView, nullptr);
    IProjectFile* fileView = folderView->files().value(0);
    ASSERT_NE(fileView, nullptr);
    IProjectProperties* propertiesView = view->properties();
    IProjectProperties* filePropertiesView = fileView->properties();
    IQueryPluginInterfaceImpl query(&workspace, project);
    EXPECT_EQ(query.count(IID_IErrorLookup), 1);
    EXPECT_TRUE(view->isModified());
    EXPECT_EQ(fileView->name(), QStringLiteral("a.c"));

    // A file dropped from its folder goes first; the others still answer.
    ProjectFile* dropped = folder->files().value(0);
    // The file is taken out of its folder and then deleted, while its view and its properties view
    // are still held.
    folder->removeFile(dropped);
    delete dropped;
    EXPECT_EQ(fileView->name(), QString());
    EXPECT_EQ(fileView->path(), QString());
    EXPECT_EQ(fileView->properties(), nullptr);
    EXPECT_EQ(fileView->folder(), nullptr);
    EXPECT_EQ(filePropertiesView->configurations(), QStringList());
    // The folder is still alive, so its view answers as before.
    EXPECT_EQ(folderView->name(), QStringLiteral("Src"));

    workspace.removeProject(project);  // deletes it
    EXPECT_EQ(view->baseName(), QString());
    EXPECT_EQ(view->displayName(), QString());
    EXPECT_FALSE(view->isModified());
    EXPECT_FALSE(view->isActive());
    // Saving through a view whose project is gone fails.
    EXPECT_FALSE(view->save());
    EXPECT_TRUE(view->folders().isEmpty());
    EXPECT_TRUE(view->files().isEmpty());
    EXPECT_EQ(view->properties(), nullptr);
    // On a view without a project these calls return without doing anything.
    view->setActive(false);
    view->addFiles({QStringLiteral("/tmp/proj/b.c")});
    EXPECT_EQ(folderView->name(), QString());
    EXPECT_TRUE(folderView->files().isEmpty());
    EXPECT_EQ(folderView->parentFolder(), nullptr);
    bool found = true;
    // Starting at true shows that the view sets found to false.
    EXPECT_EQ(propertiesView->property(QStringLiteral("k"), QStringLiteral("Debug"), &found), QString());
    EXPECT_FALSE(found);
    EXPECT_FALSE(propertiesView->isModified());
    // A write through the dead properties view changes nothing and does not reach the freed
    // project.
    propertiesView->setProperty(QStringLiteral("k"), QStringLiteral("w"), QStringLiteral("Debug"));
    // Its query finds no peers any more.
    EXPECT_EQ(query.count(IID_IErrorLookup), 0);
    QUnknownInterface* out = reinterpret_cast<QUnknownInterface*>(1);
    EXPECT_EQ(query.query(IID_IErrorLookup, &out, 0), QE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // peer is destroyed before workspace, so the other project drops it first.
    other->setBuildEnvironment(nullptr);

    // Every view is released even though the objects behind it are gone.
    for (QUnknownInterface* i :
         std::initializer_list<QUnknownInterface*>{view, folderView, fileView, propertiesView, filePropertiesView})
        i->release();
}

}  // namespace
