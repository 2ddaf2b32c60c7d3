// Python.h comes before Qt's headers.
#include "pythonsupport.h"

#include "morrow/scripting/templatescript.h"

#include <QDir>
#include <QFileInfo>

namespace {

PyObject* utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return PyUnicode_FromStringAndSize(bytes.constData(), bytes.size());
}

// The folder first on sys.path while this lives; the path is as before
// afterwards, and a pending error stays pending.
class FirstOnPath {
public:
    explicit FirstOnPath(const QString& folder) : path_(PySys_GetObject("path")), entry_(utf8(folder)) {
        added_ = path_ && entry_ && PyList_Check(path_) && PyList_Insert(path_, 0, entry_) == 0;
        if (!added_)
            PyErr_Clear();
    }
    ~FirstOnPath() {
        if (added_) {
            PyObject* type = nullptr;
            PyObject* value = nullptr;
            PyObject* traceback = nullptr;
            PyErr_Fetch(&type, &value, &traceback);
            const Py_ssize_t at = PySequence_Index(path_, entry_);
            if (at >= 0)
                PySequence_DelItem(path_, at);
            PyErr_Clear();
            PyErr_Restore(type, value, traceback);
        }
        Py_XDECREF(entry_);
    }
    FirstOnPath(const FirstOnPath&) = delete;
    FirstOnPath& operator=(const FirstOnPath&) = delete;

private:
    PyObject* path_;  // borrowed
    PyObject* entry_;
    bool added_ = false;
};

// The template's own module made from the text the user agreed to run: a
// module object of its own, not entered in sys.modules (where it could
// stand in for a module of that name from elsewhere), its body run with the
// template folder first on the path.
PyObject* moduleFromText(const QString& module, const morrow::ScriptText& own, const QString& folder) {
    if (!own.text) {
        PyErr_SetString(
            PyExc_ImportError,
            QStringLiteral("The template's module %1 could not be read").arg(own.path).toUtf8().constData());
        return nullptr;
    }
    PyObject* code = morrow::python::compileFileText(*own.text, own.path);
    if (!code)
        return nullptr;
    PyObject* made = PyModule_New(module.toUtf8().constData());
    PyObject* globals = made ? PyModule_GetDict(made) : nullptr;  // borrowed
    PyObject* file = utf8(own.path);
    bool ran = globals && file && PyDict_SetItemString(globals, "__file__", file) == 0 &&
               PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0;
    if (ran) {
        const FirstOnPath first(folder);
        PyObject* result = PyEval_EvalCode(code, globals, globals);
        ran = result != nullptr;
        Py_XDECREF(result);
    }
    Py_XDECREF(file);
    Py_DECREF(code);
    if (!ran)
        Py_CLEAR(made);
    return made;
}

}  // namespace

QString morrow::templateModuleFile(const QString& module, const QString& templateFolder) {
    if (module.isEmpty() || module.contains(QLatin1Char('.')) || module.contains(QLatin1Char('/')))
        return QString();
    const QFileInfo file(QDir(templateFolder).filePath(module + QStringLiteral(".py")));
    return file.exists() || file.isSymLink() ? file.filePath() : QString();
}

morrow::TemplateScriptResult morrow::runTemplateScript(const QString& module, const std::optional<ScriptText>& own,
                                                       const QString& projectName, const QString& templateFolder,
                                                       const QString& projectFolder) {
    TemplateScriptResult result;
    if (!Py_IsInitialized())
        return result;
    PyObject* imported = own ? moduleFromText(module, *own, templateFolder)
                             : PyImport_ImportModule(module.toUtf8().constData());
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
