/*
 * Keeps the process-wide registrations that lower parts of the IDE read: plain pointers to the
 * settings, the main window and the script hooks, and one std::function per callback, each held in
 * a function-local static. Each setter replaces what was there, and none of them takes ownership.
 * Each getter falls back when nothing is registered: null, an empty value, a fresh settings
 * object, or a direct file and resource lookup for pixmaps.
 */
#include "morrow/shell/applicationhooks.h"

#include "morrow/shell/ccsettings.h"

#include <QPixmap>

#include <memory>

namespace morrow {

namespace {

// Not owned; it must outlive every use, or be reset to null first.
QSettings* theSettings = nullptr;
QWidget* theMainWindow = nullptr;
ScriptHooks* theScriptHooks = nullptr;

// Function-local statics are built on first use, so any setter or getter can run before or after
// other static initialisers.
ActionTable& theActionTable() {
    static ActionTable table;
    return table;
}

PixmapLoader& thePixmapLoader() {
    static PixmapLoader loader;
    return loader;
}

FolderSource& theFolderSource() {
    static FolderSource source;
    return source;
}

ComponentFactory& theComponentFactory() {
    static ComponentFactory factory;
    return factory;
}

FeatureList& theFeatureList() {
    static FeatureList list;
    return list;
}

BreakpointStatusSource& theBreakpointStatusSource() {
    static BreakpointStatusSource source;
    return source;
}

}  // namespace

QSettings* applicationSettings() { return theSettings; }

void setApplicationSettings(QSettings* settings) { theSettings = settings; }

// With no registered settings, a CCSettings object is made just for this call, and unique_ptr
// deletes it when the call ends; its destructor leaves the group, and deleting the QSettings
// writes the values out.
void withSettings(const std::function<void(QSettings&)>& use) {
    if (theSettings) {
        use(*theSettings);
        return;
    }
    std::unique_ptr<CCSettings> own(createSettings());
    use(*own);
}

QDir applicationFolder(int index) {
    const FolderSource& source = theFolderSource();
    // An empty std::function tests false, giving QDir(QString()), which is the current folder.
    return source ? source(index) : QDir(QString());
}

void setFolderSource(FolderSource source) { theFolderSource() = std::move(source); }

QWidget* mainWindow() { return theMainWindow; }

void setMainWindow(QWidget* window) { theMainWindow = window; }

QAction* findAction(const QString& name) {
    const ActionTable& table = theActionTable();
    return table ? table(name) : nullptr;
}

void setActionTable(ActionTable table) { theActionTable() = std::move(table); }

// Without a loader, a name like "go.png" is tried first as a file path and then as
// ":/images/go.png".
QPixmap loadPixmap(const QString& name) {
    if (const PixmapLoader& loader = thePixmapLoader())
        return loader(name);
    QPixmap pixmap(name);
    if (pixmap.isNull())
        pixmap = QPixmap(QStringLiteral(":/images/") + name);
    return pixmap;
}

void setPixmapLoader(PixmapLoader loader) { thePixmapLoader() = std::move(loader); }

IExtension* createComponent(const QString& key) {
    const ComponentFactory& factory = theComponentFactory();
    // Nothing is registered, so the answer is null.
    return factory ? factory(key) : nullptr;
}

void setComponentFactory(ComponentFactory factory) { theComponentFactory() = std::move(factory); }

QStringList featureKeys() {
    const FeatureList& list = theFeatureList();
    return list ? list() : QStringList();
}

void setFeatureList(FeatureList list) { theFeatureList() = std::move(list); }

QString breakpointStatusHtml(int line) {
    const BreakpointStatusSource& source = theBreakpointStatusSource();
    // An empty result means no tool tip.
    return source ? source(line) : QString();
}

void setBreakpointStatusSource(BreakpointStatusSource source) { theBreakpointStatusSource() = std::move(source); }

ScriptHooks* scriptHooks() { return theScriptHooks; }

// May be set to null to withdraw the hooks, which is why scriptHooks() callers must test the
// pointer before firing.
void setScriptHooks(ScriptHooks* hooks) { theScriptHooks = hooks; }

}  // namespace morrow
