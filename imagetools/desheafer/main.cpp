// desheafer [image.fs|merge.vpv] directory
#include "desheafer.h"
#include "imagetools/consolemain.h"

// Passes argc, argv and runDesheafer to runConsoleMain and returns its result.
int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runDesheafer); }
