/*
 * Turns one command line into settings, opens the tovelink transport, then runs the requested
 * steps on one chip or as a broadcast burn, and prints each step's title, progress and result.
 * Each flash operation runs on a worker thread, so every step clears the FinishWatcher, starts the
 * operation, polls IsBusy in wait and then asks failed(), which joins the last error code with the
 * body's finished result. Library messages reach onMessage on that worker thread, are filtered by
 * verbosity, and share midLine_ with say and wait so that each printed message starts a line of
 * its own.
 */
#include "console.h"

#include "flash/flash.h"
#include "flash/flashimage.h"
#include "flash/imageserial.h"

#include "hostlink/versioninfo.h"
#include "platform/clock.h"

#include "tovelink/opennotice.h"
#include "tovelink/tovelink.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace glimwrite {

namespace {

// Chip addresses read through tovel_read_verify: the version word of each core type, and on
// Veltrix also the analogue version word.
constexpr unsigned short kVeltrixVersion = 0xFF9A;
constexpr unsigned short kAerionVersion = 0xFE81;
constexpr unsigned short kAnalogueVersion = 0xFF7D;
// Progress is shown at most once per kDotEvery while IsBusy is polled every kPollEvery, about 100
// polls between two dots.
constexpr auto kDotEvery = std::chrono::milliseconds(2000);
constexpr auto kPollEvery = std::chrono::milliseconds(20);

// Defaults apply when an option is absent; mul and port stay -1 and go to tovel_open as they are.
struct Settings {
    std::string fileRoot;
    bool haveFileRoot = false;
    bool erase = false;
    bool dump = false;
    bool verify = false;
    bool identify = false;
    bool shape = false;
    bool haveGet = false;
    // Parsed as hex and cut to 16 bits when read: -GET 1ABCD reads address 0xABCD.
    unsigned long getAddress = 0;
    flash_dump_t dumpType = FLASH_DUMP_VPVVDV;
    bool runAtEnd = true;
    bool chipVersion = false;
    int verbosity = 1;
    bool haltOnFatal = true;
    bool skipUnused = false;
    int mul = -1;
    // With -USB this holds the adapter serial number, parsed as hex rather than decimal.
    int port = -1;
    bool usb = false;
    std::string transport;
    bool haveTransport = false;
    bool broadcast = false;
    unsigned long deviceBits = 0;
    // Megahertz, checked by SetVekCrystalSpeedMhz before any operation runs.
    int crystal = 26;
};

// "Leading decimal digits (none: 0)".
unsigned long decimalValue(const char* text) {
    // Stops at the first non-digit, so "26MHz" gives 26 and "-3" gives 0.
    unsigned long value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c)
        value = value * 10 + static_cast<unsigned long>(*c - '0');
    return value;
}

// Base 16 accepts an optional 0x prefix: "0x1A" and "1A" both give 26; text with no hex digits
// gives 0.
unsigned long hexValue(const char* text) { return std::strtoul(text, nullptr, 16); }

void printUsage(const char* program, unsigned broadcastSpeed) {
    std::printf("usage:\n\n");
    std::printf(
        "%s [-MUL n | -BROAD dev_bits] [-XTAL n] [-PORT n] [-USB serial] [-TRANS \"...\"] [-NORUN] "
        "[-VERBOSE] [-IDENTIFY] [{-DUMP [-RAW | -VUV]}|{-ERASE}|{-VERIFY}] [-CHIPVER] [-RESET] [-SHAPE] "
        "[-SKIPUNUSED] [filename_root]\n\n",
        program);
    // The null entry marks where the current broadcast speed is printed, which closes the
    // "(minimum is 1," line.
    static const char* const lines[] = {
        "            Will generate .vdv and .vpv extensions for filename.\n",
        "            Will not perform download unless filename specified.\n",
        "            Chip will be reset in the course of operation.\n\n",
        "        DUMP will dump to the file specified.\n",
        "            will generate .vdv and .vpv extensions.\n",
        "        DUMP RAW will dump to a raw binary file, in big-endian format.\n",
        "            will generate .bin extension.\n",
        "        DUMP VUV will dump to an vuv file\n",
        "            will generate .vuv extension.\n",
        "        ERASE erases the entire flash before flashing.  Don't use with DUMP\n",
        "        VERIFY verifies flash contents against the file specified\n",
        "        NORUN doesn't restart the chip after execution.\n",
        "        CHIPVER will display the chip type\n",
        "        MUL specifies a single multiplexed device.\n",
        "        BROAD uses broadcast mode to program devices simultaneously\n",
        "              on a 16 chan SPI Multiplexer.\n",
        "              Program devices specified by dev_bits (e.g. 5 = devs 0, 2).\n",
        "              or 0 to program all present devices.\n",
        "              -BROAD and -MUL cannot be used together.\n",
        "        BROADSPEED select the speed of the spi interface during broadcast\n",
        "              operations.  Lower numbers are faster, (minimum is 1, \n",
        nullptr,  // the default speed
        "        PORT specifies a LPT port, default 1 (=LPT1).\n",
        "        USB specifies a USB SPI adapter serial number.\n",
        "        TRANS specifies a string of variables defining transport method.\n",
        "        XTAL specifies module's crystal frequency.\n",
        "              Acceptable values are 0 (for no xtal), 10, 16, 26, 32.\n",
        "              Higner values make code run slower,\n",
        "              lower values may cause instability.\n",
        "              Default is 26.  (Brennets use 16Mhz).\n",
        "        IGNORE prevents halts on major errors\n",
        "        SKIPUNUSED skips stop and restart attempts for unused \n",
        "              positions in broadcast mode. Use with care - If devices\n",
        "              are connected, but not selected by -BROAD dev_bits,\n",
        "              their behaviour is undefined and possibly unstable.\n",
        "        IDENTIFY provides information about the flash type and firmware ID\n",
        "        SHAPE prints information about the shape of the device including the chip type\n",
        "        QUIET suppresses all but fatal error messages\n",
    };
    for (const char* line : lines) {
        if (line)
            std::fputs(line, stdout);
        else
            std::printf("              default is %d)\n", broadcastSpeed);
    }
}

// Records how each operation's body ended.
class FinishWatcher : public FlashWindow {
public:
    // Only the end of a body is kept; wParam carries its result. Titles, progress and messages are
    // ignored, since Console prints through the callback and polls the progress itself. The value
    // is atomic because this runs on the worker thread.
    void SendFlashMessage(unsigned message, uintptr_t wParam, intptr_t) override {
        if (message == FLASH_WM_FINISHED)
            result_ = static_cast<int>(wParam);
    }
    // Called before each operation, so a result left by the previous operation is not read as this
    // one's.
    void clear() { result_ = -1; }
    // 0 when the last body failed, 1 when it succeeded, -1 when none ended.
    int result() const { return result_; }

private:
    std::atomic<int> result_{-1};
};

class Console {
public:
    Console(int argc, char** argv) : argc_(argc), argv_(argv) {
        // The program name is the part after the last slash: "/usr/bin/glimwritecmd" gives
        // "glimwritecmd".
        const char* slash = argv[0] ? std::strrchr(argv[0], '/') : nullptr;
        program_ = slash ? slash + 1 : (argv[0] ? argv[0] : "glimwritecmd");
    }

    // Returns the process exit status, 0 or 1. The callbacks are installed only after parsing
    // succeeds, and each path that installed them removes them again before returning.
    int run() {
        printBanner();
        if (!parse()) {
            // The speed shown already reflects a -BROADSPEED that came before the argument that
            // failed.
            printUsage(program_.c_str(), flash_.GetBroadcastDelays());
            return 1;
        }
        flash_.SetCallbackFn(&Console::onMessage, this);
        flash_.SetCallbackWindow(&watcher_);
        // -USB takes precedence over -TRANS; with neither option, null leaves the choice of
        // transport to tovelink.
        const char* options = s_.usb ? "SPITRANS=USB" : (s_.haveTransport ? s_.transport.c_str() : nullptr);
        // A result of 0 or below means the transport did not open; the last tovelink error text is
        // printed.
        if (tovel_open(options, s_.port, s_.mul) <= 0) {
            const char* text = nullptr;
            tovel_get_last_error(nullptr, &text);
            std::printf("%s", text ? text : "");
            std::printf("\nFailed\n");
            flash_.SetCallbackWindow(nullptr);
            flash_.SetCallbackFn(nullptr, nullptr);
            return 1;
        }
        // A remote transport works on the adapter and position of the far
        // host's own options: settings it did not carry there (a -PORT) are
        // told at every verbosity, or the user would program another chip
        // than the one asked for without a word.
        if (const std::string notice = tovelink::openNotice(); !notice.empty())
            std::printf("%s\n", notice.c_str());
        const int status = operations();
        // The transport is closed before the closing line, so the status printed covers the whole
        // run.
        tovel_close();
        // The closing line is normal output: quiet runs end with their status.
        say(status == 0 ? "Success\n" : "Failed\n");
        flash_.SetCallbackWindow(nullptr);
        flash_.SetCallbackFn(nullptr, nullptr);
        return status;
    }

private:
    void printBanner() {
        const hostlink::VersionInfo<std::string> version;
        std::printf("%s %s\n", version.fileDescription().c_str(), version.fileVersion().c_str());
        std::printf("%s\n", version.specialBuild().c_str());
        std::printf("%s\n\n", version.legalCopyright().c_str());
    }

    // Options are matched without regard to case. Only one filename root is allowed; a second one,
    // an unknown option, or an option that needs a value but comes last all give false. -DUMP and
    // -VERIFY cancel each other, so the later one wins. The cross-checks run only after every
    // argument has been seen, so the order of options does not matter to them.
    bool parse() {
        for (int i = 1; i < argc_; ++i) {
            const char* arg = argv_[i];
            if (arg[0] != '-') {
                if (s_.haveFileRoot)
                    return false;
                s_.fileRoot = arg;
                s_.haveFileRoot = true;
                continue;
            }
            const char* name = arg + 1;
            auto is = [&](const char* option) { return ::strcasecmp(name, option) == 0; };
            // Advances i past the consumed value, so the loop does not read that value as an
            // argument of its own.
            auto value = [&]() -> const char* { return i + 1 < argc_ ? argv_[++i] : nullptr; };
            const char* v = nullptr;
            if (is("ERASE")) {
                s_.erase = true;
            } else if (is("DUMP")) {
                s_.dump = true;
                s_.verify = false;
            } else if (is("VERIFY")) {
                s_.verify = true;
                s_.dump = false;
            } else if (is("IDENTIFY")) {
                s_.identify = true;
            } else if (is("SHAPE")) {
                s_.shape = true;
            } else if (is("TEST") || is("RESET")) {
                // Accepted; the chip is reset in the course of every run.
            } else if (is("GET")) {
                if (!(v = value()))
                    return false;
                s_.haveGet = true;
                s_.getAddress = hexValue(v);
            } else if (is("RAW")) {
                s_.dumpType = FLASH_DUMP_RAW;
            } else if (is("VUV")) {
                s_.dumpType = FLASH_DUMP_VUV;
            } else if (is("VBV")) {
                s_.dumpType = FLASH_DUMP_VBV;
            } else if (is("NORUN")) {
                s_.runAtEnd = false;
            } else if (is("CHIPVER")) {
                s_.chipVersion = true;
            } else if (is("VERBOSE")) {
                s_.verbosity = 2;
            } else if (is("QUIET")) {
                s_.verbosity = 0;
            } else if (is("IGNORE")) {
                s_.haltOnFatal = false;
            } else if (is("SKIPUNUSED")) {
                s_.skipUnused = true;
            } else if (is("MUL")) {
                if (!(v = value()))
                    return false;
                s_.mul = static_cast<int>(decimalValue(v));
            } else if (is("PORT")) {
                if (!(v = value()))
                    return false;
                s_.port = static_cast<int>(decimalValue(v));
            } else if (is("USB")) {
                if (!(v = value()))
                    return false;
                s_.usb = true;
                s_.port = static_cast<int>(hexValue(v));
            } else if (is("TRANS")) {
                if (!(v = value()))
                    return false;
                s_.transport = v;
                s_.haveTransport = true;
            } else if (is("BROAD")) {
                if (!(v = value()))
                    return false;
                s_.broadcast = true;
                s_.deviceBits = decimalValue(v);
            } else if (is("BROADSPEED")) {
                if (!(v = value()))
                    return false;
                // Goes straight into flash_, not into Settings, and so takes effect even if
                // parsing fails later.
                flash_.SetBroadcastDelays(static_cast<unsigned>(decimalValue(v)));
            } else if (is("XTAL")) {
                if (!(v = value()))
                    return false;
                s_.crystal = static_cast<int>(decimalValue(v));
            } else {
                return false;
            }
        }
        if (s_.dump && s_.erase)
            return false;
        // Broadcast needs an image to burn and a single target-free run: no -MUL, no -DUMP, no
        // -CHIPVER.
        if (s_.broadcast && (s_.mul != -1 || s_.dump || s_.chipVersion || !s_.haveFileRoot))
            return false;
        return true;
    }

    // Runs on the worker thread. Verbosity 0 shows only fatal messages, 1 shows warning and above,
    // 2 shows all. A fatal message stops the operation unless -IGNORE was given, even when it is
    // not printed.
    static void onMessage(flash_error_level_t level, flash_error_t, const char* text, void* user) {
        auto* self = static_cast<Console*>(user);
        const int v = self->s_.verbosity;
        if ((v == 0 && level == FLASH_LEVEL_FATAL) || (v == 1 && level >= FLASH_LEVEL_WARNING) || v >= 2) {
            // A message starts a line of its own, even in the middle of a
            // step's title or its dots.
            std::printf(self->midLine_.exchange(false) ? "\n%s\n" : "%s\n", text);
            std::fflush(stdout);
        }
        if (self->s_.haltOnFatal && level == FLASH_LEVEL_FATAL)
            self->flash_.Terminate();
    }

    // Normal output: not at verbosity 0.
    void say(const char* text) {
        // The empty-text check keeps the read of the last character inside the string.
        if (s_.verbosity > 0 && *text) {
            std::fputs(text, stdout);
            std::fflush(stdout);
            midLine_ = text[std::strlen(text) - 1] != '\n';
        }
    }

    void wait(bool percentage) {
        // The percentage rewrites one line with \r, which only works on a terminal; elsewhere dots
        // are printed instead.
        percentage = percentage && ::isatty(STDOUT_FILENO);
        const bool verbose = s_.verbosity >= 2;
        // Verbose runs open a block for the worker's messages and print no dots or percentage.
        if (verbose || percentage)
            say(":\n");
        auto last = std::chrono::steady_clock::now();
        while (flash_.IsBusy()) {
            std::this_thread::sleep_for(kPollEvery);
            // The first mark appears only after a full kDotEvery; shorter operations print nothing
            // while they run.
            if (std::chrono::steady_clock::now() - last < kDotEvery)
                continue;
            last = std::chrono::steady_clock::now();
            if (verbose || s_.verbosity == 0)
                continue;
            if (percentage)
                std::printf("%02d%%\r", flash_.GetProgress() * 100 / (flash_.GetProgressMax() + 1));
            else
                std::printf(".");
            midLine_ = true;
            std::fflush(stdout);
        }
        // After dots, a newline ends the line that say left open.
        if (percentage && !verbose)
            say("100%\n");
        else if (!verbose && midLine_)
            say("\n");
    }

    // An operation failed: its error code is set, or its body gave up.
    bool failed() const { return flash_.GetErrorCode() != FLASH_ERR_NONE || watcher_.result() == 0; }

    int errorOut(const char* format) {
        // The format's single %s receives the error string; returning 1 lets callers return the
        // call directly.
        std::printf(format, flash_.GetErrorString());
        return 1;
    }

    // An operation counts as started only if it was accepted (nonzero) and left no error code.
    bool start(int started) { return started != 0 && flash_.GetErrorCode() == FLASH_ERR_NONE; }

    // identityReport and shapeReport both run this before they read GetFlashInfo.
    int identifyChip() {
        say("Identifying VEK");
        watcher_.clear();
        flash_.flash_identify();
        wait(false);
        if (failed())
            return errorOut("\nError %s\n");
        return 0;
    }

    int identityReport() {
        if (identifyChip() != 0)
            return 1;
        int sectors = 0;
        long manufacturer = 0, device = 0;
        flash_.GetFlashInfo(&sectors, nullptr, &manufacturer, &device);
        // A sector holds 4,096 16-bit words, which is 64 Kbit, so 16 sectors make one Mbit: 64
        // sectors report 4 Mbit.
        std::printf("Flash identity: size = %d sectors (%d Mbit) , man_id = 0x%04lx, dev_id = 0x%04lx\n", sectors,
                    sectors / 16, manufacturer, device);
        char loaderText[200], stackText[200];
        unsigned long loader = 0, stack = 0;
        // If no firmware id could be read, nothing more is printed, and the report still succeeds.
        if (!flash_.GetFirmwareId(&loader, loaderText, &stack, stackText, sizeof loaderText))
            return 0;
        // An id of 0 is treated as not read.
        if (loader != 0)
            std::printf("Firmware ID (loader)=\"%s\"\n", loaderText);
        else
            std::printf("Firmware ID (loader)=Couldn't be read\n");
        if (stack != 0)
            std::printf("Firmware ID (stack)=\"%s\"\n", stackText);
        else
            std::printf("Firmware ID (stack)=Couldn't be read\n");
        return 0;
    }

    // The chip's version word, under tovelink's lock.
    bool readVersion(unsigned short& version) {
        // The address of the version word depends on the core type.
        const bool veltrix = tovel_get_core_type() == TOVEL_CORE_VELTRIX;
        return lockedRead(veltrix ? kVeltrixVersion : kAerionVersion, version);
    }

    static bool lockedRead(unsigned short address, unsigned short& value) {
        // The read goes ahead even when the lock was not taken; only a lock that was taken is
        // released.
        const bool taken = tovel_lock(-1) != 0;
        const bool ok = tovel_read_verify(address, &value) == 0;
        if (taken)
            tovel_unlock();
        return ok;
    }

    // Prints KEY=VALUE lines. Failing to identify the chip or to read a version word returns 1.
    int shapeReport() {
        if (identifyChip() != 0)
            return 1;
        int sectors = 0;
        flash_.GetFlashInfo(&sectors, nullptr, nullptr, nullptr);
        unsigned short version = 0;
        if (!readVersion(version))
            return 1;
        const bool veltrix = tovel_get_core_type() == TOVEL_CORE_VELTRIX;
        // Widened before multiplying to match %ld: 64 sectors give 4096 Kbit.
        std::printf("FLASH_KBITS=%ld\n", static_cast<long>(sectors) * 64);
        // Takes the high byte, masked to 5 bits on Veltrix and 4 otherwise: 0x1203 gives 18 on
        // Veltrix and 2 on Aerion.
        std::printf("MAJOR_CHIP_VERSION=%d\n", (version >> 8) & (veltrix ? 31 : 15));
        if (veltrix) {
            unsigned short analogue = 0;
            if (!lockedRead(kAnalogueVersion, analogue))
                return 1;
            // The top 4 bits: 0x3000 gives 3.
            std::printf("ANA_VERSION_ID=%d\n", analogue >> 12);
        }
        return 0;
    }

    int operations() {
        // Holds 1,024 sectors.
        FlashImage image(1024);
        // An unaccepted crystal speed ends the run before any image is loaded or the chip is
        // touched.
        if (!flash_.SetVekCrystalSpeedMhz(s_.crystal)) {
            std::printf("Error - Crystal speed of %d unacceptable.\n", s_.crystal);
            return 1;
        }
        // Every step except dump compares the chip with or writes to the image, so it is loaded
        // unless dumping; dump writes files instead.
        if (s_.haveFileRoot && !s_.dump) {
            FlashImageSerial* reader = FlashImageSerial::Serialise(&image, s_.fileRoot.c_str());
            if (!reader) {
                std::printf("Cannot read %s\n", s_.fileRoot.c_str());
                return 1;
            }
            // The serial object is released right away; whether the read worked is judged by the
            // image's error flag.
            DeleteSerial(reader);
            if (image.GetError()) {
                std::printf("Image Error!\n");
                return 1;
            }
            flash_.UseImage(&image);
        }
        const int status = s_.broadcast ? broadcastBurn() : singleDevice();
        // The image is local to this method, so flash_ is detached from it before it is destroyed.
        flash_.UseImage(nullptr);
        return status;
    }

    int broadcastBurn() {
        // An error code left over from earlier ends the run before the burn starts.
        if (flash_.GetErrorCode() != FLASH_ERR_NONE)
            return errorOut("\nError %s\n");
        say("Burning Image");
        watcher_.clear();
        // Restart and erase are passed to the burn itself; finish does not restart the chip in
        // broadcast mode.
        flash_.flash_broadcast_burn(s_.deviceBits, s_.erase, s_.runAtEnd, s_.skipUnused);
        wait(true);
        return finish();
    }

    // Ends a reset that failed, saying why: tovelink's own word for what it
    // met (a far host that fell silent after the lock was taken, a chip
    // behind a far host that did not answer, a lock it could not take), or,
    // where a verified write or read found nothing that answers as a chip
    // does, the guess that no device is attached.  `unnamed` stands for a
    // failure tovelink gave no words to (the guess when null).  1.
    static int resetFailed(const char* unnamed) {
        const char* text = nullptr;
        const int code = tovel_get_last_error(nullptr, &text);
        const bool named = code != 0 && text && *text;
        // For example, a nonzero code with empty text and unnamed "no SPI lock" prints "unable to
        // reset device: no SPI lock".
        if (code == TOVEL_ERR_VERIFY_WRITE || code == TOVEL_ERR_VERIFY_READ || (!named && !unnamed))
            std::printf("Error - unable to reset device. (no device attached?)\n");
        else
            std::printf("Error - unable to reset device: %s\n", named ? text : unnamed);
        return 1;
    }

    // The chip is always reset and stopped first. The optional steps then run in a fixed order:
    // chip version, identity, shape, a word read, erase, and finally dump, verify or burn. A
    // failed version or word read only prints FAILED, while a failed identity, shape, erase or
    // file step ends the run with 1.
    int singleDevice() {
        say("Resetting VEK\n");
        {
            // A return of 0 means the lock was not taken.
            if (tovel_lock(-1) == 0) {
                // A lock that tovelink cannot take at all (a far host that
                // does not answer within the reply time, a lock file it
                // cannot make) ends the run with tovelink's own word: the
                // reset would only wait out the same far host again.
                return resetFailed("no SPI lock");
            }
            if (tovel_vek_reset_and_stop() != 0) {
                // Read before the unlock, which may meet the same far host.
                const int status = resetFailed(nullptr);
                tovel_unlock();
                return status;
            }
            tovel_unlock();
        }
        if (s_.chipVersion) {
            unsigned short version = 0;
            if (readVersion(version))
                std::printf("GBL_CHIP_VERSION = 0x%04x\n", version);
            else
                std::printf("GBL_CHIP_VERSION = FAILED\n");
        }
        if (s_.identify && identityReport() != 0)
            return 1;
        if (s_.shape && shapeReport() != 0)
            return 1;
        if (s_.haveGet) {
            unsigned short value = 0;
            // For example, -GET 1ABCD reads 0xABCD and prints *0xabcd.
            if (lockedRead(static_cast<unsigned short>(s_.getAddress), value))
                std::printf("*0x%04lx=0x%04x\n", s_.getAddress & 0xFFFF, value);
            else
                std::printf("FAILED\n");
        }
        // Erasing comes before the file step, so a burn writes to flash that has just been erased.
        if (s_.erase) {
            say("Erasing flash");
            watcher_.clear();
            flash_.flash_erase();
            wait(false);
            if (failed())
                return errorOut("\nError %s\n");
        }
        // Without a filename root there is no file step, and finish still restarts the chip.
        if (s_.haveFileRoot) {
            if (flash_.GetErrorCode() != FLASH_ERR_NONE)
                return errorOut("\nError %s\n");
            watcher_.clear();
            int started;
            if (s_.dump) {
                say("Dumping flash contents");
                started = flash_.flash_dump(s_.fileRoot.c_str(), s_.dumpType);
            } else if (s_.verify) {
                say("Verifying flash contents");
                started = flash_.flash_verify();
            } else {
                say("Burning Image");
                started = flash_.flash_burn();
            }
            // Verify and burn use the image set in operations; dump writes the files under the
            // filename root.
            if (!start(started))
                return errorOut("\nError %s\n");
            wait(true);
        }
        return finish();
    }

    // On failure, a verbose run has already shown the worker's messages and ends without repeating
    // them. On success, the library's last message is printed as the result.
    int finish() {
        if (failed()) {
            if (s_.verbosity >= 2)
                return 1;
            return errorOut("Error %s\n");
        }
        if (s_.verbosity > 0)
            std::printf("Result: %s\n", flash_.GetErrorString());
        // The restart is taken under the lock in the same way as lockedRead, so it still runs when
        // the lock is not taken.
        if (!s_.broadcast && s_.runAtEnd) {
            say("Running Code!\n");
            const bool taken = tovel_lock(-1) != 0;
            if (tovel_get_core_type() != TOVEL_CORE_VELTRIX)
                tovel_set_proc_type(4);
            tovel_vek_reset_and_go();
            if (taken)
                tovel_unlock();
        }
        return 0;
    }

    int argc_;
    char** argv_;
    std::string program_;
    Settings s_;
    // Standard output stands after text that has no line end yet (a step's
    // title, progress dots); the flash library's messages come on its
    // worker thread.
    std::atomic<bool> midLine_{false};
    // The only flash object of the run; parse already writes the broadcast speed into it.
    flash flash_;
    FinishWatcher watcher_;
};

}  // namespace

// Each call builds its own Console, so settings and flash state do not carry over between calls.
int runConsole(int argc, char** argv) {
    Console console(argc, argv);
    return console.run();
}

}  // namespace glimwrite
