// keyforge [ -v ] -o OUTPUTBASENAME [ -r RANDOMFILE ] [ -i DESCRIPTION ]
#include <iostream>

#include "imagetools/consolemain.h"
#include "keyforge.h"

int main(int argc, char** argv) {
    return imagetools::runConsoleMain(argc, argv,
                                      [](const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
                                          return imagetools::runKeyforge(args, out, std::cin);
                                      });
}
