// Standard error taken over by the process itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// From `start` on, what anything in the process writes to standard error
// (descriptor 2: a library's or a plug-in's messages) is read here, line by
// line, instead of going where standard error went; `original()` still
// writes there, for the process's own lines.  `giveBack` (or the end of the
// object) makes descriptor 2 what it was again.  One thread reads.
class ErrorCapture {
public:
    // Null (with `error`) when standard error cannot be taken over.
    static std::unique_ptr<ErrorCapture> start(std::string* error = nullptr);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // Where standard error went before the capture (flushed by the caller).
    FILE* original() const { return original_; }
    // Readable (waitReadable) when something was written.
    int descriptor() const { return read_; }

    // What was written since the last call, without waiting: the complete
    // lines, without their line ends.  `all` takes whatever is left too, a
    // last line without its end included (after giveBack: nothing more
    // comes).
    std::vector<std::string> take(bool all);

    // Descriptor 2 writes where it did before the capture again; what was
    // written until now can still be taken.  Safe while other threads write.
    void giveBack();

private:
    ErrorCapture(int read, FILE* original) : read_(read), original_(original) {}
    int read_;
    FILE* original_;
    bool givenBack_ = false;
    std::string pending_;  // a line not complete yet
};

}  // namespace platform
