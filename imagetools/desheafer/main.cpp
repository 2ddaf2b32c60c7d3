// desheafer [image.fs|merge.vpv] directory
#include <iostream>
#include <string>
#include <vector>

#include "desheafer.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    const int status = imagetools::runDesheafer(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : 1;
}
