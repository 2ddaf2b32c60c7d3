// haltwrap: see buildsteps.h.
#include <iostream>

#include "buildsteps.h"

// Runs haltwrap on the full command line and returns its status.
int main(int argc, char** argv) { return sdk::runHaltwrap(std::vector<std::string>(argv, argv + argc), std::cout); }
