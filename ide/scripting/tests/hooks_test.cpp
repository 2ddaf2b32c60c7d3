// The hooks table: handlers by event and object, their arguments, the queue
// that keeps handlers from nesting, and handlers that raise.
#include "../pythonsupport.h"

#include "scriptingtest.h"

namespace {

// Fixture that runs Python directly in its own globals dict, with an empty list standing for a
// processor object and record(name) building handlers that append to log.
class HooksTest : public ScriptingTest {
protected:
    HooksTest() {
        // Without __builtins__ the code run in globals_ could not use len, repr or anything else
        // built in.
        globals_ = PyDict_New();
        PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
        processor_ = PyList_New(0);  // any object stands for a processor
        PyDict_SetItemString(globals_, "processor", processor_);
        // A handler logs (name, argument count), unless its first argument is the processor
        // object; then it logs (name, 'processor') plus the other arguments, so a status handler
        // called with (processor, 3) logs ('status', 'processor', 3).
        evaluate(
            "log = []\n"
            "def record(name):\n"
            "    def handler(*args):\n"
            "        log.append((name, len(args)) if args[:1] != (processor,) else (name, 'processor') + args[1:])\n"
            "    return handler\n",
            Py_file_input);
    }
    // Drops the references from PyList_New and PyDict_New; processor_ lives on in globals_ until
    // the dict itself is freed.
    ~HooksTest() override {
        Py_DECREF(processor_);
        Py_DECREF(globals_);
    }

    // Uses globals_ as both globals and locals, so definitions persist between calls; returns a
    // new reference, or null after printing the pending error.
    PyObject* evaluate(const char* source, int mode = Py_eval_input) {
        PyObject* result = PyRun_String(source, mode, globals_, globals_);
        if (!result)
            morrow::python::printPendingException();
        return result;
    }
    // The reference from evaluate is dropped at once, so a handler built by record() stays alive
    // only through the hooks table; ASSERT_NE ends just this helper on failure.
    void setHandler(int event, PyObject* object, const char* expression) {
        PyObject* handler = evaluate(expression);
        ASSERT_NE(handler, nullptr);
        EXPECT_TRUE(host_.hooksTable.setHandler(event, object, handler));
        Py_DECREF(handler);
    }
    // Reads log through repr so the comparison sees Python's own list and tuple formatting.
    QString log() {
        PyObject* text = evaluate("repr(log)");
        QString result;
        morrow::python::toText(text, result);
        Py_XDECREF(text);
        return result;
    }

    PyObject* globals_ = nullptr;
    PyObject* processor_ = nullptr;
};

// The one project of these tests has processor_ as its processor.
PyObject* lookup(PyObject* collection, Project*) {
    PyObject* processor = PyDict_GetItemString(collection, "processor");
    Py_XINCREF(processor);
    return processor;
}

// A global handler gets no arguments ('loaded', 0), while a processor handler gets the processor
// first and then any value.
TEST_F(HooksTest, HandlersGetTheirObjectAndValue) {
    setHandler(morrow::WorkspaceLoadedEvent, nullptr, "record('loaded')");
    setHandler(morrow::ProcessorStatusChangedEvent, processor_, "record('status')");
    setHandler(morrow::RunStartedEvent, processor_, "record('run')");
    host_.hooksTable.fireGlobal(morrow::WorkspaceLoadedEvent);
    // No processors collection yet: nothing is called.
    EXPECT_FALSE(host_.hooksTable.fire(morrow::RunStartedEvent, nullptr));
    host_.hooksTable.setProcessors(globals_, lookup);
    // A null project still reaches processor_, because lookup ignores its project argument.
    EXPECT_TRUE(host_.hooksTable.fire(morrow::RunStartedEvent, nullptr));
    host_.hooksTable.fireWithValue(morrow::ProcessorStatusChangedEvent, nullptr, 3);
    // Events without a handler succeed and call nothing.
    EXPECT_TRUE(host_.hooksTable.fire(morrow::RunFinishedEvent, nullptr));
    EXPECT_EQ(log(), QStringLiteral("[('loaded', 0), ('run', 'processor'), ('status', 'processor', 3)]"));
}

// The log shows 'run started' after 'pause handler done': events fired from inside a handler wait
// until that handler returns.
TEST_F(HooksTest, AnEventRaisedInAHandlerRunsAfterIt) {
    // Statics, because the lambda in PyMethodDef must capture nothing to convert to a C function
    // pointer; they are reassigned on every run of the test.
    static morrow::PythonHooks* hooks = nullptr;
    static PyObject* processor = nullptr;
    hooks = &host_.hooksTable;
    processor = processor_;
    static PyMethodDef fireRun = {"fire_run",
                                  [](PyObject*, PyObject*) -> PyObject* {
                                      hooks->fireObject(morrow::RunStartedEvent, processor);
                                      hooks->fireObject(morrow::RunFinishedEvent, processor);
                                      Py_RETURN_NONE;
                                  },
                                  METH_NOARGS, nullptr};
    PyObject* function = PyCFunction_New(&fireRun, nullptr);
    PyDict_SetItemString(globals_, "fire_run", function);
    Py_DECREF(function);
    evaluate(
        "def pause_started(p):\n"
        "    log.append('pause started')\n"
        "    fire_run()\n"
        "    log.append('pause handler done')\n",
        Py_file_input);
    setHandler(morrow::PauseStartedEvent, processor_, "pause_started");
    setHandler(morrow::PauseFinishedEvent, processor_, "record('pause finished')");
    setHandler(morrow::RunStartedEvent, processor_, "record('run started')");
    setHandler(morrow::RunFinishedEvent, processor_, "lambda p: 1 / 0");
    // ResetStarted is never fired, so its handler must leave nothing in the log.
    setHandler(morrow::ResetStartedEvent, processor_, "record('reset started')");
    EXPECT_TRUE(host_.hooksTable.fireObject(morrow::PauseStartedEvent, processor_));
    // The raising handler printed its traceback; the queue went on.
    EXPECT_TRUE(host_.hooksTable.fireObject(morrow::PauseFinishedEvent, processor_));
    // Fired directly, the raising handler makes fireObject return false, and it logs nothing.
    EXPECT_FALSE(host_.hooksTable.fireObject(morrow::RunFinishedEvent, processor_));
    EXPECT_TRUE(output_.contains(QLatin1String("ZeroDivisionError")));
    EXPECT_EQ(log(), QStringLiteral("['pause started', 'pause handler done', ('run started', 'processor'), "
                                    "('pause finished', 'processor')]"));
}

// app.onWorkspaceLoaded reads None when unset, stores the very function given, refuses a
// non-callable with TypeError while keeping the earlier handler, and is removed by assigning None.
TEST_F(HooksTest, AttributesStoreReplaceAndRemoveHandlers) {
    const QString printed = run(
        QStringLiteral("from morrow import app\n"
                       "def loaded():\n    print('loaded')\n"
                       "print(app.onWorkspaceLoaded)\n"
                       "app.onWorkspaceLoaded = loaded\n"
                       "try:\n    app.onWorkspaceLoaded = 'not callable'\nexcept TypeError as e:\n    print(e)\n"
                       "print(app.onWorkspaceLoaded is loaded)\n"));
    EXPECT_EQ(printed, QStringLiteral("None\nFunction expected\nTrue\n"));
    // Cleared so that only the handler's own print is compared.
    output_.clear();
    host_.hooksTable.fireGlobal(morrow::WorkspaceLoadedEvent);
    EXPECT_EQ(output_, QStringLiteral("loaded\n"));
    EXPECT_EQ(
        run(QStringLiteral("from morrow import app\napp.onWorkspaceLoaded = None\nprint(app.onWorkspaceLoaded)\n")),
        QStringLiteral("None\n"));
    output_.clear();
    host_.hooksTable.fireGlobal(morrow::WorkspaceLoadedEvent);
    EXPECT_EQ(output_, QString());
}

}  // namespace
