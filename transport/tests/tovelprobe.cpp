// Test driver: opens tovelink in a process of its own and prints what came
// of it, so that tests can choose the loader's search path.
//   tovelprobe open "<options>"   open, print result, error and transport
//   tovelprobe enum <transport>|- list ports
//   tovelprobe strings -          both comma-separated lists, size first
//   tovelprobe leave "<options>"  open, touch the chip once and exit without
//                                 closing (the exit path must stay safe)
//   tovelprobe errorexit "<options>" "<options at exit>"
//                                 an open that fails, and another one from an
//                                 exit handler, which prints the error it
//                                 leaves the thread
//   tovelprobe threads "<options>"
//                                 open, start four threads that write and
//                                 read the chip without end, print a line
//                                 once each has read its word back, and end
//                                 with exit(0) while they are in calls
#include "tovelink/tovelink.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char* gOptionsAtExit = nullptr;

// Runs after the main thread's own objects are destroyed.
void openAtExit() {
    tovel_open(gOptionsAtExit, -1, -1);
    const char* text = nullptr;
    const int code = tovel_get_thread_error(nullptr, &text);
    std::printf("at exit: error=%d text=%s\n", code, text ? text : "(none)");
    std::fflush(stdout);
}

constexpr int kThreads = 4;
std::atomic<int> gThreadsThrough{0};

// Writes its own word and reads it back, again and again, until the program
// ends; counts itself once a word came back as written.
void writeAndReadForGood(unsigned short address) {
    bool counted = false;
    for (unsigned short value = 1;; ++value) {
        unsigned short back = 0;
        if (tovel_write(address, value) == 0 && tovel_read(address, &back) == 0 && back == value && !counted) {
            counted = true;
            ++gThreadsThrough;
        }
    }
}

int endWhileThreadsAreInCalls(const char* options) {
    if (!tovel_open(options, -1, -1)) {
        std::printf("open=0\n");
        return 1;
    }
    for (int i = 0; i < kThreads; ++i)
        std::thread(writeAndReadForGood, static_cast<unsigned short>(0x0A00 + i)).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gThreadsThrough < kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Left in the buffer of a pipe or file: only the end of the program
    // writes it out.
    std::printf("threads=%d\n", gThreadsThrough.load());
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    if (std::strcmp(argv[1], "errorexit") == 0 && argc >= 4) {
        tovel_open(argv[2], -1, -1);
        gOptionsAtExit = argv[3];
        std::atexit(openAtExit);
        return 0;
    }
    if (std::strcmp(argv[1], "open") == 0) {
        const int opened = tovel_open(argv[2], -1, -1);
        const char* text = nullptr;
        const int code = tovel_get_last_error(nullptr, &text);
        std::printf("open=%d error=%d text=%s transport=%s\n", opened, code, text, tovel_getvar("SPITRANS"));
        tovel_close();
        return 0;
    }
    if (std::strcmp(argv[1], "leave") == 0) {
        const int opened = tovel_open(argv[2], -1, -1);
        unsigned short value = 0;
        const int read = opened ? tovel_read(0x0000, &value) : 1;
        std::printf("open=%d read=%d\n", opened, read);
        std::fflush(stdout);
        return opened ? 0 : 1;
    }
    if (std::strcmp(argv[1], "threads") == 0)
        return endWhileThreadsAreInCalls(argv[2]);
    if (std::strcmp(argv[1], "enum") == 0) {
        TovelPortEntry* entries = nullptr;
        int count = 0;
        const int result = tovel_enumerate(std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2], &entries, &count);
        const char* text = nullptr;
        const int code = tovel_get_last_error(nullptr, &text);
        std::printf("result=%d count=%d error=%d text=%s\n", result, count, code, text);
        for (int i = 0; i < count; ++i)
            std::printf("%s|%s|%d|%s\n", entries[i].options, entries[i].transport, entries[i].port, entries[i].name);
        tovel_enumerate_free(entries, count);
        return 0;
    }
    if (std::strcmp(argv[1], "strings") == 0) {
        unsigned short size = 1, count = 0;
        char small[1] = {'?'};
        const int first = tovel_enumerate_strings(&size, small, small, &count);
        std::printf("first=%d ", first);
        std::string names(size, '\0'), options(size, '\0');
        const int second = tovel_enumerate_strings(&size, names.data(), options.data(), &count);
        std::printf("second=%d count=%d names=%s options=%s\n", second, count, names.c_str(), options.c_str());
        return 0;
    }
    return 2;
}
