// glowgen <text filename> <code filename>
#include <iostream>

#include "glowgen.h"

int main(int argc, char** argv) { return glowgen::runGlowgen(std::vector<std::string>(argv, argv + argc), std::cout); }
