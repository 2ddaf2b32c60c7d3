// dorasm2: preprocesses, assembles and links programs for the Dorvak DSP.
#include "dorasm/driver.h"
#include "dorasm/messages.h"

int main(int argc, char** argv) {
    dorasm::Exit(dorasm::RunDorasm(argc, argv));
}
