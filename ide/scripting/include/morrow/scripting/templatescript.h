// A project template's Python function: the template's module is loaded and
// its createProject called with the project's name, the template folder and
// the project folder, all as Python text (UTF-8), the folders with native
// separators.  Python's errors are printed to the command window; the
// caller says what went wrong in its own words.
//
// A template's own module, the file <module>.py in the template folder, is
// code from wherever the template came from: the caller reads it once
// (templateModuleFile, ScriptText::read), asks the user, and hands over the
// text it asked about, which is compiled under the file's name and run
// (with the template folder first on the module path, for the modules it
// imports in turn) as a module of its own; the file is not read again.  Any
// other module name is imported from the interpreter's own path (the
// installation's python folder, Python's library), without the template
// folder on it.
#pragma once

#include "morrow/scripting/scripttext.h"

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

// The template's own file of the module, <module>.py in the template folder
// (whatever it is, even a broken link); empty when the name is dotted or
// the folder holds no such entry.
QString templateModuleFile(const QString& module, const QString& templateFolder);

// `own`: the text of templateModuleFile, as the user agreed to run it;
// none for a module of the interpreter's own path.
TemplateScriptResult runTemplateScript(const QString& module, const std::optional<ScriptText>& own,
                                       const QString& projectName, const QString& templateFolder,
                                       const QString& projectFolder);

}  // namespace morrow
