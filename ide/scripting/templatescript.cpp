// Python.h comes before Qt's headers.
#include "pythonsupport.h"

#include "morrow/scripting/templatescript.h"

#include <QDir>

namespace {

PyObject* utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return PyUnicode_FromStringAndSize(bytes.constData(), bytes.size());
}

// Imports the module with the template folder at the front of sys.path, so
// that a template's own module is found; the path is as before afterwards.
PyObject* importFrom(const QString& module, const QString& folder) {
    PyObject* path = PySys_GetObject("path");  // borrowed
    PyObject* entry = utf8(folder);
    const bool added = path && entry && PyList_Check(path) && PyList_Insert(path, 0, entry) == 0;
    PyObject* imported = PyImport_ImportModule(module.toUtf8().constData());
    if (added) {
        // Takes the entry out again without disturbing a pending error.
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        const Py_ssize_t at = PySequence_Index(path, entry);
        if (at >= 0)
            PySequence_DelItem(path, at);
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    Py_XDECREF(entry);
    return imported;
}

}  // namespace

morrow::TemplateScriptResult morrow::runTemplateScript(const QString& module, const QString& projectName,
                                                       const QString& templateFolder, const QString& projectFolder) {
    TemplateScriptResult result;
    if (!Py_IsInitialized())
        return result;
    PyObject* imported = importFrom(module, templateFolder);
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
