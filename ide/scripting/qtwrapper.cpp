/*
 * Pairs each wrapped QObject with one QtWrapper, found through a registry keyed by the object's
 * address, and with one cached script object. The wrapper indexes public slots, scriptable
 * properties and uncloned signals by attribute name. Its SignalProxy connects those signals to
 * itself and forwards emissions to signalEmitted, which calls the script handler set for that
 * signal. The object's destruction deletes the wrapper, and the end of the script object can
 * delete an owned object.
 */
#include "pythonsupport.h"

#include "morrow/scripting/qtwrapper.h"

#include "scripttypes.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QtDebug>

namespace {

// Maps each wrapped object to its wrapper. The constructor adds entries; the destructor and
// objectDestroyed remove them.
QHash<QObject*, QtWrapper*>& registry() {
    static QHash<QObject*, QtWrapper*> wrappers;
    return wrappers;
}

// The attribute name of a slot ("exec" is "execute") and of a signal
// ("clicked" is "onClicked").
QString slotAttribute(const QMetaMethod& method) {
    const QString name = QString::fromLatin1(method.name());
    return name == QLatin1String("exec") ? QStringLiteral("execute") : name;
}

QString signalAttribute(const QMetaMethod& method) {
    QString name = QString::fromLatin1(method.name());
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return QStringLiteral("on") + name;
}

}  // namespace

QtWrapper* QtWrapper::wrap(QObject* object, bool owns) {
    if (QtWrapper* known = registry().value(object, nullptr))
        return known;
    return new QtWrapper(object, owns);
}

void QtWrapper::deleteAll() {
    // An owned object takes its wrapper with it, and the wrappers of its
    // children: each round removes at least one entry.
    while (!registry().isEmpty()) {
        QtWrapper* wrapper = registry().begin().value();
        // Deleting an owned object emits destroyed, whose handler removes and deletes the wrapper.
        // Otherwise the wrapper's destructor removes the entry.
        if (wrapper->ownsObject_ && wrapper->object_)
            delete wrapper->object_;
        else
            delete wrapper;
    }
}

int QtWrapper::count() { return static_cast<int>(registry().size()); }

QtWrapper::QtWrapper(QObject* object, bool owns) : QObject(nullptr), object_(object), ownsObject_(owns) {
    proxy_ = new SignalProxy(object, this);
    // Because this is connected to the wrapper, the object's destruction runs objectDestroyed
    // while the wrapper still exists.
    connect(object, &QObject::destroyed, this, &QtWrapper::objectDestroyed);
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // Overloads share a name, so a later overload's index replaces the earlier one in the
        // table; the same holds for signals.
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            slots_.insert(slotAttribute(method), i);
    }
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isScriptable())
            properties_.insert(QString::fromLatin1(property.name()), i);
    }
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // A signal with a default argument also has a copy without it,
        // which never fires when connected by index: its original serves.
        if (method.methodType() == QMetaMethod::Signal && !(method.attributes() & QMetaMethod::Cloned))
            signals_.insert(signalAttribute(method), i);
    }
    registry().insert(object, this);
}

QtWrapper::~QtWrapper() {
    registry().remove(object_);
    if (object_)
        disconnect(object_, nullptr, this, nullptr);
    if (scriptObject_)
        morrow::types::forgetWrapper(scriptObject_);
    // Handler references are released only while the interpreter runs; after it ends they are left
    // alone.
    if (Py_IsInitialized())
        for (PyObject* callable : std::as_const(handlers_))
            Py_DECREF(callable);
    delete proxy_;
}

PyObject* QtWrapper::pyObject() {
    if (scriptObject_) {
        Py_INCREF(scriptObject_);
        return scriptObject_;
    }
    // The first call's new reference goes to the caller, and the cache holds no reference of its
    // own. wrapperDealloc clears the cache when the script object ends.
    scriptObject_ = morrow::types::newQtWrapperObject(this);
    return scriptObject_;
}

PyObject* QtWrapper::handler(int signalIndex) const {
    // Returns a new reference: the stored handler, or None when the signal has none.
    PyObject* callable = handlers_.value(signalIndex, Py_None);
    Py_INCREF(callable);
    return callable;
}

bool QtWrapper::setHandler(int signalIndex, PyObject* callable) {
    if (callable != Py_None && !PyCallable_Check(callable))
        return false;
    // The previous handler is released before the new one is stored, so each signal holds at most
    // one reference.
    if (PyObject* old = handlers_.take(signalIndex))
        Py_DECREF(old);
    if (callable != Py_None) {
        Py_INCREF(callable);
        handlers_.insert(signalIndex, callable);
    }
    return true;
}

void QtWrapper::scriptObjectGone() {
    scriptObject_ = nullptr;
    // Only an owned object without a parent is deleted; a parented one stays with its parent.
    if (ownsObject_ && object_ && !object_->parent())
        delete object_;  // the wrapper goes with it
}

void QtWrapper::objectDestroyed() {
    // The object's address may be reused: its entry goes now, and so does
    // the wrapper, whose script object then reports the object destroyed.
    registry().remove(object_);
    object_ = nullptr;
    delete this;
}

bool QtWrapper::handles(int signalIndex) const { return handlers_.contains(signalIndex); }

void QtWrapper::signalEmitted(int signalIndex, const QList<QVariant>& values) {
    PyObject* callable = handlers_.value(signalIndex, nullptr);
    if (!callable)
        return;
    // The extra reference keeps a handler that replaces itself during the call alive until the
    // call returns.
    Py_INCREF(callable);
    // Element 0 is the script object, a new reference the tuple takes, so handlers receive the
    // emitter first. Example: clicked(bool) calls the handler with (obj, True).
    PyObject* arguments = PyTuple_New(values.size() + 1);
    PyTuple_SET_ITEM(arguments, 0, pyObject());
    for (int i = 0; i < values.size() && arguments; ++i) {
        PyObject* value = morrow::types::fromVariant(values.at(i));
        if (!value) {
            // A value that does not convert: the handler gets no arguments.
            PyErr_Clear();
            Py_DECREF(arguments);
            arguments = PyTuple_New(0);
            break;
        }
        PyTuple_SET_ITEM(arguments, i + 1, value);
    }
    PyObject* result = PyObject_Call(callable, arguments, nullptr);
    Py_DECREF(arguments);
    Py_DECREF(callable);
    if (result)
        Py_DECREF(result);
    else
        morrow::python::printPendingException();
}

SignalProxy::SignalProxy(QObject* object, ISignalHandler* handler) : handler_(handler) {
    const QMetaObject* meta = object->metaObject();
    // The n-th signal gets method id base + n, past QObject's own methods. qt_metacall sees it as
    // n once QObject's share is subtracted. n also advances for a failed connection.
    const int base = QObject::staticMetaObject.methodCount();
    int n = 0;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal || (method.attributes() & QMetaMethod::Cloned))
            continue;
        const int slot = base + n++;
        if (!QMetaObject::connect(object, i, this, slot, Qt::DirectConnection)) {
            qWarning("SignalProxy: Could not connect signal %s of %s to signal proxy.",
                     method.methodSignature().constData(), qPrintable(object->objectName()));
            continue;
        }
        Connection connection{i, method.methodSignature(), {}};
        for (int p = 0; p < method.parameterCount(); ++p) {
            int type = method.parameterType(p);
            if (type == QMetaType::UnknownType) {
                qWarning("SignalProxy: Don't know how to handle type '%s', use qRegisterMetaType to register it.",
                         method.parameterTypes().at(p).constData());
                // An unknown parameter type is recorded as 0, which qt_metacall turns into an
                // invalid QVariant.
                type = 0;
            }
            connection.types.append(type);
        }
        connections_.insert(slot - base, connection);
    }
}

int SignalProxy::qt_metacall(QMetaObject::Call call, int id, void** arguments) {
    // QObject::qt_metacall handles ids of QObject's own methods and returns the others reduced by
    // their count; a negative result means the call was handled there.
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    const auto found = connections_.constFind(id);
    if (found != connections_.constEnd() && handler_->handles(found->signalIndex)) {
        QList<QVariant> values;
        for (int p = 0; p < found->types.size(); ++p)
            values.append(found->types.at(p) ? QVariant(QMetaType(found->types.at(p)), arguments[p + 1]) : QVariant());
        handler_->signalEmitted(found->signalIndex, values);
    }
    return -1;
}

void Timer::start(bool singleShot) {
    setSingleShot(singleShot);
    QTimer::start();
}

void Timer::stop() { QTimer::stop(); }
