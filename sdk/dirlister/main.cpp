// dirlister [path]
#include <iostream>

#include "dirlister.h"

int main(int argc, char** argv) {
    // Every argument goes over, program name first, and the result becomes the exit status.
    return dirlister::runDirlister(std::vector<std::string>(argv, argv + argc), std::cin, std::cout);
}
