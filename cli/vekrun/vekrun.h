// vekrun: runs a built Vek program on a simulator or emulator plug-in of one
// Vek variant, with an optional time-out, and prints what it writes.
#pragma once

#include <QString>
#include <QStringList>

#include "cli/commandline.h"

#include <ostream>

class Project;
struct IProject;

namespace vekrun {

enum Kind { Simulator, Emulator };

struct Settings {
    QString variant = QStringLiteral("vek5");
    Kind kind = Simulator;
    QString printAction = QStringLiteral("ascii");
    QString mapFile;  // null: search the program's folder
    QString trapMode = QStringLiteral("normal");
    QStringList programArguments;
    int argumentAddress = 0;
    int timeout = 0;
    int bufferAddress = 0;
    QString initOption;
    QString programFile;
    bool targetChosen = false;
    bool argumentsGiven = false;
    bool timeoutGiven = false;
    bool bufferGiven = false;
};

using cli::Parse;

Parse parseArguments(const QStringList& arguments, Settings& settings);
void printUsage(std::ostream& out);

// The feature key (lower-case braced id) of a variant and kind; empty for an
// unknown variant.
QString featureKey(const QString& variant, Kind kind);

// The run project: the program's name, the current folder, the map file and
// the run properties.  Null (after the usage text on `out`) for a wrong print
// action or trap mode.
Project* makeRunProject(const Settings& settings, std::ostream& out);

// The main routine after the application object exists: the exit status.
// Every message, the program's output and its character buffer with them,
// goes to `out`; nothing goes to `err`.
int run(const QStringList& arguments, std::ostream& out, std::ostream& err);

}  // namespace vekrun
