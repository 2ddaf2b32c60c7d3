// dfusplit [ -v ] -f INPUTFILE [ -o OUTPUTBASEFILENAME ]
#include <ostream>

#include "dfusplit.h"
#include "imagetools/consolemain.h"

int main(int argc, char** argv) {
    return imagetools::runConsoleMain(argc, argv,
                                      [](const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
                                          return imagetools::runDfusplit(args, out);
                                      });
}
