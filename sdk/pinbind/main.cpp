// pinbind <text filename> <code filename>
#include <iostream>

#include "pinbind.h"

int main(int argc, char** argv) {
    return pinbind::runPinbind(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
}
