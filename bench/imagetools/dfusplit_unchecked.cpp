// A device-firmware-upgrade file split into its parts and command-line file
// by the library alone: dfusplit -f FILE -o BASE without the check that the
// parts rebuild the file and without putting anything back when they do
// not.  The peer dfusplit is measured against (bench/imagetools/run).
//   dfusplit_unchecked <dfu file> <output base>
#include "imagetools/dfuimage.h"
#include "imagetools/messagelog.h"
#include "platform/largememory.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dfusplit_unchecked <dfu file> <output base>\n");
        return 2;
    }
    // As dfusplit's main sets up its heap.
    platform::ReserveHeapInLargePages(size_t(256) << 20);
    imagetools::MessageLog log;
    imagetools::DFUImage dfu(log);
    std::string report;
    const bool ok = dfu.readFile(argv[1]) != 0 && dfu.read(report) && dfu.split(argv[2]);
    std::puts(ok ? "File deconstructed successfully." : "Error deconstructing file.");
    return ok ? 0 : 1;
}
