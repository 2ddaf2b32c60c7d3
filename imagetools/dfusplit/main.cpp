// dfusplit [ -v ] -f INPUTFILE [ -o OUTPUTBASEFILENAME ]
#include "dfusplit.h"
#include "imagetools/consolemain.h"
#include "platform/largememory.h"

int main(int argc, char** argv) {
    // The file's words, the parts cut from them and the rebuild that checks
    // them are each megabytes: they come from a heap in large pages that
    // keeps what is freed for the next.
    platform::ReserveHeapInLargePages(size_t(256) << 20);
    return imagetools::runConsoleMain(argc, argv, imagetools::runDfusplit);
}
