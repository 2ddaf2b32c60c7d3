// OutputWindow: the script output window as a mapping of key to value.
#include "pythonsupport.h"

#include "morrow/scripting/pythonoutputwindow.h"
#include "morrow/scripting/scripthost.h"
#include "scripttypes.h"

namespace morrow::types {

// Filled in by readyOutputWindow; the instances carry no state of their own.
PyTypeObject OutputWindowType = python::typeObject();

namespace {

// Carries only the object header: every instance works on the same output window, looked up afresh
// through scriptHost() on each call.
struct OutputWindowObject {
    PyObject_HEAD
};

// Sets RuntimeError when there is no host or no window, so callers can return their error value
// straight away.
PythonOutputWindow* window() {
    PythonOutputWindow* found = scriptHost() ? scriptHost()->pythonOutputWindow() : nullptr;
    if (!found)
        PyErr_SetString(PyExc_RuntimeError, "The Python output window is not available");
    return found;
}

PyObject* setVisible(PyObject* args, bool visible) {
    // Format "" makes any argument an error. window() is asked only so that a missing window
    // raises before the host is told to show or hide it.
    if (!PyArg_ParseTuple(args, "") || !window())
        return nullptr;
    scriptHost()->setPythonOutputVisible(visible);
    Py_RETURN_NONE;
}

PyObject* show(PyObject*, PyObject* args) { return setVisible(args, true); }
PyObject* hide(PyObject*, PyObject* args) { return setVisible(args, false); }

PyObject* clear(PyObject*, PyObject* args) {
    PythonOutputWindow* output = nullptr;
    if (!PyArg_ParseTuple(args, "") || !(output = window()))
        return nullptr;
    output->clearValues();
    Py_RETURN_NONE;
}

PyObject* clearProperty(PyObject*, PyObject* args) {
    QString key;
    PythonOutputWindow* output = nullptr;
    // python::textConverter fills key from the single argument; the window is looked up only after
    // parsing succeeds.
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &key) || !(output = window()))
        return nullptr;
    output->removeValue(key);
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"show", show, METH_VARARGS, "show() - Shows the python output window"},
    {"hide", hide, METH_VARARGS, "hide() - Hides the python output window"},
    {"clear", clear, METH_VARARGS, "clear() - Clears the python output window"},
    {"clearProperty", clearProperty, METH_VARARGS,
     "clearProperty(propertyName) - Removes the property value 'propertyName' from the Output Window"},
    {nullptr, nullptr, 0, nullptr}};

Py_ssize_t length(PyObject*) {
    PythonOutputWindow* output = window();
    // -1 with the RuntimeError set is the mapping protocol's error return.
    return output ? output->count() : -1;
}

PyObject* item(PyObject*, PyObject* key) {
    QString name;
    PythonOutputWindow* output = nullptr;
    if (!python::toText(key, name) || !(output = window()))
        return nullptr;
    // An absent key raises KeyError, as a dict would, rather than returning empty text.
    if (!output->hasValue(name))
        return PyErr_Format(PyExc_KeyError, "Attempt to read unknown property '%s'", name.toLatin1().constData());
    return python::fromText(output->value(name));
}

// A null value means `del window[key]`, which removes the key. Otherwise the value must convert to
// text, and it is stored under the key.
int assignItem(PyObject*, PyObject* key, PyObject* value) {
    QString name;
    QString text;
    PythonOutputWindow* output = nullptr;
    if (!python::toText(key, name) || (value && !python::toText(value, text)) || !(output = window()))
        return -1;
    if (value)
        output->setValue(name, text);
    else
        output->removeValue(name);
    return 0;
}

// The length, subscript and assignment slots, in that order, make instances usable as window[key].
PyMappingMethods mapping = {length, item, assignItem};

}  // namespace

bool readyOutputWindow() {
    // Slots are filled only before the first successful ready; later calls just re-run
    // PyType_Ready, which returns 0 for a ready type.
    if (!(OutputWindowType.tp_flags & Py_TPFLAGS_READY)) {
        OutputWindowType.tp_name = "OutputWindow";
        OutputWindowType.tp_basicsize = sizeof(OutputWindowObject);
        OutputWindowType.tp_flags = Py_TPFLAGS_DEFAULT;
        OutputWindowType.tp_doc = "UI element for displaying name/values pairs";
        OutputWindowType.tp_methods = methods;
        OutputWindowType.tp_as_mapping = &mapping;
    }
    return PyType_Ready(&OutputWindowType) == 0;
}

// There are no fields to initialise, so the bare object from PyObject_New is complete.
PyObject* newOutputWindow() { return PyObject_New(PyObject, &OutputWindowType); }

}  // namespace morrow::types
