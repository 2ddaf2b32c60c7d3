// Text modules of the Vek toolchain and the line reader both module readers
// share.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vekstow {

// Splits text into lines: each line without its LF, and without the one CR
// before that LF.  A last line without a line end is still a line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool readLine(std::string& line);
    bool atEnd() const { return pos_ >= text_.size(); }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

class Module;
using ModuleHandle = std::shared_ptr<const Module>;

// One text module: its header names it, its ";LIF " lines carry its
// interface.  A module never changes once read; the library and the command
// that read it share it through a handle.
class Module {
public:
    // Failure to write a library.
    struct FileException {};

    // A module file, plain or gzip-compressed; empty when it cannot be read or
    // holds no valid module.
    static ModuleHandle read(const std::string& path);
    // The next module of a library's content; empty when it is cut short, has
    // a count of 0 or is not valid.
    static ModuleHandle readCounted(LineReader& library);
    // Checks validity and takes the name from the header line.
    static ModuleHandle fromLines(std::vector<std::string> lines);

    const std::string& name() const { return name_; }
    const std::vector<std::string>& lines() const { return lines_; }

    // The names of the interface section opened by `marker` (".DECLARED" or
    // ".UNDECLARED"), sorted byte-wise, each once.
    std::set<std::string> parseInterface(std::string_view marker) const;

    // Appends the module in library form: its line count, then its lines.
    void write(std::string& libraryContent) const;
    // The module file form: each line followed by LF.
    std::string extract() const;

private:
    Module(std::string name, std::vector<std::string> lines) : name_(std::move(name)), lines_(std::move(lines)) {}

    std::string name_;
    std::vector<std::string> lines_;
};

}  // namespace vekstow
