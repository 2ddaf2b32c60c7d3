// fusemill: merges a firmware stack (and the loader before it, when it needs
// one) with an application or a file-system image into one code table and
// one constant table, after checking that they suit each other.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

int runFusemill(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace imagetools
