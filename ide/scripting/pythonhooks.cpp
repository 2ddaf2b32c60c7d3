/*
 * Keeps a table from event number and script object to a callable, holding one strong reference to
 * each callable. setHandler installs or removes entries and forgetObject drops all of an object's
 * entries. The fire methods hand each event to dispatch, which runs handlers one at a time: an
 * event raised while a handler runs is queued and run after it, in order. Project events are first
 * turned into a processor object by the lookup callback over the registered collection, and that
 * processor is the key whose handler is called.
 */
#include "pythonsupport.h"

#include "morrow/scripting/pythonhooks.h"

#include <utility>

namespace morrow {

PythonHooks::PythonHooks() = default;

PythonHooks::~PythonHooks() { clear(); }

void PythonHooks::clear() {
    // Once Python has been finalized, no reference can be dropped, so the table is left untouched.
    if (!Py_IsInitialized())
        return;
    // Released after the table is empty: a release may free a script object
    // whose going asks the table to forget it.
    const QHash<int, QHash<PyObject*, PyObject*>> dropped = std::exchange(handlers_, {});
    for (const auto& byObject : dropped)
        for (PyObject* callable : byObject)
            Py_DECREF(callable);
}

bool PythonHooks::setHandler(int event, PyObject* object, PyObject* callable) {
    // A value that is neither None nor callable changes nothing and gives false, without setting a
    // Python error.
    if (callable != Py_None && !PyCallable_Check(callable))
        return false;
    // Indexing creates an empty inner table for the event when none exists yet.
    auto& byObject = handlers_[event];
    if (PyObject* old = byObject.take(object))
        Py_DECREF(old);
    // None only removes the entry, so a later handler() call gives None again.
    if (callable != Py_None) {
        Py_INCREF(callable);
        byObject.insert(object, callable);
    }
    return true;
}

PyObject* PythonHooks::handler(int event, PyObject* object) const {
    // Gives a new reference, either to the installed callable or to None; const lookup never
    // inserts an entry for an unknown event.
    PyObject* callable = handlers_.value(event).value(object, Py_None);
    Py_INCREF(callable);
    return callable;
}

// A global event is keyed by a null object, so its handler is called with no arguments.
void PythonHooks::fireGlobal(int event) { dispatch({event, nullptr, false, 0}); }

// Gives false when no collection or lookup is set, when no processor is found, or when the handler
// raised; true when no handler is installed.
bool PythonHooks::fire(int event, Project* project) { return fireForProject(event, project, false, 0); }

void PythonHooks::fireWithValue(int event, Project* project, int value) { fireForProject(event, project, true, value); }

bool PythonHooks::fireObject(int event, PyObject* object) { return dispatch({event, object, false, 0}); }

void PythonHooks::setProcessors(PyObject* collection, ProcessorLookup lookup) {
    processors_ = collection;
    // The lookup is stored only with a collection, and a null collection turns off every project
    // event.
    lookup_ = collection ? lookup : nullptr;
}

void PythonHooks::forgetObject(PyObject* object) {
    // Released after the walk: a release may run script code.
    QList<PyObject*> dropped;
    for (auto& byObject : handlers_)
        if (PyObject* callable = byObject.take(object))
            dropped.append(callable);
    for (PyObject* callable : dropped)
        Py_DECREF(callable);
}

bool PythonHooks::fireForProject(int event, Project* project, bool hasValue, int value) {
    if (!processors_ || !lookup_)
        return false;
    // The lookup gives a new reference, None for a project without a processor, or null with an
    // error that is cleared here so the event is simply not fired.
    PyObject* processor = lookup_(processors_, project);
    if (!processor) {
        PyErr_Clear();
        return false;
    }
    // The collection keeps the processor alive; the table keys on it.
    const bool result = processor != Py_None && dispatch({event, processor, hasValue, value});
    Py_DECREF(processor);
    return result;
}

bool PythonHooks::dispatch(const Pending& event) {
    // A re-entrant event is queued and reported as true at once; its real result is lost. For
    // example, if A's handler fires B, B runs only after A's handler returns.
    if (dispatching_) {
        queue_.push_back(event);
        return true;
    }
    dispatching_ = true;
    const bool result = run(event);
    // Events queued by queued handlers are appended to the same queue and run in this same loop.
    while (!queue_.empty()) {
        const Pending next = queue_.front();
        queue_.pop_front();
        run(next);
    }
    dispatching_ = false;
    return result;
}

bool PythonHooks::run(const Pending& event) {
    PyObject* callable = handlers_.value(event.event).value(event.object, nullptr);
    // An event without a handler counts as success.
    if (!callable)
        return true;
    Py_INCREF(callable);  // the handler may replace itself while it runs
    PyObject* arguments = nullptr;
    if (event.object && event.hasValue)
        arguments = Py_BuildValue("(Oi)", event.object, event.value);
    else if (event.object)
        arguments = Py_BuildValue("(O)", event.object);
    else if (event.hasValue)
        arguments = Py_BuildValue("(i)", event.value);
    else
        arguments = PyTuple_New(0);
    // A failed Py_BuildValue leaves its error set, so it is printed and gives false like an
    // exception from the handler.
    PyObject* result = arguments ? PyObject_Call(callable, arguments, nullptr) : nullptr;
    Py_XDECREF(arguments);
    Py_DECREF(callable);
    if (!result) {
        python::printPendingException();
        return false;
    }
    Py_DECREF(result);
    return true;
}

}  // namespace morrow
