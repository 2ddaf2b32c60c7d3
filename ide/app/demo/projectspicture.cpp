// Starts the IDE over an installation as its program would and saves
// pictures of its project windows.  For the demo:
//   projectspicture <installation>/bin <folder> <project.mrw> <other.mrw>
// writes into <folder>:
//   morrow-new-project.png   the new-project dialog over the installed
//                            templates, "Vek Application" chosen;
//   morrow-properties.png    the project properties of <project.mrw>, with
//                            the pages of its build and execution
//                            environments from the installed plug-ins;
//   morrow-project-tree.png  the workspace tree of the two projects, the
//                            first one active.
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#include "morrow/component.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/newprojectdialog.h"
#include "morrow/projectui/projecttree.h"
#include "morrow/projectui/propertyeditordialog.h"
#include "morrow/shell/applicationhooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <cstdio>

namespace {

// The environment interface that the feature of `key` offers, with one
// reference for the caller; null when no installed plug-in offers it.
template <typename Interface>
Interface* environment(const QString& key, const QUuid& id) {
    IExtension* feature = morrow::createComponent(key);
    if (!feature)
        return nullptr;
    auto* answer = queryComponent<Interface>(feature, id);
    feature->release();
    return answer;
}

bool saveShown(QWidget& widget, const QString& file) {
    widget.show();
    QCoreApplication::processEvents();
    return widget.grab().save(file, "PNG");
}

bool saveNewProject(const QDir& folder) {
    NewProjectDialog dialog;
    auto* icons = dialog.findChild<QListWidget*>(QStringLiteral("TemplateIconView"));
    // Greeter is the Vek program the demo makes from "Vek Application".
    if (icons && icons->count() > 0) {
        const QList<QListWidgetItem*> vek = icons->findItems(QStringLiteral("Vek Application"), Qt::MatchExactly);
        if (!vek.isEmpty())
            icons->setCurrentItem(vek.first());
        else
            icons->setCurrentRow(0);
    }
    dialog.findChild<QLineEdit*>(QStringLiteral("NameLineEdit"))->setText(QStringLiteral("Greeter"));
    return saveShown(dialog, folder.filePath(QStringLiteral("morrow-new-project.png")));
}

bool saveProperties(const QDir& folder, const QString& projectFile) {
    Project project;
    if (!project.load(projectFile))
        return false;
    auto* build = environment<IBuildEnvironment>(project.buildEnvironmentKey(), IID_IBuildEnvironment);
    auto* execution = environment<IExecutionEnvironment>(project.executionEnvironmentKey(), IID_IExecutionEnvironment);
    bool saved = false;
    {
        PropertyEditorDialog dialog(&project, nullptr, build, execution);
        dialog.resize(720, 480);
        saved = build && execution && saveShown(dialog, folder.filePath(QStringLiteral("morrow-properties.png")));
    }
    if (build)
        build->release();
    if (execution)
        execution->release();
    return saved;
}

bool saveProjectTree(const QDir& folder, const QStringList& projectFiles) {
    // A workspace file beside the projects' folders, never written.
    ProjectWorkspace workspace(QFileInfo(projectFiles.first()).dir().filePath(QStringLiteral("../Demo.mrk")));
    for (const QString& path : projectFiles) {
        auto* project = new Project;
        if (!project->load(path)) {
            delete project;
            return false;
        }
        workspace.addProject(project);
    }
    workspace.setCurrentProject(0);
    ProjectTree tree;
    tree.setWorkspace(&workspace);
    tree.expandAll();
    tree.resize(280, 360);
    return saveShown(tree, folder.filePath(QStringLiteral("morrow-project-tree.png")));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: projectspicture <installation>/bin <folder> <project.mrw> <other.mrw>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QString project = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    const QString other = QFileInfo(QString::fromLocal8Bit(argv[4])).absoluteFilePath();
    char* arguments[] = {argv[0], nullptr};
    int count = 1;

    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            saved = saveNewProject(folder) && saveProperties(folder, project) &&
                    saveProjectTree(folder, {project, other});
            window.fileExit();
        });
    };
    const int code = morrow::runMorrow(count, arguments, options);
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "projectspicture: cannot show the projects or write the pictures into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
