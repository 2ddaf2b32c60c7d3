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

#include <algorithm>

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

// The folders on the way to `folder`, itself included, that do not exist
// yet, outermost first: what making it makes.
QStringList missingFolders(const QString& folder) {
    QStringList missing;
    for (QString at = QDir::cleanPath(QDir(folder).absolutePath());
         !QFileInfo::exists(at) && !QFileInfo(at).isSymLink(); at = QFileInfo(at).path())
        missing.prepend(at);
    return missing;
}

}  // namespace

void ProjectCommands::projectNew() {
    NewProjectDialog dialog(&window());
    dialog.setWorkspaceChoiceEnabled(session().workspace() != nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString templateFolder = dialog.templatePath();
    const auto create = [&] {
        const TemplateDescription description = TemplateDescription::read(templateFolder, QString());
        if (description.type != QLatin1String("script"))
            return createProjectFromTemplate(dialog.projectName(), templateFolder, dialog.projectPath(),
                                             dialog.addToWorkspace());
        if (!description.scriptModule.isEmpty())
            return createProjectByScript(description.scriptModule, dialog.projectName(), templateFolder,
                                         dialog.projectPath(), dialog.addToWorkspace());
        prompter::warning(&window(), kTitle,
                          MainWindow::tr("No script specified in template '%1' ")
                              .arg(QDir(templateFolder).filePath(QStringLiteral("template.xml"))));
        return false;
    };
    // A new workspace takes the open one's place: cancelling its save
    // question cancels the new project.
    const bool created = (!session().workspace() || dialog.addToWorkspace() || closeWorkspace()) && create();
    // The folder the dialog made for the project goes again when nothing
    // was made in it (a template refused, the script not agreed to, the
    // save question cancelled), so that the next try under the same name
    // finds no folder in its way.  Only an empty folder is removed: what a
    // script made before it failed stays.
    if (!created && dialog.madeProjectFolder())
        QDir().rmdir(dialog.projectPath());
}

bool ProjectCommands::createProjectFromTemplate(const QString& name, const QString& templateFolder,
                                                const QString& projectFolder, bool addToWorkspace) {
    const QDir target(projectFolder);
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

    // Every file of the template is read, and every question answered,
    // before the first write: a template that is refused part way (a file
    // that cannot be read, a Cancel) leaves the project folder as it was,
    // and "The project has not been created" holds.
    struct Copy {
        QString name;
        QByteArray bytes;
    };
    QList<Copy> copies;
    qint64 held = 0;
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
        // to a device or a FIFO would never end or never answer.  All that
        // is read is held until it is written, hence the bound on the whole.
        const QString source = fileInsideFolder(file, templateRoot);
        QByteArray bytes;
        if (source.isEmpty() ||
            !readFileCarefully(source, bytes, std::min(kMaxTemplateFileSize, kMaxTemplateSize - held)).read) {
            prompter::warning(&window(), kTitle,
                              MainWindow::tr("Could not read from file '%1' .\n\nThe project has not been created")
                                  .arg(file.filePath()));
            return false;
        }
        held += bytes.size();
        copies.append({file.fileName(), bytes});
    }

    // What this attempt adds to the project folder goes again when the
    // copy fails (a full disk, a folder that cannot be written): the folders
    // it made and the files that were not there before.  What was there
    // stays; a file the user let this copy overwrite keeps the copy.
    const QStringList madeFolders = missingFolders(projectFolder);
    QStringList madeFiles;
    const auto fail = [&](const QString& text) {
        for (const QString& file : std::as_const(madeFiles))
            QFile::remove(target.filePath(file));
        for (auto folder = madeFolders.crbegin(); folder != madeFolders.crend(); ++folder)
            QDir().rmdir(*folder);
        prompter::warning(&window(), kTitle, text);
        return false;
    };
    target.mkpath(QStringLiteral("."));
    QFile::remove(target.filePath(projectFile));
    for (const Copy& copy : std::as_const(copies)) {
        // The copy takes the place of whatever the project folder holds
        // under that name, so a symbolic link there is replaced, never
        // written through.
        const QString path = target.filePath(copy.name);
        const bool there = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        if (!platform::writeFileAtomically(QFile::encodeName(path).toStdString(),
                                           std::string_view(copy.bytes.constData(), copy.bytes.size())))
            return fail(MainWindow::tr("Could not write to file '%1' .\n\nThe project has not been created").arg(path));
        if (!there)
            madeFiles << copy.name;
    }
    const QString projectPath = target.filePath(projectFile);
    const QString copied = target.filePath(QStringLiteral("project.mrw"));
    if (copied != projectPath && !QFile::rename(copied, projectPath))
        return fail(MainWindow::tr("Could not rename the project file '%1' .\n\nThe project has not been created")
                        .arg(projectPath));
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
    const std::optional<QList<morrow::ScriptText>> own = morrow::readTemplateScripts(module, templateFolder);
    if (!own) {
        prompter::warning(&window(), kTitle,
                          MainWindow::tr("The Python files of the project template '%1' are too many or too large "
                                         "to be run (at most %2 files, %3 MiB together).\n\nThe project has not "
                                         "been created")
                              .arg(QDir::toNativeSeparators(templateFolder))
                              .arg(morrow::kMaxTemplateScripts)
                              .arg(morrow::kMaxTemplateScriptsSize >> 20));
        return false;
    }
    if (!own->isEmpty() && own->first().text && !templateScriptAllowed(templateFolder, *own))
        return false;
    const TemplateScriptResult result = morrow::runTemplateScript(module, *own, name, templateFolder, projectFolder);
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
