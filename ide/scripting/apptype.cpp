// App: the root of the script object model, the one object "app".
#include "pythonsupport.h"

#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripthooks.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/pythonhooks.h"
#include "morrow/scripting/pythoninterpreter.h"
#include "morrow/scripting/qtwrapper.h"
#include "morrow/scripting/scripthost.h"
#include "pasteguard/pasteguard.h"
#include "prompter/prompter.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/tools/macromanager.h"
#include "scripttypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <QUiLoader>
#include <QWidget>
#include <QEventLoop>
#include <QThread>

namespace morrow::types {

// AppType starts from python::typeObject(); readyApp fills in its name, size, slots and tables.
PyTypeObject AppType = python::typeObject();

namespace {

// The projects collection and the debugger are kept for the workspace they
// were made for.
struct AppObject {
    // Each of these fields owns one reference, released in appDealloc. Both are null until first
    // asked for, and are replaced once the host's workspace changes.
    PyObject_HEAD PyObject* projects;
    PyObject* debugger;
};

// The one "app" of the module (the module's dictionary holds it).
PyObject* theApp = nullptr;

// A pending break of the console, or an exception set while events ran.
PyObject* afterEvents() {
    // A break requested from the console turns into KeyboardInterrupt. Returning null while any
    // error is set makes the script's call raise that error instead of returning None.
    if (PythonInterpreter::takeBreakRequest())
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* processEvents(PyObject*, PyObject* args) {
    long time = 0;
    if (!PyArg_ParseTuple(args, "|l", &time))
        return nullptr;
    // Any negative time means 3000 ms. With no argument the time is 0.
    if (time < 0)
        time = 3000;
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(time));
    // The 10 ms sleep follows every call, whatever the time given.
    QThread::msleep(10);
    return afterEvents();
}

PyObject* processTraceEvents(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    // Runs pending events once, with no time limit and no sleep, so the trace function stays
    // cheap.
    QCoreApplication::processEvents();
    return afterEvents();
}

PyObject* doAction(PyObject*, PyObject* args) {
    QString name;
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &name) || !needHost())
        return nullptr;
    // ObjectModel::doAction answering false becomes ValueError naming the action.
    if (!ObjectModel::instance()->doAction(name))
        return PyErr_Format(PyExc_ValueError, "Unknown action '%s'", name.toLatin1().constData());
    Py_RETURN_NONE;
}

// The message box's legacy button codes (mbNone to mbIgnore) as buttons.
constexpr QMessageBox::StandardButton kButtons[] = {QMessageBox::NoButton, QMessageBox::Ok,    QMessageBox::Cancel,
                                                    QMessageBox::Yes,      QMessageBox::No,    QMessageBox::Abort,
                                                    QMessageBox::Retry,    QMessageBox::Ignore};

QMessageBox::StandardButton buttonOf(int code) {
    // Codes 0 to 7 index kButtons, so 3 is Yes; any other code is NoButton.
    return code >= 0 && code < 8 ? kButtons[code] : QMessageBox::NoButton;
}

PyObject* messageBox(PyObject*, PyObject* args) {
    QString title;
    QString prompt;
    int button1 = 0;
    int button2 = 0;
    int button3 = 0;
    if (!PyArg_ParseTuple(args, "O&O&i|ii", python::textConverter, &title, python::textConverter, &prompt, &button1,
                          &button2, &button3) ||
        !needHost())
        return nullptr;
    prompter::Box box;
    box.icon = QMessageBox::Information;
    box.title = title;
    box.text = prompt;
    // The three buttons are ORed together, so repeated or zero codes add nothing. If no button is
    // left, the box offers Ok alone.
    box.buttons = QMessageBox::StandardButtons(buttonOf(button1) | buttonOf(button2) | buttonOf(button3));
    if (box.buttons == QMessageBox::NoButton)
        box.buttons = QMessageBox::Ok;
    box.defaultButton = buttonOf(button1);
    box.parent = scriptHost()->window();
    const QMessageBox::StandardButton pressed = prompter::current().ask(box);
    // The pressed button goes back to its code by searching kButtons from index 1: Cancel gives 2.
    // A button not in the table gives 0.
    for (int code = 1; code < 8; ++code)
        if (pressed == kButtons[code])
            return PyLong_FromLong(code);
    return PyLong_FromLong(0);
}

PyObject* inputBox(PyObject*, PyObject* args) {
    QString title;
    QString prompt;
    QString text;
    if (!PyArg_ParseTuple(args, "O&O&|O&", python::textConverter, &title, python::textConverter, &prompt,
                          python::textConverter, &text) ||
        !needHost())
        return nullptr;
    // A cancelled prompt returns None. Otherwise the entered text is returned; the optional third
    // argument is the text offered at first.
    if (!prompter::askText(scriptHost()->window(), title, prompt, text))
        Py_RETURN_NONE;
    return python::fromText(text);
}

PyObject* openFileDialog(PyObject*, PyObject* args) {
    QString prompt;
    QString path;
    QString filter;
    if (!PyArg_ParseTuple(args, "O&|O&O&", python::textConverter, &prompt, python::textConverter, &path,
                          python::textConverter, &filter) ||
        !needHost())
        return nullptr;
    // Whatever the chooser returns, an empty string included, is passed to the script as text.
    return python::fromText(prompter::chooseFile(scriptHost()->window(), prompt, path, filter));
}

PyObject* openWorkspace(PyObject*, PyObject* args) {
    QString filename;
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &filename) || !needHost())
        return nullptr;
    if (!scriptHost()->openFile(filename))
        return raiseIOError(QStringLiteral("Cannot open workspace '%1'").arg(filename));
    Py_RETURN_NONE;
}

PyObject* closeWorkspace(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, "") || !needHost())
        return nullptr;
    if (!scriptHost()->closeWorkspace())
        return raiseIOError(QStringLiteral("Could not close workspace"));
    Py_RETURN_NONE;
}

PyObject* saveWorkspace(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, "") || !needHost())
        return nullptr;
    ProjectWorkspace* workspace = scriptHost()->workspace();
    if (!workspace)
        Py_RETURN_NONE;
    // Projects are saved in workspace order and the first failure stops the save, naming that
    // project. The workspace file is written only after all its projects were saved. With no
    // workspace this is a no-op that returns None.
    for (Project* project : projectsInWorkspaceOrder(workspace))
        if (!project->save())
            return raiseIOError(QStringLiteral("The project '%1' could not be saved").arg(project->caption()));
    if (!workspace->save())
        return raiseIOError(QStringLiteral("The workspace could not be saved"));
    Py_RETURN_NONE;
}

// The forms and widgets that scripts make get the text boxes every window of
// the suite has, which take a paste of data offering nothing (a middle click
// on an X11 desktop where nobody owns the selection) as an edit that changes
// nothing instead of crashing the IDE.  Their meta-object is Qt's own, so
// scripts see the class they asked for.
class FormLoader final : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* widget = nullptr;
        // These three classes are made by hand instead of by QUiLoader::createWidget, so the
        // object name it would set must be set here.
        if (className == QLatin1String("QTextEdit"))
            widget = new pasteguard::TextEdit(parent);
        else if (className == QLatin1String("QPlainTextEdit"))
            widget = new pasteguard::PlainTextEdit(parent);
        else if (className == QLatin1String("QTextBrowser"))  // editable once its readOnly is cleared
            widget = new pasteguard::Guarded<QTextBrowser>(parent);
        else
            return QUiLoader::createWidget(className, parent, name);
        widget->setObjectName(name);
        return widget;
    }
};

// One form loader serves every call: making one reads Qt's plug-in list.
QUiLoader& formLoader() {
    // Made on the first call and never deleted, so it lives until the process ends.
    static QUiLoader* loader = new FormLoader;
    return *loader;
}

PyObject* loadUI(PyObject*, PyObject* args) {
    QString filename;
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &filename))
        return nullptr;
    // A relative file name is resolved against applicationFolder(7) and cleaned; an absolute one
    // is used as given.
    const QString path = QDir::isRelativePath(filename)
                             ? QDir::cleanPath(applicationFolder(7).absoluteFilePath(filename))
                             : filename;
    QFile file(path);
    QWidget* form = nullptr;
    if (file.open(QIODevice::ReadOnly))
        form = formLoader().load(&file, nullptr);
    if (!form)
        return raiseIOError(QStringLiteral("Failed to load UI from file %1").arg(path));
    return wrapObject(form, true);
}

PyObject* createUI(PyObject*, PyObject* args) {
    QString className;
    QString name;
    if (!PyArg_ParseTuple(args, "O&|O&", python::textConverter, &className, python::textConverter, &name))
        return nullptr;
    // Going through the same loader gives the text classes the same paste handling as loaded
    // forms. An unknown class name yields null, which is raised as TypeError.
    QWidget* widget = formLoader().createWidget(className, nullptr, name);
    if (!widget)
        return PyErr_Format(PyExc_TypeError, "Failed to create widget %s", className.toLatin1().constData());
    widget->setWindowTitle(name);
    return wrapObject(widget, true);
}

PyObject* dockUI(PyObject*, PyObject* args) {
    PyObject* wrapped = nullptr;
    long position = 1;
    // "O!" rejects anything but a Qt wrapper. The position defaults to 1 and is passed on to the
    // host unchecked.
    if (!PyArg_ParseTuple(args, "O!|l", &PyQtWrapperType, &wrapped, &position) || !needHost())
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(wrappedObject(wrapped));
    if (!widget) {
        // wrappedObject may already have set an error, for example for a deleted object; it is
        // kept rather than replaced.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Widget expected");
        return nullptr;
    }
    scriptHost()->dockWidget(widget, static_cast<int>(position));
    Py_RETURN_NONE;
}

// The macro manager of the IDE; fails the call when there is none.
MacroManager* macros() {
    // If there is no host, needHost has already set its RuntimeError, so the missing-macros
    // message is only set when a host exists but has no manager.
    MacroManager* manager = needHost() ? scriptHost()->macroManager() : nullptr;
    if (!manager && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "The Morrow application has no macros");
    return manager;
}

PyObject* addMacro(PyObject*, PyObject* args) {
    PyObject* function = nullptr;
    const char* name = nullptr;
    const char* description = "";
    const char* shortcut = "";
    const char* iconFile = "";
    // The arguments are parsed before the manager is looked up, so bad arguments raise TypeError
    // even when there is no host.
    if (!PyArg_ParseTuple(args, "O!s|sss", &PyFunction_Type, &function, &name, &description, &shortcut, &iconFile))
        return nullptr;
    MacroManager* manager = macros();
    if (!manager)
        return nullptr;
    manager->addMacro(function, QString::fromUtf8(name), QString::fromUtf8(description), QString::fromUtf8(shortcut),
                      QString::fromUtf8(iconFile));
    Py_RETURN_NONE;
}

// A name (a str or a subtype of it) or the very function that was added.
PyObject* clearMacro(PyObject*, PyObject* args) {
    PyObject* argument = nullptr;
    if (!PyArg_ParseTuple(args, "O", &argument))
        return nullptr;
    // PyUnicode_Check accepts subclasses of str. If PyUnicode_AsUTF8 fails, it leaves its own
    // error set and null is returned without touching the manager.
    if (PyUnicode_Check(argument)) {
        const char* name = PyUnicode_AsUTF8(argument);
        MacroManager* manager = name ? macros() : nullptr;
        if (!manager)
            return nullptr;
        manager->clearMacro(QString::fromUtf8(name));
        Py_RETURN_NONE;
    }
    PyObject* function = nullptr;
    // Anything that is neither a str nor a function fails this second parse with the TypeError
    // that "O!" produces.
    if (!PyArg_ParseTuple(args, "O!", &PyFunction_Type, &function))
        return nullptr;
    MacroManager* manager = macros();
    if (!manager)
        return nullptr;
    manager->clearMacroById(function);
    Py_RETURN_NONE;
}

PyObject* clearMacros(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    MacroManager* manager = macros();
    if (!manager)
        return nullptr;
    manager->clearMacros();
    Py_RETURN_NONE;
}

PyObject* createTimer(PyObject*, PyObject* args) {
    QString name;
    // Unlike most calls here, createTimer needs no running host.
    if (!PyArg_ParseTuple(args, "|O&", python::textConverter, &name))
        return nullptr;
    auto* timer = new Timer;
    timer->setObjectName(name);
    return wrapObject(timer, false);
}

PyMethodDef methods[] = {
    {"processEvents", processEvents, METH_VARARGS, "processEvents([time]) - processes UI events"},
    {"processTraceEvents", processTraceEvents, METH_VARARGS,
     "processTraceEvents() - used by the trace function to ensure UI responsivenes"},
    {"doAction", doAction, METH_VARARGS, "doAction(actionName) - performs a menu or toolbar action. Not supported"},
    {"messageBox", messageBox, METH_VARARGS,
     "messageBox(dialogTitle, prompt, button1, [button2], [button3]) - displays a message box with up to three "
     "buttons. Use mbOk, mbCancel, mbYes, mbNo, mbIgnore, mbAbort, mbRetry, mbNone for button values"},
    {"inputBox", inputBox, METH_VARARGS,
     "inputBox(dialogTitle, prompt, [defaultValue]) - displays a dialog prompting the user to enter a string"},
    {"openFileDialog", openFileDialog, METH_VARARGS,
     "openFileDialog(prompt, [path], [filter]) - displays a standard open file dialog"},
    {"addMacro", addMacro, METH_VARARGS,
     "addMacro(function, name, [description], [shortcutKey], [iconFile]) - adds a macro to the Tools menu and Macro "
     "toolbar"},
    {"clearMacro", clearMacro, METH_VARARGS, "clearMacro(name)- removes a macro"},
    {"clearMacros", clearMacros, METH_VARARGS, "clearMacros() - clears all macros"},
    {"openWorkspace", openWorkspace, METH_VARARGS, "openWorkspace(filename) - opens a workspace file"},
    {"closeWorkspace", closeWorkspace, METH_VARARGS, "closeWorkspace() - closes the workspace"},
    {"saveWorkspace", saveWorkspace, METH_VARARGS, "saveWorkspace() - saves the workspace"},
    {"loadUI", loadUI, METH_VARARGS, "loadUI(filename) - load UI definition from file"},
    {"createUI", createUI, METH_VARARGS, "createUI(class, [name]) - create new widget"},
    {"dockUI", dockUI, METH_VARARGS, "dockUI(widget, [position]) - dock a widget"},
    {"createTimer", createTimer, METH_VARARGS, "createTimer([name]) - create a new timer"},
    {nullptr, nullptr, 0, nullptr}};

// needHost sets the error itself, so a null result always carries an exception.
PyObject* getVersion(PyObject*, void*) { return needHost() ? python::fromText(scriptHost()->version()) : nullptr; }

PyObject* getState(PyObject*, void*) {
    // The state is passed on as a plain integer; needDebugging treats 2 as debugging.
    return needHost() ? PyLong_FromLong(ObjectModel::instance()->state()) : nullptr;
}

// The cached collection of the open workspace, made anew when the workspace
// changed; null (no exception) without a workspace.
PyObject* currentProjects(PyObject* self) {
    // The returned reference is borrowed: app->projects keeps it. Callers that hand it to Python
    // must add their own reference.
    auto* app = reinterpret_cast<AppObject*>(self);
    ProjectWorkspace* workspace = scriptHost() ? scriptHost()->workspace() : nullptr;
    // A closed workspace's collection sees null as its workspace, as the
    // host does once none is open: it goes all the same.
    if (app->projects && (!workspace || projectsWorkspace(app->projects) != workspace))
        Py_CLEAR(app->projects);
    if (!app->projects && workspace)
        app->projects = newProjects(workspace);
    return app->projects;
}

PyObject* getDebugger(PyObject* self, void*) {
    auto* app = reinterpret_cast<AppObject*>(self);
    ProjectWorkspace* workspace = scriptHost() ? scriptHost()->workspace() : nullptr;
    // The debugger is dropped when no workspace is open, or when it was made for a different one.
    // The hooks must release its processors first.
    if (app->debugger && (!workspace || debuggerWorkspace(app->debugger) != workspace)) {
        // Its processors collection goes with it, and the hooks forget it.
        if (PythonHooks* hooks = scriptHooks())
            hooks->setProcessors(nullptr, nullptr);
        Py_CLEAR(app->debugger);
    }
    if (!workspace)
        Py_RETURN_NONE;
    // A failed newDebugger returns null with its own error set, and nothing is cached.
    if (!app->debugger && !(app->debugger = newDebugger(workspace)))
        return nullptr;
    // A getter returns a new reference, while the app keeps the one it caches.
    Py_INCREF(app->debugger);
    return app->debugger;
}

PyObject* getProjects(PyObject* self, void*) {
    PyObject* projects = currentProjects(self);
    if (!projects) {
        if (PyErr_Occurred())
            return nullptr;
        Py_RETURN_NONE;
    }
    Py_INCREF(projects);
    return projects;
}

PyObject* getCurrentProject(PyObject* self, void*) {
    PyObject* projects = currentProjects(self);
    // With no projects collection the host is not asked. A null current project yields None,
    // unless currentProjects raised an error.
    Project* current = projects ? scriptHost()->currentProject() : nullptr;
    if (!current) {
        if (PyErr_Occurred())
            return nullptr;
        Py_RETURN_NONE;
    }
    return projectObjectFor(projects, current);
}

int setCurrentProject(PyObject*, PyObject* value, void*) {
    // A null value means the attribute is being deleted, which is refused like a wrong type.
    if (!value || !PyObject_TypeCheck(value, &ProjectType)) {
        PyErr_SetString(PyExc_TypeError, "Project expected");
        return -1;
    }
    ProjectWorkspace* workspace = scriptHost() ? scriptHost()->workspace() : nullptr;
    if (!workspace) {
        PyErr_SetString(PyExc_RuntimeError, "No workspace is open");
        return -1;
    }
    Project* wanted = projectModel(value);
    if (!wanted) {
        PyErr_SetString(PyExc_RuntimeError, "The project has been closed");
        return -1;
    }
    for (Project* project : projectsInWorkspaceOrder(workspace)) {
        // Projects are matched by caption, not by identity: the first project in workspace order
        // with the wanted caption is the one made current.
        if (project->caption() != wanted->caption())
            continue;
        if (!project->isActive()) {
            PyErr_SetString(PyExc_AttributeError, "Project is not active");
            return -1;
        }
        workspace->setCurrentProject(project);
        return 0;
    }
    PyErr_SetString(PyExc_RuntimeError, "Project not found in workspace");
    return -1;
}

void appDealloc(PyObject* self) {
    // Forgetting the app here stops projectObject from using a freed object.
    if (theApp == self)
        theApp = nullptr;
    Py_XDECREF(reinterpret_cast<AppObject*>(self)->projects);
    Py_XDECREF(reinterpret_cast<AppObject*>(self)->debugger);
    Py_TYPE(self)->tp_free(self);
}

PyObject* getOutputWindow(PyObject*, void*) { return newOutputWindow(); }

PyObject* getEditor(PyObject*, void*) { return newEditor(); }

PyObject* getPlugins(PyObject*, void*) { return newPlugins(); }

// A null object registers the handler on the application itself, not on a project or other object.
PyObject* getOnCurrentProjectChanged(PyObject*, void*) { return handlerOf(nullptr, CurrentProjectChangedEvent); }
int setOnCurrentProjectChanged(PyObject*, PyObject* value, void*) {
    return setHandlerOf(nullptr, CurrentProjectChangedEvent, value);
}
PyObject* getOnWorkspaceLoaded(PyObject*, void*) { return handlerOf(nullptr, WorkspaceLoadedEvent); }
int setOnWorkspaceLoaded(PyObject*, PyObject* value, void*) {
    return setHandlerOf(nullptr, WorkspaceLoadedEvent, value);
}

PyGetSetDef attributes[] = {
    {python::name("version"), getVersion, nullptr, python::name("The application's version [R]"), nullptr},
    {python::name("state"), getState, nullptr, python::name("The current application state"), nullptr},
    {python::name("currentProject"), getCurrentProject, setCurrentProject,
     python::name("The currently active project [RW]"), nullptr},
    {python::name("projects"), getProjects, nullptr,
     python::name("A list of projects in the currently-open workspace [R]"), nullptr},
    {python::name("debugger"), getDebugger, nullptr,
     python::name("The debugger object. This is 'None' if no workspace is loaded [R]"), nullptr},
    {python::name("editor"), getEditor, nullptr, python::name("The editor object [R]"), nullptr},
    {python::name("outputWindow"), getOutputWindow, nullptr, python::name("The Python output window [R]"), nullptr},
    {python::name("onCurrentProjectChanged"), getOnCurrentProjectChanged, setOnCurrentProjectChanged,
     python::name("Event handler called when current project changes [RW]"), nullptr},
    {python::name("onWorkspaceLoaded"), getOnWorkspaceLoaded, setOnWorkspaceLoaded,
     python::name("Event handler called after workspace loaded successfully [RW]"), nullptr},
    {python::name("plugins"), getPlugins, nullptr, python::name("The plugins object [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

// Null when no ObjectModel exists or when it has no host; every call that needs the IDE goes
// through this.
ScriptHost* scriptHost() { return ObjectModel::instance() ? ObjectModel::instance()->host() : nullptr; }

PythonHooks* scriptHooks() { return scriptHost() ? scriptHost()->hooks() : nullptr; }

// Sets the RuntimeError that a caller returning null relies on.
bool needHost() {
    if (scriptHost())
        return true;
    PyErr_SetString(PyExc_RuntimeError, "The Morrow application is not running");
    return false;
}

PyObject* handlerOf(PyObject* object, int event) {
    return needHost() ? ObjectModel::instance()->handler(object, event) : nullptr;
}

int setHandlerOf(PyObject* object, int event, PyObject* value) {
    if (!needHost())
        return -1;
    // A null value (deleting the handler) and a value that setHandler refuses both raise "Function
    // expected".
    if (!value || !ObjectModel::instance()->setHandler(object, event, value)) {
        PyErr_SetString(PyExc_TypeError, "Function expected");
        return -1;
    }
    return 0;
}

bool needDebugging(const char* what) {
    // Only state 2 counts as debugging. A missing object model fails as well, naming what asked.
    if (ObjectModel::instance() && ObjectModel::instance()->state() == 2)
        return true;
    PyErr_Format(PyExc_RuntimeError, "Project associated with %s is not being debugged", what);
    return false;
}

PyObject* projectObject(Project* project) {
    // None is returned when there is no app, no open workspace or no project, or when the project
    // is not in the current workspace. An error raised while getting the collection is returned
    // instead.
    PyObject* projects = theApp ? currentProjects(theApp) : nullptr;
    if (!projects || !project || !projectsWorkspace(projects)->projects().contains(project)) {
        if (PyErr_Occurred())
            return nullptr;
        Py_RETURN_NONE;
    }
    return projectObjectFor(projects, project);
}

PyObject* raiseIOError(const QString& text) {
    PyErr_SetString(PyExc_OSError, text.toLatin1().constData());
    return nullptr;
}

PyObject* raiseAccessError(QUnknownInterface* environment, const QString& text) {
    // A session-end cause wins over an access refusal, so "Read failed" becomes "Read failed: the
    // debugging session ended. " plus the cause. With neither, or with no such interface, the
    // plain text is raised.
    if (Queried<IDebugSessionEnd> ended(environment, IID_IDebugSessionEnd); ended) {
        const QString cause = ended->sessionEndCause();
        if (!cause.isEmpty())
            return raiseIOError(text + QStringLiteral(": the debugging session ended. ") + cause);
        const QString refusal = ended->accessRefusal();
        if (!refusal.isEmpty())
            return raiseIOError(text + QStringLiteral(": the DSP cannot be reached now. ") + refusal +
                                QLatin1Char('.'));
    }
    return raiseIOError(text);
}

bool readyApp() {
    // The slots are filled only on the first call. PyType_Ready is called every time and reports
    // success again for a type that is already ready.
    if (!(AppType.tp_flags & Py_TPFLAGS_READY)) {
        AppType.tp_name = "App";
        AppType.tp_basicsize = sizeof(AppObject);
        AppType.tp_flags = Py_TPFLAGS_DEFAULT;
        AppType.tp_doc =
            "The root of the Morrow object model. A single instance of this object called 'app' is available at "
            "program startup.";
        AppType.tp_methods = methods;
        AppType.tp_dealloc = appDealloc;
        AppType.tp_getset = attributes;
    }
    return PyType_Ready(&AppType) == 0;
}

PyObject* newApp() {
    // PyObject_New leaves the fields uninitialised, so both are nulled before any getter can read
    // them. Each new app replaces the one remembered in theApp.
    auto* app = PyObject_New(AppObject, &AppType);
    if (app) {
        app->projects = nullptr;
        app->debugger = nullptr;
        theApp = reinterpret_cast<PyObject*>(app);
    }
    return reinterpret_cast<PyObject*>(app);
}

}  // namespace morrow::types
