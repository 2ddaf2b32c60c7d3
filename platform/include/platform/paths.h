// Where things are: the running program, a module's own folder, the
// installation root and the per-user runtime folder.
#pragma once

#include <filesystem>

namespace platform {

// Absolute path of the running program's file.
std::filesystem::path programPath();

// Folder of the module (program or shared library) that holds the address.
std::filesystem::path moduleFolder(const void* addressInModule);

// Root of the installation: the program's folder, one level up
// (the program lives in <root>/bin).
std::filesystem::path installRoot();

// The per-user folder for runtime objects (locks, pipes, the port map):
// $XDG_RUNTIME_DIR/zyk, or /tmp/zyk-$UID when that variable is unset.
// Created with mode 0700 on first use.
std::filesystem::path runtimeFolder();

// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when that
// variable is unset.  Not created here.
std::filesystem::path userConfigFolder();

}  // namespace platform
