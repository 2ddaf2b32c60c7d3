// Upgrade (DFU) files as the engine checks them, through the image library:
// the USB DFU suffix with its CRC, the file id, a valid header, the file
// CRC, parts that fit, and a length that matches the header.
#pragma once

#include <filesystem>
#include <string>

namespace florskmot {

// Paths and texts cross the interface as wide strings; file names on disk
// are UTF-8.
std::filesystem::path pathFromWide(const std::wstring& text);
std::wstring wideFromUtf8(const std::string& text);

// Whether the file is a readable, valid upgrade file; its comment without
// trailing blanks (each 8-bit character one wide character).
bool checkUpgradeFile(const std::filesystem::path& file, std::wstring* comment = nullptr);
// Replaces the comment of a valid upgrade file (at most 64 characters, each
// stored as its low 8 bits, unprintable ones as blanks) and its CRCs, through
// a temporary file renamed over the file.
bool setUpgradeFileComment(const std::filesystem::path& file, const std::wstring& comment);
// Writes the bytes to the file through a temporary file that replaces it
// only when it is a valid upgrade file; false (with a text) otherwise.
bool replaceWithUpgradeFile(const std::filesystem::path& file, const std::string& bytes, std::wstring& problem);

}  // namespace florskmot
