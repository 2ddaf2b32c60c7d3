/*
 * Shared helpers for the IDE's command groups, each working through the main window reference
 * window_ and a settings object created for the call and destroyed on return. The recent-file
 * helpers change a RecentFileList and save it at once through such a settings object. The menu
 * helpers tag actions through QAction::data. Recent entries carry their path as a string,
 * extension commands carry a marker string that lets a later rebuild find and delete them, and
 * entries with an int in their data are treated as indexed entries.
 */
#include "morrow/app/commands/commandarea.h"

#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/app/pathlist.h"
#include "morrow/app/recentfilelist.h"
#include "morrow/shell/ccsettings.h"
#include "prompter/prompter.h"

#include "morrow/interfaces.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QSignalMapper>
#include <QVariant>
#include <QtDebug>

#include <memory>

QAction* CommandArea::action(const QString& name) const { return window_.action(name); }

void CommandArea::notImplemented(const char* name) { qWarning("Slot not implemented: %s", name); }

void CommandArea::showOutputDock() const {
    if (QDockWidget* dock = window_.dock(MainWindow::Dock::Output); dock && dock->isHidden())
        dock->show();
}

// Returns the folder stored under key; when nothing is stored, it falls back to the absolute path
// of the application's Documents folder.
QString CommandArea::startFolder(const QString& key) {
    const std::unique_ptr<CCSettings> settings(createSettings());
    return settings->value(key, ideApp()->folder(PathList::Documents).absolutePath()).toString();
}

// Stores the folder that contains path, not path itself, under every key: "/src/a/main.c" stores
// "/src/a". An empty key list writes nothing.
void CommandArea::rememberFolder(const QStringList& keys, const QString& path) {
    const std::unique_ptr<CCSettings> settings(createSettings());
    for (const QString& key : keys)
        settings->setValue(key, QFileInfo(path).absolutePath());
}

// The leading ampersand makes the number the menu mnemonic: (3, "x.c") gives "&3 x.c".
QString CommandArea::numberedText(int number, const QString& text) {
    return QStringLiteral("&%1 %2").arg(number).arg(text);
}

// Rebuilds the named menu from scratch, and a menu that cannot be found is ignored. The text shows
// native separators, while the data keeps the path as given so that recentEntryPath returns it
// unchanged.
void CommandArea::fillRecentMenu(const QString& menuName, const QStringList& paths, bool enabled) const {
    QMenu* menu = window_.findChild<QMenu*>(menuName);
    if (!menu)
        return;
    menu->clear();
    for (int i = 0; i < paths.size(); ++i) {
        QAction* entry = menu->addAction(numberedText(i + 1, QDir::toNativeSeparators(paths.at(i))));
        entry->setData(paths.at(i));
        entry->setEnabled(enabled);
    }
}

QString CommandArea::recentEntryPath(const QAction* entry) {
    // Gives an empty string for a null entry or for one whose data is not a string, such as a
    // separator.
    return entry && entry->data().typeId() == QMetaType::QString ? entry->data().toString() : QString();
}

void CommandArea::addRecent(RecentFileList& list, const QString& path) {
    list.add(path);
    const std::unique_ptr<CCSettings> settings(createSettings());
    list.save(*settings);
}

void CommandArea::forgetRecent(RecentFileList& list, const QString& path, const QString& text) const {
    // The warning is shown first, and only then is the path dropped and the list saved.
    prompter::warning(&window_, QStringLiteral("Morrow"), text);
    list.remove(path);
    const std::unique_ptr<CCSettings> settings(createSettings());
    list.save(*settings);
}

// Entries with int data leave the menu but are deleted only when the menu owns them. Every other
// entry stays, with its data cleared.
void CommandArea::removeIndexedEntries(QMenu* menu) {
    const QList<QAction*> entries = menu->actions();
    for (QAction* entry : entries) {
        if (entry->data().typeId() == QMetaType::Int) {
            menu->removeAction(entry);
            if (entry->parent() == menu)
                delete entry;
        } else {
            entry->setData(QVariant());
        }
    }
}

// Deletes every action whose data equals mark, whoever its parent is.
void CommandArea::removeEntriesMarked(QMenu* menu, const QString& mark) {
    const QList<QAction*> entries = menu->actions();
    for (QAction* entry : entries) {
        if (entry->data().typeId() == QMetaType::QString && entry->data().toString() == mark) {
            menu->removeAction(entry);
            delete entry;
        }
    }
}

void CommandArea::addExtensionCommand(QMenu* menu, const ExtensionCommand& command, const QString& text,
                                      const QString& mark, QSignalMapper* mapper, int index) {
    // The action belongs to the window and is registered under command.name. Its trigger goes
    // through mapper, which then emits index. A checked command becomes both checkable and
    // checked.
    auto* entry = new QAction(text, &window_);
    entry->setEnabled(command.enabled);
    entry->setCheckable(command.checked);
    entry->setChecked(command.checked);
    entry->setWhatsThis(command.tipText);
    entry->setData(mark);
    window_.addToActionTable(command.name, entry);
    connect(entry, &QAction::triggered, mapper, qOverload<>(&QSignalMapper::map));
    mapper->setMapping(entry, index);
    menu->addAction(entry);
}
