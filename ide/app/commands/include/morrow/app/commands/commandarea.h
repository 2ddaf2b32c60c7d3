// What every menu area's command object shares: the main window it works
// for, the IDE session it works in, its actions by name, and the mark of a command whose work has not
// arrived yet.  Each area owns its handlers and what they keep between
// commands; the main window's slots only forward to them.
#pragma once

#include "morrow/app/idesession.h"

#include <QObject>
#include <QString>
#include <QStringList>

class MainWindow;
class QAction;
class QMenu;
class QSignalMapper;
class RecentFileList;
struct ExtensionCommand;

class CommandArea : public QObject {
public:
    CommandArea(MainWindow& window, IdeSession& session) : window_(window), session_(session) {}

protected:
    MainWindow& window() const { return window_; }
    IdeSession& session() const { return session_; }
    // The action of that name in the window's action table, or null.
    QAction* action(const QString& name) const;
    // The debug warning of a command with no work behind it: "Slot not
    // implemented: " and its name.
    static void notImplemented(const char* name);

    // The output window's dock shown when it is hidden.
    void showOutputDock() const;
    // Where a file chooser starts: the folder stored under a "Paths/..."
    // key, else the user's documents folder.
    static QString startFolder(const QString& key);
    // Stores the folder of a chosen file under each of the keys.
    static void rememberFolder(const QStringList& keys, const QString& path);

    // Generated menu entries.  Numbered ones read "&1 text", "&2 text", ...
    static QString numberedText(int number, const QString& text);
    // Before a menu whose generated entries carry their index (an int) is
    // filled again: those entries go, and every other entry's data is
    // cleared.
    static void removeIndexedEntries(QMenu* menu);
    // A recent-files menu (found by object name) filled with its paths as
    // "&1 path", ..., each entry holding its path as data.
    void fillRecentMenu(const QString& menuName, const QStringList& paths, bool enabled) const;
    // The path a recent-list entry holds; empty for any other entry.
    static QString recentEntryPath(const QAction* entry);
    // A path put at the front of a recent list, which is stored.
    static void addRecent(RecentFileList& list, const QString& path);
    // A recent entry that could not be opened: a box with the text says so
    // and the path leaves the stored list.
    void forgetRecent(RecentFileList& list, const QString& path, const QString& text) const;
    // The entries whose data is the given text go (the plug-ins' commands).
    static void removeEntriesMarked(QMenu* menu, const QString& mark);
    // A plug-in's command as a menu entry shown with `text`: its enabled and
    // checked state and tip, marked with `mark`, in the window's action table
    // under the command's name while it lives, mapped to `index`.
    void addExtensionCommand(QMenu* menu, const ExtensionCommand& command, const QString& text, const QString& mark,
                             QSignalMapper* mapper, int index);

private:
    MainWindow& window_;
    IdeSession& session_;
};

// A command whose work arrives later (or never: the six the vocabulary keeps
// without a body) says so like the others.
#define MORROW_PENDING_COMMAND(Area, name) \
    void Area::name() { notImplemented(#name); }
#define MORROW_PENDING_TOGGLE(Area, name) \
    void Area::name(bool) { notImplemented(#name); }
