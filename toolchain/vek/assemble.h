// The assembler driver (command line, pass loop) and the writers of the code
// table (.vpv), constant table (.vdv), symbol table (.sym) and the .lif lists.
#pragma once

#include <ctime>
#include <string>

#include "rep.h"

namespace vek {

// The whole program: parses the command line, assembles, returns the exit
// status.
int VekasmMain(int argc, char** argv);

void PrintUsage();
// Runs the pipeline over the sources named in the settings; the exit status.
int AssembleProgram(ProgramRep& rep);

// "Www Mmm dd hh:mm:ss yyyy\n" in local time, with English names whatever the
// locale.
std::string HeaderDate(std::time_t when);

// The writers build the whole file in memory and replace the target in one
// step; false when it could not be written.
bool WriteCodeTable(const ProgramRep& rep, const std::string& fileName);
bool WriteConstantTable(const ProgramRep& rep, const std::string& fileName);
bool WriteSymbolTable(const ProgramRep& rep, const std::string& fileName);
bool WriteGlobalSymbolList(const ProgramRep& rep, const std::string& fileName);
bool WriteSegmentSizes(const ProgramRep& rep, const std::string& fileName);
// A writer may return while its file is still being put in place; this waits
// for that step and reports its failure; false when it failed.
bool FinishFileReplacement();

}  // namespace vek
