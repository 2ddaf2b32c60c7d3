// dorasm2: preprocesses, assembles and links programs for the Dorvak DSP.
#include "dorasm/asm/frontend.h"
#include "dorasm/driver.h"
#include "dorasm/messages.h"

int main(int argc, char** argv) {
    dorasm::AssemblerBackend backend;
    dorasm::EndProcess(dorasm::RunDorasm(argc, argv, backend));
}
