// A project template's Python function: the template's module is loaded and
// its createProject called with the project's name, the template folder and
// the project folder, all as Python text (UTF-8), the folders with native
// separators.  Python's errors are printed to the command window; the
// caller says what went wrong in its own words.
//
// A template's own module, the file <module>.py in the template folder, is
// code from wherever the template came from, and so is every other .py
// file there, which the module may import: the caller reads them all once
// (readTemplateScripts), asks the user, and hands over
// the texts it asked about.  The module's text is compiled under the file's
// name and run as a module of its own; while the template's code runs, an
// import of a name that the interpreter's own path does not have gets the
// template's file of that name, made from its text, whichever module
// imports it (a library module's optional import of a missing module too).
// No file is read again, the template folder is never on the module path,
// and nothing of the template stays in sys.modules once the function has
// run.  Any other module name is imported from the interpreter's own path
// (the installation's python folder, Python's library), without the
// template's files.
#pragma once

#include "morrow/project/carefulread.h"
#include "morrow/scripting/scripttext.h"

#include <QList>
#include <QString>

#include <optional>

namespace morrow {

struct TemplateScriptResult {
    enum Outcome {
        Created,  // createProject returned None: nothing to open
        CreatedPath,  // it returned a path (`path`)
        ModuleNotLoaded,  // the module could not be imported
        NoFunction,  // no callable createProject in it
        Raised,  // the function raised
        WrongResult  // it returned something else than None or a str
    };
    Outcome outcome = ModuleNotLoaded;
    QString path;
};

// How many .py files of a template are read and asked about, and how many
// bytes they hold together: the question lists every file, one a line, and
// all of them are held and compiled; together they are no larger than a
// single script may be.
inline constexpr int kMaxTemplateScripts = 32;
inline constexpr qint64 kMaxTemplateScriptsSize = kMaxScriptFileSize;

// The template's .py files, each read once, to be asked about: the
// module's own file, <module>.py in the template folder (whatever it is,
// even a broken link), first, then every other entry of the folder whose
// name ends in ".py", in name order; empty when the module is not the
// template's own (a dotted name, or no such entry in the folder).  None
// when there are more of them than kMaxTemplateScripts, or more than
// kMaxTemplateScriptsSize bytes in them: nothing of such a template runs.
std::optional<QList<ScriptText>> readTemplateScripts(const QString& module, const QString& templateFolder);

// `own`: the texts of readTemplateScripts, as the user agreed to run them,
// the module's first; empty for a module of the interpreter's own path.
TemplateScriptResult runTemplateScript(const QString& module, const QList<ScriptText>& own, const QString& projectName,
                                       const QString& templateFolder, const QString& projectFolder);

}  // namespace morrow
