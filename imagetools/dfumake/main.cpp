// dfumake [ -v ] [ -pedantic ] [ -t 0|1|2 ] [ -c COMMANDLINEFILE ... ] -f DESTFILE -uv VENDOR_ID -up PRODUCT_ID ...
#include "dfumake.h"
#include "imagetools/consolemain.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runDfumake); }
