// A forwarding SPI plug-in for the benchmark: every spifns_* call goes on to
// simlace (loaded from BENCHLACE_TARGET) and is counted and timed, so that the
// benchmark can tell tovelink's own time from the transport's.
#include "tovelink/spifns.h"

#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Opens the target once, on the first call; if BENCHLACE_TARGET is unset or dlopen fails, the
// handle stays null for the rest of the process.
void* target() {
    static void* handle = [] {
        const char* file = std::getenv("BENCHLACE_TARGET");
        return file ? dlopen(file, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }();
    return handle;
}

// Yields null when no target is loaded or the target lacks the symbol.
template <typename F>
F resolve(const char* name) {
    return target() ? reinterpret_cast<F>(dlsym(target(), name)) : nullptr;
}

// Totals over every timed call since load or the last benchlace_reset.
uint64_t gCalls = 0;
uint64_t gNanoseconds = 0;

uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds scaled to nanoseconds, e.g. 2 s and 500 ns give 2000000500.
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
}

// Counts and times one forwarded call.
struct Timed {
    // Timing runs from construction to scope exit, so the forwarded call's whole duration, return
    // included, is counted.
    uint64_t start = nowNs();
    Timed() { ++gCalls; }
    ~Timed() { gNanoseconds += nowNs() - start; }
};

// The static local resolves each symbol once, on its entry point's first call; later calls reuse
// it.
#define FORWARD(name) static const auto fn = resolve<name##_t>(#name)

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void benchlace_stats(uint64_t* calls, uint64_t* nanoseconds) {
    *calls = gCalls;
    *nanoseconds = gNanoseconds;
}
EXPORT void benchlace_reset() { gCalls = gNanoseconds = 0; }

// Init, variable list and close are neither counted nor timed; init reports 1 when nothing is
// loaded.
EXPORT int spifns_init(void) {
    FORWARD(spifns_init);
    return fn ? fn() : 1;
}
EXPORT void spifns_getvarlist(const SpiVariable** list, int* count) {
    FORWARD(spifns_getvarlist);
    if (fn)
        fn(list, count);
}
EXPORT int spifns_vxcmd_init(int first, int second) {
    FORWARD(spifns_vxcmd_init);
    // Timed comes after FORWARD, so the one-time symbol lookup stays out of the measured time.
    Timed t;
    return fn(first, second);
}
EXPORT int spifns_vxcmd_cmd(unsigned short* words, int count, int check) {
    FORWARD(spifns_vxcmd_cmd);
    Timed t;
    return fn(words, count, check);
}
EXPORT int spifns_veltrix_vek_stopped(void) {
    FORWARD(spifns_veltrix_vek_stopped);
    Timed t;
    return fn();
}
EXPORT const char* spifns_command(const char* text) {
    FORWARD(spifns_command);
    Timed t;
    return fn(text);
}
EXPORT const char* spifns_getvar(const char* name) {
    FORWARD(spifns_getvar);
    Timed t;
    return fn(name);
}
EXPORT void spifns_chip_select(int device) {
    FORWARD(spifns_chip_select);
    Timed t;
    fn(device);
}
EXPORT void spifns_close(void) {
    FORWARD(spifns_close);
    if (fn)
        fn();
}
EXPORT int spifns_get_last_error(unsigned short* address, const char** text) {
    FORWARD(spifns_get_last_error);
    Timed t;
    return fn(address, text);
}
EXPORT void spifns_set_debug_callback(spifns_debug_callback printer) {
    FORWARD(spifns_set_debug_callback);
    fn(printer);
}
EXPORT void spifns_enumerate_ports(spifns_port_callback report, void* user) {
    FORWARD(spifns_enumerate_ports);
    fn(report, user);
}
EXPORT int spifns_sequence(TovelSequenceItem* items, int count) {
    FORWARD(spifns_sequence);
    Timed t;
    return fn(items, count);
}
// Reports the interface version from this plug-in's own header rather than asking the target.
EXPORT int spifns_get_version(void) { return SPIFNS_INTERFACE_VERSION; }
