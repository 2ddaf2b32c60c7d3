#include "pythonsupport.h"

#include "morrow/scripting/pythoninterpreter.h"

#include "morrow/scripting/objectmodel.h"

#include "morrow/shell/applicationhooks.h"

#include <QFile>
#include <QHash>

namespace {

// The live interpreters by target number; "morrowoutput" writes only to one
// of these, so a number from a script can never reach freed memory.
QHash<long, PythonInterpreter*>& interpreters() {
    static QHash<long, PythonInterpreter*> table;
    return table;
}
long nextTarget = 1;
bool breakRequested = false;

PyObject* sendOutput(PyObject*, PyObject* args) {
    QString text;
    long target = 0;
    if (!PyArg_ParseTuple(args, "O&l", morrow::python::textConverter, &text, &target))
        return nullptr;
    PythonInterpreter* interpreter = interpreters().value(target, nullptr);
    if (!interpreter)
        return PyErr_Format(PyExc_ValueError, "No interpreter with the target %ld", target);
    interpreter->sendOutput(text);
    Py_RETURN_NONE;
}

PyMethodDef outputMethods[] = {{"stdout", sendOutput, METH_VARARGS, nullptr},
                               {"stderr", sendOutput, METH_VARARGS, nullptr},
                               {nullptr, nullptr, 0, nullptr}};

PyModuleDef outputModule = {
    PyModuleDef_HEAD_INIT, "morrowoutput", nullptr, -1, outputMethods, nullptr, nullptr, nullptr, nullptr};

// Standard output and error become objects that write through
// "morrowoutput" to the interpreter named by their target.
constexpr const char* kRedirection = R"(import morrowoutput
class morrowoutput_stdout:
    def write(self, string):
        morrowoutput.stdout(string, self.target)
    def flush(self):
        pass
class morrowoutput_stderr:
    def write(self, string):
        morrowoutput.stderr(string, self.target)
import sys
sys.stdout = morrowoutput_stdout()
sys.stderr = morrowoutput_stderr()
target = %1
sys.stdout.target = target
sys.stderr.target = target
)";

// Gives standard output and error back to the process when they still
// write to this interpreter.
constexpr const char* kRestore = R"(import sys
if getattr(sys.stdout, 'target', None) == %1:
    sys.stdout = sys.__stdout__
if getattr(sys.stderr, 'target', None) == %1:
    sys.stderr = sys.__stderr__
)";

// codeop.compile_command: a code object when the statement is complete,
// None when it needs more lines; raises for an error.
PyObject* compileCommand(const QString& source) {
    PyObject* codeop = PyImport_ImportModule("codeop");
    if (!codeop)
        return nullptr;
    PyObject* text = morrow::python::fromText(source);
    PyObject* result = text ? PyObject_CallMethod(codeop, "compile_command", "Oss", text, "<stdin>", "single")
                            : nullptr;
    Py_XDECREF(text);
    Py_DECREF(codeop);
    return result;
}

}  // namespace

PythonInterpreter::PythonInterpreter(QObject* parent, const char* name) : QObject(parent) {
    setObjectName(QLatin1String(name));
    morrow::startInterpreter();
    target_ = nextTarget++;
    interpreters().insert(target_, this);

    PyObject* modules = PyImport_GetModuleDict();
    if (!PyDict_GetItemString(modules, "morrowoutput")) {
        if (PyObject* module = PyModule_Create(&outputModule)) {
            PyDict_SetItemString(modules, "morrowoutput", module);
            Py_DECREF(module);
        }
    }
    if (PyRun_SimpleString(QString::fromLatin1(kRedirection).arg(target_).toLatin1().constData()) != 0)
        PyErr_Clear();
    // The python folder joins the search path as a string object, whatever
    // characters its path holds.
    if (PyObject* path = PySys_GetObject("path")) {
        PyObject* folder = morrow::python::fromText(morrow::applicationFolder(6).filePath(QStringLiteral("python")));
        if (folder)
            PyList_Append(path, folder);
        Py_XDECREF(folder);
    }
    PyErr_Clear();

    continuation_ = false;
    primaryPrompt_ = QStringLiteral(">>> ");
    secondaryPrompt_ = QStringLiteral("... ");
    globals_ = PyDict_New();
    PyObject* builtins = PyImport_ImportModule("builtins");
    PyDict_SetItemString(globals_, "__builtins__", builtins);
    Py_XDECREF(builtins);
    PyObject* mainName = PyUnicode_FromString("__main__");
    PyDict_SetItemString(globals_, "__name__", mainName);
    Py_XDECREF(mainName);
}

PythonInterpreter::~PythonInterpreter() {
    interpreters().remove(target_);
    if (!Py_IsInitialized())
        return;
    if (PyRun_SimpleString(QString::fromLatin1(kRestore).arg(target_).toLatin1().constData()) != 0)
        PyErr_Clear();
    Py_XDECREF(globals_);
}

bool PythonInterpreter::takeBreakRequest() {
    const bool requested = breakRequested;
    breakRequested = false;
    return requested;
}

void PythonInterpreter::start(const QStringList& startupScripts) {
    emit outputLine(QStringLiteral("Morrow Command Line (Python %1 on %2)\n")
                        .arg(QString::fromLatin1(Py_GetVersion()), QString::fromLatin1(Py_GetPlatform())));
    // One prompt after them all: a prompt between two scripts would stand
    // before the second one's output, since only announcements go above it.
    for (const QString& script : startupScripts)
        if (QFile::exists(script))
            execScript(morrow::ScriptText::read(script));
    showPrompt(primaryPrompt_);
}

bool PythonInterpreter::runFile(const QString& path) { return runScript(morrow::ScriptText::read(path)); }

bool PythonInterpreter::runScript(const morrow::ScriptText& script) {
    const bool ok = execScript(script);
    showPrompt(primaryPrompt_);
    return ok;
}

bool PythonInterpreter::execScript(const morrow::ScriptText& script) {
    const bool wasBusy = busy_;
    busy_ = true;
    bool ok = false;
    if (!script.text) {
        emit outputAlert(QStringLiteral("File '%1' could not be opened.\n").arg(script.path));
    } else {
        emit outputAlert(QStringLiteral("Running file '%1'...\n").arg(script.path));
        PyObject* code = morrow::python::compileFileText(*script.text, script.path);
        PyObject* result = code ? PyEval_EvalCode(code, globals_, globals_) : nullptr;
        Py_XDECREF(code);
        if (result) {
            Py_DECREF(result);
            emit outputLine(QStringLiteral("OK\n"));
            ok = true;
        } else {
            morrow::python::printPendingException();
        }
    }
    busy_ = wasBusy;
    return ok;
}

void PythonInterpreter::inputLine(const QString& line) {
    if (busy_)
        return;
    busy_ = true;
    if (line.isEmpty() && buffer_.isEmpty()) {
        busy_ = false;
        showPrompt(primaryPrompt_);
        return;
    }
    buffer_ += line + QLatin1Char('\n');
    PyObject* code = compileCommand(buffer_);
    if (code && code != Py_None) {
        const bool complete = !continuation_ || buffer_.endsWith(QLatin1String("\n\n"));
        if (complete) {
            buffer_.clear();
            continuation_ = false;
            PyObject* result = PyEval_EvalCode(code, globals_, globals_);
            if (result)
                Py_DECREF(result);
            else
                morrow::python::printPendingException();
        }
    } else if (code && !line.isEmpty()) {
        continuation_ = true;
    } else {
        if (code) {
            // Still incomplete after an empty line: the compiler's own
            // error says why.
            PyObject* compiled = Py_CompileString(buffer_.toLatin1().constData(), "<stdin>", Py_single_input);
            Py_XDECREF(compiled);
        }
        morrow::python::printPendingException();
        buffer_.clear();
        continuation_ = false;
    }
    Py_XDECREF(code);
    if (line.trimmed().endsWith(QLatin1Char(':')))
        ++indentCount_;
    showPrompt(continuation_ ? secondaryPrompt_ : primaryPrompt_);
    busy_ = false;
}

// Output while no typed command and no script file runs comes from Python
// that the IDE runs outside the command line: a project template, a macro,
// a hook, a script's slot.  A fresh prompt follows it once that code has
// returned to the event loop, so the console's input line is never the line
// the output left behind.
void PythonInterpreter::sendOutput(const QString& line) {
    if (!busy_ && !promptDue_) {
        promptDue_ = true;
        QMetaObject::invokeMethod(this, &PythonInterpreter::promptAfterOutput, Qt::QueuedConnection);
    }
    emit outputLine(line);
}

void PythonInterpreter::promptAfterOutput() {
    promptDue_ = false;
    // A command or file running now shows its own prompt when it ends.  The
    // prompt comes without the tabs of a continued statement: those put
    // after the last prompt are the start of its input line, which the
    // console carries to this prompt with whatever was typed there.
    if (!busy_)
        emit outputPrompt(continuation_ ? secondaryPrompt_ : primaryPrompt_);
}

void PythonInterpreter::breakExecution() { breakRequested = true; }

void PythonInterpreter::showPrompt(const QString& prompt) {
    if (prompt == primaryPrompt_) {
        indentCount_ = 0;
        emit outputPrompt(prompt);
        return;
    }
    emit outputPrompt(prompt + QString(indentCount_, QLatin1Char('\t')));
}
