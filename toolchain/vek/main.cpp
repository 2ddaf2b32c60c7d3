// vekasmzyk: the Vek assembler.
#include <cstdio>
#include <exception>

#include "assemble.h"

int main(int argc, char** argv) {
    try {
        return vek::VekasmMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Internal error: %s\n", e.what());
        return 1;
    }
}
