// The file functions that work inside an open folder as well as by a path
// (AT_FDCWD as the folder), shared by files.cpp and folder.cpp.
#pragma once

#include "platform/files.h"

#include <string>

namespace platform {

// readRegularFile of the entry `name` of the open folder; without
// `followLink` a symbolic link there is no regular file.
RegularFileRead readRegularFileAt(int folder, const char* name, std::string& bytes, size_t maxSize, bool followLink);
// What a read that failed with errno's value `code` answers.
RegularFileRead readFailure(int code);

}  // namespace platform
