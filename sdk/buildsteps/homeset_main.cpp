// homeset: see buildsteps.h.
#include <iostream>
#include <new>

#include "buildsteps.h"

// Runs homeset on the command line; running out of memory ends it silently with status 1.
int main(int argc, char** argv) {
    try {
        return sdk::runHomeset(std::vector<std::string>(argv, argv + argc), std::cout);
    } catch (const std::bad_alloc&) {
    }
    return 1;
}
