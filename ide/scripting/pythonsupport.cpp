/*
 * Carries text and integers between IDE values and Python objects, compiles file text into a code
 * object, and prints pending exceptions. The PyObject* results are new references, or null with a
 * Python error set. The two converter functions return 1 on success and 0 with an error set, as
 * PyArg_ParseTuple's "O&" expects.
 */
#include "pythonsupport.h"

namespace morrow::python {

PyObject* fromText(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return PyUnicode_DecodeLatin1(bytes.constData(), bytes.size(), nullptr);
}

PyObject* textList(const QStringList& texts) {
    PyObject* list = PyList_New(texts.size());
    // The loop stops at once if PyList_New failed. PyList_SET_ITEM steals each new str, so the
    // list alone owns it.
    for (int i = 0; list && i < texts.size(); ++i)
        PyList_SET_ITEM(list, i, fromText(texts.at(i)));
    return list;
}

bool toText(PyObject* object, QString& text) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %.200s", Py_TYPE(object)->tp_name);
        return false;
    }
    PyObject* bytes = PyUnicode_AsLatin1String(object);
    if (!bytes)
        return false;
    text = QString::fromLatin1(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    return true;
}

int textConverter(PyObject* object, void* text) { return toText(object, *static_cast<QString*>(text)) ? 1 : 0; }

bool toAddress(PyObject* object, quint32& address) {
    if (!PyLong_Check(object))
        return false;
    int overflow = 0;
    // Example: 2**40 fits in a long long but exceeds 0xFFFFFFFF and is refused. 2**70 sets
    // overflow, and -1 fails the sign test. PyErr_Clear leaves the caller to decide what to raise.
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow || value < 0 || value > 0xFFFFFFFFLL) {
        PyErr_Clear();
        return false;
    }
    address = static_cast<quint32>(value);
    return true;
}

// The mask conversion keeps the low 32 bits: -1 becomes 0xFFFFFFFF and 2**32 + 5 becomes 5.
quint32 toWord(PyObject* object) { return static_cast<quint32>(PyLong_AsUnsignedLongLongMask(object)); }

int addressConverter(PyObject* object, void* address) {
    if (!PyLong_Check(object)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(object)->tp_name);
        return 0;
    }
    if (!toAddress(object, *static_cast<quint32*>(address))) {
        PyErr_SetString(PyExc_OverflowError, "An address lies between 0 and 0xFFFFFFFF");
        return 0;
    }
    return 1;
}

PyObject* compileFileText(const QByteArray& text, const QString& path) {
    PyObject* builtins = PyImport_ImportModule("builtins");
    const QByteArray name = path.toUtf8();
    PyObject* fileName = PyUnicode_DecodeFSDefaultAndSize(name.constData(), name.size());
    // Both temporary references are dropped whichever step failed. A failed import or name
    // decoding yields null with that error set.
    PyObject* code = builtins && fileName ? PyObject_CallMethod(builtins, "compile", "y#Os", text.constData(),
                                                                static_cast<Py_ssize_t>(text.size()), fileName, "exec")
                                          : nullptr;
    Py_XDECREF(fileName);
    Py_XDECREF(builtins);
    return code;
}

void printPendingException() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type)
        return;
    // Normalizing turns a raw value into an exception instance, and attaching the traceback to it
    // lets PyErr_Display print the stack.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value)
        PyException_SetTraceback(value, traceback);
    PyErr_Display(type, value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

}  // namespace morrow::python
