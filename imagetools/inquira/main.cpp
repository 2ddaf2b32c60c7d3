// inquira [application.app|firmware.vdv] [trapsets]
#include "inquira.h"
#include "imagetools/consolemain.h"

// Passes the command line and runInquira to runConsoleMain and returns its status.
int main(int argc, char** argv) { return imagetools::runConsoleMain(argc, argv, imagetools::runInquira); }
