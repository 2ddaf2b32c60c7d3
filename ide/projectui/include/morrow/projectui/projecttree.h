// The workspace view: a tree of the open workspace, its projects, their
// folders and files, kept in step with the model through its signals.  The
// user opens and runs files, cuts, pastes, removes, renames and drags
// folders and files, creates folders, adds files, sets folder extensions,
// chooses the current project and removes projects.  The shell's navigator
// shows it on its "Files" tab; the shell's own commands (building,
// properties, the Edit menu's cut, paste and remove) appear in its context
// menus as the main window's actions, looked up by name.
//
// Drag and clipboard data name objects of this process in text.  The tree
// takes from such data only the entries that name objects it cut or is
// dragging itself, kept in its own tables; nothing in the data is ever used
// as an address.  Folders and files cut and never pasted go back where they
// were when the clipboard gets other data, when the tree shows another
// workspace, and when it goes.
#pragma once

#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTreeWidget>

class QAction;
class QMenu;
class QMimeData;

// An item of the tree: the object it shows and its kind.
class ProjectTreeItemPrivate : public QTreeWidgetItem {
public:
    enum Kind { WorkspaceKind = 0, ProjectKind = 1, FolderKind = 2, FileKind = 3 };

    ProjectTreeItemPrivate(QTreeWidget* parent, void* object, int kind);
    ProjectTreeItemPrivate(QTreeWidgetItem* parent, void* object, int kind);

    // Workspace, project, folder and file items in that order, then by text.
    bool operator<(const QTreeWidgetItem& other) const override;

    void* object;
    int kind;
};

class ProjectTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit ProjectTree(QWidget* parent = nullptr, const QString& name = QString());
    ~ProjectTree() override;

    void setWorkspace(ProjectWorkspace* workspace);
    ProjectWorkspace* workspace() const { return workspace_; }
    // The project of the first selected item; null for the workspace item.
    Project* currentProject() const;

    // The items of the model's objects.
    QTreeWidgetItem* itemOf(Project* project) const { return projectItems_.value(project); }
    QTreeWidgetItem* itemOf(ProjectFolder* folder) const { return folderItems_.value(folder); }
    QTreeWidgetItem* itemOf(ProjectFile* file) const { return fileItems_.value(file); }
    // The tree's own action of an object name, and the context menu an item
    // gets (null for the workspace item).
    QAction* action(const QString& name) const { return actions_.value(name); }
    QMenu* contextMenuFor(QTreeWidgetItem* item);
    bool isEditingAvailable() const { return editingAvailable_; }

    // Folders and files cut and not pasted go back where they were.  The
    // shell calls it before it asks whether to save a workspace it closes.
    void restoreCutItems();

signals:
    void openFile(QString path);
    void runPyFile(QString path);
    void cutAvailable(bool yes);
    void pasteAvailable(bool yes);
    void fileSelected(QString path);
    void displayFileProperties(ProjectFile* projectFile);

public slots:
    void cut();
    void paste();
    void remove();
    void showFileProperties();
    void openFile();
    void createNewFolder();
    void addFilesToFolder();
    void renameFolder();
    void folderRenamed(QTreeWidgetItem* folder);
    void folderProperties();
    void runPyFile();
    void workspaceChanged();
    void activityChanged();
    void currentProjectChanged();
    void slotFolderAdded(ProjectFolder* parentFolder, ProjectFolder* newFolder);
    void slotFolderRemoved(ProjectFolder* parentFolder, ProjectFolder* removedFolder);
    void slotFileAdded(ProjectFolder* parentFolder, ProjectFile* newFile);
    void slotFileRemoved(ProjectFolder* parentFolder, ProjectFile* removedFile);
    void slotSelectionChanged();
    void setActiveProject();
    void removeProject();
    void slotProjectEditingAvailable(bool yes);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    bool dropMimeData(QTreeWidgetItem* parent, int index, const QMimeData* data, Qt::DropAction action) override;
    // Runs a drag of the data (taking it over) until the user drops or
    // gives up.
    virtual void execDrag(QMimeData* data);

private slots:
    void clipboardChanged();

private:
    // A folder or file that drag or clipboard data may name, with where it
    // was before the tree took it out.
    struct Held {
        int kind = 0;
        void* object = nullptr;
        QPointer<Project> project;
        ProjectFolder* folder = nullptr;  // null: the project's root
        qsizetype index = 0;
    };

    ProjectTreeItemPrivate* selectedItem() const;
    static int kindOf(const QTreeWidgetItem* item);
    QList<Held> heldFor(const QList<QTreeWidgetItem*>& items) const;
    QList<Held> namedIn(const QMimeData* data) const;
    void detach(QList<Held>& held) const;
    void attach(QTreeWidgetItem* destination, const QList<Held>& held);
    bool dropAllowed(const QDropEvent* event) const;
    void updateEditActions();
    void makeActions();
    void makeMenus();
    void createItem(QTreeWidgetItem* parent, ProjectFolder* folder);
    void createItem(QTreeWidgetItem* parent, ProjectFile* file);
    void createItem(QTreeWidgetItem* parent, Project* project);
    void forget(QTreeWidgetItem* item);
    void setFolderIcon(QTreeWidgetItem* item);
    const QIcon& picture(const char* name);
    void scrollToAdded(void* object);
    QString workspaceText() const;
    // Whether a folder is in the project or among (or below) the cut ones.
    bool isHeldOrLive(const ProjectFolder* folder, const Project* project) const;

    QString mimeType_;
    QHash<Project*, QTreeWidgetItem*> projectItems_;
    QHash<ProjectFolder*, QTreeWidgetItem*> folderItems_;
    QHash<ProjectFile*, QTreeWidgetItem*> fileItems_;
    QHash<QByteArray, QIcon> pictures_;
    QPointer<ProjectWorkspace> workspace_;
    QMenu* workspaceMenu_;
    QMenu* projectMenu_;
    QMenu* folderMenu_;
    QMenu* fileMenu_;
    QMenu* pyFileMenu_;
    QMap<QString, QAction*> actions_;
    bool editingAvailable_ = false;
    QTreeWidgetItem* dragItem_ = nullptr;
    // What the tree is dragging now, and what it cut and holds, in the order
    // it took them out.
    QList<Held> dragged_;
    QList<Held> cut_;
    QString cutText_;
    // The folder or file added last, scrolled to once the event loop runs
    // again: scrolling lays the whole tree out, which a thousand files added
    // at once must not pay a thousand times.
    void* lastAdded_ = nullptr;
    bool scrollPending_ = false;
    // The one column is as wide as the widest shown text, and never
    // narrower than the tree: a long name makes the tree scroll sideways
    // instead of being cut short, and a click anywhere on a row finds its
    // item.  Fitted once the event loop runs, after the changes that came.
    void fitColumn();
    void fitColumnLater();
    bool fitPending_ = false;
};
