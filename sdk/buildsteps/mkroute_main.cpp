// mkroute: see buildsteps.h.
#include <iostream>
#include <new>

#include "buildsteps.h"

// Runs mkroute on the full command line; running out of memory prints a note and returns 1.
int main(int argc, char** argv) {
    try {
        return sdk::runMkroute(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "Out of memory\n";
    }
    return 1;
}
