#include "morrow/tools/macromanager.h"

#include "morrow/shell/applicationhooks.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QWidget>

MacroManager::MacroManager(QWidget* menu, QWidget* toolBar, QObject* parent, MacroEngine* engine)
    : QObject(parent), menu_(menu), toolBar_(toolBar), engine_(engine) {}

// The actions go with the manager as its children; the references go back.
MacroManager::~MacroManager() {
    if (engine_)
        for (const MacroEntry& entry : std::as_const(macros_))
            engine_->release(entry.function);
}

void MacroManager::addMacro(void* function, const QString& name, const QString& description, const QString& shortcut,
                            const QString& iconFile) {
    if (engine_)
        engine_->retain(function);
    auto* action = new QAction(name, this);
    action->setWhatsThis(description);
    action->setToolTip(description);
    action->setShortcut(QKeySequence(shortcut));
    if (!iconFile.isEmpty())
        action->setIcon(QIcon(morrow::loadPixmap(iconFile)));
    connect(action, &QAction::triggered, this, &MacroManager::callMacro);
    if (menu_)
        menu_->addAction(action);
    if (toolBar_)
        toolBar_->addAction(action);
    macros_.append(MacroEntry{function, name, action});
}

void MacroManager::callMacro() {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !engine_)
        return;
    void* function = nullptr;
    for (const MacroEntry& entry : std::as_const(macros_))
        if (entry.action == action)
            function = entry.function;
    if (!function)
        return;
    // The macro may remove itself (or every macro) while it runs: the call
    // keeps a reference of its own until it returns.
    engine_->retain(function);
    engine_->call(function);
    engine_->release(function);
}

void MacroManager::removeMacro(const MacroEntry& entry) {
    if (engine_)
        engine_->release(entry.function);
    if (menu_)
        menu_->removeAction(entry.action);
    if (toolBar_)
        toolBar_->removeAction(entry.action);
    // A macro may remove itself from within its own run, while its action
    // is still being triggered (and the menu then reports the action): the
    // action goes once control is back in the event loop.
    entry.action->disconnect(this);
    entry.action->deleteLater();
}

void MacroManager::clearMacro(const QString& name) {
    for (auto entry = macros_.begin(); entry != macros_.end();) {
        if (entry->name == name) {
            removeMacro(*entry);
            entry = macros_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void MacroManager::clearMacroById(void* function) {
    for (auto entry = macros_.begin(); entry != macros_.end();) {
        if (entry->function == function) {
            removeMacro(*entry);
            entry = macros_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void MacroManager::clearMacros() {
    for (const MacroEntry& entry : std::as_const(macros_))
        removeMacro(entry);
    macros_.clear();
}
