#include "morrow/app/commands/toolscommands.h"

#include "morrow/app/gorsetool.h"
#include "morrow/app/mainwindow.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QUiLoader>
#include <QVariant>
#include <QtDebug>

void ToolsCommands::setupGorseTool() {
    gorseConfigure_ = nullptr;
    gorseAutoDetect_ = nullptr;
    gorseDevices_ = nullptr;
    // The tool says in the machine-wide settings which Qt its widget plug-in
    // was built with; any other than the one it was made for is left alone.
    // Its widget plug-in is looked for in the installation's plugins folder
    // only, never in a folder that these settings name.
    const QSettings machine(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Tessaly"),
                            QStringLiteral("Gorse Explorer/Settings"));
    if (machine.value(QStringLiteral("qtVersion"), QString()).toString() != QLatin1String("4.3.2"))
        return;

    QUiLoader loader;
    QWidget* widget = loader.createWidget(QStringLiteral("IGorseWidgets"), &window(), QStringLiteral("Gorse Widgets"));
    auto* widgets = qobject_cast<IGorseWidgets*>(widget);
    if (!widgets) {
        if (widget)
            qWarning("MainWindow::setupGorseTool: the widget of class IGorseWidgets does not offer its interface");
        return;
    }
    // Asked last to first, as the tool expects.
    QObject* devices = widgets->deviceView();
    QObject* autoDetect = widgets->autoDetectCommand();
    QObject* configure = widgets->configureCommand();
    gorseConfigure_ = qobject_cast<IGorseCommand*>(configure);
    gorseAutoDetect_ = qobject_cast<IGorseCommand*>(autoDetect);
    gorseDevices_ = qobject_cast<IGorseDeviceView*>(devices);
    if (gorseConfigure_)
        gorseConfigure_->setCurrentDevice(QStringLiteral("noCurrent"));
    if (gorseAutoDetect_)
        gorseAutoDetect_->setCurrentDevice(QStringLiteral("noCurrent"));
    if (gorseDevices_)
        gorseDevices_->setCurrentDevice(QStringLiteral("noCurrent"));
}

void ToolsCommands::toolsConfigureGorse() {
    if (gorseConfigure_)
        gorseConfigure_->execute();
}

void ToolsCommands::toolsAutoDetectGorse() {
    if (gorseAutoDetect_)
        gorseAutoDetect_->execute();
}

void ToolsCommands::updateToolsMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("toolsMenu"));
    if (!menu)
        return;
    removeIndexedEntries(menu);
    // The external tools join here: a separator carrying their number, then
    // "&1 name", "&2 name", ... each carrying its index.
    // The outside tool's two commands show only when the tool gave their
    // objects.
    const struct {
        const char* name;
        const IGorseCommand* command;
    } commands[] = {{"toolsConfigureGorse", gorseConfigure_}, {"toolsAutoDetectGorse", gorseAutoDetect_}};
    for (const auto& command : commands) {
        if (QAction* found = action(QLatin1String(command.name))) {
            found->setVisible(command.command != nullptr);
            found->setData(QVariant());
        }
    }
}

void ToolsCommands::executeExternalTool(QAction*) {}

// Commands the vocabulary keeps without a body.
MORROW_PENDING_COMMAND(ToolsCommands, toolsMacroNew)
MORROW_PENDING_COMMAND(ToolsCommands, toolsCustomise)

// Commands whose work arrives with the macros and the options dialog.
MORROW_PENDING_COMMAND(ToolsCommands, toolsMacroEdit)
MORROW_PENDING_COMMAND(ToolsCommands, toolsOptions)
