// flagnote: see buildsteps.h.
#include <iostream>
#include <new>

#include "buildsteps.h"

int main(int argc, char** argv) {
    try {
        return sdk::runFlagnote(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        // No memory for the flag text: nothing to report it with.
    }
    return 1;
}
