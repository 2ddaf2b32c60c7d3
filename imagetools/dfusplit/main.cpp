// dfusplit [ -v ] -f INPUTFILE [ -o OUTPUTBASEFILENAME ]
#include "dfusplit.h"
#include "imagetools/consolemain.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runDfusplit); }
