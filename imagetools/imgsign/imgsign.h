// imgsign: signs firmware stacks, applications, persistent-store files and
// file systems with private key files, over the inputs or to new files.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

class FWImage;

int runImgsign(const std::vector<std::string>& args, std::ostream& out);

// Writes a firmware image's pair of files so that both are replaced or
// neither: each goes to a temporary file beside its target first.
bool WriteFirmwarePair(const FWImage& image, const std::filesystem::path& progFile,
                       const std::filesystem::path& constFile);

}  // namespace imagetools
