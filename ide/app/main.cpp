// morrow: the integrated development environment.
#include "morrow/app/startup.h"

int main(int argc, char** argv) { return morrow::runMorrow(argc, argv); }
