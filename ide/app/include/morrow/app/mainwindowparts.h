// Where the main window meets parts that other libraries give it: the text
// formats, the built-in document types and the widgets of its dock windows.
// Each function below is the one place the window reaches such a part, so
// that a part that arrives is wired in here and nowhere else.  Until then
// each gives what the window can do without the part: no formats, no
// document type, a plain placeholder widget under the widget's name.
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class DocumentTemplate;
struct IExecutionEnvironment;
struct QUnknownInterface;
class MORROWTextFormats;
class Project;
class ProjectWorkspace;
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

// The widget of a dock window, under its object name, with the dock as its
// parent: the navigator, the output window, the register, peripheral and
// watch widgets, the memory window and the Python output window.
QWidget* createDockWidget(const QString& widgetName, QDockWidget* dock);
// Whether a dock's widget is an empty stand-in for a part still to come.
bool isPlaceholder(const QObject* widget);
// The views a dock's widget shows: the widget itself, or the per-processor
// views of a debug window (MultiWidget).
QList<QWidget*> dockViews(QWidget* widget);
// Hands the workspace (or null when it closes) to the four debug windows
// among the main window's children.
void setDebugWindowsWorkspace(QObject* mainWindow, ProjectWorkspace* workspace);
// The memory views of the environment that reported a program status read
// on every refresh unless the program runs.
void setMemoryProgramStatus(QWidget* memoryWindow, int programStatus, IExecutionEnvironment* environment);
// Runs a Python file in the command window (the output window's run-file
// operation, which comes with the interpreter).
void runPythonFile(QWidget* outputWindow, const QString& path);
// Page `index` of the output window ("Build" 0, "Debug" 1, "Find In Files"
// 2), which takes lines through its slot outputLine(QString); null when
// there is no such page.
QObject* outputPage(QWidget* outputWindow, int index);

// The navigator's two widgets.  The project tree (made with no parent and no
// name, given each workspace, asked for the project of its current item,
// and running its slots cut, paste, remove and showFileProperties) and the
// help contents over the help folder (running home, previous, next and
// helpSourceChanged) join here; until they arrive each is an empty
// placeholder that does nothing.
QWidget* createProjectTree();
void setProjectTreeWorkspace(QWidget* tree, ProjectWorkspace* workspace);
Project* projectTreeCurrentProject(QWidget* tree);
void runProjectTreeCommand(QWidget* tree, const char* slot);
QWidget* createHelpWidget(const QString& helpFolder);
void runHelpCommand(QWidget* help, const char* slot, const QString& argument = QString());

// Connects by signature (SIGNAL() and SLOT() or SIGNAL() texts) when both
// ends are there.  A missing end (null: a part that has not arrived) waits
// silently; an object that is there but lacks the signal or the method is a
// fault, a typo or a changed signature, and is warned about instead of being
// dropped unseen.
void connectWhereBothExist(QObject* sender, const char* signal, QObject* receiver, const char* method);

}  // namespace morrow::parts
