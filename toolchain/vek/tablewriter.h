// The writers of the code table (.vpv), constant table (.vdv), symbol table
// (.sym) and the .lif lists.  Each builds its file in pieces that a thread of
// its own writes (filewriter.h) and replaces the target in one step.
#pragma once

#include <ctime>
#include <string>

namespace vek {

struct Assembly;

// "Www Mmm dd hh:mm:ss yyyy\n" in local time, with English names whatever the
// locale.
std::string HeaderDate(std::time_t when);

// False when the file could not be written.
bool WriteCodeTable(Assembly& assembly, const std::string& fileName);
bool WriteConstantTable(Assembly& assembly, const std::string& fileName);
bool WriteSymbolTable(Assembly& assembly, const std::string& fileName);
bool WriteGlobalSymbolList(Assembly& assembly, const std::string& fileName);
bool WriteSegmentSizes(Assembly& assembly, const std::string& fileName);
// A writer may return while its file is still being put in place; this waits
// for that step and reports its failure; false when any file since the last
// call failed.
bool FinishFileReplacement(Assembly& assembly);

}  // namespace vek
