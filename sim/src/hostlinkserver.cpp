/*
 * Sets up a simulated chip from the server options and serves its host link on a pseudo-terminal
 * or a named pipe until `stop` ends the serving. serveHostLink does each check that can fail
 * before anything is served: the log file, the flash folder, the start-up controls, the chatter
 * file and the firmware. Each failure writes one line to `err` and returns 1, and a serve that
 * ends returns 0. The chip and the HostLinkChip built over it are locals of serveHostLink, so both
 * outlive the serve helpers that use them.
 */
#include "sim/hostlinkserver.h"

#include "hostlink/namedmutex.h"
#include "hostlink/transport.h"
#include "hostlink/uart.h"

#include "platform/files.h"
#include "platform/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {
namespace {

// Fails with 1 when the pseudo-terminal cannot be opened or the port cannot be mapped to its slave
// path, and serves nothing in either case.
int servePty(HostLinkChip& link, const HostLinkServerOptions& options, const std::atomic<bool>& stop, std::ostream& out,
             std::ostream& err) {
    std::string error;
    platform::Pty terminal;
    if (!platform::openPty(terminal, &error)) {
        err << "veltrixvxsp: " << error << "\n";
        return 1;
    }
    // The chip holds only the master end: a host that hangs up and opens the
    // port again shows as such, and is served as a new host.
    if (!options.port.empty() && !platform::mapPort(options.port, terminal.slavePath, &error)) {
        err << "veltrixvxsp: " << error << "\n";
        return 1;
    }
    // With no port, only the slave path is printed, since the " as " and the empty port both drop
    // out.
    out << "veltrixvxsp: serving " << terminal.slavePath.string() << (options.port.empty() ? "" : " as ")
        << options.port << std::endl;
    link.serve(*terminal.master, stop);
    // The port is unmapped only after link.serve returns, so the name stays mapped for the whole
    // serve.
    if (!options.port.empty())
        platform::unmapPort(options.port);
    return 0;
}

int servePipe(HostLinkChip& link, const HostLinkServerOptions& options, const std::atomic<bool>& stop,
              std::ostream& out, std::ostream& err) {
    // The mutex named after the pipe lives until this function returns, so it is held for the
    // whole serve; a second server that cannot lock it refuses that pipe name.
    const std::string pipePath = hostlink::devicePath("pipe\\" + options.pipe);
    hostlink::NamedMutex exists(pipePath + "-exists", true);
    if (!exists.isLocked()) {
        err << "veltrixvxsp: pipe\\" << options.pipe << " is served already\n";
        return 1;
    }
    std::string error;
    auto server = platform::PipeServer::listen(platform::pipeFolder() / options.pipe, &error);
    if (!server) {
        err << "veltrixvxsp: " << error << "\n";
        return 1;
    }
    out << "veltrixvxsp: serving pipe\\" << options.pipe << std::endl;
    link.serve(*server, stop);
    return 0;
}

}  // namespace

int serveHostLink(const HostLinkServerOptions& options, const std::atomic<bool>& stop, std::ostream& out,
                  std::ostream& err) {
    // The log is opened for appending and closed at once, only to learn before anything starts
    // whether it can be written; a missing file is created.
    if (!options.link.logPath.empty()) {
        FILE* log = std::fopen(options.link.logPath.c_str(), "a");
        if (!log) {
            err << "veltrixvxsp: cannot write the log " << options.link.logPath.string() << ": " << std::strerror(errno)
                << "\n";
            return 1;
        }
        std::fclose(log);
    }
    Chip chip;
    // The outcome of setting the build id is not checked.
    if (options.buildId) {
        Failure failure;
        chip.setVariable("SIMBUILDID", std::to_string(*options.buildId).c_str(), failure);
    }
    // The flash has its size before it meets its file: a file kept by a
    // flash of this size is then taken as it is, where a flash of the first
    // size would start over and lose the firmware it holds.
    if (options.sectors) {
        Failure failure;
        chip.setVariable("SIMSECTORS", std::to_string(*options.sectors).c_str(), failure);
    }
    if (!options.flashFolder.empty() && !chip.setFlashFolder(options.flashFolder)) {
        err << "veltrixvxsp: cannot keep the flash in " << options.flashFolder << "\n";
        return 1;
    }
    // Only controls due after zero units are set here, and the first one the chip refuses stops
    // the start with its name, value and reason; the others stay in the controls copied into
    // linkOptions below.
    for (const HostLinkChipOptions::Control& control : options.link.controls) {
        Failure failure;
        if (control.afterUnits == 0 && !chip.setVariable(control.name, control.value.c_str(), failure)) {
            err << "veltrixvxsp: " << control.name << "=" << control.value << ": " << failure.text << "\n";
            return 1;
        }
    }
    HostLinkChipOptions linkOptions = options.link;
    // The second argument is true for a pipe, and the protocol may then be swapped; the swap is
    // reported on `out`.
    linkOptions.protocol = hostlink::serialProtocolOn(options.link.protocol, !options.pty);
    if (linkOptions.protocol != options.link.protocol)
        out << "veltrixvxsp: on a pipe " << options.link.protocol << " is carried as " << linkOptions.protocol
            << ", as hosts carry it\n";
    if (!options.chatterPath.empty()) {
        std::string error;
        // An empty result means the chatter file could not be loaded, and `error` says why.
        linkOptions.chatter = Chatter::load(options.chatterPath, options.chatterRate, &error);
        if (!linkOptions.chatter) {
            err << "veltrixvxsp: " << error << "\n";
            return 1;
        }
    }
    HostLinkChip link(chip, linkOptions);
    if (!options.firmware.empty()) {
        std::string bytes;
        std::string problem;
        // The file is read whole and copied byte for byte into the vector; a read failure and a
        // refused program both report `problem` after the firmware path.
        if (!platform::readWholeFile(options.firmware, bytes, &problem) ||
            !link.upgradeSide().programFirmware(std::vector<uint8_t>(bytes.begin(), bytes.end()), problem)) {
            err << "veltrixvxsp: " << options.firmware << ": " << problem << "\n";
            return 1;
        }
    }
    return options.pty ? servePty(link, options, stop, out, err) : servePipe(link, options, stop, out, err);
}

}  // namespace sim
