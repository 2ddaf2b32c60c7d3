#include "mainwindowparts.h"

#include <QDockWidget>
#include <QWidget>

// Nothing here knows the formats' type yet: the window runs without text
// formats, and its views and document types keep their own defaults.
std::shared_ptr<MORROWTextFormats> morrow::parts::loadTextFormats() { return nullptr; }

void morrow::parts::applyTextFormats(const MORROWTextFormats*, ViewManager&, Workspace&) {}

void morrow::parts::applyOutputFormats(const MORROWTextFormats*, QWidget*, QWidget*, QWidget*) {}

// The text document types (CDocumentTemplate twice, PythonDocumentTemplate,
// PluginTextDocumentTemplate, PlainTextDocumentTemplate), the help type
// (HelpDocumentTemplate), the disassembly type (DisassemblerDocTemplate)
// and the large text type (LargeTextDocTemplate) are added here.
void morrow::parts::addSourceDocumentTypes(Workspace&) {}

void morrow::parts::addHelpAndDisassemblyTypes(Workspace&) {}

DocumentTemplate* morrow::parts::createPluginTextDocumentType(const QString&) { return nullptr; }

void morrow::parts::addFallbackDocumentTypes(Workspace&) {}

// The widgets are Navigator ("navigator"), OutputWindow ("outputWindow"),
// MultiRegisterWidget ("registerWidget"), MultiPeripheralWidget
// ("peripheralWidget"), MultiWatchWidget ("watchWindow"),
// MultiMemoryWindow ("memoryWindow") and PythonOutputWindow
// ("pythonOutputWindow"); each one not there yet is an empty widget with
// its name, so the dock, its place and its toggles work already.
QWidget* morrow::parts::createDockWidget(const QString& widgetName, QDockWidget* dock) {
    auto* widget = new QWidget(dock);
    widget->setObjectName(widgetName);
    return widget;
}

QObject* morrow::parts::outputPage(QWidget*, int) { return nullptr; }
