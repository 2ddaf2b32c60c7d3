// The assembler driver: the command line and the pass loop.  The table
// writers are in tablewriter.h.
#pragma once

namespace vek {

struct Assembly;

// The whole program: parses the command line into the run's settings,
// assembles, returns the exit status.
int VekasmMain(int argc, char** argv, Assembly& assembly);

void PrintUsage();
// Runs the pipeline over the sources named in the settings; the exit status.
int AssembleProgram(Assembly& assembly);

}  // namespace vek
