// morrow: the integrated development environment.
#include "startup.h"

int main(int argc, char** argv) { return morrow::runMorrow(argc, argv); }
