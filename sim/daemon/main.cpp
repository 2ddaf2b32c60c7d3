// veltrixsim: serves one simulated Veltrix chip to every program of the
// user through a socket in the runtime folder, so that programs run one
// after another see the same chip.  The SPI plug-in simlace starts it when
// it is not running; it ends after a while without clients.
#include "sim/chip.h"
#include "sim/link.h"
#include "sim/server.h"

#include "platform/filelock.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long kDefaultIdleSeconds = 600;
// How long a daemon waits for another to let go of the runtime folder; the
// clients wait longer for the socket (sim/src/link.cpp).
constexpr auto kLockWait = std::chrono::seconds(20);

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: veltrixsim [--idle SECONDS] [--stop] [--version]\n"
                 "  Serves the simulated Veltrix chip at %s.\n"
                 "  Its flash is kept in $VELTRIXSIM_FLASH (default: veltrixsim-flash in the runtime folder).\n"
                 "  --idle SECONDS  end after SECONDS without clients (default %ld; 0 never)\n"
                 "  --stop          ask the running daemon to end\n",
                 sim::daemonSocketPath().c_str(), kDefaultIdleSeconds);
}

int stopDaemon() {
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), {}, failure);
    if (!link) {
        std::printf("veltrixsim: not running\n");
        return 0;
    }
    if (!link->shutdown()) {
        std::fprintf(stderr, "veltrixsim: the daemon did not answer\n");
        return 1;
    }
    return 0;
}

// Whether a daemon serves the socket: it answers a question about its chip.
bool daemonAnswers() {
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), {}, failure, std::chrono::milliseconds(2000));
    return link && !link->variable("SIMPROFILE").empty();
}

// One daemon per runtime folder.  Another daemon holding the lock is serving
// (this one is not needed), starting (it serves in a moment) or leaving (it
// lets go in a moment): the lock is waited for until it is free or a daemon
// answers, however loaded the machine, within a generous limit.
enum class RuntimeFolder { Taken, Served, Held };

RuntimeFolder takeTheRuntimeFolder(platform::FileLock& single) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (!single.lock(std::chrono::milliseconds(50))) {
        if (daemonAnswers())
            return RuntimeFolder::Served;
        if (std::chrono::steady_clock::now() >= deadline)
            return RuntimeFolder::Held;
    }
    // The lock is ours, and still a daemon may serve: one whose lock file
    // was removed (a clean-up of the runtime folder) holds the file that was
    // there.  It keeps its chip and its clients.
    if (daemonAnswers())
        return RuntimeFolder::Served;
    return RuntimeFolder::Taken;
}

}  // namespace

int main(int argc, char** argv) {
    long idleSeconds = kDefaultIdleSeconds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stop")
            return stopDaemon();
        if (arg == "-version" || arg == "--version") {
            const auto* table = platform::programVersionTable();
            std::printf("veltrixsim: %s, %s\n%s\n", platform::versionValue(table, "FileDescription").c_str(),
                        product::kKitRelease, product::kNoticeLine);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--idle" && i + 1 < argc) {
            char* end = nullptr;
            idleSeconds = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || idleSeconds < 0) {
                std::fprintf(stderr, "veltrixsim: bad idle time \"%s\"\n", argv[i]);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "veltrixsim: unknown argument \"%s\"\n", arg.c_str());
        usage(stderr);
        return 2;
    }

    // A second daemon is not needed, but whoever started it by hand is told
    // so: the chip they meant to start is the one already served, with its
    // own idle time.  (simlace and spidevsim start one on demand with its
    // output thrown away, and only look for the socket afterwards.)
    platform::FileLock single(sim::daemonLockPath());
    if (!single.valid()) {
        std::fprintf(stderr, "veltrixsim: cannot lock the runtime folder: %s\n", single.problem().c_str());
        return 1;
    }
    switch (takeTheRuntimeFolder(single)) {
    case RuntimeFolder::Taken: break;
    case RuntimeFolder::Served:
        std::fprintf(stderr, "veltrixsim: already running at %s (veltrixsim --stop ends it)\n",
                     sim::daemonSocketPath().c_str());
        return 1;
    case RuntimeFolder::Held:
        std::fprintf(stderr, "veltrixsim: another veltrixsim holds %s and does not answer at %s\n",
                     sim::daemonLockPath().c_str(), sim::daemonSocketPath().c_str());
        return 1;
    }

    sim::Chip chip;
    // The flash is non-volatile: it lives in files that outlive the daemon.
    const char* flashFolder = std::getenv("VELTRIXSIM_FLASH");
    const std::filesystem::path folder = flashFolder && *flashFolder ? std::filesystem::path(flashFolder)
                                                                     : platform::runtimeFolder() / "veltrixsim-flash";
    if (!chip.setFlashFolder(folder))
        std::fprintf(stderr, "veltrixsim: the flash cannot be kept in %s; writes to it fail until it can be\n",
                     folder.c_str());
    std::string error;
    auto server = sim::ChipServer::listen(chip, sim::daemonSocketPath(), &error);
    if (!server) {
        std::fprintf(stderr, "veltrixsim: %s\n", error.c_str());
        return 1;
    }
    server->run(idleSeconds == 0 ? std::chrono::milliseconds(-1) : std::chrono::milliseconds(idleSeconds * 1000));
    return 0;
}
