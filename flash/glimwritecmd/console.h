// glimwritecmd, the console front end of the flash library: from one command
// line it opens a transport, optionally resets the chip and reports its
// version, identity and shape, then erases, dumps, verifies or programs the
// flash of one chip (or of up to 16 behind the SPI multiplexer), and lets
// the chip run.  Exit status 0 on success, 1 on any failure.
#pragma once

namespace glimwrite {

// Runs the program on its arguments, printing to standard output.
int runConsole(int argc, char** argv);

}  // namespace glimwrite
