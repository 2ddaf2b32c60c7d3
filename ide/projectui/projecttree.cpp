/*
 * Shows a workspace's projects, folders and files as a sorted tree and keeps maps from each
 * project, folder and file object to its item; the projects' add and remove signals keep those
 * maps and items current. Cut, paste and drag-and-drop move folders and files by taking them out
 * of their project (detach), holding them in cut_ or dragged_, and adding them under a project or
 * folder (attach). The clipboard and drag data carry only a kind word and an object number per
 * entry, and a number counts only when it matches an object in those held lists. Cut objects go
 * back to their recorded places when the clipboard changes, the workspace changes or the tree is
 * destroyed. Column fitting and scrolling to new items are each merged into one deferred call per
 * event-loop pass.
 */
#include "morrow/projectui/projecttree.h"

#include "messages.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/propertytree/propertyitemdelegate.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/names.h"
#include "prompter/prompter.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// Kind words written into the drag and clipboard text by mimeData and read back by namedIn; the
// two must stay in step.
const char* const kFolderWord = "folder";
const char* const kFileWord = "file";

// A new item under `parent`, made whole before it joins it: a sorted tree
// places it once.
QTreeWidgetItem* addItem(QTreeWidgetItem* parent, void* object, int kind, const QString& text, const QIcon& icon,
                         Qt::ItemFlags flags) {
    // Blocks the tree widget's own signals, such as itemChanged, which folderRenamed listens to;
    // the model's rowsInserted, which fitColumnLater listens to, is a separate object and still
    // fires.
    const QSignalBlocker blocker(parent->treeWidget());
    // The null pointer cast picks the constructor that takes a parent item rather than the one
    // that takes a tree.
    auto* item = new ProjectTreeItemPrivate(static_cast<QTreeWidgetItem*>(nullptr), object, kind);
    item->setText(0, text);
    item->setIcon(0, icon);
    item->setFlags(flags);
    parent->addChild(item);
    return item;
}

// The folder `wanted` among `folders` and everything below them.
bool contains(const QList<ProjectFolder*>& folders, const ProjectFolder* wanted) {
    // Depth-first search through every nested folder list; an empty list gives false.
    for (const ProjectFolder* folder : folders)
        if (folder == wanted || contains(folder->folders(), wanted))
            return true;
    return false;
}

// True also when item is ancestor itself; a null item gives false, and a null ancestor is never
// matched because the loop stops when item becomes null.
bool isBelow(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    for (; item; item = item->parent())
        if (item == ancestor)
            return true;
    return false;
}

}  // namespace

// --- ProjectTreeItemPrivate -----------------------------------------------------

ProjectTreeItemPrivate::ProjectTreeItemPrivate(QTreeWidget* parent, void* object, int kind)
    : QTreeWidgetItem(parent), object(object), kind(kind) {}

// Used for every item below the top workspace item.
ProjectTreeItemPrivate::ProjectTreeItemPrivate(QTreeWidgetItem* parent, void* object, int kind)
    : QTreeWidgetItem(parent), object(object), kind(kind) {}

// Orders by kind first, so in ascending order an item of lower kind value sorts before any of
// higher value whatever their text; equal kinds fall back to the default text comparison. The cast
// holds because every item this tree creates is a ProjectTreeItemPrivate.
bool ProjectTreeItemPrivate::operator<(const QTreeWidgetItem& other) const {
    const auto& item = static_cast<const ProjectTreeItemPrivate&>(other);
    if (kind != item.kind)
        return kind < item.kind;
    return QTreeWidgetItem::operator<(other);
}

// --- Construction ---------------------------------------------------------------

ProjectTree::ProjectTree(QWidget* parent, const QString& name)
    : QTreeWidget(parent), mimeType_(QStringLiteral("application/x-morrowprojectitems")) {
    setObjectName(name);
    header()->hide();
    header()->setStretchLastSection(false);
    // The sort column and order are set before sorting is switched on, so the first sort already
    // uses them.
    sortByColumn(0, Qt::AscendingOrder);
    setSortingEnabled(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // Drags stay inside the tree and only move; dropAllowed and dropEvent decide the rest.
    setDragDropMode(QAbstractItemView::InternalMove);
    // Gives the in-place editor used when renaming a folder.
    setItemDelegate(new LineEditDelegate(this));
    // Actions first: makeMenus looks them up in actions_ by name.
    makeActions();
    makeMenus();
    // Nothing may be dropped until the shell allows editing.
    slotProjectEditingAvailable(false);

    // Activation reaches the overload without arguments, which reads currentItem.
    connect(this, &QTreeWidget::itemActivated, this, qOverload<>(&ProjectTree::openFile));
    // Any text, icon or font change on an item emits itemChanged, which is why icon and font
    // updates elsewhere run under a signal blocker.
    connect(this, &QTreeWidget::itemChanged, this, &ProjectTree::folderRenamed);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &ProjectTree::slotSelectionChanged);
    // The same slot serves both signals; it reads whether the item is now expanded.
    connect(this, &QTreeWidget::itemExpanded, this, &ProjectTree::setFolderIcon);
    connect(this, &QTreeWidget::itemCollapsed, this, &ProjectTree::setFolderIcon);
    // Lets a cut be undone when anything else takes the clipboard.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &ProjectTree::clipboardChanged);
    // Names come, go, change and open out of sight.
    connect(model(), &QAbstractItemModel::rowsInserted, this, &ProjectTree::fitColumnLater);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &ProjectTree::fitColumnLater);
    connect(model(), &QAbstractItemModel::dataChanged, this, &ProjectTree::fitColumnLater);
    connect(model(), &QAbstractItemModel::layoutChanged, this, &ProjectTree::fitColumnLater);
    connect(this, &QTreeWidget::itemExpanded, this, &ProjectTree::fitColumnLater);
    connect(this, &QTreeWidget::itemCollapsed, this, &ProjectTree::fitColumnLater);
    // Connected by signal name, so the main window only needs a signal of that name and signature.
    if (QWidget* window = morrow::mainWindow())
        connect(window, SIGNAL(projectEditingAvailable(bool)), this, SLOT(slotProjectEditingAvailable(bool)));
}

// The column gets whichever is wider, the view or its widest name, so it fills the view and grows
// past it for long names; with a viewport of 300 and a size hint of 420 the width becomes 420. The
// flag is cleared first so the next change can queue another fit.
void ProjectTree::fitColumn() {
    fitPending_ = false;
    setColumnWidth(0, std::max(viewport()->width(), sizeHintForColumn(0)));
}

// Many signals in one pass, such as one rowsInserted per file while a large project loads, queue a
// single fitColumn.
void ProjectTree::fitColumnLater() {
    if (fitPending_)
        return;
    fitPending_ = true;
    QMetaObject::invokeMethod(this, &ProjectTree::fitColumn, Qt::QueuedConnection);
}

void ProjectTree::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    // A wider or narrower viewport changes the first operand of the width in fitColumn.
    fitColumnLater();
}

void ProjectTree::changeEvent(QEvent* event) {
    QTreeWidget::changeEvent(event);
    // Font and style changes alter sizeHintForColumn.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitColumnLater();
}

ProjectTree::~ProjectTree() {
    // Disconnected first, so the clipboard clear that restoreCutItems may do does not call back
    // into a tree being destroyed.
    QApplication::clipboard()->disconnect(this);
    // Projects are disconnected before cut items go back, so what the projects emit while they are
    // reinserted does not reach this tree's slots.
    if (workspace_)
        for (Project* project : workspace_->projects())
            project->disconnect(this);
    restoreCutItems();
}

void ProjectTree::makeActions() {
    // Each row gives the action's object name, its untranslated text and the slot it triggers; the
    // object name is the key menus and slotProjectEditingAvailable use.
    const struct {
        const char* name;
        const char* text;
        void (ProjectTree::*slot)();
    } table[] = {
        {"newFolder", QT_TR_NOOP("New Folder"), &ProjectTree::createNewFolder},
        {"addFilesToFolder", QT_TR_NOOP("Add &Files to Folder..."), &ProjectTree::addFilesToFolder},
        {"folderProperties", QT_TR_NOOP("&Properties..."), &ProjectTree::folderProperties},
        {"setActiveProject", QT_TR_NOOP("Set as Acti&ve Project"), &ProjectTree::setActiveProject},
        {"removeProject", QT_TR_NOOP("&Remove Project from Workspace"), &ProjectTree::removeProject},
        {"renameFolder", QT_TR_NOOP("Rena&me"), &ProjectTree::renameFolder},
        {"openFile", QT_TR_NOOP("&Open"), qOverload<>(&ProjectTree::openFile)},
        {"runPyFile", QT_TR_NOOP("&Run"), qOverload<>(&ProjectTree::runPyFile)},
    };
    for (const auto& entry : table) {
        // QT_TR_NOOP only marks the text for translation; tr translates it here.
        auto* action = new QAction(tr(entry.text), this);
        action->setObjectName(QLatin1String(entry.name));
        connect(action, &QAction::triggered, this, entry.slot);
        actions_.insert(action->objectName(), action);
    }
}

void ProjectTree::makeMenus() {
    // Empty names are separators; names the tree does not have are the main
    // window's actions, added when it has them.
    const auto build = [this](const char* name, const QStringList& entries) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QLatin1String(name));
        for (const QString& entry : entries) {
            if (entry.isEmpty()) {
                menu->addSeparator();
            } else if (QAction* own = actions_.value(entry)) {
                menu->addAction(own);
            } else if (QAction* shell = morrow::findAction(entry)) {
                menu->addAction(shell);
            }
        }
        return menu;
    };
    projectMenu_ = build("projectContextMenu",
                         {"projectInsertFilesAlt", "newFolder", "", "editPaste", "", "buildBuildAlt", "buildRebuildAlt",
                          "buildCleanAlt", "", "setActiveProject", "removeProject", "", "projectPropertiesAlt"});
    folderMenu_ = build("folderContextMenu", {"addFilesToFolder", "newFolder", "", "editCut", "editPaste", "editRemove",
                                              "renameFolder", "", "folderProperties"});
    const QStringList fileEntries = {"openFile",   "", "buildCompileFile", "", "editCut",
                                     "editRemove", "", "fileProperties"};
    fileMenu_ = build("fileContextMenu", fileEntries);
    // The menu for .py files is the file menu plus a separator and Run.
    pyFileMenu_ = build("pyFileContextMenu", fileEntries + QStringList{"", "runPyFile"});
    workspaceMenu_ = build("workspaceContextMenu", {});
}

// --- The workspace --------------------------------------------------------------

void ProjectTree::setWorkspace(ProjectWorkspace* workspace) {
    // Cut items go back into the old workspace before it is replaced: restoreCutItems deletes held
    // items whose project is not in workspace_.
    restoreCutItems();
    if (workspace_)
        workspace_->disconnect(this);
    workspace_ = workspace;
    if (workspace_) {
        connect(workspace_, &ProjectWorkspace::workspaceChanged, this, &ProjectTree::workspaceChanged);
        connect(workspace_, &ProjectWorkspace::projectActivityChanged, this, &ProjectTree::activityChanged);
        connect(workspace_, &ProjectWorkspace::currentProjectChanged, this, &ProjectTree::currentProjectChanged);
    }
    // Rebuilds the whole tree, or leaves it empty when no workspace is set.
    workspaceChanged();
}

// A workspace named "Demo" with base name "demo" and 2 projects gives "Demo Workspace 'demo': 2
// project(s)"; an empty name leaves no leading space.
QString ProjectTree::workspaceText() const {
    QString text = workspace_->name();
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    return text + tr("Workspace '%1': %2 project(s)").arg(workspace_->baseName()).arg(workspace_->count());
}

void ProjectTree::workspaceChanged() {
    // clear deletes every item, so the three maps are emptied with it to hold no deleted items.
    clear();
    projectItems_.clear();
    folderItems_.clear();
    fileItems_.clear();
    if (!workspace_)
        return;
    // No signals while the tree is rebuilt; the model's signals still reach fitColumnLater.
    const QSignalBlocker blocker(this);
    auto* top = new ProjectTreeItemPrivate(this, workspace_.data(), ProjectTreeItemPrivate::WorkspaceKind);
    top->setText(0, workspaceText());
    top->setIcon(0, picture("treeworkspace.png"));
    top->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    for (int index = 0; index < workspace_->count(); ++index)
        createItem(top, workspace_->project(index));
    top->setExpanded(true);
    // Bolds the current project once all project items exist.
    currentProjectChanged();
}

void ProjectTree::createItem(QTreeWidgetItem* parent, Project* project) {
    // Drops any earlier connections to this tree first, so a project rebuilt by workspaceChanged
    // is not connected twice, which would add each new folder or file twice.
    project->disconnect(this);
    connect(project, &Project::folderAdded, this, &ProjectTree::slotFolderAdded);
    connect(project, &Project::folderRemoved, this, &ProjectTree::slotFolderRemoved);
    connect(project, &Project::fileAdded, this, &ProjectTree::slotFileAdded);
    connect(project, &Project::fileRemoved, this, &ProjectTree::slotFileRemoved);
    // Project items take drops but cannot be dragged or renamed.
    QTreeWidgetItem* item = addItem(parent, project, ProjectTreeItemPrivate::ProjectKind, project->caption(),
                                    picture(project->isActive() ? "treeproject.png" : "treeprojectinactive.png"),
                                    Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
    projectItems_.insert(project, item);
    // Folders and files are added depth-first; the sorted tree orders them by kind and name
    // whatever the order here.
    for (ProjectFolder* folder : project->folders())
        createItem(item, folder);
    for (ProjectFile* file : project->rootFiles())
        createItem(item, file);
    item->setExpanded(true);
}

void ProjectTree::createItem(QTreeWidgetItem* parent, ProjectFolder* folder) {
    // Folder items can be dragged, dropped onto and renamed in place.
    QTreeWidgetItem* item = addItem(
        parent, folder, ProjectTreeItemPrivate::FolderKind, folder->name(), picture("treefolder.png"),
        Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEditable);
    folderItems_.insert(folder, item);
    for (ProjectFolder* sub : folder->folders())
        createItem(item, sub);
    for (ProjectFile* file : folder->files())
        createItem(item, file);
}

void ProjectTree::createItem(QTreeWidgetItem* parent, ProjectFile* file) {
    // File items can be dragged but not dropped onto; dropEvent redirects a drop on a file to the
    // file's parent.
    QTreeWidgetItem* item = addItem(parent, file, ProjectTreeItemPrivate::FileKind, file->name(),
                                    picture("treesourcefile.png"),
                                    Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    fileItems_.insert(file, item);
}

const QIcon& ProjectTree::picture(const char* name) {
    // One icon per picture, shared by every item that shows it: a large
    // project neither loads a picture nor makes an icon per file.
    const QByteArray key = QByteArray::fromRawData(name, static_cast<qsizetype>(qstrlen(name)));
    auto known = pictures_.constFind(key);
    if (known == pictures_.constEnd())
        known = pictures_.insert(QByteArray(name), QIcon(morrow::loadPixmap(QLatin1String(name))));
    return *known;
}

void ProjectTree::setFolderIcon(QTreeWidgetItem* item) {
    if (kindOf(item) != ProjectTreeItemPrivate::FolderKind)
        return;
    // Keeps the icon change from reaching folderRenamed through itemChanged.
    const QSignalBlocker blocker(this);
    item->setIcon(0, picture(item->isExpanded() ? "treefolderopen.png" : "treefolder.png"));
}

// Children first, then the item itself, so no map keeps an item that deleting this subtree
// destroys; project items are left in projectItems_.
void ProjectTree::forget(QTreeWidgetItem* item) {
    for (int child = 0; child < item->childCount(); ++child)
        forget(item->child(child));
    auto* own = static_cast<ProjectTreeItemPrivate*>(item);
    if (own->kind == ProjectTreeItemPrivate::FolderKind)
        folderItems_.remove(static_cast<ProjectFolder*>(own->object));
    else if (own->kind == ProjectTreeItemPrivate::FileKind)
        fileItems_.remove(static_cast<ProjectFile*>(own->object));
}

void ProjectTree::activityChanged() {
    // The icon changes would otherwise emit itemChanged.
    const QSignalBlocker blocker(this);
    for (auto item = projectItems_.constBegin(); item != projectItems_.constEnd(); ++item)
        item.value()->setIcon(0, picture(item.key()->isActive() ? "treeproject.png" : "treeprojectinactive.png"));
}

void ProjectTree::currentProjectChanged() {
    const QSignalBlocker blocker(this);
    // With no workspace nothing is current, so every project item becomes normal weight.
    Project* current = workspace_ ? workspace_->currentProject() : nullptr;
    for (auto item = projectItems_.constBegin(); item != projectItems_.constEnd(); ++item) {
        QFont font = item.value()->font(0);
        font.setWeight(item.key() == current ? QFont::Bold : QFont::Normal);
        item.value()->setFont(0, font);
    }
    // Repaints at once, since the signals that would report the font change are blocked.
    viewport()->update();
}

void ProjectTree::slotFolderAdded(ProjectFolder* parentFolder, ProjectFolder* newFolder) {
    // A null parent folder means the project's root; a parent with no item here is ignored.
    QTreeWidgetItem* parent = parentFolder ? folderItems_.value(parentFolder)
                                           : projectItems_.value(newFolder->project());
    if (!parent)
        return;
    createItem(parent, newFolder);
    scrollToAdded(newFolder);
}

void ProjectTree::slotFileAdded(ProjectFolder* parentFolder, ProjectFile* newFile) {
    QTreeWidgetItem* parent = parentFolder ? folderItems_.value(parentFolder) : projectItems_.value(newFile->project());
    if (!parent)
        return;
    createItem(parent, newFile);
    scrollToAdded(newFile);
}

void ProjectTree::scrollToAdded(void* object) {
    // Only the last object added before the deferred call runs is scrolled to, so adding many
    // files scrolls once.
    lastAdded_ = object;
    if (scrollPending_)
        return;
    scrollPending_ = true;
    QTimer::singleShot(0, this, [this] {
        scrollPending_ = false;
        // Looked up again: the folder or file may have gone meanwhile.
        QTreeWidgetItem* item = fileItems_.value(static_cast<ProjectFile*>(lastAdded_));
        if (!item)
            item = folderItems_.value(static_cast<ProjectFolder*>(lastAdded_));
        if (item)
            scrollToItem(item);
    });
}

void ProjectTree::slotFolderRemoved(ProjectFolder*, ProjectFolder* removedFolder) {
    QTreeWidgetItem* item = folderItems_.value(removedFolder);
    if (!item)
        return;
    // Map entries for the folder and all below it go before the item and its children are deleted.
    forget(item);
    delete item;
}

void ProjectTree::slotFileRemoved(ProjectFolder*, ProjectFile* removedFile) {
    // take removes the map entry and returns the item in one step.
    QTreeWidgetItem* item = fileItems_.take(removedFile);
    if (!item)
        return;
    if (item->parent())
        item->parent()->removeChild(item);
    delete item;
}

// --- Selection and edit availability --------------------------------------------

int ProjectTree::kindOf(const QTreeWidgetItem* item) {
    // -1 for no item, a value none of the kinds uses in this file.
    return item ? static_cast<const ProjectTreeItemPrivate*>(item)->kind : -1;
}

ProjectTreeItemPrivate* ProjectTree::selectedItem() const {
    const QList<QTreeWidgetItem*> items = selectedItems();
    // The first of the selected items; null when nothing is selected.
    return items.isEmpty() ? nullptr : static_cast<ProjectTreeItemPrivate*>(items.first());
}

Project* ProjectTree::currentProject() const {
    const ProjectTreeItemPrivate* item = selectedItem();
    if (!item)
        return nullptr;
    // The project an item belongs to; the workspace item belongs to none.
    switch (item->kind) {
    case ProjectTreeItemPrivate::ProjectKind: return static_cast<Project*>(item->object);
    case ProjectTreeItemPrivate::FolderKind: return static_cast<ProjectFolder*>(item->object)->project();
    case ProjectTreeItemPrivate::FileKind: return static_cast<ProjectFile*>(item->object)->project();
    default: return nullptr;
    }
}

void ProjectTree::updateEditActions() {
    // With editing off, cut and paste are reported unavailable whatever is selected.
    if (!editingAvailable_) {
        emit cutAvailable(false);
        emit pasteAvailable(false);
        return;
    }
    const ProjectTreeItemPrivate* item = selectedItem();
    emit cutAvailable(item && item->kind != ProjectTreeItemPrivate::ProjectKind);
    const QMimeData* clipboard = QApplication::clipboard()->mimeData();
    // Paste needs a project or folder (or other non-file item) selected and this tree's format on
    // the clipboard.
    emit pasteAvailable(item && item->kind != ProjectTreeItemPrivate::FileKind && clipboard &&
                        clipboard->hasFormat(mimeType_));
    const bool isFile = item && item->kind == ProjectTreeItemPrivate::FileKind;
    // An empty path reports that no file is selected.
    emit fileSelected(isFile ? static_cast<ProjectFile*>(item->object)->path() : QString());
}

void ProjectTree::slotSelectionChanged() { updateEditActions(); }

void ProjectTree::slotProjectEditingAvailable(bool yes) {
    editingAvailable_ = yes;
    // Drop events arrive at the viewport, so it is switched as well as the tree.
    setAcceptDrops(yes);
    viewport()->setAcceptDrops(yes);
    // Every name listed here is in the table makeActions builds, so value never returns null for
    // them.
    for (const char* name : {"newFolder", "addFilesToFolder", "folderProperties", "removeProject", "renameFolder"})
        actions_.value(QLatin1String(name))->setEnabled(yes);
    // With nothing selected the emitted state is left as it was.
    if (selectedItem())
        updateEditActions();
}

// --- Drag data ------------------------------------------------------------------

QStringList ProjectTree::mimeTypes() const { return {mimeType_}; }

// One pair of lines per folder or file, for example "folder\n<number>\nfile\n<number>\n" for one
// folder and one file; project and workspace items are skipped. The number is the object's address
// as %p prints it.
QMimeData* ProjectTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
    QString text;
    for (const QTreeWidgetItem* item : items) {
        const auto* own = static_cast<const ProjectTreeItemPrivate*>(item);
        if (own->kind != ProjectTreeItemPrivate::FolderKind && own->kind != ProjectTreeItemPrivate::FileKind)
            continue;
        text += QLatin1String(own->kind == ProjectTreeItemPrivate::FolderKind ? kFolderWord : kFileWord);
        text += QLatin1Char('\n') + QString::asprintf("%p", own->object) + QLatin1Char('\n');
    }
    auto* data = new QMimeData;
    data->setData(mimeType_, text.toLatin1());
    return data;
}

// Only folders and files can be held; project, folder and index stay empty until detach records
// where each came from.
QList<ProjectTree::Held> ProjectTree::heldFor(const QList<QTreeWidgetItem*>& items) const {
    QList<Held> held;
    for (const QTreeWidgetItem* item : items) {
        const auto* own = static_cast<const ProjectTreeItemPrivate*>(item);
        if (own->kind == ProjectTreeItemPrivate::FolderKind || own->kind == ProjectTreeItemPrivate::FileKind)
            held.append({own->kind, own->object, nullptr, nullptr, 0});
    }
    return held;
}

QList<ProjectTree::Held> ProjectTree::namedIn(const QMimeData* data) const {
    QList<Held> named;
    if (!data || !data->hasFormat(mimeType_))
        return named;
    // Pairs of a word and a number; the number is only compared with the
    // objects this tree holds or drags.
    const QList<Held>& table = dragged_.isEmpty() ? cut_ : dragged_;
    const QStringList words = QString::fromLatin1(data->data(mimeType_))
                                  .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Reads the words two at a time; an odd last word is ignored.
    for (qsizetype i = 0; i + 1 < words.size(); i += 2) {
        const int kind = words[i] == QLatin1String(kFolderWord) ? ProjectTreeItemPrivate::FolderKind
                         : words[i] == QLatin1String(kFileWord) ? ProjectTreeItemPrivate::FileKind
                                                                : -1;
        bool ok = false;
        // Base 0 reads a leading 0x as hexadecimal.
        const quintptr number = words[i + 1].toULongLong(&ok, 0);
        if (kind < 0 || !ok)
            continue;
        for (const Held& held : table)
            if (held.kind == kind && reinterpret_cast<quintptr>(held.object) == number)
                named.append(held);
    }
    return named;
}

// Records each object's project, parent folder and position in that parent's list before taking it
// out, so restoreCutItems can reinsert it where it was. With neither a parent folder nor a project
// nothing is removed and the index stays 0.
void ProjectTree::detach(QList<Held>& held) const {
    for (Held& entry : held) {
        if (entry.kind == ProjectTreeItemPrivate::FolderKind) {
            auto* folder = static_cast<ProjectFolder*>(entry.object);
            entry.project = folder->project();
            entry.folder = folder->parent();
            if (entry.folder) {
                // The position is read before removal, while the folder is still in the list.
                entry.index = entry.folder->folders().indexOf(folder);
                entry.folder->removeFolder(folder);
            } else if (entry.project) {
                entry.index = entry.project->folders().indexOf(folder);
                entry.project->removeFolder(folder);
            }
        } else {
            auto* file = static_cast<ProjectFile*>(entry.object);
            entry.project = file->project();
            entry.folder = file->folder();
            if (entry.folder) {
                entry.index = entry.folder->files().indexOf(file);
                entry.folder->removeFile(file);
            } else if (entry.project) {
                entry.index = entry.project->rootFiles().indexOf(file);
                entry.project->removeFile(file);
            }
        }
    }
}

// Appends each held object under the destination project or folder; any other destination adds
// nothing.
void ProjectTree::attach(QTreeWidgetItem* destination, const QList<Held>& held) {
    const int kind = kindOf(destination);
    if (kind != ProjectTreeItemPrivate::ProjectKind && kind != ProjectTreeItemPrivate::FolderKind)
        return;
    void* object = static_cast<ProjectTreeItemPrivate*>(destination)->object;
    auto* project = kind == ProjectTreeItemPrivate::ProjectKind ? static_cast<Project*>(object) : nullptr;
    auto* folder = kind == ProjectTreeItemPrivate::FolderKind ? static_cast<ProjectFolder*>(object) : nullptr;
    for (const Held& entry : held) {
        if (entry.kind == ProjectTreeItemPrivate::FolderKind) {
            auto* moved = static_cast<ProjectFolder*>(entry.object);
            if (folder)
                folder->addFolder(moved, true);
            else
                project->addFolder(moved, true);
        } else {
            auto* moved = static_cast<ProjectFile*>(entry.object);
            if (folder)
                folder->addFile(moved);
            else
                project->addFile(moved);
        }
    }
}

// Callers pass the target's parent and the target's own index, so child(index) is the item dropped
// or pasted onto. Anything but a move is refused.
bool ProjectTree::dropMimeData(QTreeWidgetItem* parent, int index, const QMimeData* data, Qt::DropAction action) {
    if (!parent || action != Qt::MoveAction)
        return false;
    QTreeWidgetItem* destination = parent->child(index);
    const QList<Held> named = namedIn(data);
    attach(destination, named);
    // What was attached is the model's again.
    for (const Held& entry : named)
        for (qsizetype i = cut_.size() - 1; i >= 0; --i)
            if (cut_[i].object == entry.object)
                cut_.removeAt(i);
    // Reports success even when nothing was named or attached.
    return true;
}

// --- Drag and drop --------------------------------------------------------------

void ProjectTree::startDrag(Qt::DropActions) {
    const QList<QTreeWidgetItem*> items = selectedItems();
    // Set before the drag starts, since the enter, move and drop handlers recognise this tree's
    // own drag by a non-empty dragged_; a selection of projects only starts no drag.
    dragged_ = heldFor(items);
    if (dragged_.isEmpty())
        return;
    dragItem_ = items.first();
    // Runs the drag to its end before the held list and drag item are cleared.
    execDrag(mimeData(items));
    dragged_.clear();
    dragItem_ = nullptr;
}

void ProjectTree::execDrag(QMimeData* data) {
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The drag only offers a move.
    drag->exec(Qt::MoveAction);
}

bool ProjectTree::dropAllowed(const QDropEvent* event) const {
    // Only a drag of this tree's own has anything in dragged_.
    if (dragged_.isEmpty())
        return false;
    // Refused only when neither the proposed action is a move nor the mode is internal move.
    if (event->proposedAction() != Qt::MoveAction && dragDropMode() != QAbstractItemView::InternalMove)
        return false;
    // A null target, from a drop on empty space, passes these checks; dropEvent refuses it.
    const QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // Not onto what is dragged nor anything below it: those leave the tree
    // when the drop detaches them.
    for (const Held& entry : dragged_) {
        const QTreeWidgetItem* dragged = entry.kind == ProjectTreeItemPrivate::FolderKind
                                             ? folderItems_.value(static_cast<ProjectFolder*>(entry.object))
                                             : fileItems_.value(static_cast<ProjectFile*>(entry.object));
        if (isBelow(target, dragged))
            return false;
    }
    return !isBelow(target, dragItem_);
}

// Base handling is skipped so foreign data and drags from elsewhere never enter.
void ProjectTree::dragEnterEvent(QDragEnterEvent* event) {
    // Only the tree's own drags, of its own format.
    if (dragged_.isEmpty() || !event->mimeData() || !event->mimeData()->hasFormat(mimeType_)) {
        event->ignore();
        return;
    }
    // Puts the view in its dragging state for the move events that follow.
    setState(QAbstractItemView::DraggingState);
    event->accept();
}

void ProjectTree::dragMoveEvent(QDragMoveEvent* event) {
    // The base handler runs first for scrolling and the drop indicator, then its accept or ignore
    // is overridden.
    QTreeWidget::dragMoveEvent(event);
    if (dropAllowed(event))
        event->accept();
    else
        event->ignore();
}

void ProjectTree::dropEvent(QDropEvent* event) {
    // The base drop handling is not called, so the state it would reset is reset here.
    stopAutoScroll();
    setState(QAbstractItemView::NoState);
    viewport()->update();
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // The workspace item has no parent and takes no drop.
    if (!editingAvailable_ || !dropAllowed(event) || !target || !target->parent()) {
        event->ignore();
        return;
    }
    QList<Held> named = namedIn(event->mimeData());
    // Taken out of the model before being added under the target.
    detach(named);
    // A drop onto a file goes to the folder or project that holds it.
    if (kindOf(target) == ProjectTreeItemPrivate::FileKind)
        target = target->parent();
    // dropMimeData wants a parent and index: dropping on folder A passes A's parent and A's index,
    // and dropMimeData picks A back out as the destination.
    QTreeWidgetItem* parent = target->parent();
    if (parent)
        dropMimeData(parent, parent->indexOfChild(target), event->mimeData(), Qt::MoveAction);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// --- Cut, paste, remove ---------------------------------------------------------

void ProjectTree::cut() {
    if (!editingAvailable_)
        return;
    // Only folders and files can be cut; otherwise the clipboard is left alone.
    const QList<QTreeWidgetItem*> items = selectedItems();
    QList<Held> held = heldFor(items);
    if (held.isEmpty())
        return;
    // What an earlier cut still holds goes back before the clipboard takes
    // the new data.
    restoreCutItems();
    // The data is built while the items still stand for these objects, before detach takes them
    // out of the model.
    QMimeData* data = mimeData(items);
    detach(held);
    cut_ = held;
    // Kept to recognise this cut's data on the clipboard later.
    cutText_ = QString::fromLatin1(data->data(mimeType_));
    QApplication::clipboard()->setMimeData(data);
    updateEditActions();
}

void ProjectTree::paste() {
    if (!editingAvailable_)
        return;
    QTreeWidgetItem* item = selectedItem();
    // Paste needs a project or folder, not the workspace item.
    if (!item || !item->parent())
        return;
    if (kindOf(item) != ProjectTreeItemPrivate::ProjectKind && kindOf(item) != ProjectTreeItemPrivate::FolderKind)
        return;
    dropMimeData(item->parent(), item->parent()->indexOfChild(item), QApplication::clipboard()->mimeData(),
                 Qt::MoveAction);
    // Clearing fires clipboardChanged, which puts back any cut objects the paste did not attach.
    QApplication::clipboard()->clear();
    updateEditActions();
}

void ProjectTree::remove() {
    if (!editingAvailable_)
        return;
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QList<Held> held = heldFor(selected);
    // What lies below a removed folder goes with it.
    const auto itemOf = [this](const Held& entry) -> const QTreeWidgetItem* {
        if (entry.kind == ProjectTreeItemPrivate::FolderKind)
            return folderItems_.value(static_cast<ProjectFolder*>(entry.object));
        return fileItems_.value(static_cast<ProjectFile*>(entry.object));
    };
    // Selecting folder A and a file inside A keeps only A in the list.
    QList<Held> outermost;
    for (const Held& entry : held) {
        bool below = false;
        for (const Held& other : held)
            below = below || (other.kind == ProjectTreeItemPrivate::FolderKind && other.object != entry.object &&
                              isBelow(itemOf(entry), itemOf(other)));
        if (!below)
            outermost.append(entry);
    }
    held = outermost;
    if (held.isEmpty())
        return;

    // The item to select afterwards: a following sibling that stays, else an
    // earlier one, else the nearest ancestor that stays.
    QTreeWidgetItem* current = currentItem();
    QTreeWidgetItem* next = nullptr;
    if (current && current->parent()) {
        QTreeWidgetItem* parent = current->parent();
        const int position = parent->indexOfChild(current);
        // The search starts at the current item itself, so a current item that is not selected
        // stays current.
        for (int i = position; i < parent->childCount() && !next; ++i)
            if (!parent->child(i)->isSelected())
                next = parent->child(i);
        for (int i = position - 1; i >= 0 && !next; --i)
            if (!parent->child(i)->isSelected())
                next = parent->child(i);
        for (QTreeWidgetItem* ancestor = parent; ancestor && !next; ancestor = ancestor->parent())
            if (!ancestor->isSelected())
                next = ancestor;
    }
    if (next) {
        setCurrentItem(next);
        clearSelection();
        next->setSelected(true);
    }
    // This tree deletes what it removes once it is out of the model.
    detach(held);
    for (const Held& entry : held) {
        if (entry.kind == ProjectTreeItemPrivate::FolderKind)
            delete static_cast<ProjectFolder*>(entry.object);
        else
            delete static_cast<ProjectFile*>(entry.object);
    }
    updateEditActions();
}

// True when the folder is still in the project, or is or lies inside a folder held by the cut,
// which itself goes back before the folder's content.
bool ProjectTree::isHeldOrLive(const ProjectFolder* folder, const Project* project) const {
    if (contains(project->folders(), folder))
        return true;
    for (const Held& other : cut_)
        if (other.kind == ProjectTreeItemPrivate::FolderKind &&
            (other.object == folder || contains(static_cast<ProjectFolder*>(other.object)->folders(), folder)))
            return true;
    return false;
}

void ProjectTree::restoreCutItems() {
    // Back in the reverse order of taking out, so that something cut from
    // inside a cut folder is back in it before the folder returns.
    while (!cut_.isEmpty()) {
        const Held entry = cut_.takeLast();
        // A project no longer in the workspace counts as gone.
        Project* project = workspace_ && workspace_->projects().contains(entry.project.data()) ? entry.project.data()
                                                                                               : nullptr;
        if (!project) {
            // Its project is gone: it belongs to nobody any more.
            if (entry.kind == ProjectTreeItemPrivate::FolderKind)
                delete static_cast<ProjectFolder*>(entry.object);
            else
                delete static_cast<ProjectFile*>(entry.object);
            continue;
        }
        // A folder that went in the meantime leaves its content at the
        // project's root.
        ProjectFolder* folder = entry.folder && isHeldOrLive(entry.folder, project) ? entry.folder : nullptr;
        // A folder that is gone sends the entry to the end of the project's root list; an entry
        // that had no folder keeps its old index. Cut from folder B at index 2 with B since
        // removed, a file is inserted at the project root with the maximum index.
        const qsizetype index = folder || !entry.folder ? entry.index : std::numeric_limits<qsizetype>::max();
        if (entry.kind == ProjectTreeItemPrivate::FolderKind) {
            auto* moved = static_cast<ProjectFolder*>(entry.object);
            if (folder)
                folder->insertFolder(index, moved);
            else
                project->insertFolder(index, moved);
        } else {
            auto* moved = static_cast<ProjectFile*>(entry.object);
            if (folder)
                folder->insertFile(index, moved);
            else
                project->insertFile(index, moved);
        }
    }
    QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* data = clipboard->mimeData();
    // Only this cut's own data is cleared, so a paste cannot name objects that are back in the
    // model; other clipboard content is kept.
    if (!cutText_.isEmpty() && data && data->hasFormat(mimeType_) &&
        QString::fromLatin1(data->data(mimeType_)) == cutText_)
        clipboard->clear();
    cutText_.clear();
}

void ProjectTree::clipboardChanged() {
    if (cut_.isEmpty())
        return;
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // The clipboard still holds this cut's data, so the cut stands; the clear in restoreCutItems
    // also arrives here, with cut_ already empty.
    if (data && data->hasFormat(mimeType_) && QString::fromLatin1(data->data(mimeType_)) == cutText_)
        return;
    restoreCutItems();
}

// --- The other commands ---------------------------------------------------------

void ProjectTree::openFile() {
    // Uses the current item, as item activation sets it.
    const auto* item = static_cast<ProjectTreeItemPrivate*>(currentItem());
    if (kindOf(item) != ProjectTreeItemPrivate::FileKind)
        return;
    const auto* file = static_cast<const ProjectFile*>(item->object);
    // The file path is resolved against the project's folder and cleaned: a project folder /p with
    // path ../src/a.py gives /src/a.py.
    emit openFile(QDir::cleanPath(file->project()->folder().absoluteFilePath(file->path())));
}

void ProjectTree::runPyFile() {
    const ProjectTreeItemPrivate* item = selectedItem();
    if (kindOf(item) != ProjectTreeItemPrivate::FileKind)
        return;
    const auto* file = static_cast<const ProjectFile*>(item->object);
    emit runPyFile(QDir::cleanPath(file->project()->folder().absoluteFilePath(file->path())));
}

void ProjectTree::showFileProperties() {
    const ProjectTreeItemPrivate* item = selectedItem();
    if (kindOf(item) == ProjectTreeItemPrivate::FileKind)
        emit displayFileProperties(static_cast<ProjectFile*>(item->object));
}

void ProjectTree::createNewFolder() {
    const ProjectTreeItemPrivate* item = selectedItem();
    const int kind = kindOf(item);
    if (kind != ProjectTreeItemPrivate::ProjectKind && kind != ProjectTreeItemPrivate::FolderKind)
        return;
    // The new folder is added to the model; its item comes from slotFolderAdded if the project
    // reports the addition.
    auto* folder = new ProjectFolder(tr("New Folder"));
    if (kind == ProjectTreeItemPrivate::ProjectKind)
        static_cast<Project*>(item->object)->addFolder(folder, true);
    else
        static_cast<ProjectFolder*>(item->object)->addFolder(folder, true);
    QTreeWidgetItem* created = folderItems_.value(folder);
    // Without an item there is nothing to select or rename.
    if (!created)
        return;
    clearSelection();
    setCurrentItem(created);
    created->setSelected(true);
    // Opens the name editor on the new folder's item.
    renameFolder();
}

void ProjectTree::renameFolder() {
    // Only folder items are editable, so on other items no editor opens.
    if (QTreeWidgetItem* item = selectedItem())
        editItem(item, 0);
}

void ProjectTree::folderRenamed(QTreeWidgetItem* item) {
    if (kindOf(item) != ProjectTreeItemPrivate::FolderKind)
        return;
    auto* folder = static_cast<ProjectFolder*>(static_cast<ProjectTreeItemPrivate*>(item)->object);
    const QString text = item->text(0);
    const QString refusal = morrow::nameRefusal(text);
    // An empty or refused name puts the folder's name back; the restore is blocked so it does not
    // call this slot again.
    if (text.isEmpty() || !refusal.isEmpty()) {
        {
            const QSignalBlocker blocker(this);
            item->setText(0, folder->name());
        }
        // An empty name is restored without a message unless nameRefusal gives one.
        if (!refusal.isEmpty())
            projectui::inform(this, refusal);
        return;
    }
    folder->setName(text);
}

void ProjectTree::folderProperties() {
    const ProjectTreeItemPrivate* item = selectedItem();
    if (kindOf(item) != ProjectTreeItemPrivate::FolderKind)
        return;
    auto* folder = static_cast<ProjectFolder*>(item->object);
    // Extensions cpp and h appear as "cpp;h"; on return "cpp;;h;" becomes cpp and h, since empty
    // parts are dropped.
    QString text = folder->extensions().join(QLatin1Char(';'));
    // A cancelled prompt leaves the extensions unchanged.
    if (prompter::askText(this, projectui::messageTitle(), tr("Enter file extensions for this folder:"), text))
        folder->setExtensions(text.split(QLatin1Char(';'), Qt::SkipEmptyParts));
}

void ProjectTree::addFilesToFolder() {
    const ProjectTreeItemPrivate* item = selectedItem();
    if (kindOf(item) != ProjectTreeItemPrivate::FolderKind)
        return;
    auto* folder = static_cast<ProjectFolder*>(item->object);
    QString start;
    // Starts in the last directory files were added from, or the documents location the first
    // time.
    morrow::withSettings([&](QSettings& settings) {
        start = settings
                    .value(QStringLiteral("Paths/Files"),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                    .toString();
    });
    QString filter;
    if (QWidget* window = morrow::mainWindow())
        filter = window->property("sourceFileFilter").toString();
    // Falls back to all files when the main window offers no filter.
    if (filter.isEmpty())
        filter = tr("All Files (*)");
    const QStringList paths = prompter::chooseFiles(this, tr("Add Files to Folder"), start, filter);
    if (paths.isEmpty())
        return;
    // Remembers the directory of the first chosen file for the next time.
    morrow::withSettings([&](QSettings& settings) {
        settings.setValue(QStringLiteral("Paths/Files"), QFileInfo(paths.first()).absolutePath());
    });
    if (Project* project = folder->project())
        project->addFiles(paths, folder);
}

void ProjectTree::setActiveProject() {
    const ProjectTreeItemPrivate* item = selectedItem();
    if (kindOf(item) != ProjectTreeItemPrivate::ProjectKind || !workspace_)
        return;
    auto* project = static_cast<Project*>(item->object);
    // Only an active project becomes current, matching the menu action's enabled state.
    if (project->isActive())
        workspace_->setCurrentProject(project);
}

void ProjectTree::removeProject() {
    const ProjectTreeItemPrivate* item = selectedItem();
    if (kindOf(item) != ProjectTreeItemPrivate::ProjectKind || !workspace_)
        return;
    auto* project = static_cast<Project*>(item->object);
    // Removes the project only after the user confirms with Ok.
    if (projectui::inform(this, tr("Are you sure that you want to remove the project?"),
                          QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    workspace_->removeProject(project);
}

// --- Context menus --------------------------------------------------------------

QMenu* ProjectTree::contextMenuFor(QTreeWidgetItem* item) {
    switch (kindOf(item)) {
    case ProjectTreeItemPrivate::ProjectKind:
        // The action is enabled only for active projects, as setActiveProject requires.
        actions_.value(QStringLiteral("setActiveProject"))
            ->setEnabled(static_cast<Project*>(static_cast<ProjectTreeItemPrivate*>(item)->object)->isActive());
        return projectMenu_;
    case ProjectTreeItemPrivate::FolderKind: return folderMenu_;
    case ProjectTreeItemPrivate::FileKind: {
        const auto* file = static_cast<const ProjectFile*>(static_cast<ProjectTreeItemPrivate*>(item)->object);
        // The suffix test is case-sensitive, so "A.PY" gets the plain file menu.
        return QFileInfo(file->path()).suffix() == QLatin1String("py") ? pyFileMenu_ : fileMenu_;
    }
    // The workspace item and empty space get no menu.
    default: return nullptr;
    }
}

void ProjectTree::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = contextMenuFor(itemAt(event->pos())))
        menu->exec(event->globalPos());
    // Accepted even when no menu opens, so the event goes no further.
    event->accept();
}
