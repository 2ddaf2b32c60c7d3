/*
 * Runs a console tool over the program's arguments with standard output and error, turns any
 * exception into a message and status 1, and prints error text as a capitalised sentence.
 */
#include "imagetools/consolemain.h"

#include <exception>
#include <iostream>
#include <new>

namespace imagetools {

int runConsoleMain(int argc, char** argv, const ConsoleTool& tool) {
    try {
        const std::vector<std::string> args(argv, argv + argc);
        const int status = tool(args, std::cout, std::cerr);
        std::cout.flush();
        // A failed flush of standard output makes the run fail even when the tool reported
        // success.
        return std::cout ? status : 1;
    } catch (const std::bad_alloc&) {
        // An image whose addresses jump far apart asks for a lot of memory.
        std::cerr << "Not enough memory to hold the image\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return 1;
}

void reportWriteFailure(std::ostream& out, const std::string& error) {
    if (error.empty())
        return;
    std::string line = error;
    if (line[0] >= 'a' && line[0] <= 'z')
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
    out << line << ".\n";
}

}  // namespace imagetools
