// vekrun: runs a built Vek program on a simulator or emulator plug-in of one
// Vek variant, with an optional time-out, and prints what it writes.
#pragma once

#include <QString>
#include <QStringList>

#include "cli/commandline.h"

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
void printUsage();

// The feature key (lower-case braced id) of a variant and kind; empty for an
// unknown variant.
QString featureKey(const QString& variant, Kind kind);

// The run project: the program's name, the current folder, the map file and
// the run properties.  Null (after the usage text) for a wrong print action
// or trap mode.
Project* makeRunProject(const Settings& settings);

// The main routine after the application object exists: the exit status.
int run(const QStringList& arguments);

}  // namespace vekrun
