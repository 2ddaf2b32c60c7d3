// sheafer [-optimise] dir1 ... dirN [output|-list]
#include "imagetools/consolemain.h"
#include "sheafer.h"

int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runSheafer); }
