// keyforge [ -v ] -o OUTPUTBASENAME [ -r RANDOMFILE ] [ -i DESCRIPTION ]
#include "imagetools/consolemain.h"
#include "keyforge.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runKeyforge); }
