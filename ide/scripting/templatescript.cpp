// Python.h comes before Qt's headers.
#include "pythonsupport.h"

#include "morrow/scripting/templatescript.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

PyObject* utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return PyUnicode_FromStringAndSize(bytes.constData(), bytes.size());
}

// The last finder of sys.meta_path while the template's code runs: it
// serves an import of one of the template's own modules from the text the
// user agreed to run, and only a top-level name that no finder before it
// finds on the interpreter's own path.  So a template's file never stands
// in for a module that is installed, whoever imports it.  It does serve a
// name that is not installed to whoever imports it while the template's
// code runs, a library module too: a library module's optional import of
// a module that is missing (import x, except ImportError) gets the
// template's file of that name.  Once the code has run, the modules it
// served leave sys.modules, so later scripts and macros import what they
// always did; a library module first imported while the template ran
// keeps what it was given.
const char* const kTemplateModulesSource = R"(
import sys

class TemplateModules:
    def __init__(self, sources):
        self.sources = sources  # name: (path, text or None)
        sys.meta_path.append(self)

    def find_spec(self, name, path=None, target=None):
        if path is not None or name not in self.sources:
            return None
        from importlib.machinery import ModuleSpec
        return ModuleSpec(name, self, origin=self.sources[name][0])

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        file, text = self.sources[module.__name__]
        if text is None:
            raise ImportError("The template's module %s could not be read" % file, name=module.__name__, path=file)
        module.__file__ = file
        exec(compile(text, file, 'exec'), module.__dict__)

    def load(self, name):
        # The template's module itself: a module object of its own, never
        # entered in sys.modules (where it could stand in for a module of
        # that name from elsewhere).
        module = type(sys)(name)
        self.exec_module(module)
        return module

    def close(self):
        while self in sys.meta_path:
            sys.meta_path.remove(self)
        for name, module in list(sys.modules.items()):
            if getattr(getattr(module, '__spec__', None), 'loader', None) is self:
                del sys.modules[name]
)";

// The class above, made once; null (with the error set) when it cannot be.
PyObject* templateModulesClass() {
    static PyObject* made = nullptr;
    if (made)
        return made;
    PyObject* globals = PyDict_New();
    if (!globals)
        return nullptr;
    PyObject* ran = PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0
                        ? PyRun_String(kTemplateModulesSource, Py_file_input, globals, globals)
                        : nullptr;
    if (ran) {
        made = PyDict_GetItemString(globals, "TemplateModules");
        Py_XINCREF(made);
        Py_DECREF(ran);
    }
    Py_DECREF(globals);
    return made;
}

// The template's own modules served while this lives (see above); a
// pending error stays pending through the clean-up.
class TemplateModulesServed {
public:
    explicit TemplateModulesServed(const QList<morrow::ScriptText>& own) {
        PyObject* sources = PyDict_New();
        for (const morrow::ScriptText& script : own) {
            PyObject* text = script.text ? PyBytes_FromStringAndSize(script.text->constData(), script.text->size())
                                         : Py_NewRef(Py_None);
            PyObject* entry = Py_BuildValue("(NN)", utf8(script.path), text);
            const QByteArray name = QFileInfo(script.path).completeBaseName().toUtf8();
            if (!sources || !entry || PyDict_SetItemString(sources, name.constData(), entry) != 0)
                Py_CLEAR(sources);
            Py_XDECREF(entry);
        }
        PyObject* made = templateModulesClass();
        finder_ = sources && made ? PyObject_CallOneArg(made, sources) : nullptr;
        Py_XDECREF(sources);
        if (!finder_)
            morrow::python::printPendingException();
    }
    ~TemplateModulesServed() {
        if (!finder_)
            return;
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* closed = PyObject_CallMethod(finder_, "close", nullptr);
        if (!closed)
            morrow::python::printPendingException();
        Py_XDECREF(closed);
        Py_DECREF(finder_);
        PyErr_Restore(type, value, traceback);
    }
    TemplateModulesServed(const TemplateModulesServed&) = delete;
    TemplateModulesServed& operator=(const TemplateModulesServed&) = delete;

    // The template's module `name` made from its text (load above); null
    // when it cannot be, with the error set, or printed already when no
    // finder could be made.
    PyObject* load(const QString& name) const {
        return finder_ ? PyObject_CallMethod(finder_, "load", "s", name.toUtf8().constData()) : nullptr;
    }

private:
    PyObject* finder_ = nullptr;
};

}  // namespace

std::optional<QList<morrow::ScriptText>> morrow::readTemplateScripts(const QString& module,
                                                                     const QString& templateFolder) {
    if (module.isEmpty() || module.contains(QLatin1Char('.')) || module.contains(QLatin1Char('/')))
        return QList<ScriptText>();
    const QDir folder(templateFolder);
    const QString file = folder.filePath(module + QStringLiteral(".py"));
    if (const QFileInfo entry(file); !entry.exists() && !entry.isSymLink())
        return QList<ScriptText>();
    // Whatever the entries are (links, a FIFO): each is asked about, and
    // what cannot be read serves nothing.
    const QStringList names = folder.entryList(
        {QStringLiteral("*.py")}, QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
    QStringList paths{file};
    for (const QString& name : names)
        if (folder.filePath(name) != file)
            paths << folder.filePath(name);
    if (paths.size() > kMaxTemplateScripts)
        return std::nullopt;
    QList<ScriptText> scripts;
    qint64 size = 0;
    for (const QString& path : std::as_const(paths)) {
        scripts << ScriptText::read(path);
        size += scripts.last().text ? scripts.last().text->size() : 0;
        if (size > kMaxTemplateScriptsSize)
            return std::nullopt;
    }
    return scripts;
}

morrow::TemplateScriptResult morrow::runTemplateScript(const QString& module, const QList<ScriptText>& own,
                                                       const QString& projectName, const QString& templateFolder,
                                                       const QString& projectFolder) {
    TemplateScriptResult result;
    if (!Py_IsInitialized())
        return result;
    // The template's modules are there for its module's body and its
    // createProject alike (a function may import when it is called).
    std::optional<TemplateModulesServed> served;
    if (!own.isEmpty())
        served.emplace(own);
    PyObject* imported = served ? served->load(module) : PyImport_ImportModule(module.toUtf8().constData());
    if (!imported) {
        python::printPendingException();
        result.outcome = TemplateScriptResult::ModuleNotLoaded;
        return result;
    }
    PyObject* function = PyObject_GetAttrString(imported, "createProject");
    Py_DECREF(imported);
    if (!function || !PyCallable_Check(function)) {
        python::printPendingException();
        Py_XDECREF(function);
        result.outcome = TemplateScriptResult::NoFunction;
        return result;
    }
    PyObject* arguments = Py_BuildValue("(NNN)", utf8(projectName), utf8(QDir::toNativeSeparators(templateFolder)),
                                        utf8(QDir::toNativeSeparators(projectFolder)));
    PyObject* returned = arguments ? PyObject_CallObject(function, arguments) : nullptr;
    Py_XDECREF(arguments);
    Py_DECREF(function);
    if (!returned) {
        python::printPendingException();
        result.outcome = TemplateScriptResult::Raised;
        return result;
    }
    if (returned == Py_None) {
        result.outcome = TemplateScriptResult::Created;
    } else if (PyUnicode_Check(returned)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(returned, &size);
        if (text) {
            result.outcome = TemplateScriptResult::CreatedPath;
            result.path = QString::fromUtf8(text, size);
        } else {
            python::printPendingException();
            result.outcome = TemplateScriptResult::WrongResult;
        }
    } else {
        result.outcome = TemplateScriptResult::WrongResult;
    }
    Py_DECREF(returned);
    return result;
}
