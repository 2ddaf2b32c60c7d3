// veltrixapp: a simulated chip running a demonstration application at the
// far end of a COM port: the phone-book access client that bookreach drives
// (--app pbap) or the HID application that keyfeign feeds (--app hid).  It
// serves a new pty, entered in the port map as comN, until interrupted.
#include "sim/hidapp.h"
#include "sim/pbapapp.h"
#include "sim/servedpty.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: veltrixapp --pty [--port comN] --app pbap|hid [options]\n"
                 "  Serves a simulated chip's demonstration application on a new pseudo-terminal.\n"
                 "  --pty               on a new pseudo-terminal (its path is printed)\n"
                 "  --port comN         enter the pseudo-terminal in the port map as comN\n"
                 "  --app pbap          the phone-book access client (bookreach's far side)\n"
                 "  --app hid           the HID application (keyfeign's far side)\n"
                 "  --log FILE          append what happens to FILE (hid: the decoded reports;\n"
                 "                      without it they go to standard output)\n"
                 "  pbap only:\n"
                 "  --books DIR         the phone books (default: data/phonebook of the installation)\n"
                 "  --result CMD=N[,N]  answer CMD (CON, SPB, GVCL, GVCE, DLPB) with these results\n"
                 "                      in turn, the last for every later one\n"
                 "  --burst N           the longest response in bytes (default 256)\n"
                 "  --gap MS            quiet time after each response (default 30, at least 20)\n");
}

// Fails on trailing text ("12ms"), on range errors and on more than 32 bits. A leading '-' is
// refused because strtoul would accept it and negate the value.
bool readNumber(const char* text, uint32_t& value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    // value is set even on failure; callers go by the return value.
    value = static_cast<uint32_t>(n);
    return !errno && end && *end == '\0' && text[0] != '-' && n <= 0xFFFFFFFFul;
}

bool isComName(const std::string& name) {
    // "com3" and "COM12" pass; "Com3", "com" and "com3a" do not.
    return name.size() > 3 && (name.compare(0, 3, "com") == 0 || name.compare(0, 3, "COM") == 0) &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

// Writes the whole block; false when the stream failed.
bool writeAll(platform::ByteStream& stream, const std::string& bytes, const std::atomic<bool>& stop) {
    size_t done = 0;
    // A stop request ends the loop early and still returns true; only a negative write counts as
    // failure.
    while (done < bytes.size() && !stop) {
        const long n = stream.writeSome(bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
        // After a partial write, waits up to 100 ms for the stream to take more instead of
        // spinning.
        if (done < bytes.size()) {
            std::vector<platform::PollEntry> entries{{stream.descriptor(), false, true}};
            platform::pollDescriptors(entries, 100ms);
        }
    }
    return true;
}

class Log {
public:
    explicit Log(FILE* file) : file_(file) {}
    ~Log() {
        // stdout is shared and is not closed.
        if (file_ && file_ != stdout)
            std::fclose(file_);
    }
    void line(const std::string& text) {
        std::fprintf(file_, "%s\n", text.c_str());
        // Flushing each line makes it reach the file as soon as it is logged.
        std::fflush(file_);
    }

private:
    FILE* file_;
};

}  // namespace

int main(int argc, char** argv) {
    bool pty = false;
    std::string port;
    std::string app;
    std::string logPath;
    uint32_t gapMs = 30;
    sim::PbapOptions pbap;
    // With the program at <install>/bin/veltrixapp, this gives <install>/data/phonebook.
    pbap.books = platform::programPath().parent_path().parent_path() / "data" / "phonebook";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Handled where met, so arguments before it are still checked: "--bogus --help" exits 2.
        if (arg == "-version" || arg == "--version") {
            const auto* table = platform::programVersionTable();
            std::printf("veltrixapp: %s, %s\n%s\n", platform::versionValue(table, "FileDescription").c_str(),
                        product::kKitRelease, product::kNoticeLine);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        bool ok = true;
        if (arg == "--pty") {
            pty = true;
        } else if (!hasValue) {
            ok = false;
        } else if (arg == "--port") {
            port = argv[++i];
            ok = isComName(port);
        } else if (arg == "--app") {
            app = argv[++i];
            ok = app == "pbap" || app == "hid";
        } else if (arg == "--log") {
            logPath = argv[++i];
        } else if (arg == "--books") {
            pbap.books = argv[++i];
        } else if (arg == "--result") {
            ok = sim::addScriptedResult(argv[++i], pbap);
        } else if (arg == "--burst") {
            uint32_t burst = 0;
            // The limit is set even when refused; the program then exits 2 before using it.
            ok = readNumber(argv[++i], burst) && burst >= 16;
            pbap.burstLimit = burst;
        } else if (arg == "--gap") {
            ok = readNumber(argv[++i], gapMs) && gapMs >= 20;
        } else {
            std::fprintf(stderr, "veltrixapp: unknown argument \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "veltrixapp: bad or missing value for %s\n", arg.c_str());
            return 2;
        }
    }
    // --pty and --app are required; --port is optional.
    if (!pty || app.empty()) {
        usage(stderr);
        return 2;
    }
    FILE* logFile = stdout;
    if (!logPath.empty()) {
        // Append mode keeps the lines of earlier runs.
        logFile = std::fopen(logPath.c_str(), "a");
        if (!logFile) {
            std::fprintf(stderr, "veltrixapp: cannot write the log %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    Log log(logFile);

    std::atomic<bool> stop{false};
    // Termination signals set stop, which the loop and writeAll check, so main returns and Log
    // closes the file.
    platform::stopOnTerminationSignals(&stop);
    std::string error;
    sim::ServedPty served;
    if (!served.open(port, &error)) {
        std::fprintf(stderr, "veltrixapp: %s\n", error.c_str());
        return 1;
    }
    std::printf("veltrixapp: serving %s%s%s (%s)\n", served.slavePath().c_str(), port.empty() ? "" : " as ",
                port.c_str(), app.c_str());
    std::fflush(stdout);

    // Both applications are built; only the one --app names is fed.
    sim::PbapApp phone(pbap);
    sim::HidFrameReader hid;
    platform::ByteStream& stream = served.stream();
    uint8_t buffer[1024];
    while (!stop) {
        std::vector<platform::PollEntry> entries{{stream.descriptor(), true, false}};
        // Waits at most 100 ms for input, so stop is seen at least that often; readSome runs
        // either way.
        platform::pollDescriptors(entries, 100ms);
        const long got = stream.readSome(buffer, sizeof buffer);
        if (got < 0) {
            platform::systemClock().sleepFor(20ms);  // no host at the port: wait for the next
            continue;
        }
        if (got == 0)
            continue;
        if (app == "hid") {
            // The HID side only decodes and logs; it never answers.
            for (const std::string& line : hid.receive(buffer, static_cast<size_t>(got)))
                log.line(line);
            continue;
        }
        const std::vector<std::string> responses = phone.receive(buffer, static_cast<size_t>(got));
        // Notes from this input are logged before its responses go out.
        for (const std::string& note : phone.takeNotes())
            log.line(note);
        for (const std::string& response : responses) {
            log.line("response " + response);
            // A failed write drops the rest of this batch; serving goes on with the next input.
            if (!writeAll(stream, response, stop))
                break;
            // One burst per response: the quiet time starts once the host
            // has taken the whole burst (or has left it unread for a second).
            for (int i = 0; i < 1000 && served.unreadByHost() && !stop; ++i)
                platform::systemClock().sleepFor(1ms);
            // With the default gap, each response takes at most about 1 s of waiting for the host
            // plus 30 ms.
            platform::systemClock().sleepFor(std::chrono::milliseconds(gapMs));
        }
    }
    return 0;
}
