// Debugger: the main window's debug commands for the workspace, the switches
// that keep the debug windows and warnings quiet, and the processors
// collection, which makes and keeps one Processor per execution environment
// so that the handlers scripts give a processor are found again by the
// hooks table.
#include "pythonsupport.h"

#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripthooks.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/pythonhooks.h"
#include "morrow/scripting/scripthost.h"
#include "scripttypes.h"

#include <QHash>
#include <QPointer>

#include <new>

namespace morrow::types {

PyTypeObject DebuggerType = python::typeObject();
PyTypeObject ProcessorsType = python::typeObject();
PyTypeObject ProcessorsIteratorType = python::typeObject();

namespace {

struct DebuggerObject {
    // Guarded by QPointer, so it reads null once the workspace it was made for is destroyed, and
    // debuggerWorkspace then returns null.
    PyObject_HEAD QPointer<ProjectWorkspace> workspace;
    // The processors collection, owned by this object: null until processorsOf first makes it,
    // then released in debuggerDealloc.
    PyObject* processors;
};

struct ProcessorsObject {
    // Maps each execution environment to a Processor this collection holds one strong reference
    // to, so repeated lookups for a project return the same object until the collection is freed.
    PyObject_HEAD QHash<IExecutionEnvironment*, PyObject*> processors;
};

struct ProcessorsIteratorObject {
    // Strong reference to the collection being iterated; dropping it at the end makes every later
    // call stop at once without looking at the workspace again.
    PyObject_HEAD PyObject* processors;  // null once the end was reached
    // Index of the next project in the current workspace, read afresh on every step.
    int position;
};

DebuggerObject* debuggerOf(PyObject* self) { return reinterpret_cast<DebuggerObject*>(self); }

// --- Processors --------------------------------------------------------------

// The project's Processor, made on first use and kept: a new reference, or
// None when the project has no execution environment.
PyObject* processorFor(PyObject* self, Project* project) {
    // Keyed by environment rather than by project, so two projects that return the same
    // environment share one Processor.
    auto& processors = reinterpret_cast<ProcessorsObject*>(self)->processors;
    IExecutionEnvironment* environment = project ? project->executionEnvironment() : nullptr;
    if (!environment)
        Py_RETURN_NONE;
    // Lookup and insert happen only when an environment exists, so projects without one never get
    // a hash entry.
    PyObject* processor = processors.value(environment, nullptr);
    if (!processor) {
        processor = newProcessor(project);
        // A null or None from newProcessor is passed straight back and is not stored, so the next
        // call tries again.
        if (!processor || processor == Py_None)
            return processor;
        processors.insert(environment, processor);
    }
    // The hash keeps its own reference; the caller gets a further one.
    Py_INCREF(processor);
    return processor;
}

// The hooks' way to the processor of a project.

PyObject* newProcessors() {
    auto* object = PyObject_New(ProcessorsObject, &ProcessorsType);
    if (!object)
        return nullptr;
    // PyObject_New runs no C++ constructors, so the hash is built in place here and destroyed by
    // hand in processorsDealloc.
    new (&object->processors) QHash<IExecutionEnvironment*, PyObject*>();
    auto* collection = reinterpret_cast<PyObject*>(object);
    // Registering processorFor with the hooks table lets handlers be routed to the same Processor
    // objects scripts see through this collection.
    if (PythonHooks* hooks = scriptHooks())
        hooks->setProcessors(collection, processorFor);
    return collection;
}

ProjectWorkspace* currentWorkspace() {
    return ObjectModel::instance() ? ObjectModel::instance()->workspace() : nullptr;
}

// The length is the current workspace's project count, not the number of Processors made so far;
// without a workspace it is 0.
Py_ssize_t processorsLength(PyObject*) {
    ProjectWorkspace* workspace = currentWorkspace();
    return workspace ? workspace->count() : 0;
}

PyObject* processorsItem(PyObject* self, PyObject* key) {
    // A null from projectByKey is passed on as the lookup's failure without setting an error here.
    Project* project = projectByKey(currentWorkspace(), key);
    return project ? processorFor(self, project) : nullptr;
}

// Shared by assignment and deletion through the mapping protocol, so both raise.
int processorsAssign(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_AttributeError, "Attribute not supported");
    return -1;
}

PyObject* processorsIterate(PyObject* self) {
    auto* iterator = PyObject_New(ProcessorsIteratorObject, &ProcessorsIteratorType);
    if (!iterator)
        return nullptr;
    Py_INCREF(self);
    iterator->processors = self;
    iterator->position = 0;
    return reinterpret_cast<PyObject*>(iterator);
}

void processorsDealloc(PyObject* self) {
    auto* object = reinterpret_cast<ProcessorsObject*>(self);
    // Unregisters only if the hooks still point at this collection, so freeing an older collection
    // cannot clear the entry of a newer one.
    if (PythonHooks* hooks = scriptHooks(); hooks && hooks->processors() == self)
        hooks->setProcessors(nullptr, nullptr);
    // Releases the reference each stored Processor was kept with in processorFor.
    for (PyObject* processor : std::as_const(object->processors))
        Py_DECREF(processor);
    object->processors.~QHash();
    Py_TYPE(self)->tp_free(self);
}

// Positional order is length, subscript, assign, matching the PyMappingMethods fields.
PyMappingMethods processorsMapping = {processorsLength, processorsItem, processorsAssign};

PyObject* iteratorNext(PyObject* self) {
    auto* iterator = reinterpret_cast<ProcessorsIteratorObject*>(self);
    // After exhaustion the collection reference is null, so each further call returns null with no
    // error, which Python reads as the end.
    if (!iterator->processors)
        return nullptr;
    ProjectWorkspace* workspace = currentWorkspace();
    // The bound is checked against the workspace as it is now, so projects added or removed during
    // iteration change where it stops; with no workspace it ends at once.
    if (!workspace || iterator->position >= workspace->count()) {
        Py_CLEAR(iterator->processors);
        return nullptr;
    }
    // Projects without an execution environment yield None instead of a Processor.
    return processorFor(iterator->processors, workspace->project(iterator->position++));
}

void iteratorDealloc(PyObject* self) {
    Py_XDECREF(reinterpret_cast<ProcessorsIteratorObject*>(self)->processors);
    Py_TYPE(self)->tp_free(self);
}

// --- Debugger ----------------------------------------------------------------

// The collection, made on first use; null with an exception set.
PyObject* processorsOf(PyObject* self) {
    DebuggerObject* debugger = debuggerOf(self);
    // If making the collection fails it stays null, so the next attribute access tries again.
    if (!debugger->processors)
        debugger->processors = newProcessors();
    return debugger->processors;
}

using HostCommand = void (ScriptHost::*)();
using AllCommand = void (ScriptHost::*)(bool);

template <HostCommand command>
PyObject* plainCommand(PyObject*, PyObject* args) {
    // The empty format rejects any positional argument; a false needHost also ends the call with
    // null.
    if (!PyArg_ParseTuple(args, "") || !needHost())
        return nullptr;
    (scriptHost()->*command)();
    Py_RETURN_NONE;
}

// An "ask" action of the debug options acts on all processors.
template <AllCommand command>
PyObject* allCommand(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, "") || !needHost())
        return nullptr;
    (scriptHost()->*command)(true);
    Py_RETURN_NONE;
}

PyObject* debuggerRunTo(PyObject*, PyObject* args) {
    QString file;
    int line = 0;
    // Both arguments are required: the file goes through textConverter into a QString, then the
    // line as an int.
    if (!PyArg_ParseTuple(args, "O&i", python::textConverter, &file, &line) || !needHost())
        return nullptr;
    scriptHost()->runToLine(file, line);
    Py_RETURN_NONE;
}

using StepCommand = void (ScriptHost::*)(const QString&);

// Steps in the file given, else in the active view's document.
template <StepCommand command>
PyObject* stepCommand(PyObject*, PyObject* args) {
    QString file;
    // The file argument is optional, so an absent file leaves it empty until the next step fills
    // it in.
    if (!PyArg_ParseTuple(args, "|O&", python::textConverter, &file) || !needHost())
        return nullptr;
    // Only a call with no arguments falls back to the active document; an explicit empty string is
    // kept and fails below, e.g. stepInto("") raises ValueError.
    if (PyTuple_GET_SIZE(args) == 0)
        file = currentSourceDocumentPath();
    if (file.isEmpty()) {
        PyErr_SetString(PyExc_ValueError, "No current document");
        return nullptr;
    }
    (scriptHost()->*command)(file);
    Py_RETURN_NONE;
}

PyObject* debuggerUpdateUI(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, "") || !needHost())
        return nullptr;
    // Forces a refresh of the debug windows through the object model; the arguments are passed as
    // they stand.
    ObjectModel::instance()->updateUI(7, true);
    Py_RETURN_NONE;
}

PyMethodDef debuggerMethods[] = {
    {"attach", plainCommand<&ScriptHost::debugAttach>, METH_VARARGS,
     "attach() - Attaches the debugger. Takes Morrow into debugging mode."},
    {"pause", allCommand<&ScriptHost::debugPause>, METH_VARARGS,
     "pause() - Pauses either the current processor or all processors."},
    {"restart", allCommand<&ScriptHost::debugRestart>, METH_VARARGS,
     "restart() - Restarts the debugger (resets either the current process or all processors)."},
    {"run", allCommand<&ScriptHost::debugRun>, METH_VARARGS,
     "run() - Starts either the current processor or all processors."},
    {"runTo", debuggerRunTo, METH_VARARGS,
     "runTo(filename, lineNumber) - Makes the current processor run to the given file/line and stop there."},
    {"stepInto", stepCommand<&ScriptHost::stepIntoFile>, METH_VARARGS,
     "stepInto([filename]) - Makes the current processor execute a step into operation."},
    {"stepOver", stepCommand<&ScriptHost::stepOverFile>, METH_VARARGS,
     "stepOver([filename]) - Makes the current processor execute a step over operation."},
    {"stop", plainCommand<&ScriptHost::debugStop>, METH_VARARGS, "stop() - Stops the debugger."},
    {"wakeup", allCommand<&ScriptHost::debugWakeup>, METH_VARARGS,
     "wakeup() - Wakes up the current processor or all processors."},
    {"updateUI", debuggerUpdateUI, METH_VARARGS, "updateUI() - Force an update of the Debug Windows."},
    {nullptr, nullptr, 0, nullptr}};

// The two switches take an integer; non-zero is on.
bool switchValue(PyObject* value, bool& on) {
    // A null value means the attribute is being deleted, which is refused here; Python bools pass,
    // being int subclasses.
    if (!value || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Integer expected");
        return false;
    }
    // Any non-zero integer turns the switch on, e.g. 2 gives on and 0 gives off.
    on = PyObject_IsTrue(value) == 1;
    return true;
}

PyObject* getUiUpdatesEnabled(PyObject*, void*) {
    // The bool is returned as the integer 0 or 1, matching what the setter accepts.
    return needHost() ? PyLong_FromLong(ObjectModel::instance()->uiUpdatesEnabled()) : nullptr;
}

int setUiUpdatesEnabled(PyObject*, PyObject* value, void*) {
    bool on = false;
    // The type is checked before the host, so a wrong value raises TypeError even without a host.
    if (!switchValue(value, on) || !needHost())
        return -1;
    ObjectModel::instance()->setUiUpdatesEnabled(on);
    return 0;
}

PyObject* getUiWarningsEnabled(PyObject*, void*) {
    return needHost() ? PyLong_FromLong(ObjectModel::instance()->uiWarningsEnabled()) : nullptr;
}

int setUiWarningsEnabled(PyObject*, PyObject* value, void*) {
    bool on = false;
    if (!switchValue(value, on) || !needHost())
        return -1;
    ObjectModel::instance()->setUiWarningsEnabled(on);
    return 0;
}

PyObject* getGlobalHandler(PyObject*, void* event) {
    // The event number travels in the closure pointer set by eventClosure; the null first argument
    // selects the global handler rather than one on a processor.
    return handlerOf(nullptr, static_cast<int>(reinterpret_cast<intptr_t>(event)));
}

int setGlobalHandler(PyObject*, PyObject* value, void* event) {
    return setHandlerOf(nullptr, static_cast<int>(reinterpret_cast<intptr_t>(event)), value);
}

// The current project's processor; None without a workspace, a current
// project or an execution environment for it.
PyObject* getCurrentProcessor(PyObject* self, void*) {
    Project* current = ObjectModel::instance() ? ObjectModel::instance()->currentProject() : nullptr;
    if (!current)
        Py_RETURN_NONE;
    // Uses the same collection as the processors attribute, so both return the identical Processor
    // for the current project.
    PyObject* processors = processorsOf(self);
    return processors ? processorFor(processors, current) : nullptr;
}

PyObject* getProcessors(PyObject* self, void*) {
    PyObject* processors = processorsOf(self);
    // Unlike currentProcessor, a failure to make the collection is swallowed and reported as None.
    if (!processors) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    // The debugger keeps its own reference, so the caller gets an extra one.
    Py_INCREF(processors);
    return processors;
}

PyObject* getMultiProcessorGroup(PyObject*, void*) {
    return needHost() ? python::fromText(scriptHost()->multiProcessorGroupName()) : nullptr;
}

PyObject* getMultiProcessorBehaviour(PyObject*, void*) {
    if (!needHost())
        return nullptr;
    // The position in events is the event number passed to multiProcessorAction, and the position
    // in actions is the action number returned, so both orders must stay as they are.
    static const char* const events[] = {"Run", "Pause", "Restart", "Wakeup", "BreakpointHit"};
    static const char* const actions[] = {"CurrentProcessor", "AllProcessors", "Ask", "None"};
    const QString group = scriptHost()->multiProcessorGroupName();
    PyObject* behaviour = PyDict_New();
    // The loop also stops once behaviour has been cleared after a failure, so the result is then
    // null with the error set.
    for (int event = 0; behaviour && event < 5; ++event) {
        const int action = scriptHost()->multiProcessorAction(group, event);
        // An action number outside 0 to 3 becomes an empty string, e.g. action 1 for event 0
        // stores "Run": "AllProcessors".
        PyObject* text = PyUnicode_FromString(action >= 0 && action < 4 ? actions[action] : "");
        if (!text || PyDict_SetItemString(behaviour, events[event], text) < 0)
            Py_CLEAR(behaviour);
        Py_XDECREF(text);
    }
    return behaviour;
}

// Packs the event number into the closure pointer itself, so no storage is needed and
// getGlobalHandler and setGlobalHandler unpack it with the reverse casts.
void* eventClosure(int event) { return reinterpret_cast<void*>(static_cast<intptr_t>(event)); }

PyGetSetDef debuggerAttributes[] = {
    {python::name("uiUpdatesEnabled"), getUiUpdatesEnabled, setUiUpdatesEnabled,
     python::name("Set to 0 to disable UI updates, 1 to enable UI updates [RW] "), nullptr},
    {python::name("uiWarningsEnabled"), getUiWarningsEnabled, setUiWarningsEnabled,
     python::name("Set to 0 to disable dialog notification of debugger warnings and errors, 1 to enable [RW] "),
     nullptr},
    {python::name("onDebuggerStarted"), getGlobalHandler, setGlobalHandler,
     python::name("Event handler called when debugger is started [RW]"), eventClosure(DebuggerStartedEvent)},
    {python::name("onDebuggerStopped"), getGlobalHandler, setGlobalHandler,
     python::name("Event handler called after debugger is stopped [RW]"), eventClosure(DebuggerStoppedEvent)},
    {python::name("currentProcessor"), getCurrentProcessor, nullptr,
     python::name("Processor object representing the current active processor [R]"), nullptr},
    {python::name("processors"), getProcessors, nullptr,
     python::name("Collection of 'Processor' objects under control of the debugger [R]"), nullptr},
    {python::name("multiProcessorGroup"), getMultiProcessorGroup, nullptr,
     python::name("The name of the active multiprocessor plugin group, if any [R]"), nullptr},
    {python::name("multiProcessorBehaviour"), getMultiProcessorBehaviour, nullptr,
     python::name("Dictionary of multiprocessor actions indicating configuration (All/Each/One) [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

void debuggerDealloc(PyObject* self) {
    DebuggerObject* debugger = debuggerOf(self);
    Py_XDECREF(debugger->processors);
    // The QPointer was placement-constructed in newDebugger and must be destroyed by hand before
    // the memory is freed.
    debugger->workspace.~QPointer();
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

bool readyDebugger() {
    // The slots are filled only on the first call; later calls skip to PyType_Ready, which returns
    // success for types already ready.
    if (!(DebuggerType.tp_flags & Py_TPFLAGS_READY)) {
        DebuggerType.tp_name = "Debugger";
        DebuggerType.tp_basicsize = sizeof(DebuggerObject);
        DebuggerType.tp_flags = Py_TPFLAGS_DEFAULT;
        DebuggerType.tp_doc = "An object providing access to the Morrow debugger";
        DebuggerType.tp_methods = debuggerMethods;
        DebuggerType.tp_getset = debuggerAttributes;
        DebuggerType.tp_dealloc = debuggerDealloc;

        ProcessorsType.tp_name = "Processors";
        ProcessorsType.tp_basicsize = sizeof(ProcessorsObject);
        ProcessorsType.tp_flags = Py_TPFLAGS_DEFAULT;
        ProcessorsType.tp_doc = "Collection of processors";
        ProcessorsType.tp_as_mapping = &processorsMapping;
        ProcessorsType.tp_iter = processorsIterate;
        ProcessorsType.tp_dealloc = processorsDealloc;

        ProcessorsIteratorType.tp_name = "processors-iterator";
        ProcessorsIteratorType.tp_basicsize = sizeof(ProcessorsIteratorObject);
        ProcessorsIteratorType.tp_flags = Py_TPFLAGS_DEFAULT;
        ProcessorsIteratorType.tp_iter = PyObject_SelfIter;
        ProcessorsIteratorType.tp_iternext = iteratorNext;
        ProcessorsIteratorType.tp_dealloc = iteratorDealloc;
    }
    // The three types are readied in order and the first failure stops the rest, returning false.
    return PyType_Ready(&DebuggerType) == 0 && PyType_Ready(&ProcessorsType) == 0 &&
           PyType_Ready(&ProcessorsIteratorType) == 0;
}

PyObject* newDebugger(ProjectWorkspace* workspace) {
    auto* debugger = PyObject_New(DebuggerObject, &DebuggerType);
    if (!debugger)
        return nullptr;
    new (&debugger->workspace) QPointer<ProjectWorkspace>(workspace);
    // The collection is made lazily by processorsOf, so a debugger that never touches processors
    // never registers one with the hooks.
    debugger->processors = nullptr;
    return reinterpret_cast<PyObject*>(debugger);
}

ProjectWorkspace* debuggerWorkspace(PyObject* debugger) { return debuggerOf(debugger)->workspace; }

}  // namespace morrow::types
