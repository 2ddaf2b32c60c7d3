// imgsign [ -v ] [ -o OUTPUTBASENAME ] -s STACKPROGFILE [ -d STACKDATAFILE ] [ -ks STACKKEYFILE ] | ...
#include "imagetools/consolemain.h"
#include "imgsign.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runImgsign); }
