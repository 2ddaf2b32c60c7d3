// imgsign [ -v ] [ -o OUTPUTBASENAME ] -s STACKPROGFILE [ -d STACKDATAFILE ] [ -ks STACKKEYFILE ] | ...
#include <ostream>

#include "imagetools/consolemain.h"
#include "imgsign.h"

int main(int argc, char** argv) {
    return imagetools::runConsoleMain(argc, argv,
                                      [](const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
                                          return imagetools::runImgsign(args, out);
                                      });
}
