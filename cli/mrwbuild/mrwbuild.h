// mrwbuild: builds, rebuilds or cleans the configurations of a project file
// through the build environment that the project names.
#pragma once

#include <QString>
#include <QStringList>

#include "cli/commandline.h"

#include <chrono>
#include <ostream>

namespace mrwbuild {

enum Operation { OperationUnset = 0, Build = 1, RebuildAll = 2, Clean = 3 };
enum Selection { SelectionUnset = 0, CurrentConfiguration = 1, AllConfigurations = 2, NamedConfiguration = 3 };

struct Settings {
    int operation = OperationUnset;
    int selection = SelectionUnset;
    QStringList configurations;
    QString projectFile;
};

using cli::Parse;

// Reads the arguments after the program name.  Help wins at once; a wrong
// argument does not stop the scan.  Unset operation and selection become 1.
Parse parseArguments(const QStringList& arguments, Settings& settings);

void printUsage(std::ostream& out);

// How long the build environment may stay silent before mrwbuild gives up.
inline constexpr std::chrono::minutes kSilenceLimit{10};

// The main routine after the application object exists: the exit status.
// Every message, the build environment's output with them, goes to `out`;
// nothing goes to `err`.
int run(const QStringList& arguments, std::ostream& out, std::ostream& err);

}  // namespace mrwbuild
