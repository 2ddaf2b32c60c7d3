#include "dorvak/plugin/common/pluginglobals.h"

#include "morrow/shell/ccsettings.h"

#include <QApplication>
#include <QWidget>

QWidget* PluginGlobals::mainWindow() const {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), "MainWindow") == 0)
            return widget;
    return nullptr;
}

CCSettings* openPluginSettings() {
    return new CCSettings(QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("MorrowPlugin"),
                          QStringLiteral("dorvak/3"));
}
