// What the parts of the IDE below the application object and the main window
// ask of them: the application's settings object and the main window's
// action table.  The application and the main window register themselves
// here when they are made, so that the editor, the output window and the
// views reach them without depending on them; tests register their own.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QPixmap;
class QSettings;
class QWidget;
struct IExtension;

namespace morrow {
class ScriptHooks;
}

namespace morrow {

// The application's settings object (inside the major version's group);
// null while no application has registered one.
QSettings* applicationSettings();
void setApplicationSettings(QSettings* settings);

// Runs `use` with the application's settings object, or, without one, with a
// settings object of its own on the IDE's settings that is closed right
// after, so the values reach the store at once.
void withSettings(const std::function<void(QSettings&)>& use);

// The installation's folders by index, as the application's folder list
// has them (0 the installation root with its "templates" folder, 5 the
// user's documents folder, ...); without an application, the empty QDir
// (the current folder).
QDir applicationFolder(int index);
using FolderSource = std::function<QDir(int)>;
void setFolderSource(FolderSource source);

// The main window, whose availability signals the IDE's parts follow (the
// project tree its "projectEditingAvailable(bool)") and whose property
// "sourceFileFilter" is the file filter of the open-file dialogs; null while
// none has registered.
QWidget* mainWindow();
void setMainWindow(QWidget* window);

// The main window's action by name; null when there is no main window or no
// action of that name.
QAction* findAction(const QString& name);
using ActionTable = std::function<QAction*(const QString&)>;
void setActionTable(ActionTable table);

// A picture by name through the application's pixmap loader; without an
// application, the file of that name or else the resource ":/images/" and
// the name.
QPixmap loadPixmap(const QString& name);
using PixmapLoader = std::function<QPixmap(const QString&)>;
void setPixmapLoader(PixmapLoader loader);

// A new plug-in feature object with one reference for the caller, through
// the application's plug-in registry; null when nothing offers the key or
// there is no registry.
IExtension* createComponent(const QString& key);
using ComponentFactory = std::function<IExtension*(const QString&)>;
void setComponentFactory(ComponentFactory factory);

// The feature keys of every installed plug-in, in the plug-in manager's
// order; empty when there is no registry.
QStringList featureKeys();
using FeatureList = std::function<QStringList()>;
void setFeatureList(FeatureList list);

// The main window's breakpoint status of a line of the active document, as
// the text of a tool tip; empty when nothing is known of the line (no tool
// tip) or no main window has registered the source.
QString breakpointStatusHtml(int line);
using BreakpointStatusSource = std::function<QString(int)>;
void setBreakpointStatusSource(BreakpointStatusSource source);

// The script event hooks (morrow/scripthooks.h) the main window fires; null
// while no interpreter runs, so callers test before firing.
ScriptHooks* scriptHooks();
void setScriptHooks(ScriptHooks* hooks);

}  // namespace morrow
