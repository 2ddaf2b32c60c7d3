// keyplant [ -v ] [ -o OUTPUTBASENAME ] [ -l LOADERCONSTFILE [ -ks STACKKEYFILE ] ] | [ [ -ps STACKPSFILE ] -ka APPKEYFILE ]
#include <ostream>

#include "imagetools/consolemain.h"
#include "keyplant.h"

int main(int argc, char** argv) {
    return imagetools::runConsoleMain(argc, argv,
                                      [](const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
                                          return imagetools::runKeyplant(args, out);
                                      });
}
