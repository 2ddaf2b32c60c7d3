// glowgen <text filename> <code filename>: LED pattern tables and a player
// in C from an LED description.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace glowgen {

// Everything, errors included, goes to `out`.
int runGlowgen(const std::vector<std::string>& args, std::ostream& out);

}  // namespace glowgen
