#include "morrow/app/commands/toolscommands.h"

#include "morrow/app/gorsetool.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/document.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripting/pythonmacroengine.h"
#include "morrow/shell/ccsettings.h"
#include "morrow/tools/externaltools.h"
#include "morrow/tools/macromanager.h"
#include "morrow/tools/optionsdialog.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QToolBar>
#include <QUiLoader>
#include <QVariant>
#include <QtDebug>

ToolsCommands::ToolsCommands(MainWindow& window, IdeSession& session) : CommandArea(window, session) {}

ToolsCommands::~ToolsCommands() = default;

void ToolsCommands::setupExternalTools() {
    externalTools_ = std::make_unique<ExternalTools>();
    QSettings* settings = ideApp()->settings();
    settings->beginGroup(QStringLiteral("Tools"));
    externalTools_->load(*settings);
    settings->endGroup();
    if (OutputPage* debugPage = window().outputWindow() ? window().outputWindow()->page(1) : nullptr)
        connect(externalTools_.get(), &ExternalTools::output, debugPage, &OutputPage::outputLine);
}

void ToolsCommands::setupMacros() {
    macroManager_ = new MacroManager(window().findChild<QMenu*>(QStringLiteral("toolMacroMenu")),
                                     window().findChild<QToolBar*>(QStringLiteral("macroToolbar")), &window(),
                                     &morrow::pythonMacroEngine());
}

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
    // The external tools: a separator carrying their number, then "&1 name",
    // "&2 name", ... each carrying its index.
    const QList<ExternalTool*> tools = externalTools_ ? externalTools_->tools() : QList<ExternalTool*>();
    if (!tools.isEmpty()) {
        menu->addSeparator()->setData(int(tools.size()));
        for (qsizetype i = 0; i < tools.size(); ++i)
            menu->addAction(numberedText(int(i) + 1, tools.at(i)->name()))->setData(int(i));
    }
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

void ToolsCommands::executeExternalTool(QAction* entry) {
    // The menu's other entries carry no number.
    if (!entry || !entry->data().isValid() || entry->data().typeId() != QMetaType::Int || !externalTools_)
        return;
    const int index = entry->data().toInt();
    QString projectFolder;
    QString projectName;
    if (ProjectWorkspace* workspace = session().workspace()) {
        if (Project* project = workspace->currentProject()) {
            projectFolder = project->folder().path();
            projectName = project->baseName();
        }
    }
    const Document* document = window().viewManager()->activeDocument();
    const MacroTable macros = ExternalTool::macroTable(projectFolder, projectName,
                                                       document ? document->path() : QString());
    const QList<ExternalTool*> tools = externalTools_->tools();
    if (index >= 0 && index < tools.size())
        tools.at(index)->run(macros);
}

// The script that defines the macros, for the user to edit.
void ToolsCommands::toolsMacroEdit() {
    window().workspace()->openDocument(ideApp()->folder(PathList::Python).filePath(QStringLiteral("macros.py")), true);
}

// The options dialog, showing the debug options of the active processor
// group.
void ToolsCommands::toolsOptions() {
    OptionsDialog dialog(window().textFormats(), externalTools_.get(), window().debugOptions(),
                         window().multiProcessorGroupName(), &window(), QStringLiteral("optionsDialog"));
    if (dialog.exec() == QDialog::Accepted)
        window().applyChangedTextFormats();
}

// Commands the vocabulary keeps without a body.
MORROW_PENDING_COMMAND(ToolsCommands, toolsMacroNew)
MORROW_PENDING_COMMAND(ToolsCommands, toolsCustomise)
