/*
 * Holds script callables for a macro manager and runs them. retain and release adjust their
 * reference counts, call invokes one with no arguments and prints any exception it raises, and
 * pythonMacroEngine hands out one shared engine.
 */
#include "pythonsupport.h"

#include "morrow/scripting/pythonmacroengine.h"

namespace morrow {

void PythonMacroEngine::retain(void* function) { Py_XINCREF(static_cast<PyObject*>(function)); }

// A manager that outlives the interpreter lets its references go with it.
void PythonMacroEngine::release(void* function) {
    if (Py_IsInitialized())
        Py_XDECREF(static_cast<PyObject*>(function));
}

void PythonMacroEngine::call(void* function) {
    // A null function, or an interpreter that is no longer running, makes the call do nothing.
    if (!function || !Py_IsInitialized())
        return;
    PyObject* result = PyObject_CallObject(static_cast<PyObject*>(function), nullptr);
    if (result)
        Py_DECREF(result);
    else
        python::printPendingException();
}

PythonMacroEngine& pythonMacroEngine() {
    static PythonMacroEngine engine;
    return engine;
}

}  // namespace morrow
