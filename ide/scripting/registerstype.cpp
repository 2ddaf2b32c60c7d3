// Registers: a processor's registers by name through its IRegisters, as a
// mapping of integers.  The register list is asked for on every lookup.
#include "pythonsupport.h"

#include "morrow/scripting/objectmodel.h"
#include "scripttypes.h"

namespace morrow::types {

// Starts from python::typeObject(); readyRegisters fills in its slots before the type is used.
PyTypeObject RegistersType = python::typeObject();

namespace {

struct RegistersObject {
    // A reference to the interface, taken in newRegisters and given back in registersDealloc.
    PyObject_HEAD IRegisters* registers;
};

IRegisters* registersOf(PyObject* self) { return reinterpret_cast<RegistersObject*>(self)->registers; }

// Scans a freshly fetched register list on each call and compares names exactly, so 'ax0' does not
// find 'AX0'.
bool hasRegister(PyObject* self, const QString& name) {
    const QList<RegisterDescription> registers = registersOf(self)->registers();
    return std::any_of(registers.begin(), registers.end(),
                       [&name](const RegisterDescription& each) { return each.name == name; });
}

// IOError for a status of reading (or writing) the register, with why the
// session ended when it ended on its own.
PyObject* raiseRegisterError(PyObject* self, int status, const QString& name, bool writing) {
    QString text;
    // Statuses not listed here, RegisterOk included, fall to the default text.
    switch (status) {
    case RegisterBadPointer: text = QStringLiteral("Bad pointer returned for register '%1'"); break;
    case RegisterUnknown:
        text = writing ? QStringLiteral("Attempt to write unknown register '%1'")
                       : QStringLiteral("Attempt to read unknown register '%1'");
        break;
    case RegisterUninitialised: text = QStringLiteral("Uninitialised register '%1'"); break;
    case RegisterFailed:
        text = writing ? QStringLiteral("Failed to write register '%1'")
                       : QStringLiteral("Failed to read register '%1'");
        break;
    case RegisterNotWhileRunning:
        text = writing ? QStringLiteral("Writes to '%1' only allowed when processor paused")
                       : QStringLiteral("Reads of '%1' only allowed when processor paused");
        break;
    default: text = QStringLiteral("Unknown error condition for '%1'"); break;
    }
    // raiseAccessError may append why the debugging session ended, and answers null, which callers
    // pass straight back to Python.
    return raiseAccessError(registersOf(self), text.arg(name));
}

// Re-queries the register list, so the length follows whatever the processor lists now.
Py_ssize_t registersLength(PyObject* self) { return registersOf(self)->registers().size(); }

PyObject* registersItem(PyObject* self, PyObject* key) {
    QString name;
    // The debugging check comes first, so a session that is not debugging raises RuntimeError even
    // for a key that is not text.
    if (!needDebugging("registers") || !python::toText(key, name))
        return nullptr;
    // Checked before reading, so an unknown name gives KeyError rather than the environment's
    // RegisterUnknown IOError.
    if (!hasRegister(self, name))
        return PyErr_Format(PyExc_KeyError, "Attempt to read unknown register '%s'", name.toLatin1().constData());
    quint32 value = 0;
    const int status = registersOf(self)->readRegister(name, &value, 0);
    if (status != RegisterOk)
        return raiseRegisterError(self, status, name, false);
    return PyLong_FromUnsignedLong(value);
}

int registersAssign(PyObject* self, PyObject* key, PyObject* value) {
    QString name;
    if (!needDebugging("registers") || !python::toText(key, name))
        return -1;
    // A null value is deletion: it reports success without touching the register, after the
    // debugging and key checks.
    if (!value)
        return 0;  // deleting a register changes nothing
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_ValueError, "Value must be an integer");
        return -1;
    }
    // Unlike reading, the integer check comes first, so r['nothing'] = 'x' gives ValueError, not
    // KeyError.
    if (!hasRegister(self, name)) {
        PyErr_Format(PyExc_KeyError, "Attempt to write unknown register '%s'", name.toLatin1().constData());
        return -1;
    }
    // python::toWord turns the integer into a register word; the tests expect -1 to read back as
    // 0xffffffff.
    const int status = registersOf(self)->writeRegister(name, python::toWord(value), 0);
    if (status != RegisterOk)
        return raiseRegisterError(self, status, name, true), -1;
    // Each successful write asks the object model for a refresh; the tests look for it as "update
    // 2".
    ObjectModel::instance()->updateUI(2, false);
    return 0;
}

// Positional: length, subscript and assignment, in the order PyMappingMethods declares them.
PyMappingMethods registersMapping = {registersLength, registersItem, registersAssign};

// Backs the read-only attribute keys (not a method), rebuilt from the register list on each
// access.
PyObject* getKeys(PyObject* self, void*) {
    QStringList names;
    for (const RegisterDescription& each : registersOf(self)->registers())
        names << each.name;
    return python::textList(names);
}

PyObject* getVerify(PyObject* self, void*) { return PyLong_FromLong(registersOf(self)->verify()); }

int setVerify(PyObject* self, PyObject* value, void*) {
    if (!value || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Integer expected");
        return -1;
    }
    // Any non-zero integer turns verification on.
    const bool on = PyObject_IsTrue(value) == 1;
    registersOf(self)->setVerify(on);
    // Read back, so an environment that ignores setVerify is reported instead of silently keeping
    // its old mode.
    if (registersOf(self)->verify() != on) {
        PyErr_SetString(PyExc_AttributeError, "Registers do not support changing the verify mode");
        return -1;
    }
    return 0;
}

PyGetSetDef registersAttributes[] = {
    {python::name("keys"), getKeys, nullptr, python::name("Returns a list of register names [R]"), nullptr},
    {python::name("verify"), getVerify, setVerify,
     python::name("Set to 1 to enable verification of register reads and writes [RW]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

void registersDealloc(PyObject* self) {
    // Hands back the reference from newRegisters before the object's memory is freed.
    registersOf(self)->release();
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

bool readyRegisters() {
    // Slots are filled only while the type is not ready; PyType_Ready is still called every time
    // and succeeds at once on a type already readied.
    if (!(RegistersType.tp_flags & Py_TPFLAGS_READY)) {
        RegistersType.tp_name = "Registers";
        RegistersType.tp_basicsize = sizeof(RegistersObject);
        RegistersType.tp_flags = Py_TPFLAGS_DEFAULT;
        RegistersType.tp_doc = "Provides access to processor registers";
        RegistersType.tp_getset = registersAttributes;
        RegistersType.tp_as_mapping = &registersMapping;
        RegistersType.tp_dealloc = registersDealloc;
    }
    return PyType_Ready(&RegistersType) == 0;
}

PyObject* newRegisters(IRegisters* source) {
    // Each call makes a new object, so two reads of a processor's registers are not the same
    // object.
    auto* registers = PyObject_New(RegistersObject, &RegistersType);
    if (!registers)
        return nullptr;
    // The reference is taken only after the object exists, so a failed allocation leaves the
    // interface's count unchanged.
    source->addRef();
    registers->registers = source;
    return reinterpret_cast<PyObject*>(registers);
}

}  // namespace morrow::types
