// dorpac2 [-legacy] [-nozero] [-b] input[.dlo] [outputprefix]
#include "dorpac2.h"
#include "imagetools/consolemain.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runDorpac2); }
