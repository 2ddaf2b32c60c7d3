// dfusplit [ -v ] -f INPUTFILE [ -o OUTPUTBASEFILENAME ]
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "dfusplit.h"

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv, argv + argc);
        const int status = imagetools::runDfusplit(args, std::cout);
        std::cout.flush();
        return std::cout ? status : 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "Not enough memory to hold the image\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return 1;
}
