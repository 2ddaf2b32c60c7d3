#include "morrow/app/commands/commandarea.h"

#include "morrow/app/mainwindow.h"

#include "morrow/interfaces.h"

#include <QAction>
#include <QMenu>
#include <QSignalMapper>
#include <QVariant>
#include <QtDebug>

QAction* CommandArea::action(const QString& name) const { return window_.action(name); }

void CommandArea::notImplemented(const char* name) { qWarning("Slot not implemented: %s", name); }

QString CommandArea::numberedText(int number, const QString& text) {
    return QStringLiteral("&%1 %2").arg(number).arg(text);
}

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
