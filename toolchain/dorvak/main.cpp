// dorasm2: preprocesses, assembles and links programs for the Dorvak DSP.
#include "dorasm/context.h"
#include "dorasm/driver.h"
#include "dorasm/link/linker.h"
#include "dorasm/messages.h"
#include "platform/largememory.h"

int main(int argc, char** argv) {
    // Tokens, trees, words and symbols fill the heap line by line.
    platform::ReserveHeapInLargePages(size_t(512) << 20);
    dorasm::link::LinkingBackend backend;
    // The run's state is given back with the process (EndProcess does not
    // return), not freed piece by piece.
    dorasm::Context context;
    dorasm::EndProcess(dorasm::RunDorasm(argc, argv, backend, context));
}
