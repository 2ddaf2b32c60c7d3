// Processor: a script's handle on one project's execution environment: run
// control with its before and after events, breakpoints, expressions,
// symbols and source lines, and the ways to the registers, memory and
// peripherals.  The processors collection makes one per environment.
#include "pythonsupport.h"

#include "morrow/project/project.h"
#include "morrow/scripthooks.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/pythonhooks.h"
#include "morrow/scripting/scripthost.h"
#include "scripttypes.h"

#include <QPointer>

#include <new>

namespace morrow::types {

// readyProcessor fills this type; newProcessor may only run after that succeeds.
PyTypeObject ProcessorType = python::typeObject();

namespace {

// kDisassembler is the file-name prefix of the disassembly view, whose line numbers are derived
// from addresses.
const char kNoSymbols[] = "The debugger that you are using does not export symbol information";
const char kDisassembler[] = "disassembler:";

// newProcessor takes a reference on environment, and processorDealloc releases it. project becomes
// null if the Project is destroyed, and active() then fails. memory and extension are owned
// references, or null until first use. newProcessor never leaves stride at 0.
struct ProcessorObject {
    PyObject_HEAD IExecutionEnvironment* environment;
    QPointer<Project> project;
    PyObject* memory;  // made on first use
    PyObject* extension;  // asked on first use; None is kept too
    bool hasDisassembly;
    unsigned stride;  // address units per disassembly line
};

ProcessorObject* processorOf(PyObject* self) { return reinterpret_cast<ProcessorObject*>(self); }
IExecutionEnvironment* environmentOf(PyObject* self) { return processorOf(self)->environment; }

// The guards, the active one first.
bool active(PyObject* self) {
    // A project that is gone or not active raises RuntimeError. Every method and attribute except
    // the event handlers passes through this check.
    const Project* project = processorOf(self)->project;
    if (project && project->isActive())
        return true;
    PyErr_SetString(PyExc_RuntimeError, "Project associated with processor is not active");
    return false;
}

// Because of short-circuit evaluation, needDebugging is only consulted once the project is known
// to be active.
bool activeAndDebugging(PyObject* self) { return active(self) && needDebugging("processor"); }

unsigned lineOfAddress(PyObject* self, unsigned address) { return address / processorOf(self)->stride + 1; }

// Run to and set breakpoint: a disassembly name in any case means the
// disassembly view, whose lines stand for addresses.
void disassemblyLine(PyObject* self, QString& file, int& line) {
    // The script's line argument is read as an address here and replaced by its view line. The
    // name is lowercased so the environment gets one spelling.
    if (file.startsWith(QLatin1String(kDisassembler), Qt::CaseInsensitive)) {
        file = file.toLower();
        line = static_cast<int>(lineOfAddress(self, static_cast<unsigned>(line)));
    }
}

// Disable and remove: the name is passed on as it stands.
void disassemblyLineOf(PyObject* self, const QString& file, int& line) {
    // Only names containing the marker exactly as written have their line converted from an
    // address.
    if (file.contains(QLatin1String(kDisassembler)))
        line = static_cast<int>(lineOfAddress(self, static_cast<unsigned>(line)));
}

// Fires an event of this processor around an environment call.
template <typename Call>
PyObject* aroundEvents(PyObject* self, int started, Call call) {
    // Without hooks the call still runs, only with no events. The finished event is taken to be
    // started + 1, so each started/finished pair of event ids must be consecutive.
    PythonHooks* hooks = scriptHooks();
    if (hooks)
        hooks->fireObject(started, self);
    call(environmentOf(self));
    if (hooks)
        hooks->fireObject(started + 1, self);
    // Returns None whatever the environment did, since these operations report no status here.
    Py_RETURN_NONE;
}

// One template serves run, pause, wakeup and reset. operation is the environment member, and
// started is its before-event. The empty format makes any argument a TypeError.
template <void (IExecutionEnvironment::*operation)(), int started>
PyObject* runControl(PyObject* self, PyObject* args) {
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, ""))
        return nullptr;
    return aroundEvents(self, started, [](IExecutionEnvironment* environment) { (environment->*operation)(); });
}

// The lambda captures file and line by reference. This is safe because aroundEvents calls it
// before returning.
PyObject* processorRunTo(PyObject* self, PyObject* args) {
    QString file;
    int line = 0;
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, "O&i", python::textConverter, &file, &line))
        return nullptr;
    disassemblyLine(self, file, line);
    return aroundEvents(self, RunToStartedEvent,
                        [&](IExecutionEnvironment* environment) { environment->runTo(file, line); });
}

template <void (IExecutionEnvironment::*operation)(const QString&), int started>
PyObject* step(PyObject* self, PyObject* args) {
    QString file;
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, "|O&", python::textConverter, &file))
        return nullptr;
    // Only a missing argument falls back to the current document. An explicit empty string is
    // kept, and either kind of empty name raises ValueError.
    if (PyTuple_GET_SIZE(args) == 0)
        file = currentSourceDocumentPath();
    if (file.isEmpty()) {
        PyErr_SetString(PyExc_ValueError, "No current document");
        return nullptr;
    }
    return aroundEvents(self, started, [&](IExecutionEnvironment* environment) { (environment->*operation)(file); });
}

PyObject* processorEvaluate(PyObject* self, PyObject* args) {
    QString expression;
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, "O&", python::textConverter, &expression))
        return nullptr;
    // The text alone cannot tell a value from the reason there is none: an
    // environment that offers its status says which it is.  One that does
    // not has only ever answered values.
    QString result;
    // When the status is anything other than kEvaluated, result holds the reason, which is sent in
    // UTF-8 as the ValueError message.
    if (Queried<IExpressionEvaluation> evaluation(environmentOf(self), IID_IExpressionEvaluation); evaluation) {
        if (evaluation->evaluate(expression, &result) != IExpressionEvaluation::kEvaluated)
            return PyErr_Format(PyExc_ValueError, "Could not evaluate expression: %s", result.toUtf8().constData());
    } else {
        result = environmentOf(self)->evaluate(expression);
    }
    return python::fromText(result);
}

// Every way of setting a breakpoint reports failure with this same ValueError.
PyObject* cannotSet() {
    PyErr_SetString(PyExc_ValueError, "Could not set breakpoint");
    return nullptr;
}

// Requires only an active project, not a debug session, so breakpoints can be set beforehand.
// State 1 is used here, beside 2 for disabling and 0 for removing; any nonzero answer counts as
// failure.
PyObject* processorSetBreakpoint(PyObject* self, PyObject* args) {
    QString file;
    int line = 0;
    if (!active(self) || !PyArg_ParseTuple(args, "O&i", python::textConverter, &file, &line))
        return nullptr;
    disassemblyLine(self, file, line);
    Queried<IBreakpoints> breakpoints(environmentOf(self), IID_IBreakpoints);
    if (!breakpoints || breakpoints->setBreakpoint(file, line, 1) != 0)
        return cannotSet();
    Py_RETURN_NONE;
}

// The first of the memory spaces 1, 2, 0 and 3 that maps the address to a
// source line.
bool sourceLineOf(ISymbolTable* symbols, quint32 address, QString& file, int& line) {
    // The first space that maps the address wins, and later spaces are not tried.
    for (const int space : {1, 2, 0, 3})
        if (symbols->sourceLine(static_cast<int>(address), space, file, line))
            return true;
    return false;
}

PyObject* processorSetBreakpointAtAddress(PyObject* self, PyObject* args) {
    quint32 address = 0;
    if (!active(self) || !PyArg_ParseTuple(args, "O&", python::addressConverter, &address))
        return nullptr;
    Queried<IBreakpoints> breakpoints(environmentOf(self), IID_IBreakpoints);
    Queried<ISymbolTable> symbols(environmentOf(self), IID_ISymbolTable);
    if (!breakpoints)
        return cannotSet();
    QString file;
    int line = 0;
    if (processorOf(self)->hasDisassembly) {
        file = QLatin1String(kDisassembler);
        line = static_cast<int>(lineOfAddress(self, address));
    } else if (!symbols || !sourceLineOf(symbols.get(), address, file, line)) {
        return cannotSet();
    }
    if (breakpoints->setBreakpoint(file, line, 1) != 0)
        return cannotSet();
    Py_RETURN_NONE;
}

// Every failure, a wrong argument too, is the one error.
PyObject* processorSetBreakpointAtSymbol(PyObject* self, PyObject* args) {
    if (!active(self))
        return nullptr;
    QString name;
    const bool parsed = PyArg_ParseTuple(args, "O&", python::textConverter, &name);
    // Discards any argument-parsing error, so a bad argument also ends in the single "Could not
    // set breakpoint" ValueError.
    PyErr_Clear();
    Queried<IBreakpoints> breakpoints(environmentOf(self), IID_IBreakpoints);
    Queried<ISymbolTable> symbols(environmentOf(self), IID_ISymbolTable);
    int address = 0;
    QString file;
    int line = 0;
    // The chain runs symbol name, then address, then first mapped source line, then breakpoint.
    // Any missing interface or failed step stops it.
    if (!parsed || !breakpoints || !symbols || !symbols->symbolAddress(name, address) ||
        !sourceLineOf(symbols.get(), static_cast<quint32>(address), file, line) ||
        breakpoints->setBreakpoint(file, line, 1) != 0)
        return cannotSet();
    Py_RETURN_NONE;
}

// Disabling and removing refuse loudly: a breakpoint the environment did
// not change is an error the script must see.
template <int state>
PyObject* changeBreakpoint(PyObject* self, PyObject* args) {
    QString file;
    int line = 0;
    if (!active(self) || !PyArg_ParseTuple(args, "O&i", python::textConverter, &file, &line))
        return nullptr;
    // Converts the line by the case-sensitive rule, unlike setting or running to a line.
    disassemblyLineOf(self, file, line);
    Queried<IBreakpoints> breakpoints(environmentOf(self), IID_IBreakpoints);
    if (!breakpoints || breakpoints->setBreakpoint(file, line, state) != 0) {
        PyErr_SetString(PyExc_ValueError, state == 2 ? "Could not disable breakpoint" : "Could not remove breakpoint");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// ValueError by default. getSourceAddress passes RuntimeError for the same message.
PyObject* noSymbols(PyObject* type = PyExc_ValueError) {
    PyErr_SetString(type, kNoSymbols);
    return nullptr;
}

PyObject* processorGetSymbolAddress(PyObject* self, PyObject* args) {
    QString name;
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, "O&", python::textConverter, &name))
        return nullptr;
    Queried<ISymbolTable> symbols(environmentOf(self), IID_ISymbolTable);
    if (!symbols)
        return noSymbols();
    int address = 0;
    if (!symbols->symbolAddress(name, address))
        return PyErr_Format(PyExc_ValueError, "Symbol '%s' not found", name.toLatin1().constData());
    // The int address is reinterpreted as unsigned 32-bit, so an address of -1 is returned as
    // 4294967295.
    return PyLong_FromUnsignedLong(static_cast<quint32>(address));
}

PyObject* processorGetSourceLines(PyObject* self, PyObject* args) {
    quint32 address = 0;
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, "O&", python::addressConverter, &address))
        return nullptr;
    Queried<ISymbolTable> symbols(environmentOf(self), IID_ISymbolTable);
    if (!symbols)
        return noSymbols();
    // Unlike sourceLineOf, this gathers every space that maps the address, as (file, line) tuples
    // in the order 1, 2, 0, 3. It gives an empty list when none do.
    PyObject* lines = PyList_New(0);
    for (const int space : {1, 2, 0, 3}) {
        QString file;
        int line = 0;
        // Once lines is null, from allocation or a failed append, the remaining spaces are skipped
        // and null is returned with Python's error set.
        if (!lines || !symbols->sourceLine(static_cast<int>(address), space, file, line))
            continue;
        PyObject* text = python::fromText(file);
        PyObject* entry = text ? Py_BuildValue("(Oi)", text, line) : nullptr;
        Py_XDECREF(text);
        if (!entry || PyList_Append(lines, entry) < 0)
            Py_CLEAR(lines);
        Py_XDECREF(entry);
    }
    return lines;
}

PyObject* processorGetSourceAddress(PyObject* self, PyObject* args) {
    QString file;
    // The line is parsed as a long and narrowed to int for the lookup.
    long line = 0;
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, "O&l", python::textConverter, &file, &line))
        return nullptr;
    Queried<ISymbolTable> symbols(environmentOf(self), IID_ISymbolTable);
    if (!symbols)
        return noSymbols(PyExc_RuntimeError);
    int address = 0;
    if (!symbols->sourceAddress(file, static_cast<int>(line), address))
        return PyErr_Format(PyExc_ValueError, "Source line does not map to address");
    return PyLong_FromUnsignedLong(static_cast<quint32>(address));
}

// The kept Memory object, made from the environment's IMemory on first use;
// None without one.
PyObject* memoryOf(PyObject* self) {
    ProcessorObject* processor = processorOf(self);
    // Only a successful build is cached. An environment without IMemory gives None and is queried
    // again on the next call.
    if (!processor->memory) {
        Queried<IMemory> memory(processor->environment, IID_IMemory);
        if (!memory)
            Py_RETURN_NONE;
        processor->memory = newMemory(memory.get());
        if (!processor->memory)
            return nullptr;
    }
    // The caller gets a new reference, and the processor keeps its own.
    Py_INCREF(processor->memory);
    return processor->memory;
}

PyObject* processorGetSymbol(PyObject* self, PyObject* args) {
    quint32 address = 0;
    if (!activeAndDebugging(self) || !PyArg_ParseTuple(args, "O&", python::addressConverter, &address))
        return nullptr;
    Queried<ISymbolTable> symbols(environmentOf(self), IID_ISymbolTable);
    if (!symbols)
        return noSymbols();
    // The symbol is looked for in the memory object's current region.
    PyObject* memory = memoryOf(self);
    if (!memory)
        return nullptr;
    const bool hasMemory = memory != Py_None;
    // The region is read before the reference is dropped. The processor's cached reference keeps
    // the memory object alive.
    const int region = hasMemory ? memoryRegionPosition(memory) : 0;
    Py_DECREF(memory);
    if (!hasMemory)
        return PyErr_Format(PyExc_ValueError, "The debugger that you are using does not export memory information");
    QString name;
    if (!symbols->symbolAt(static_cast<int>(address), region, name))
        return PyErr_Format(PyExc_ValueError, "No symbol found at address 0x%x", address);
    return python::fromText(name);
}

// Every method takes positional arguments only. Run-control entries bind their environment member
// and before-event at compile time.
PyMethodDef processorMethods[] = {
    {"evaluate", processorEvaluate, METH_VARARGS,
     "evaluate(expression) - evaluates 'expression' returning the result as a string"},
    {"run", runControl<&IExecutionEnvironment::run, RunStartedEvent>, METH_VARARGS, "run() - Set processor running"},
    {"runTo", processorRunTo, METH_VARARGS,
     "runTo(filename, lineNumber) - Run the processor to 'lineNumber' in 'filename'"},
    {"pause", runControl<&IExecutionEnvironment::pause, PauseStartedEvent>, METH_VARARGS,
     "pause() - Pauses the processor"},
    {"stepInto", step<&IExecutionEnvironment::stepInto, StepIntoStartedEvent>, METH_VARARGS,
     "stepInto([filename]) - Executes a 'Step Into' operation in 'filename' or current file"},
    {"stepOver", step<&IExecutionEnvironment::stepOver, StepOverStartedEvent>, METH_VARARGS,
     "stepOver([filename]) - Executes a 'Step Over' operation in 'filename' or current file"},
    {"wakeup", runControl<&IExecutionEnvironment::wakeup, WakeupStartedEvent>, METH_VARARGS,
     "wakeup() - Triggers the processor to wake up"},
    {"reset", runControl<&IExecutionEnvironment::reset, ResetStartedEvent>, METH_VARARGS,
     "reset() - Resets the processor"},
    {"setBreakpoint", processorSetBreakpoint, METH_VARARGS,
     "setBreakpont(filename, lineNumber) - Sets a breakpoint at line 'lineNumber' in file 'filename'"},
    {"setBreakpointAtAddress", processorSetBreakpointAtAddress, METH_VARARGS,
     "setBreakpointAtAddress(address) - Sets a breakpoint at the program address 'address'"},
    {"setBreakpointAtSymbol", processorSetBreakpointAtSymbol, METH_VARARGS,
     "setBreakpointAtSymbol(symbolName) - Sets a breakpoint at the symbol 'symbolName'"},
    {"disableBreakpoint", changeBreakpoint<2>, METH_VARARGS,
     "disableBreakpoint(filename, lineNumber) - Disables the breakpoint at line 'lineNumber' in file 'filename'"},
    {"removeBreakpoint", changeBreakpoint<0>, METH_VARARGS,
     "removeBreakpoint(filename, lineNumber) - Remove the breakpoint at line 'lineNumber' in file 'filename'"},
    {"getSymbolAddress", processorGetSymbolAddress, METH_VARARGS,
     "getSymbolAddress(symbolName) - Returns the address corresponding to the given symbol."},
    {"getSourceLines", processorGetSourceLines, METH_VARARGS,
     "getSourceLines(address) - Returns a list of source files and lines of program address 'address'"},
    {"getSourceAddress", processorGetSourceAddress, METH_VARARGS,
     "getSourceAddress(filename,line) - Returns program address in 'filename' at 'line'"},
    {"getSymbol", processorGetSymbol, METH_VARARGS,
     "getSymbol(address) - Returns the symbol corresponding to the given address"},
    {nullptr, nullptr, 0, nullptr}};

// --- Attributes ----------------------------------------------------------------

PyObject* getProcessorStatus(PyObject* self, void*) {
    // needHost is checked after the debugging guard, before scriptHost() is dereferenced. A
    // negative status from the host is reported as 2.
    if (!activeAndDebugging(self) || !needHost())
        return nullptr;
    const int status = scriptHost()->processorStatus(environmentOf(self));
    return PyLong_FromLong(status < 0 ? 2 : status);
}

PyObject* getProgramStatus(PyObject* self, void*) {
    if (!activeAndDebugging(self) || !needHost())
        return nullptr;
    const int status = scriptHost()->programStatus(environmentOf(self));
    // A negative program status becomes ProgramUnknown.
    return PyLong_FromLong(status < 0 ? IExecutionEnvironment::ProgramUnknown : status);
}

PyObject* getCurrentProgramLocation(PyObject* self, void*) {
    if (!activeAndDebugging(self))
        return nullptr;
    // If the environment leaves them untouched, the tuple is ("", 0).
    QString file;
    int line = 0;
    environmentOf(self)->currentProgramLocation(file, line);
    PyObject* text = python::fromText(file);
    PyObject* location = text ? Py_BuildValue("(Oi)", text, line) : nullptr;
    Py_XDECREF(text);
    return location;
}

// A new Registers object is made on each read, unlike memory, which is cached. Without IRegisters
// the result is None.
PyObject* getRegisters(PyObject* self, void*) {
    if (!active(self))
        return nullptr;
    Queried<IRegisters> registers(environmentOf(self), IID_IRegisters);
    if (!registers)
        Py_RETURN_NONE;
    return newRegisters(registers.get());
}

// Both interfaces are needed; if either is missing the result is None.
PyObject* getPeripherals(PyObject* self, void*) {
    if (!active(self))
        return nullptr;
    Queried<IPeripherals> peripherals(environmentOf(self), IID_IPeripherals);
    Queried<IMemory> memory(environmentOf(self), IID_IMemory);
    if (!peripherals || !memory)
        Py_RETURN_NONE;
    return newPeripherals(peripherals.get(), memory.get());
}

PyObject* getMemory(PyObject* self, void*) { return active(self) ? memoryOf(self) : nullptr; }

PyObject* getExtension(PyObject* self, void*) {
    if (!active(self))
        return nullptr;
    ProcessorObject* processor = processorOf(self);
    // The result is cached even when it is None. A failure from pythonObject has its error cleared
    // and is never retried on this processor.
    if (!processor->extension) {
        processor->extension = processor->environment->pythonObject();
        if (!processor->extension) {
            PyErr_Clear();
            processor->extension = Py_None;
            Py_INCREF(Py_None);
        }
    }
    Py_INCREF(processor->extension);
    return processor->extension;
}

PyObject* getBreakpoints(PyObject* self, void*) {
    if (!active(self))
        return nullptr;
    // If the list cannot be allocated, null is returned with the error set. The loop's null check
    // also stops further work after an append fails.
    PyObject* list = PyList_New(0);
    Queried<IBreakpoints> breakpoints(environmentOf(self), IID_IBreakpoints);
    if (!breakpoints)
        return list;
    const QList<BreakpointEntry> entries = breakpoints->breakpoints();
    for (const BreakpointEntry& entry : entries) {
        if (!list)
            break;
        // Entries without locations are skipped. Only the first location of each entry is
        // reported.
        if (entry.locations.isEmpty())
            continue;
        const QString file = entry.locations.first().first;
        long line = entry.locations.first().second;
        if (file.contains(QLatin1String(kDisassembler)))
            line = static_cast<long>(static_cast<unsigned>(line - 1) * processorOf(self)->stride);
        PyObject* text = python::fromText(file);
        // Each tuple is (file, line, actual state, requested state). The line goes in as a long
        // and the two states as ints.
        PyObject* tuple = text ? Py_BuildValue("(Olii)", text, line, entry.actualState, entry.requestedState) : nullptr;
        Py_XDECREF(text);
        if (!tuple || PyList_Append(list, tuple) < 0)
            Py_CLEAR(list);
        Py_XDECREF(tuple);
    }
    return list;
}

PyObject* getProject(PyObject* self, void*) {
    return active(self) ? projectObject(processorOf(self)->project) : nullptr;
}

// The event id travels as the closure pointer that PROCESSOR_EVENT packs, and is unpacked here.
PyObject* getEventHandler(PyObject* self, void* event) {
    return handlerOf(self, static_cast<int>(reinterpret_cast<intptr_t>(event)));
}

int setEventHandler(PyObject* self, PyObject* value, void* event) {
    return setHandlerOf(self, static_cast<int>(reinterpret_cast<intptr_t>(event)), value);
}

// Builds a readable and writable attribute entry with the event id stored in its closure pointer.
// getEventHandler and setEventHandler share this one pair for every event.
#define PROCESSOR_EVENT(attribute, event, doc)                                        \
    {                                                                                 \
        python::name(attribute), getEventHandler, setEventHandler, python::name(doc), \
            reinterpret_cast<void*>(static_cast<intptr_t>(event))                     \
    }

// Status, location, object and breakpoint attributes are read-only; the event-handler attributes
// are readable and writable.
PyGetSetDef processorAttributes[] = {
    {python::name("processorStatus"), getProcessorStatus, nullptr,
     python::name("Returns the current processor status [R]"), nullptr},
    {python::name("programStatus"), getProgramStatus, nullptr, python::name("Returns the current program status [R]"),
     nullptr},
    {python::name("currentProgramLocation"), getCurrentProgramLocation, nullptr,
     python::name("Returns a tuple (file, line) containing the current program location [R]"), nullptr},
    {python::name("registers"), getRegisters, nullptr, python::name("Returns the registers object"), nullptr},
    {python::name("peripherals"), getPeripherals, nullptr, python::name("Returns the peripherals object"), nullptr},
    {python::name("memory"), getMemory, nullptr, python::name("Returns the memory object"), nullptr},
    {python::name("extension"), getExtension, nullptr, python::name("Plugin specific"), nullptr},
    {python::name("breakpoints"), getBreakpoints, nullptr,
     python::name("Returns a list of tuples (file, line, status, desiredStatus) - one for each breakpoint [R]"),
     nullptr},
    {python::name("project"), getProject, nullptr, python::name("Returns the project associated with the processor"),
     nullptr},
    PROCESSOR_EVENT("onAttachStarted", AttachStartedEvent, "Event handler called before the debugger is attched [RW]"),
    PROCESSOR_EVENT("onPauseStarted", PauseStartedEvent,
                    "Event handler called when the user has selected Pause. The handler is called before the "
                    "processor is paused [RW]"),
    PROCESSOR_EVENT("onResetStarted", ResetStartedEvent,
                    "Event handler called when the user resets the processor. The handler is called before the "
                    "processor is reset. [RW]"),
    PROCESSOR_EVENT("onRunStarted", RunStartedEvent,
                    "Event handler called when user has selected Run. The handler is called before the processor is "
                    "started [RW]"),
    PROCESSOR_EVENT("onRunToStarted", RunToStartedEvent,
                    "Event handler called when user has selected 'Run To'. The handler is called before the processor "
                    "is started [RW]"),
    PROCESSOR_EVENT("onStepIntoStarted", StepIntoStartedEvent,
                    "Event handler called when user has selected 'Step Into'. The handler is called before the "
                    "processor is started [RW]"),
    PROCESSOR_EVENT("onStepOverStarted", StepOverStartedEvent,
                    "Event handler called when user has selected 'Step Over'. The handler is called before the "
                    "processor is started [RW]"),
    PROCESSOR_EVENT("onStopStarted", StopStartedEvent, "Event handler called before the debugger is stopped [RW]"),
    PROCESSOR_EVENT("onWakeupStarted", WakeupStartedEvent,
                    "Event handler called when user has selected 'Wakeup'. The handler is called before the processor "
                    "is woken up [RW]"),
    PROCESSOR_EVENT("onAttachFinished", AttachFinishedEvent, "Event handler called after the debugger is attched [RW]"),
    PROCESSOR_EVENT("onPauseFinished", PauseFinishedEvent,
                    "Event handler called when the user has selected Pause. The handler is called after the processor "
                    "has paused [RW]"),
    PROCESSOR_EVENT("onResetFinished", ResetFinishedEvent,
                    "Event handler called when the user resets the processor. The handler is called after the "
                    "processor is reset. [RW]"),
    PROCESSOR_EVENT("onRunFinished", RunFinishedEvent,
                    "Event handler called when user has selected Run. The handler is called after the processor is "
                    "started [RW]"),
    PROCESSOR_EVENT("onRunToFinished", RunToFinishedEvent,
                    "Event handler called when user has selected 'Run To'. The handler is called after the processor "
                    "is started [RW]"),
    PROCESSOR_EVENT("onStepIntoFinished", StepIntoFinishedEvent,
                    "Event handler called when user has selected 'Step Into'. The handler is called after the "
                    "processor is started [RW]"),
    PROCESSOR_EVENT("onStepOverFinished", StepOverFinishedEvent,
                    "Event handler called when user has selected 'Step Over'. The handler is called after the "
                    "processor is started [RW]"),
    PROCESSOR_EVENT("onStopFinished", StopFinishedEvent, "Event handler called after the debugger is stopped [RW]"),
    PROCESSOR_EVENT("onWakeupFinished", WakeupFinishedEvent,
                    "Event handler called when user has selected 'Wakeup'. The handler is called after the processor "
                    "is woken up [RW]"),
    PROCESSOR_EVENT("onBreakpointHit", BreakpointHitEvent, "Event handler called after a breakpoint is hit [RW]"),
    PROCESSOR_EVENT("onAnotherProcessorStopped", AnotherProcessorStoppedEvent,
                    "Event handler called when this processor is stopped because another processor stopped [RW]"),
    PROCESSOR_EVENT("onProcessorStatusChanged", ProcessorStatusChangedEvent,
                    "Event handler called when the processor status changes [RW]"),
    PROCESSOR_EVENT("onProgramStatusChanged", ProgramStatusChangedEvent,
                    "Event handler called when the program status changes [RW]"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

#undef PROCESSOR_EVENT

void processorDealloc(PyObject* self) {
    ProcessorObject* processor = processorOf(self);
    // Its handlers go with it: the table must not call them for another
    // object that comes to live at this address.
    if (PythonHooks* hooks = scriptHooks())
        hooks->forgetObject(self);
    // This release balances the addRef in newProcessor. Py_XDECREF allows memory or extension to
    // be null if they were never used.
    processor->environment->release();
    Py_XDECREF(processor->memory);
    Py_XDECREF(processor->extension);
    // project was built in place by newProcessor, so it must be destroyed explicitly before the
    // memory is freed.
    processor->project.~QPointer();
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

// As with the plugin types, slots are filled only while the type is not ready, so repeated calls
// are harmless.
bool readyProcessor() {
    if (!(ProcessorType.tp_flags & Py_TPFLAGS_READY)) {
        ProcessorType.tp_name = "Processor";
        ProcessorType.tp_basicsize = sizeof(ProcessorObject);
        ProcessorType.tp_flags = Py_TPFLAGS_DEFAULT;
        ProcessorType.tp_doc = "Provides access to an individual processor associated with an Morrow project";
        ProcessorType.tp_methods = processorMethods;
        ProcessorType.tp_getset = processorAttributes;
        ProcessorType.tp_dealloc = processorDealloc;
    }
    return PyType_Ready(&ProcessorType) == 0;
}

PyObject* newProcessor(Project* project) {
    // Without a project or an execution environment the result is None, not an error.
    IExecutionEnvironment* environment = project ? project->executionEnvironment() : nullptr;
    if (!environment)
        Py_RETURN_NONE;
    auto* processor = PyObject_New(ProcessorObject, &ProcessorType);
    if (!processor)
        return nullptr;
    // The reference is taken only after allocation succeeds, so a failed PyObject_New leaves the
    // environment's count unchanged.
    environment->addRef();
    processor->environment = environment;
    new (&processor->project) QPointer<Project>(project);
    processor->memory = nullptr;
    processor->extension = nullptr;
    processor->hasDisassembly = false;
    processor->stride = 1;
    // Offering IDisassembly is enough to switch setBreakpointAtAddress to the disassembly view.
    // range also fills a size, which is not kept.
    if (Queried<IDisassembly> disassembly(environment, IID_IDisassembly); disassembly) {
        processor->hasDisassembly = true;
        unsigned size = 0;
        disassembly->range(&size, &processor->stride);
        // A stride of 0 would divide by zero; such a view has one unit a line.
        if (processor->stride == 0)
            processor->stride = 1;
    }
    return reinterpret_cast<PyObject*>(processor);
}

}  // namespace morrow::types
