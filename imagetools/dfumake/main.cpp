// dfumake [ -v ] [ -pedantic ] [ -t 0|1|2 ] [ -c COMMANDLINEFILE ... ] -f DESTFILE -uv VENDOR_ID -up PRODUCT_ID ...
#include "dfumake.h"
#include "imagetools/consolemain.h"
#include "platform/largememory.h"

int main(int argc, char** argv) {
    // Stacks of megabytes are read into the heap and copied into the file:
    // a heap in large pages that keeps what is freed for the next.
    platform::ReserveHeapInLargePages(size_t(256) << 20);
    return imagetools::runConsoleMain(argc, argv, imagetools::runDfumake);
}
