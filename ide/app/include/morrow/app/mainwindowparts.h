// Where the main window meets parts that other libraries give it: the text
// formats, the built-in document types and the widgets of its dock windows.
// Each function below is the one place the window reaches such a part, so
// that a part that arrives is wired in here and nowhere else.  Until then
// each gives what the window can do without the part: no formats, no
// document type, a plain placeholder widget under the widget's name.
#pragma once

#include <QString>

#include <memory>

class DocumentTemplate;
class MORROWTextFormats;
class QDockWidget;
class QObject;
class QWidget;
class ViewManager;
class Workspace;

namespace morrow::parts {

// The text formats and editor settings, read as the window is built: the
// user's saved formats, else textformats.xml of the configuration folder
// (no formats at all when neither has any).
std::shared_ptr<MORROWTextFormats> loadTextFormats();
// The formats go to every view and, through the registry, to every
// document type.
void applyTextFormats(const MORROWTextFormats* formats, ViewManager& viewManager, Workspace& workspace);
// The second group's first format: font (family, size, bold, italic) and
// colours of the output window, the memory window and the Python output
// window.
void applyOutputFormats(const MORROWTextFormats* formats, QWidget* outputWindow, QWidget* memoryWindow,
                        QWidget* pythonOutputWindow);

// The document types asked first, in this order: the C/C++ header, the C
// source and the Python types.
void addSourceDocumentTypes(Workspace& workspace);
// The help type and the disassembly type, asked after those.
void addHelpAndDisassemblyTypes(Workspace& workspace);
// The type of a plug-in's text feature (component type 4), made from its
// key; null when there is none.
DocumentTemplate* createPluginTextDocumentType(const QString& key);
// Asked last: the plain text type, then the large text type that accepts
// every file.
void addFallbackDocumentTypes(Workspace& workspace);

// The widget of a dock window, under its object name, with the dock as its
// parent: the navigator, the output window, the register, peripheral and
// watch widgets, the memory window and the Python output window.
QWidget* createDockWidget(const QString& widgetName, QDockWidget* dock);
// Page `index` of the output window ("Build" 0, "Debug" 1, "Find In Files"
// 2), which takes lines through its slot outputLine(QString); null when
// there is no such page.
QObject* outputPage(QWidget* outputWindow, int index);

}  // namespace morrow::parts
