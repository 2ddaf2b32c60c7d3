/*
 * Carries out the File-menu commands, opening, saving, reverting and inserting files through the
 * main window's workspace and view manager. Opened paths pass through CanonicalFile, with the
 * project folder when a project is open, and join the recent-files list. fileTimes_ records, for
 * each path, the disk time already asked about, so that newlyChangedOnDisk reports each outside
 * change only once; fileSave and saveAll record the time when they ask before overwriting. The
 * folder of the last chosen file is kept under "Paths/Files" and is offered by the next file
 * dialog.
 */
#include "morrow/app/commands/filecommands.h"

#include "morrow/app/commands/commands.h"
#include "morrow/app/mainwindow.h"
#include "morrow/app/navigator.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/core/canonicalfile.h"
#include "morrow/document.h"
#include "morrow/project/project.h"
#include "morrow/projectui/newfiledialog.h"
#include "morrow/projectui/projecttree.h"
#include "morrow/shell/names.h"
#include "morrow/view.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "prompter/prompter.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTextStream>
#include <QUrl>

namespace {

const QString kTitle = QStringLiteral("Morrow");
const QString kPathsFiles = QStringLiteral("Paths/Files");

// Ok and Cancel, Cancel also on Escape: the answer is Ok.
bool confirm(QWidget* parent, const QString& text) {
    return prompter::information(parent, kTitle, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace

QString FileCommands::filesFolder() { return startFolder(kPathsFiles); }

void FileCommands::rememberFilesFolder(const QString& path) { rememberFolder({kPathsFiles}, path); }

QString FileCommands::sourceFileFilter() const {
    QString filter = MainWindow::tr("Source Files (*.c *.cpp *.h");
    for (const QString& extension : window().pluginExtensions())
        filter += QStringLiteral(" *.") + extension;
    // With one plugin extension "asm" the filter reads "Source Files (*.c *.cpp *.h *.asm);;Python
    // Files (*.py);;All Files (*.*)".
    return filter + MainWindow::tr(");;Python Files (*.py);;All Files (*.*)");
}

void FileCommands::fileNew() {
    NewFileDialog dialog(window().workspace(), &window());
    const Project* project = session().currentProject();
    dialog.setAddToProjectEnabled(project != nullptr);
    // The dialog starts in the current project's folder if there is one, else in the remembered
    // files folder, in native separators.
    dialog.setLocation(QDir::toNativeSeparators(project ? project->folder().absolutePath() : filesFolder()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    window().workspace()->newDocument(dialog.currentTemplate(), dialog.filePath());
    rememberFilesFolder(dialog.filePath());
    // The project may have gone while the dialog was up.
    if (dialog.addToProject())
        if (Project* current = session().currentProject())
            current->addFiles(QStringList{dialog.filePath()});
}

void FileCommands::fileOpen() {
    const QStringList paths = prompter::chooseFiles(&window(), MainWindow::tr("Open File"), filesFolder(),
                                                    sourceFileFilter());
    if (paths.isEmpty())
        return;
    // Only the first path's folder is remembered, since the dialog returns files from a single
    // folder.
    rememberFilesFolder(paths.first());
    for (const QString& path : paths)
        openFile(path, true);  // chosen paths are absolute: no project folder applies
}

bool FileCommands::openFile(const QString& path, bool addToRecentList) {
    const Project* project = session().currentProject();
    const QString canonical = (project ? CanonicalFile(project->folder(), path) : CanonicalFile(path)).path();
    // A false return lets recentFileSelected drop an entry that can no longer be opened.
    if (!window().workspace()->openDocument(canonical, true))
        return false;
    // A view made for the file got its breakpoint and location markers as
    // it joined the view manager.
    if (addToRecentList)
        addRecent(window().recentFiles(), canonical);
    return true;
}

void FileCommands::fileClose() { window().workspace()->closeActiveDocument(); }

void FileCommands::fileCloseAll() { window().viewManager()->closeAll(); }

void FileCommands::fileSave() {
    Document* document = window().viewManager()->activeDocument();
    if (!document)
        return;
    // The question is asked every time the document reports a change on disk.
    if (document->isModifiedOutside()) {
        // Whatever the answer, this disk version has been asked about.
        fileTimes_.insert(document->path(), QFileInfo(document->path()).lastModified());
        if (!confirm(&window(), MainWindow::tr("A newer version of this file exists on disk:\n\n%1\n\nAre you sure "
                                               "that you want to overwrite the newer version?")
                                    .arg(QDir::toNativeSeparators(document->path()))))
            return;
    }
    document->save();
}

void FileCommands::fileSaveAs() {
    Document* document = window().viewManager()->activeDocument();
    if (!document)
        return;
    const QString path = prompter::chooseSaveFile(&window(), MainWindow::tr("Save File"),
                                                  QFileInfo(document->path()).absolutePath(), sourceFileFilter());
    if (path.isEmpty())
        return;
    // nameRefusal gives a non-empty reason for a file name it refuses; the reason is shown and
    // nothing is saved.
    if (const QString why = morrow::nameRefusal(QFileInfo(path).fileName()); !why.isEmpty()) {
        prompter::information(&window(), kTitle, why);
        return;
    }
    document->saveAs(path);
    rememberFilesFolder(path);
    addRecent(window().recentFiles(), CanonicalFile(path).path());
}

void FileCommands::fileSaveAll() { saveAll(); }

// Returns false if the user declines, if saving the documents fails or if saving the projects
// fails. Projects are saved only after every document was saved.
bool FileCommands::saveAll() {
    // One line per view: two views of one changed document name it twice.
    QStringList changed;
    const QList<View*> views = window().viewManager()->views();
    for (View* view : views) {
        Document* document = view->document();
        if (!document || !document->isModifiedOutside())
            continue;
        changed << QDir::toNativeSeparators(document->path());
        fileTimes_.insert(document->path(), QFileInfo(document->path()).lastModified());
    }
    // One dialog lists every changed file, so declining cancels the whole save.
    if (!changed.isEmpty() &&
        !confirm(&window(), MainWindow::tr("Newer versions of the following files exists on disk:\n\n%1\n\nAre you "
                                           "sure that you want to overwrite them?")
                                .arg(changed.join(QLatin1Char('\n')))))
        return false;
    if (!window().workspace()->saveAll(true))
        return false;

    return window().commands().project->saveProjects(true);
}

void FileCommands::filePrint() {
    if (View* view = window().viewManager()->activeView())
        view->print();
}

void FileCommands::fileExit() { window().close(); }

void FileCommands::fileProperties() {
    Navigator* navigator = window().navigator();
    if (auto* tree = navigator ? qobject_cast<ProjectTree*>(navigator->projectTree()) : nullptr)
        tree->showFileProperties();
}

void FileCommands::fileRevert() {
    Document* document = window().viewManager()->activeDocument();
    if (!document)
        return;
    const QString path = document->path();
    const bool changedOutside = newlyChangedOnDisk(document);
    const QString question = changedOutside
                                 ? MainWindow::tr(
                                       "%1\n\nThis file has been modified outside of the editor. Reverting will load "
                                       "the changed file and discard any unsaved changes.\n\nAre you sure that you "
                                       "want to continue?")
                                 : MainWindow::tr(
                                       "%1\n\nAre you sure that you want to revert to the saved version of this file?");
    if (confirm(&window(), question.arg(path)))
        window().workspace()->reloadDocument(path);
}

// Returns true only when the file exists, its disk time is later than the document's own and
// differs from the time recorded for the path. A second revert after the same outside change
// therefore gets the plain question.
bool FileCommands::newlyChangedOnDisk(Document* document) {
    const QString path = document->path();
    const QFileInfo file(path);
    if (!file.exists())
        return false;
    const QDateTime onDisk = file.lastModified();
    if (!(document->lastModified() < onDisk) || fileTimes_.value(path) == onDisk)
        return false;
    // Recording the time is what makes the same change count only once.
    fileTimes_.insert(path, onDisk);
    return true;
}

void FileCommands::editInsertFile() {
    const QString path = prompter::chooseFile(&window(), MainWindow::tr("Insert File"), filesFolder(),
                                              MainWindow::tr("All Files (*.*)"));
    if (path.isEmpty())
        return;
    rememberFilesFolder(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The text is shown exactly so.
        prompter::warning(&window(), kTitle, MainWindow::tr("Could not open file:/n/n%1").arg(path));
        return;
    }
    QTextStream stream(&file);
    window().viewManager()->insertText(stream.readAll());
}

void FileCommands::dragEnter(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Text drags count only when they start with "file:"; anything else is refused.
    if (data->hasUrls() || (data->hasText() && data->text().startsWith(QLatin1String("file:"))))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileCommands::drop(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        for (const QUrl& url : urls)
            if (const QString path = url.toLocalFile(); !path.isEmpty())
                openFile(path, false);
        return;
    }
    if (!data->hasText() || !data->text().startsWith(QLatin1String("file:")))
        return;
    // mid(5) drops the "file:" prefix before the slashes are handled.
    QString path = data->text().mid(5).trimmed();
    // "file:///home/u/x.c" names /home/u/x.c: the two slashes before the
    // (empty) host go, the path's own stays.
    if (path.startsWith(QLatin1String("///")))
        path.remove(0, 2);
    openFile(path, false);
}

void FileCommands::updateRecentFilesMenu() {
    // The menu is rebuilt from the recent-files list each time it is updated.
    fillRecentMenu(QStringLiteral("fileRecentFilesMenu"), window().recentFiles().files(), true);
}

void FileCommands::recentFileSelected(QAction* entry) {
    const QString path = recentEntryPath(entry);
    // An empty path, or a file that opens, ends here; only a failed open removes the entry after
    // the message.
    if (path.isEmpty() || openFile(path, true))
        return;
    forgetRecent(window().recentFiles(), path,
                 MainWindow::tr("The file could not be opened.\n\nIt will be removed from the Recent Files list."));
}
