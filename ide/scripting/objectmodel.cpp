/*
 * Starts an embedded Python interpreter and publishes a `morrow` module holding an `app` object,
 * integer constants and the script type objects. ObjectModel passes script requests back to its
 * ScriptHost: workspace and project lookups, debug-window refreshes, event handlers, named actions
 * and builds. The constructor starts the interpreter, registers the module, readies each script
 * type, records itself as the process-wide instance, and then fills the module. Type code reaches
 * the model through instance(), which is set once the types are readied and cleared when that same
 * model is destroyed. Refreshes of the debug windows pass through the uiUpdatesEnabled_ switch,
 * which a forced update bypasses.
 */
#include "pythonsupport.h"

#include "morrow/scripting/objectmodel.h"

#include "morrow/scripting/pythonhooks.h"
#include "morrow/scripting/scripthost.h"
#include "scripttypes.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTextCursor>

namespace morrow {

namespace {

// Set by the constructor after the types are readied, and cleared only by the destructor of the
// model it points to.
ObjectModel* theObjectModel = nullptr;

// A size of -1 gives the module no per-module state, and it defines no functions, so all of its
// contents are added later as dictionary entries.
PyModuleDef morrowModule = {PyModuleDef_HEAD_INIT, "morrow", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

// PyDict_SetItemString takes its own reference, so the new integer's reference is dropped once it
// is stored.
void setInteger(PyObject* dictionary, const char* name, long value) {
    PyObject* number = PyLong_FromLong(value);
    PyDict_SetItemString(dictionary, name, number);
    Py_DECREF(number);
}

}  // namespace

// Once per process: the interpreter leaves signals to the IDE and is never
// finalised.
void startInterpreter() {
    if (Py_IsInitialized())
        return;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    // With parse_argv off, the interpreter does not read the IDE's command line as Python options.
    config.parse_argv = 0;
    Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
}

ObjectModel::ObjectModel(ScriptHost* host) : QObject(nullptr), host_(host) {
    startInterpreter();
    PyObject* module = PyModule_Create(&morrowModule);
    if (module) {
        // The module is importable by name from here on.
        PyDict_SetItemString(PyImport_GetModuleDict(), "morrow", module);
        Py_DECREF(module);
    }
    // In the order the types build on each other.
    types::readyApp();
    types::readyPlugins();
    types::readyOutputWindow();
    types::readyEditor();
    types::readyProjects();
    types::readyQtBridge();
    types::readyDebugger();
    types::readyProcessor();
    types::readyRegisters();
    types::readyMemory();
    types::readyPeripherals();
    // The ready functions' results are ignored, and any exception one of them left pending is
    // cleared so later Python calls do not start with it.
    PyErr_Clear();
    // instance() answers from here on, before the app object below is created.
    theObjectModel = this;

    // The import finds the module in the module table where it was registered above. If module
    // creation failed, the import fails, its error is cleared, and the module gets no contents.
    PyObject* imported = PyImport_ImportModule("morrow");
    if (imported) {
        PyObject* dictionary = PyModule_GetDict(imported);
        if (PyObject* app = types::newApp()) {
            PyDict_SetItemString(dictionary, "app", app);
            Py_DECREF(app);  // the module's dictionary holds it
        }
        // Scripts compare against these plain integers; the mc values are taken directly from
        // QTextCursor's move operations.
        const struct {
            const char* name;
            long value;
        } constants[] = {
            {"mbNone", 0},
            {"mbOk", 1},
            {"mbCancel", 2},
            {"mbYes", 3},
            {"mbNo", 4},
            {"mbAbort", 5},
            {"mbRetry", 6},
            {"mbIgnore", 7},
            {"mcHome", QTextCursor::Start},
            {"mcUp", QTextCursor::Up},
            {"mcLineStart", QTextCursor::StartOfLine},
            {"mcBackward", QTextCursor::PreviousCharacter},
            {"mcWordBackward", QTextCursor::PreviousWord},
            {"mcEnd", QTextCursor::End},
            {"mcDown", QTextCursor::Down},
            {"mcLineEnd", QTextCursor::EndOfLine},
            {"mcForward", QTextCursor::NextCharacter},
            {"mcWordForward", QTextCursor::NextWord},
        };
        for (const auto& constant : constants)
            setInteger(dictionary, constant.name, constant.value);
        const struct {
            const char* name;
            PyTypeObject* type;
        } published[] = {{"App", &types::AppType},
                         {"Plugins", &types::PluginsType},
                         {"Plugin", &types::PluginType},
                         {"OutputWindow", &types::OutputWindowType},
                         {"Editor", &types::EditorType},
                         {"TextDocument", &types::DocumentType},
                         {"Project", &types::ProjectType},
                         {"ProjectFolder", &types::ProjectFolderType},
                         {"ProjectFile", &types::ProjectFileType},
                         {"ProjectProperties", &types::ProjectPropertiesType},
                         {"Debugger", &types::DebuggerType},
                         {"Processor", &types::ProcessorType},
                         {"Registers", &types::RegistersType},
                         {"Memory", &types::MemoryType},
                         {"Peripherals", &types::PeripheralsType},
                         {"Peripheral", &types::PeripheralType},
                         {"PeripheralReg", &types::PeripheralRegType}};
        // Lets scripts refer to each type by name, e.g. morrow.Editor; the dictionary takes its
        // own reference to each static type object.
        for (const auto& entry : published)
            PyDict_SetItemString(dictionary, entry.name, reinterpret_cast<PyObject*>(entry.type));
        Py_DECREF(imported);
    } else {
        PyErr_Clear();
    }
    // From here on, a refresh requested without force reaches the host.
    uiUpdatesEnabled_ = true;
}

// The global is cleared only if it still points here, so destroying an older model does not unset
// a newer one.
ObjectModel::~ObjectModel() {
    if (theObjectModel == this)
        theObjectModel = nullptr;
}

ObjectModel* ObjectModel::instance() { return theObjectModel; }

ProjectWorkspace* ObjectModel::workspace() const { return host_->workspace(); }

// With no workspace, the host is not asked for a project and null is returned.
Project* ObjectModel::currentProject() const { return host_->workspace() ? host_->currentProject() : nullptr; }

// Folds the host's states into three: 0 and 1 become 0, 2 becomes 1, and any other value, e.g. 5,
// becomes 2.
int ObjectModel::state() const {
    const int state = host_->state();
    if (state == 0 || state == 1)
        return 0;
    if (state == 2)
        return 1;
    return 2;
}

void ObjectModel::updateUI(int flags, bool force) {
    if (force || uiUpdatesEnabled_)
        host_->updateDebugWindows(flags);
}

void ObjectModel::setUiUpdatesEnabled(bool enabled) {
    if (enabled == uiUpdatesEnabled_)
        return;
    uiUpdatesEnabled_ = enabled;
    // This is reached only on a change. Turning updates on refreshes at once with flags 7; turning
    // them off makes this call do nothing, since the switch is now false and force is false.
    updateUI(7, false);
}

bool ObjectModel::setHandler(PyObject* object, int event, PyObject* callable) {
    PythonHooks* hooks = host_->hooks();
    // Returns false, with no exception set, when the host has no hooks.
    return hooks && hooks->setHandler(event, object, callable);
}

PyObject* ObjectModel::handler(PyObject* object, int event) const {
    if (PythonHooks* hooks = host_->hooks())
        return hooks->handler(event, object);
    // Py_RETURN_NONE returns a new reference, so the caller owns the None it gets back.
    Py_RETURN_NONE;
}

bool ObjectModel::doAction(const QString& name) {
    QAction* action = host_->actionByName(name);
    // An unknown action name gives false; otherwise the action is triggered and true is returned,
    // whatever the action itself does.
    if (!action)
        return false;
    action->trigger();
    return true;
}

void ObjectModel::build(bool rebuild) {
    host_->build(rebuild);
    // Blocks the caller until the host leaves state 2, running the event loop in waits of up to 50
    // ms meanwhile. If the host is not in state 2 after build(), the loop is skipped.
    while (host_->state() == 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace morrow
