// fusemill [-size kbits_in_flash] output stack [application.app|filesystem.fs]
#include "fusemill.h"
#include "imagetools/consolemain.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runFusemill); }
