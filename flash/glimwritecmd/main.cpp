/*
 * Passes the arguments to runConsole and exits with its status.
 */
#include "console.h"

int main(int argc, char** argv) { return glimwrite::runConsole(argc, argv); }
