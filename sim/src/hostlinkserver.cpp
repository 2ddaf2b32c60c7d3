#include "sim/hostlinkserver.h"

#include "sim/servedpty.h"

#include "hostlink/namedmutex.h"
#include "hostlink/uart.h"

#include "platform/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

int servePty(HostLinkChip& link, const HostLinkServerOptions& options, const std::atomic<bool>& stop, std::ostream& out,
             std::ostream& err) {
    std::string error;
    ServedPty terminal;
    if (!terminal.open(options.port, &error)) {
        err << "veltrixvxsp: " << error << "\n";
        return 1;
    }
    out << "veltrixvxsp: serving " << terminal.slavePath().string() << (options.port.empty() ? "" : " as ")
        << options.port << std::endl;
    link.serve(terminal.stream(), stop);
    return 0;
}

int servePipe(HostLinkChip& link, const HostLinkServerOptions& options, const std::atomic<bool>& stop,
              std::ostream& out, std::ostream& err) {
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
    if (options.buildId) {
        Failure failure;
        chip.setVariable("SIMBUILDID", std::to_string(*options.buildId).c_str(), failure);
    }
    HostLinkChipOptions linkOptions = options.link;
    if (!options.chatterPath.empty()) {
        std::string error;
        linkOptions.chatter = Chatter::load(options.chatterPath, options.chatterRate, &error);
        if (!linkOptions.chatter) {
            err << "veltrixvxsp: " << error << "\n";
            return 1;
        }
    }
    HostLinkChip link(chip, linkOptions);
    return options.pty ? servePty(link, options, stop, out, err) : servePipe(link, options, stop, out, err);
}

}  // namespace sim
