// A project template's Python function: the module the template names is
// imported (from the template's own folder first) and its createProject
// called with the project's name, the template folder and the project
// folder, all as Python text (UTF-8), the folders with native separators.
// Python's errors are printed to the command window; the caller says what
// went wrong in its own words.
#pragma once

#include <QString>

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

TemplateScriptResult runTemplateScript(const QString& module, const QString& projectName, const QString& templateFolder,
                                       const QString& projectFolder);

}  // namespace morrow
