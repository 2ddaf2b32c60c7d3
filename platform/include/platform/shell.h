// Running a command line through the command interpreter, and the console's
// "press a key" wait that build wrappers offer after a failure.
#pragma once

#include <string>

namespace platform {

// Runs the command line with /bin/sh -c and waits for it.  Returns its exit
// status (128 + the signal number when a signal ended it), or -1 when the
// interpreter could not be started at all.
int runShellCommand(const std::string& commandLine);

// Prints the interpreter's pause prompt on standard output and waits for one
// key (one byte of standard input; a terminal is switched to unbuffered input
// for the wait).  Returns at once when standard input is at its end.
void pauseForKey();

}  // namespace platform
