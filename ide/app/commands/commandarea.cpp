#include "morrow/app/commands/commandarea.h"

#include "morrow/app/mainwindow.h"

#include <QtDebug>

QAction* CommandArea::action(const QString& name) const { return window_.action(name); }

void CommandArea::notImplemented(const char* name) { qWarning("Slot not implemented: %s", name); }
