// dirlister [path]: writes a "_dir.xml" folder listing into every folder of
// a tree, for an FTP server, and draws the tree while it walks.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace dirlister {

// Runs one command line (program name first); `in` answers the prompt.
// Returns 0, or 1 when a folder could not be entered, listed or given its
// listing file.
int runDirlister(const std::vector<std::string>& args, std::istream& in, std::ostream& out);

// An entry's creation time as the listing writes it (UTC), for example
// 20090213T100207Z.
std::string timeStamp(int64_t secondsSince1970);

// A name as an XML attribute value holds it: markup characters, tabs and
// line ends as references, other control characters as U+FFFD (as project
// files write them), and each byte that is no part of a UTF-8 character as
// the Latin-1 character of that byte, so the listing is always well-formed.
std::string escapeXml(const std::string& text);

}  // namespace dirlister
