// vekstow keys library [module ...]
#include <iostream>
#include <new>

#include "vekstow.h"

// Status comes from runVekstow; running out of memory anywhere beneath it prints one line and
// gives 1.
int main(int argc, char** argv) {
    try {
        return vekstow::runVekstow(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "Out of memory\n";
    }
    return 1;
}
