// pinbind <text filename> <code filename>: C code for a PIO state machine
// from a button description.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pinbind {

int runPinbind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pinbind
