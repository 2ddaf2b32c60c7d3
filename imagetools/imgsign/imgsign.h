// imgsign: signs firmware stacks, applications, persistent-store files and
// file systems with private key files, over the inputs or to new files.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

int runImgsign(const std::vector<std::string>& args, std::ostream& out);

}  // namespace imagetools
