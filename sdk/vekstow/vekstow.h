// vekstow keys library [module ...]: the Vek library archiver.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vekstow {

// Runs one command line (program name first); returns the exit status.
int runVekstow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vekstow
