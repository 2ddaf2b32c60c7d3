// The DSP core's test client: loads a linked Dorvak program (.dlo) onto the
// simulated chip's DSP through tovelink's reads and writes of the VX5 debug
// port, calls one routine of it and prints the PC and the registers when the
// core stops.
//
//   dsprun FILE.dlo ADDRESS [VERSION]
//
// The routine at ADDRESS (hex) is called with rLink pointing at a break word
// planted at the top of program RAM, so its return stops the core.  VERSION
// is the DSP's (100 when not given; 100 or 101).  The transport is tovelink's
// DORSIM: the chip served by veltrixsim, whose DSP is left as it was found.
#include "tovelink/tovelink.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VX5 debug port.
constexpr unsigned short kControl = 0xFF2B, kEnable = 0xFF34, kStatus = 0xFF18;
constexpr unsigned short kReadHigh = 0xFF20, kReadLow = 0xFF21, kCommand = 0xFF22;
constexpr unsigned short kWriteHigh = 0xFF23, kWriteLow = 0xFF24, kAddress = 0xFF25;
enum Command : unsigned short { ReadRegister = 0, WriteRegister = 8, WriteProgram = 9, WriteData = 10 };
constexpr unsigned short kRun = 0x0001;

constexpr unsigned short kReturnBreak = 0xDFFF;
constexpr unsigned kBreakWord = 0xE7F00000;
constexpr unsigned kPC = 0, kRLink = 16, kFlags = 17, kR0 = 5;
// How long the client waits for the core to stop: each read lets it run on.
constexpr int kPolls = 2000;

bool ok = true;

void write(unsigned short address, unsigned short value) {
    if (ok && tovel_write(address, value) != 0) {
        std::fprintf(stderr, "dsprun: writing %04x failed\n", address);
        ok = false;
    }
}

unsigned short read(unsigned short address) {
    unsigned short value = 0;
    if (ok && tovel_read(address, &value) != 0) {
        std::fprintf(stderr, "dsprun: reading %04x failed\n", address);
        ok = false;
    }
    return value;
}

void access(Command command, unsigned short address, unsigned value) {
    write(kCommand, command);
    write(kAddress, address);
    write(kWriteLow, static_cast<unsigned short>(value));
    write(kWriteHigh, static_cast<unsigned short>(value >> 16));
}

unsigned readRegister(unsigned index) {
    write(kCommand, ReadRegister);
    write(kAddress, static_cast<unsigned short>(index));
    const unsigned high = read(kReadHigh);
    return high << 16 | read(kReadLow);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "Usage: dsprun FILE.dlo ADDRESS [VERSION]\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::fprintf(stderr, "dsprun: cannot read %s\n", argv[1]);
        return 1;
    }
    const unsigned entry = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 16));
    const std::string version = argc == 4 ? argv[3] : "100";
    if (version != "100" && version != "101") {
        std::fprintf(stderr, "dsprun: version %s has no VX5 debug port\n", version.c_str());
        return 2;
    }
    if (tovel_open("SPITRANS=DORSIM", -1, -1) != 1) {
        std::fprintf(stderr, "dsprun: the simulated chip does not answer\n");
        return 1;
    }
    // The chip gets its DSP back as it was when the client is done.
    const char* before = tovel_getvar("SIMDSPVERSION");
    const std::string previous = before ? before : "none";
    if (tovel_setvar("SIMDSPVERSION", version.c_str()) != 0) {
        std::fprintf(stderr, "dsprun: the simulated chip has no DSP core\n");
        tovel_close();
        return 1;
    }
    tovel_lock(-1);
    write(kEnable, 3);
    int words = 0;
    for (std::string line; ok && std::getline(file, line);) {
        std::istringstream fields(line);
        std::string memory;
        unsigned address = 0, value = 0;
        if (!(fields >> memory >> std::hex >> address >> value) || (memory != "PM" && memory != "DM1"))
            continue;
        access(memory == "PM" ? WriteProgram : WriteData, static_cast<unsigned short>(address), value);
        ++words;
    }
    access(WriteProgram, kReturnBreak, kBreakWord);
    access(WriteRegister, kRLink, kReturnBreak);
    access(WriteRegister, kPC, entry);
    write(kControl, kRun);
    int polls = 0;
    while (ok && (read(kControl) & kRun) && ++polls < kPolls) {
    }
    const bool stopped = ok && !(read(kControl) & kRun);
    write(kControl, 0);
    if (ok) {
        std::printf("%d words loaded, routine %04x called\n", words, entry);
        std::printf("%s at PC %04x (status %04x, flags %04x)\n", stopped ? "stopped" : "still running, stopped",
                    readRegister(kPC), read(kStatus), readRegister(kFlags));
        for (unsigned r = 0; r <= 10; ++r)
            std::printf("r%-2u = %06x%s", r, readRegister(kR0 + r), r % 4 == 3 || r == 10 ? "\n" : "   ");
        std::printf("rLink = %04x\n", readRegister(kRLink));
    }
    tovel_unlock();
    tovel_setvar("SIMDSPVERSION", previous.c_str());
    tovel_close();
    return ok && stopped ? 0 : 1;
}
