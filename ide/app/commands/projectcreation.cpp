// New projects: a template folder copied into the project's folder (its
// "project.mrw" given the project's name), or made by the template's
// script; the project then joins the open workspace or opens in a
// workspace of its own.
#include "morrow/app/commands/projectcommands.h"

#include "morrow/app/mainwindow.h"
#include "morrow/project/carefulread.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/newprojectdialog.h"
#include "morrow/scripting/templatescript.h"
#include "platform/files.h"
#include "prompter/prompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kTitle = QStringLiteral("Morrow");

// The file that a folder's entry leads to, links followed, when it lies in
// the folder (`root`, itself with its links followed) or below it; empty
// when it lies elsewhere or leads nowhere.
QString fileInsideFolder(const QFileInfo& entry, const QString& root) {
    const QString file = entry.canonicalFilePath();
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return !root.isEmpty() && file.startsWith(prefix) ? file : QString();
}

}  // namespace

void ProjectCommands::projectNew() {
    NewProjectDialog dialog(&window());
    dialog.setWorkspaceChoiceEnabled(session().workspace() != nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A new workspace takes the open one's place: cancelling its save
    // question cancels the new project.
    if (session().workspace() && !dialog.addToWorkspace() && !closeWorkspace())
        return;
    const QString templateFolder = dialog.templatePath();
    const TemplateDescription description = TemplateDescription::read(templateFolder, QString());
    if (description.type == QLatin1String("script")) {
        if (description.scriptModule.isEmpty())
            prompter::warning(&window(), kTitle,
                              MainWindow::tr("No script specified in template '%1' ")
                                  .arg(QDir(templateFolder).filePath(QStringLiteral("template.xml"))));
        else
            createProjectByScript(description.scriptModule, dialog.projectName(), templateFolder, dialog.projectPath(),
                                  dialog.addToWorkspace());
        return;
    }
    createProjectFromTemplate(dialog.projectName(), templateFolder, dialog.projectPath(), dialog.addToWorkspace());
}

bool ProjectCommands::createProjectFromTemplate(const QString& name, const QString& templateFolder,
                                                const QString& projectFolder, bool addToWorkspace) {
    const QDir target(projectFolder);
    target.mkpath(QStringLiteral("."));
    const QString projectFile = name + QStringLiteral(".mrw");
    bool overwriteAll = false;
    // Yes (or Yes to All) lets an existing file go; false when cancelled.
    auto mayOverwrite = [&](const QString& fileName) {
        if (overwriteAll || !target.exists(fileName))
            return true;
        const QMessageBox::StandardButton answer = prompter::warning(
            &window(), kTitle,
            MainWindow::tr("The file '%1' already exists in the project folder.\n\n Do you want to overwrite it?")
                .arg(fileName),
            QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::Cancel);
        overwriteAll = answer == QMessageBox::YesToAll;
        return answer == QMessageBox::Yes || overwriteAll;
    };
    if (!mayOverwrite(projectFile))
        return false;
    QFile::remove(target.filePath(projectFile));

    const QString templateRoot = QDir(templateFolder).canonicalPath();
    const QFileInfoList files = QDir(templateFolder).entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        if (file.fileName() == QLatin1String("template.xml") || file.suffix() == QLatin1String("png"))
            continue;
        if (!mayOverwrite(file.fileName()))
            return false;
        // What is copied is the template's own: an entry that leads out of
        // the template's folder (a link to a key file, say) would carry that
        // file into a project that its user may hand on, so it is not read.
        // Of an entry that stays inside, the file it leads to is read (not
        // the link again), and only a regular file of a bounded size: a link
        // to a device or a FIFO would never end or never answer.  The copy
        // takes the place of whatever the project folder holds under that
        // name, so a symbolic link there is replaced, never written through.
        const QString source = fileInsideFolder(file, templateRoot);
        QByteArray bytes;
        if (source.isEmpty() || !readFileCarefully(source, bytes, kMaxTemplateFileSize).read) {
            prompter::warning(&window(), kTitle,
                              MainWindow::tr("Could not read from file '%1' .\n\nThe project has not been created")
                                  .arg(file.filePath()));
            return false;
        }
        const QString copy = target.filePath(file.fileName());
        if (!platform::writeFileAtomically(QFile::encodeName(copy).toStdString(),
                                           std::string_view(bytes.constData(), bytes.size()))) {
            prompter::warning(
                &window(), kTitle,
                MainWindow::tr("Could not write to file '%1' .\n\nThe project has not been created").arg(copy));
            return false;
        }
    }
    const QString projectPath = target.filePath(projectFile);
    const QString copied = target.filePath(QStringLiteral("project.mrw"));
    if (copied != projectPath && !QFile::rename(copied, projectPath)) {
        prompter::warning(&window(), kTitle,
                          MainWindow::tr("Could not rename the project file '%1' .\n\nThe project has not been created")
                              .arg(projectPath));
        return false;
    }
    openCreatedProject(projectPath, name, projectFolder, addToWorkspace);
    return true;
}

void ProjectCommands::openCreatedProject(const QString& projectPath, const QString& name, const QString& projectFolder,
                                         bool addToWorkspace) {
    if (session().workspace() && addToWorkspace) {
        joinWorkspace(projectPath);
    } else {
        const QString workspacePath = QDir(projectFolder).filePath(name + QStringLiteral(".mrk"));
        ProjectWorkspace made(workspacePath);
        auto* project = new Project;
        project->load(projectPath);
        made.addProject(project);
        if (made.save())
            openWorkspace(workspacePath, true);
        else
            warnNotSaved(nullptr);
    }
    window().updateConfigurationDropDown();
}

// The template's Python function makes the project and names the file to
// open; Python's own errors are in the command window.
bool ProjectCommands::createProjectByScript(const QString& module, const QString& name, const QString& templateFolder,
                                            const QString& projectFolder, bool addToWorkspace) {
    using morrow::TemplateScriptResult;
    // The template's own module, and every other Python file of the
    // template that it may import, runs only once the user agreed to them,
    // and what runs is the text the question was about (a module that
    // cannot be read runs nothing, and is not asked about).
    const QList<morrow::ScriptText> own = morrow::readTemplateScripts(module, templateFolder);
    if (!own.isEmpty() && own.first().text && !templateScriptAllowed(templateFolder, own))
        return false;
    const TemplateScriptResult result = morrow::runTemplateScript(module, own, name, templateFolder, projectFolder);
    QString failure;
    switch (result.outcome) {
    case TemplateScriptResult::Created: break;
    case TemplateScriptResult::CreatedPath:
        if (!QFileInfo::exists(result.path))
            failure = MainWindow::tr("File returned from createProject Python function does not exist:\n\n%1")
                          .arg(result.path);
        else if (const QString suffix = QFileInfo(result.path).suffix();
                 suffix != QLatin1String("mrk") && suffix != QLatin1String("mrw"))
            failure = MainWindow::tr(
                          "File returned from createProject Python function is not a workspace file (.mrk) "
                          "or a project file (.mrw):\n\n%1")
                          .arg(result.path);
        break;
    case TemplateScriptResult::ModuleNotLoaded:
        failure =
            MainWindow::tr("Error loading Python module '%1'.\n\nSee Python Command Window for details").arg(module);
        break;
    case TemplateScriptResult::NoFunction:
        failure = MainWindow::tr(
                      "createProject Python function not found in module '%1'.\n\nSee Python Command Window for "
                      "details")
                      .arg(module);
        break;
    case TemplateScriptResult::Raised:
        failure = MainWindow::tr("Error in createProject Python function.\n\nSee Python Command Window for details");
        break;
    case TemplateScriptResult::WrongResult:
        failure = MainWindow::tr(
            "createProject Python function must return:\n\n    path to project file (.mrw)\n\n    OR\n\n    path "
            "to workspace file (.mrk)\n\n    OR\n\n    Nothing");
        break;
    }
    if (!failure.isEmpty()) {
        prompter::warning(&window(), kTitle, failure);
        return false;
    }
    if (result.outcome == TemplateScriptResult::CreatedPath &&
        QFileInfo(result.path).suffix() == QLatin1String("mrw")) {
        openCreatedProject(result.path, name, projectFolder, addToWorkspace);
        return true;
    }
    if (result.outcome == TemplateScriptResult::CreatedPath)
        openWorkspace(result.path, true);
    window().updateConfigurationDropDown();
    return true;
}
