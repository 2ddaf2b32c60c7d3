// vekasmzyk: the Vek assembler.
#include <cstdio>
#include <exception>
#include <iostream>

#include "assemble.h"
#include "context.h"
#include "platform/largememory.h"

int main(int argc, char** argv) {
    // A program's items, tokens and symbols fill the heap line by line.
    platform::ReserveHeapInLargePages(size_t(512) << 20);
    try {
        // The run is left to the end of the process: the system takes its
        // memory back faster than freeing the program piece by piece would.
        static vek::Assembly* assembly = new vek::Assembly(std::cerr);
        return vek::VekasmMain(argc, argv, *assembly);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Internal error: %s\n", e.what());
        return 1;
    }
}
