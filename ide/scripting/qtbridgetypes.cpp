// PyQtWrapper and PySlotWrapper: a wrapped QObject and one of its slots as
// scripts see them, and the conversions of values between Qt and Python.
#include "pythonsupport.h"

#include "morrow/scripting/qtwrapper.h"
#include "scripttypes.h"

#include <QMetaMethod>
#include <QMetaProperty>

#include <algorithm>
#include <memory>
#include <new>

namespace morrow::types {

// Both type objects start empty. readyQtBridge fills and readies them, and it must run before any
// wrapper or slot object is created.
PyTypeObject PyQtWrapperType = python::typeObject();
PyTypeObject PySlotWrapperType = python::typeObject();

namespace {

// The script object of a QtWrapper. forgetWrapper sets the pointer to null when the wrapper is
// deleted first, and liveObject, wrapperRepr and wrapperDealloc each check for that null.
struct QtWrapperObject {
    PyObject_HEAD QtWrapper* wrapper;
};

// A slot holds the script object of its wrapper, so it never reaches a
// wrapper that went with its object.
struct SlotWrapperObject {
    PyObject_HEAD PyObject* owner;
    // The QString lives in memory from PyObject_New, which runs no C++ constructor. So it is built
    // with placement new in wrapperGetAttribute and destroyed by hand in slotDealloc.
    QString name;
};

QtWrapper* wrapperOf(PyObject* self) { return reinterpret_cast<QtWrapperObject*>(self)->wrapper; }

// The wrapped object, or null with "Object has been destroyed" raised.
QObject* liveObject(QtWrapper* wrapper) {
    QObject* object = wrapper ? wrapper->object() : nullptr;
    if (!object)
        PyErr_SetString(PyExc_RuntimeError, "Object has been destroyed");
    return object;
}

// Returns the table's keys as a sorted list of str; the indexes are dropped.
PyObject* sortedNames(const QHash<QString, int>& table) {
    QStringList names = table.keys();
    std::sort(names.begin(), names.end());
    return python::textList(names);
}

PyObject* unknownAttribute(const QString& name) {
    return PyErr_Format(PyExc_AttributeError, "Unknown property '%s'", name.toLatin1().constData());
}

// The lookup order decides what a name means. The three listing names and children come first,
// then a descendant with that object name, then a property, a slot, a signal handler, and only
// then ordinary Python attributes. Example: a child named 'text' hides a property 'text'.
PyObject* wrapperGetAttribute(PyObject* self, PyObject* nameObject) {
    QString name;
    if (!python::toText(nameObject, name))
        return nullptr;
    QtWrapper* wrapper = wrapperOf(self);
    QObject* object = liveObject(wrapper);
    if (!object)
        return nullptr;
    if (name == QLatin1String("properties"))
        return sortedNames(wrapper->propertyIndexes());
    if (name == QLatin1String("signals"))
        return sortedNames(wrapper->signalIndexes());
    if (name == QLatin1String("slots"))
        return sortedNames(wrapper->slotIndexes());
    if (name == QLatin1String("children")) {
        PyObject* list = PyList_New(0);
        for (QObject* child : object->children()) {
            if (child->objectName() == QLatin1String("_"))
                continue;
            // wrapObject returns a new reference and PyList_Append takes its own, so the item is
            // released after appending.
            PyObject* item = wrapObject(child, false);
            PyList_Append(list, item);
            Py_DECREF(item);
        }
        return list;
    }
    // A name beginning with '_' skips the child search, so lookups such as __class__ never find a
    // child. A child named '_' is reachable neither here nor through children.
    if (!name.startsWith(QLatin1Char('_')))
        if (QObject* descendant = object->findChild<QObject*>(name))
            return wrapObject(descendant, false);
    // A property in the table is read through the meta-object and converted. If the value does not
    // convert, the result is null with TypeError set by fromVariant.
    if (const auto property = wrapper->propertyIndexes().constFind(name);
        property != wrapper->propertyIndexes().constEnd())
        return fromVariant(object->metaObject()->property(*property).read(object));
    if (wrapper->slotIndexes().contains(name)) {
        // The slot is returned as a method bound to self. Calling it therefore puts self first in
        // the argument tuple, and callSlot skips that element.
        auto* slot = PyObject_New(SlotWrapperObject, &PySlotWrapperType);
        if (!slot)
            return nullptr;
        // The slot keeps its owner's script object alive; slotDealloc drops this reference.
        Py_INCREF(self);
        slot->owner = self;
        new (&slot->name) QString(name);
        PyObject* method = PyMethod_New(reinterpret_cast<PyObject*>(slot), self);
        // PyMethod_New holds its own reference to the slot, so the creation reference is dropped
        // and the method alone keeps the slot.
        Py_DECREF(slot);
        return method;
    }
    // Reading a signal attribute returns the handler assigned to it, or None.
    if (const auto signal = wrapper->signalIndexes().constFind(name); signal != wrapper->signalIndexes().constEnd())
        return wrapper->handler(*signal);
    // What a subclass defines in Python, and the object's own attributes.
    if (PyObject* generic = PyObject_GenericGetAttr(self, nameObject))
        return generic;
    PyErr_Clear();
    return unknownAttribute(name);
}

// A script value as a variant for a property; false with TypeError set.
bool toPropertyVariant(PyObject* value, QVariant& variant) {
    if (PyUnicode_Check(value)) {
        QString text;
        if (!python::toText(value, text))
            return false;
        variant = text;
        return true;
    }
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        // Ints from -2**31 to 2**32-1 are stored as uint, so negatives wrap: -1 becomes
        // 4294967295, and True becomes 1. Ints outside that range fall through to TypeError.
        if (!overflow && number >= -0x80000000LL && number <= 0xFFFFFFFFLL) {
            variant = static_cast<uint>(number);
            return true;
        }
    } else if (PyFloat_Check(value)) {
        variant = PyFloat_AsDouble(value);
        return true;
    }
    PyErr_SetString(PyExc_TypeError, "Unsupported Python type");
    return false;
}

// Only table properties and signal handlers can be assigned; any other name is refused, so scripts
// cannot add attributes to a wrapper. A null value means deletion, which both branches refuse with
// TypeError.
int wrapperSetAttribute(PyObject* self, PyObject* nameObject, PyObject* value) {
    QString name;
    if (!python::toText(nameObject, name))
        return -1;
    QtWrapper* wrapper = wrapperOf(self);
    QObject* object = liveObject(wrapper);
    if (!object)
        return -1;
    if (const auto index = wrapper->propertyIndexes().constFind(name); index != wrapper->propertyIndexes().constEnd()) {
        const QMetaProperty property = object->metaObject()->property(*index);
        const char* refusal = !property.isReadable()     ? "Property is invalid"
                              : !property.isScriptable() ? "Property is not scriptable"
                              : !property.isWritable()   ? "Property is read-only"
                                                         : nullptr;
        if (refusal) {
            PyErr_SetString(PyExc_AttributeError, refusal);
            return -1;
        }
        QVariant variant;
        if (!value || !toPropertyVariant(value, variant)) {
            if (!value)
                PyErr_SetString(PyExc_TypeError, "Unsupported Python type");
            return -1;
        }
        if (!property.write(object, variant)) {
            PyErr_SetString(PyExc_AttributeError, "Could not set property");
            return -1;
        }
        return 0;
    }
    if (const auto signal = wrapper->signalIndexes().constFind(name); signal != wrapper->signalIndexes().constEnd()) {
        // Assigning None clears the handler; setHandler refuses any other value that is not
        // callable.
        if (!value || !wrapper->setHandler(*signal, value)) {
            PyErr_SetString(PyExc_TypeError, "Function expected");
            return -1;
        }
        return 0;
    }
    PyErr_SetString(PyExc_AttributeError, "Unknown property");
    return -1;
}

PyObject* wrapperRepr(PyObject* self) {
    QtWrapper* wrapper = wrapperOf(self);
    QObject* object = wrapper ? wrapper->object() : nullptr;
    if (!object)
        return PyUnicode_FromString("<Destroyed object>");
    // The address is zero-padded to at least eight hex digits and upper-cased. Example: an object
    // 'ok' of class QLabel at 0xabc gives <QLabel instance 'ok' at 0x00000ABC>.
    const QString address = QStringLiteral("%1").arg(static_cast<qulonglong>(reinterpret_cast<quintptr>(object)), 8, 16,
                                                     QLatin1Char('0'));
    return python::fromText(
        QStringLiteral("<%2 instance '%1' at 0x%3>")
            .arg(object->objectName(), QString::fromLatin1(object->metaObject()->className()), address.toUpper()));
}

// scriptObjectGone may delete an owned object that has no parent, and the wrapper goes with that
// object. If the wrapper went first, forgetWrapper has already set the pointer to null.
void wrapperDealloc(PyObject* self) {
    if (QtWrapper* wrapper = wrapperOf(self))
        wrapper->scriptObjectGone();
    Py_TYPE(self)->tp_free(self);
}

// A slot argument: the value under the type name the slot is invoked with,
// kept alive for the call.
struct Argument {
    QByteArray typeName;
    QString text;
    // bytes keeps the Latin-1 copy that chars points into, so the pointer stays valid while the
    // Argument lives.
    QByteArray bytes;
    const char* chars = nullptr;
    bool flag = false;
    int number = 0;
    double real = 0;
    QObject* object = nullptr;
    QGenericArgument generic() const;
};

// Points a QGenericArgument at the member matching typeName. Any other name is passed as a pointer
// to object, which toArgument fills only for QObject* and QWidget*.
QGenericArgument Argument::generic() const {
    if (typeName == "QString")
        return QGenericArgument("QString", &text);
    if (typeName == "char*")
        return QGenericArgument("char*", &chars);
    if (typeName == "bool")
        return QGenericArgument("bool", &flag);
    if (typeName == "int")
        return QGenericArgument("int", &number);
    if (typeName == "double")
        return QGenericArgument("double", &real);
    return QGenericArgument(typeName.constData(), &object);
}

// Converts one argument; false with the exception set, and nothing called.
bool toArgument(PyObject* value, const QByteArray& type, Argument& argument) {
    argument.typeName = type;
    if (type == "QString" || type == "char*") {
        if (!python::toText(value, argument.text))
            return false;
        argument.bytes = argument.text.toLatin1();
        argument.chars = argument.bytes.constData();
        return true;
    }
    if (type == "bool" || type == "int") {
        if (!PyLong_Check(value)) {
            PyErr_Format(PyExc_TypeError, "Expected %s", type.constData());
            return false;
        }
        // bool and int parameters both take any Python int, kept as a flag (nonzero) and as a
        // number, so 2 passes true to a bool slot. An int beyond long raises OverflowError.
        const long number = PyLong_AsLong(value);
        if (number == -1 && PyErr_Occurred())
            return false;
        argument.flag = number != 0;
        argument.number = static_cast<int>(number);
        return true;
    }
    if (type == "double") {
        // PyFloat_AsDouble also accepts ints; -1.0 with an error set marks failure.
        argument.real = PyFloat_AsDouble(value);
        return !(argument.real == -1.0 && PyErr_Occurred());
    }
    if (type == "QObject*" || type == "QWidget*") {
        // For a wrapper whose object is gone, liveObject raises RuntimeError, and the check below
        // keeps that error rather than replacing it with TypeError.
        if (!PyObject_TypeCheck(value, &PyQtWrapperType) || !(argument.object = liveObject(wrapperOf(value)))) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_TypeError, "Expected %s", type.constData());
            return false;
        }
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Unsupported parameter type (%s)", type.constData());
    return false;
}

// Invokes the slot through QMetaMethod::invoke. The argument count is checked and each argument is
// converted into an Argument that outlives the call. Unused positions stay empty
// QGenericArguments, and the result is read into a local matching the return type name, then
// converted back.
PyObject* callSlot(PyObject* self, PyObject* args, PyObject*) {
    auto* slot = reinterpret_cast<SlotWrapperObject*>(self);
    QtWrapper* wrapper = wrapperOf(slot->owner);
    QObject* object = liveObject(wrapper);
    if (!object)
        return nullptr;
    const QMetaMethod method = object->metaObject()->method(wrapper->slotIndexes().value(slot->name));
    const Py_ssize_t given = PyTuple_GET_SIZE(args) - 1;  // the first is the script object
    // Example: setValue(int) called as obj.setValue(5) gets args (obj, 5), so given is 1 and
    // matches.
    if (given != method.parameterCount())
        return PyErr_Format(PyExc_TypeError, "%s expects %d arguments", method.methodSignature().constData(),
                            method.parameterCount());
    if (method.parameterCount() > 10)
        return PyErr_Format(PyExc_TypeError, "%s has too many parameters", method.methodSignature().constData());
    // Both arrays hold ten entries because invoke takes exactly ten argument positions.
    std::unique_ptr<Argument[]> arguments(new Argument[10]);
    QGenericArgument generic[10];
    for (int i = 0; i < method.parameterCount(); ++i) {
        if (!toArgument(PyTuple_GET_ITEM(args, i + 1), method.parameterTypes().at(i), arguments[i]))
            return nullptr;
        generic[i] = arguments[i].generic();
    }
    const QByteArray returnType = method.typeName();
    QString text;
    bool flag = false;
    int number = 0;
    double real = 0;
    const char* chars = nullptr;
    QObject* returned = nullptr;
    QGenericReturnArgument result;
    // Return types outside this list are refused before invoking, so the slot never runs when its
    // result could not be converted.
    if (returnType == "QString")
        result = QGenericReturnArgument("QString", &text);
    else if (returnType == "bool")
        result = QGenericReturnArgument("bool", &flag);
    else if (returnType == "int")
        result = QGenericReturnArgument("int", &number);
    else if (returnType == "double")
        result = QGenericReturnArgument("double", &real);
    else if (returnType == "char*")
        result = QGenericReturnArgument("char*", &chars);
    else if (returnType == "QObject*" || returnType == "QWidget*")
        result = QGenericReturnArgument(returnType.constData(), &returned);
    else if (returnType != "void")
        return PyErr_Format(PyExc_TypeError, "Unsupported parameter type (%s)", returnType.constData());
    if (!method.invoke(object, Qt::AutoConnection, result, generic[0], generic[1], generic[2], generic[3], generic[4],
                       generic[5], generic[6], generic[7], generic[8], generic[9]))
        return PyErr_Format(PyExc_RuntimeError, "Could not call %s", method.methodSignature().constData());
    if (returnType == "QString")
        return python::fromText(text);
    if (returnType == "bool")
        return PyLong_FromLong(flag ? 1 : 0);
    if (returnType == "int")
        return PyLong_FromLong(number);
    if (returnType == "double")
        return PyFloat_FromDouble(real);
    if (returnType == "char*")
        return python::fromText(QString::fromLatin1(chars));
    if (returnType == "QObject*" || returnType == "QWidget*")
        return wrapObject(returned, false);
    Py_RETURN_NONE;
}

PyObject* slotGetAttribute(PyObject* self, PyObject* nameObject) {
    auto* slot = reinterpret_cast<SlotWrapperObject*>(self);
    // __name__ reports the slot's attribute name; every other attribute comes from the generic
    // lookup.
    if (PyUnicode_Check(nameObject) && PyUnicode_CompareWithASCIIString(nameObject, "__name__") == 0)
        return python::fromText(slot->name);
    return PyObject_GenericGetAttr(self, nameObject);
}

void slotDealloc(PyObject* self) {
    auto* slot = reinterpret_cast<SlotWrapperObject*>(self);
    // Releases the owner reference taken when the slot was made, then runs the QString destructor
    // that pairs with the placement new.
    Py_DECREF(slot->owner);
    slot->name.~QString();
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

// QtWrapper::pyObject calls this once per script object and caches the result.
PyObject* newQtWrapperObject(QtWrapper* wrapper) {
    auto* object = PyObject_New(QtWrapperObject, &PyQtWrapperType);
    if (object)
        object->wrapper = wrapper;
    return reinterpret_cast<PyObject*>(object);
}

QObject* wrappedObject(PyObject* scriptObject) { return liveObject(wrapperOf(scriptObject)); }

// Called from the wrapper's destructor, so a script object that outlives its wrapper sees null
// rather than a freed pointer.
void forgetWrapper(PyObject* scriptObject) { reinterpret_cast<QtWrapperObject*>(scriptObject)->wrapper = nullptr; }

// An object's existing wrapper and cached script object are reused, so a QObject has one script
// object at a time. owns matters only when a new wrapper is made.
PyObject* wrapObject(QObject* object, bool owns) {
    if (!object)
        Py_RETURN_NONE;
    return QtWrapper::wrap(object, owns)->pyObject();
}

// Known numeric and string types map directly. Other variants fall back to whatever they convert
// to, trying string first. Example: a QByteArray converts to QString and arrives as str.
PyObject* fromVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return PyBool_FromLong(value.toBool() ? 1 : 0);
    case QMetaType::Int: return PyLong_FromLong(value.toInt());
    case QMetaType::UInt: return PyLong_FromUnsignedLong(value.toUInt());
    case QMetaType::LongLong: return PyLong_FromLongLong(value.toLongLong());
    case QMetaType::ULongLong: return PyLong_FromUnsignedLongLong(value.toULongLong());
    case QMetaType::Double: return PyFloat_FromDouble(value.toDouble());
    case QMetaType::QString: return python::fromText(value.toString());
    default: break;
    }
    if (value.canConvert<QString>())
        return python::fromText(value.toString());
    if (value.canConvert<bool>())
        return PyLong_FromLong(value.toBool() ? 1 : 0);
    if (value.canConvert<int>() || value.canConvert<uint>())
        return PyLong_FromLong(value.toInt());
    if (value.canConvert<double>())
        return PyFloat_FromDouble(value.toDouble());
    return PyErr_Format(PyExc_TypeError, "Unsupported parameter type (%s)", value.typeName());
}

// Each type object is filled only while it is not yet ready, so a second call changes nothing.
// Returns false, with the Python error set, if readying either type fails.
bool readyQtBridge() {
    if (!(PyQtWrapperType.tp_flags & Py_TPFLAGS_READY)) {
        PyQtWrapperType.tp_name = "PyQtWrapper";
        PyQtWrapperType.tp_basicsize = sizeof(QtWrapperObject);
        PyQtWrapperType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
        PyQtWrapperType.tp_doc = "A Qt object";
        PyQtWrapperType.tp_dealloc = wrapperDealloc;
        PyQtWrapperType.tp_getattro = wrapperGetAttribute;
        PyQtWrapperType.tp_setattro = wrapperSetAttribute;
        PyQtWrapperType.tp_repr = wrapperRepr;
    }
    if (!(PySlotWrapperType.tp_flags & Py_TPFLAGS_READY)) {
        PySlotWrapperType.tp_name = "PySlotWrapper";
        PySlotWrapperType.tp_basicsize = sizeof(SlotWrapperObject);
        PySlotWrapperType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
        PySlotWrapperType.tp_doc = "A slot of a Qt object";
        PySlotWrapperType.tp_dealloc = slotDealloc;
        PySlotWrapperType.tp_call = callSlot;
        PySlotWrapperType.tp_getattro = slotGetAttribute;
    }
    return PyType_Ready(&PyQtWrapperType) == 0 && PyType_Ready(&PySlotWrapperType) == 0;
}

}  // namespace morrow::types
