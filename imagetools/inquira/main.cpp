// inquira [application.app|firmware.vdv] [trapsets]
#include <iostream>
#include <string>
#include <vector>

#include "inquira.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    const int status = imagetools::runInquira(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : 1;
}
