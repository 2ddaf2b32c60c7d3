// keyplant [ -v ] [ -o OUTPUTBASENAME ] [ -l LOADERCONSTFILE [ -ks STACKKEYFILE ] ] | [ [ -ps STACKPSFILE ] -ka APPKEYFILE ]
#include "imagetools/consolemain.h"
#include "keyplant.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runKeyplant); }
