// The script-visible types of the module "morrow", readied by ObjectModel
// at each start and placed in the module under their module names.
#pragma once

#include "pythonsupport.h"

#include "morrow/component.h"

#include <QVariant>

class Project;
class ProjectWorkspace;
class QObject;
class QtWrapper;
struct IMemory;
struct IPeripherals;
struct IRegisters;

namespace morrow {
class PythonHooks;
class ScriptHost;
}  // namespace morrow

namespace morrow::types {

// An interface asked of a component, released when it goes; null when the
// component does not offer it.
template <typename Interface>
class Queried {
public:
    Queried(QUnknownInterface* component, const QUuid& id) : interface_(queryComponent<Interface>(component, id)) {}
    ~Queried() {
        if (interface_)
            interface_->release();
    }
    Queried(const Queried&) = delete;
    Queried& operator=(const Queried&) = delete;
    Interface* get() const { return interface_; }
    Interface* operator->() const { return interface_; }
    explicit operator bool() const { return interface_ != nullptr; }

private:
    Interface* interface_;
};

extern PyTypeObject AppType;
extern PyTypeObject PluginsType;
extern PyTypeObject PluginType;
extern PyTypeObject OutputWindowType;
extern PyTypeObject PyQtWrapperType;
extern PyTypeObject PySlotWrapperType;
extern PyTypeObject EditorType;
extern PyTypeObject DocumentType;
extern PyTypeObject ProjectsType;
extern PyTypeObject ProjectType;
extern PyTypeObject ProjectFolderType;
extern PyTypeObject ProjectFileType;
extern PyTypeObject ProjectPropertiesType;
extern PyTypeObject DebuggerType;
extern PyTypeObject ProcessorsType;
extern PyTypeObject ProcessorType;
extern PyTypeObject RegistersType;
extern PyTypeObject MemoryType;
extern PyTypeObject PeripheralsType;
extern PyTypeObject PeripheralType;
extern PyTypeObject PeripheralRegType;

// Fill in and ready each type (once); false with an exception set.
bool readyApp();
bool readyPlugins();
bool readyOutputWindow();
bool readyQtBridge();
bool readyEditor();
bool readyProjects();
bool readyDebugger();
bool readyProcessor();
bool readyRegisters();
bool readyMemory();
bool readyPeripherals();

// The IDE the scripts drive, or null.  needHost raises RuntimeError "The
// Morrow application is not running" when there is none.
ScriptHost* scriptHost();
bool needHost();
// The host's hook table, or null without a host.
PythonHooks* scriptHooks();
// The path of the source document in the active view (a view that shows
// the debugger's markers: source text or disassembly); empty when the active
// view shows none, a help page for example.
QString currentSourceDocumentPath();
// The table's handler of an object's event (null object: a global event),
// None when there is none; storing one takes a callable or None, else
// TypeError "Function expected".
PyObject* handlerOf(PyObject* object, int event);
int setHandlerOf(PyObject* object, int event, PyObject* value);
// RuntimeError "Project associated with <what> is not being debugged"
// unless the IDE debugs; answers whether it does.
bool needDebugging(const char* what);

// Each a new reference, or null with an exception set.
PyObject* newApp();
PyObject* newPlugins();
PyObject* newOutputWindow();
PyObject* newEditor();

// The Qt bridge: the script object of a wrapper (a new reference), the
// wrapper's going (its script object then reports the object destroyed), a
// wrapped object for a script (None for null), and a value for a script.
PyObject* newQtWrapperObject(QtWrapper* wrapper);
void forgetWrapper(PyObject* scriptObject);
PyObject* wrapObject(QObject* object, bool owns);
// The object of a PyQtWrapper; null with "Object has been destroyed" raised.
QObject* wrappedObject(PyObject* scriptObject);
PyObject* fromVariant(const QVariant& value);

// The projects of a workspace: a new collection, the workspace it was made
// for (null once closed), the one Project object of a project in it (a new
// reference), and the project of a Project object (null once closed).
PyObject* newProjects(ProjectWorkspace* workspace);
ProjectWorkspace* projectsWorkspace(PyObject* projects);
PyObject* projectObjectFor(PyObject* projects, Project* project);
Project* projectModel(PyObject* project);
// The workspace's projects in the order of its file, whichever is current
// (the workspace's own list puts the current one first).
QList<Project*> projectsInWorkspaceOrder(const ProjectWorkspace* workspace);
// The project of a number (its position in workspace order) or a name (a
// part of its caption, any case) in the workspace; null with IndexError,
// KeyError or TypeError.
Project* projectByKey(ProjectWorkspace* workspace, PyObject* key);
// The Project object of a project of the open workspace (a new reference),
// None when it is not in it.
PyObject* projectObject(Project* project);

// The debugger of a workspace and the workspace it was made for (null once
// closed).
PyObject* newDebugger(ProjectWorkspace* workspace);
ProjectWorkspace* debuggerWorkspace(PyObject* debugger);
// A project's processor: a new reference, None (no exception) when the
// project has no execution environment.
PyObject* newProcessor(Project* project);
// The target's registers, memory and peripherals: each a new reference,
// or null with an exception set.
PyObject* newRegisters(IRegisters* registers);
PyObject* newMemory(IMemory* memory);
PyObject* newPeripherals(IPeripherals* peripherals, IMemory* memory);
// The position of a Memory object's current region in its region list.
int memoryRegionPosition(PyObject* memory);
// OSError (IOError) for a memory status at an address; answers null.  The
// memory's environment may add why its session ended (see raiseAccessError).
PyObject* raiseMemoryError(int status, quint32 address, QUnknownInterface* environment);

// Raises OSError (IOError) with the text; answers null for returning.
PyObject* raiseIOError(const QString& text);
// Raises OSError (IOError) for a failed register or memory access.  When
// the environment (any of its interfaces) says its debugging session ended
// on its own (a chip that stopped answering, say), the cause follows the
// text: the failed access alone would not say why.  So does why the access
// was refused without reaching the chip, while the session goes on.
PyObject* raiseAccessError(QUnknownInterface* environment, const QString& text);

}  // namespace morrow::types
