/*
 * What the suite's SPI plug-ins keep alike (see spifns.h for the contract):
 * their process-wide state, counted initialisations, error state and trace
 * printer, and the exports that only hand these out.
 *
 * A plug-in's state is never destroyed: it lives in the library's own
 * memory and goes when the library is unloaded, never at a program's end.
 * Then other threads of the host may still be inside an export, or on their
 * way into one (spifns_get_last_error after a call that the last close cut
 * short), while exit() runs the static destructors, and the host may call in
 * from its own exit handlers after they have run.  So the last close leaves
 * the state owning nothing (an unloaded library leaves nothing behind):
 *
 *     struct MyPlugin : spiplugin::Common {
 *         MyPlugin() : Common(512) {}
 *         void open();     // at the first spifns_init: as freshly loaded
 *         void release();  // at the last spifns_close: the device goes, and
 *                          // every list and buffer the state holds
 *     };
 *     SPIFNS_PLUGIN_STATE(MyPlugin, myPlugin)
 *     SPIFNS_COMMON_EXPORTS(myPlugin, kVariables)
 *
 * Initialisations are counted, so a second binding made for port
 * enumeration never disturbs an open one.
 *
 * The last close does not wait out a call that another thread is making on a
 * far side that keeps it waiting (a host that quits while a call of it waits
 * on a silent chip or far host): it cuts that call short (interruptCalls,
 * which a plug-in with a connection hides with its own), and the call fails
 * at once.  A call that comes after the last close (another thread's, on its
 * way in while the host ended) reaches no chip until the next first
 * initialisation: a connection made for it would not be at the program's
 * multiplexer position, nor have its settings.
 *
 * A child forked while a thread of its parent was inside an export gets the
 * mutex locked, with nobody in the child to unlock it: the child renews it
 * (never the parent's fork waiting for a chip: see platform/process.h).  The
 * state it guards is then as that export left it, which a plug-in makes
 * safe in its forkedChild(busy).  The lists the first initialisation builds
 * and the last close frees are never trusted half-made: a child forked
 * meanwhile starts with the plug-in as freshly loaded (its parent had it
 * open on no binding but the one being made or closed).
 */
#ifndef TOVELINK_SPIPLUGIN_H
#define TOVELINK_SPIPLUGIN_H

#include "tovelink/spifns.h"

#include "platform/process.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

namespace spiplugin {

struct Common {
    // `noError`: the code that goes with the text "No error".
    explicit Common(int noError) : errorCode(noError), noError_(noError) {}

    std::mutex mutex;  // held by every export
    int users = 0;  // initialisations not yet closed
    // `users` as the last change left it, read without the mutex.
    std::atomic<int> usersNow{0};
    // Set while the first initialisation or the last close runs.
    std::atomic<bool> changing{false};
    int errorCode;
    uint16_t errorAddress = 0;
    char errorText[1024] = "No error";
    spifns_debug_callback printer = nullptr;

    void fail(int code, const std::string& text, uint16_t address = 0) {
        errorCode = code;
        errorAddress = address;
        std::snprintf(errorText, sizeof errorText, "%s", text.c_str());
    }
    // Extends the text left by the failure before.
    void append(const char* text) {
        const size_t length = std::strlen(errorText);
        std::snprintf(errorText + length, sizeof errorText - length, "%s", text);
    }
    void clearError() { fail(noError_, "No error"); }
    // In a child made by fork, once the mutex is renewed; `busy`: another
    // thread of the parent was inside an export then.  A plug-in hides this
    // with its own when its state needs more.
    void forkedChild(bool /*busy*/) {}
    // From the thread of the last close, without the mutex, while another
    // thread is inside an export: makes a call waiting on the far side fail
    // at once (never touching what that call changes).  A plug-in hides
    // this with its own when its calls can wait.
    void interruptCalls() {}
    // Runs `change` (open or release) marked as changing: the mark is set
    // by an exchange, which nothing of the change moves ahead of (acquire),
    // and taken away by a store that all of the change comes before
    // (release), so that a child forked at any moment between sees the mark.
    template <class Change>
    void whileChanging(Change change) {
        changing.exchange(true, std::memory_order_acq_rel);
        change();
        changing.store(false, std::memory_order_release);
    }
    // One complete text to the host's trace printer, when it gave one.
    void trace(const std::string& text) const {
        if (printer)
            printer(text.c_str());
    }

private:
    int noError_;
};

// spifns_init and spifns_close of a plug-in's state (a Common).
template <class State>
void initialise(State& state) {
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.users++ == 0)
        state.whileChanging([&] { state.open(); });
    state.usersNow = state.users;
}
template <class State>
void close(State& state) {
    std::unique_lock<std::mutex> hold(state.mutex, std::try_to_lock);
    if (!hold.owns_lock()) {
        // The last close does not wait out another thread's call.  An
        // enumeration's binding (one of several) leaves the open one be.
        if (state.usersNow == 1)
            state.interruptCalls();
        hold.lock();
    }
    if (state.users > 0 && --state.users == 0) {
        state.whileChanging([&] { state.release(); });
        state.printer = nullptr;
    }
    state.usersNow = state.users;
}

// spifns_get_last_error of a plug-in's state: the text is the calling
// thread's copy, valid until its next call, which a failure of another
// thread's call does not change while the host reads it.
template <class State>
int lastError(State& state, unsigned short* address, const char** text) {
    thread_local char copy[sizeof(State::errorText)];
    std::lock_guard<std::mutex> hold(state.mutex);
    if (address)
        *address = state.errorAddress;
    if (text) {
        std::memcpy(copy, state.errorText, sizeof copy);
        *text = copy;
    }
    return state.errorCode;
}

}  // namespace spiplugin

#define SPIFNS_PLUGIN_STATE(Type, accessor)                                                                            \
    namespace {                                                                                                        \
    alignas(Type) unsigned char accessor##Storage[sizeof(Type)];                                                       \
    Type* accessor##Instance = nullptr;                                                                                \
    void accessor##InForkedChild() {                                                                                   \
        Type* state = accessor##Instance;                                                                              \
        if (!state)                                                                                                    \
            return;                                                                                                    \
        if (state->changing) {                                                                                         \
            accessor##Instance = new Type; /* the half-made state is left untouched */                                 \
            return;                                                                                                    \
        }                                                                                                              \
        /* Renewed when a thread of the parent held it; else the take is given back, so that nothing */                \
        /* counts it held by nobody (ThreadSanitizer, say). */                                                         \
        const bool busy = !state->mutex.try_lock();                                                                    \
        if (busy)                                                                                                      \
            new (&state->mutex) std::mutex;                                                                            \
        else                                                                                                           \
            state->mutex.unlock();                                                                                     \
        state->forkedChild(busy);                                                                                      \
    }                                                                                                                  \
    Type& accessor() {                                                                                                 \
        if (!accessor##Instance) {                                                                                     \
            accessor##Instance = new (accessor##Storage) Type;                                                         \
            static const bool inChildren = (platform::registerForkHandlers(nullptr, nullptr, accessor##InForkedChild), \
                                            true);                                                                     \
            (void)inChildren;                                                                                          \
        }                                                                                                              \
        return *accessor##Instance;                                                                                    \
    }                                                                                                                  \
    }

#define SPIFNS_COMMON_EXPORTS(accessor, variables)                                     \
    extern "C" int spifns_init(void) {                                                 \
        spiplugin::initialise(accessor());                                             \
        return 0;                                                                      \
    }                                                                                  \
    extern "C" void spifns_close(void) { spiplugin::close(accessor()); }               \
    extern "C" int spifns_get_version(void) { return SPIFNS_INTERFACE_VERSION; }       \
    extern "C" void spifns_getvarlist(const SpiVariable** list, int* count) {          \
        if (list)                                                                      \
            *list = std::data(variables);                                              \
        if (count)                                                                     \
            *count = static_cast<int>(std::size(variables));                           \
    }                                                                                  \
    extern "C" int spifns_get_last_error(unsigned short* address, const char** text) { \
        return spiplugin::lastError(accessor(), address, text);                        \
    }                                                                                  \
    extern "C" void spifns_set_debug_callback(spifns_debug_callback printer) {         \
        auto& state = accessor();                                                      \
        std::lock_guard<std::mutex> hold(state.mutex);                                 \
        state.printer = printer;                                                       \
    }

#endif /* TOVELINK_SPIPLUGIN_H */
