// Where the main window meets parts that other libraries give it: the text
// formats, the built-in document types and what it tells the widgets of its
// dock windows.  Each function below is the one place the window reaches
// such a part.
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class DocumentTemplate;
struct IExecutionEnvironment;
struct QUnknownInterface;
class MainWindow;
class MORROWTextFormats;
class MultiMemoryWindow;
class OutputWindow;
class ProjectWorkspace;
class PythonOutputWindow;
class QWidget;
class ViewManager;
class Workspace;
namespace morrow {
struct ScriptText;
}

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
void applyOutputFormats(const MORROWTextFormats* formats, OutputWindow* outputWindow, MultiMemoryWindow* memoryWindow,
                        PythonOutputWindow* pythonOutputWindow);

// The document types asked first, in this order: the C/C++ header, the C
// source and the Python types.
void addSourceDocumentTypes(Workspace& workspace);
// The help type and the disassembly type, asked after those.  The
// disassembly documents find their execution environment by the id in their
// name through `findEnvironment` (null for an id no live environment has).
void addHelpAndDisassemblyTypes(Workspace& workspace, std::function<QUnknownInterface*(unsigned)> findEnvironment);
// The type of a plug-in's text feature (component type 4), made from its
// key; null when there is none.
DocumentTemplate* createPluginTextDocumentType(const QString& key);
// Asked last: the plain text type, then the large text type that accepts
// every file.
void addFallbackDocumentTypes(Workspace& workspace);

// The views a dock's widget shows: the widget itself, or the per-processor
// views of a debug window (MultiWidget).
QList<QWidget*> dockViews(QWidget* widget);
// Hands the workspace (or null when it closes) to the main window's four
// debug windows.
void setDebugWindowsWorkspace(MainWindow* mainWindow, ProjectWorkspace* workspace);
// The memory views of the environment that reported a program status read
// on every refresh unless the program runs.
void setMemoryProgramStatus(MultiMemoryWindow* memoryWindow, int programStatus, IExecutionEnvironment* environment);
// Runs a Python file in the command window (the output window's run-file
// operation, which comes with the interpreter).
void runPythonFile(OutputWindow* outputWindow, const QString& path);
// Runs the text of a Python file read before, under the file's name (the
// output window's run-script operation).
void runPythonScript(OutputWindow* outputWindow, const ScriptText& script);

}  // namespace morrow::parts
