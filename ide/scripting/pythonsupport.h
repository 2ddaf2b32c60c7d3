// What the scripting sources share: Python.h first (Qt's "slots" macro
// would break it), text across the boundary as Latin-1, and printing an
// exception without letting a SystemExit end the IDE.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace morrow::python {

// A new str from IDE text; characters beyond Latin-1 become '?'.
PyObject* fromText(const QString& text);
// A new list of str from IDE texts, in their order.
PyObject* textList(const QStringList& texts);
// The str object as IDE text; false with UnicodeEncodeError set when it
// holds a character beyond Latin-1, with TypeError when it is no str.
bool toText(PyObject* object, QString& text);
// A converter for PyArg_ParseTuple's "O&" (a QString*): a str of Latin-1.
int textConverter(PyObject* object, void* text);

// Integers: an int (bool too) is an address when it lies between 0 and
// 0xFFFFFFFF; a value written to the target is the int modulo 2^32.
bool toAddress(PyObject* object, quint32& address);
quint32 toWord(PyObject* object);
// A converter for PyArg_ParseTuple's "O&" (a quint32*): an int that is an
// address, else TypeError or OverflowError.
int addressConverter(PyObject* object, void* address);

// A file's text compiled as Python compiles a file (its coding declaration
// honoured, a zero byte refused rather than ending the text early), under
// the file's name for tracebacks; null with the error set when it does not
// compile.
PyObject* compileFileText(const QByteArray& text, const QString& path);

// Prints the pending exception with its traceback to sys.stderr and clears
// it; a SystemExit is printed like any other.
void printPendingException();

// A static type object with every slot empty, filled in before it is
// readied.
inline PyTypeObject typeObject() {
    PyTypeObject type{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    return type;
}

// Sets a getter/setter doc-string table entry: the Python API wants
// non-const char* names in its tables.
inline char* name(const char* text) { return const_cast<char*>(text); }

}  // namespace morrow::python
