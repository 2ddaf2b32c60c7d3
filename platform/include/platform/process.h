// Small process services.
#pragma once

#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

uint32_t processId();
// Ends a process at once (SIGKILL), as a crash or a power cut would; false
// when it cannot be signalled.
bool killProcess(uint32_t pid);
// Identifier of the calling thread (the kernel's thread id).
uint64_t threadId();

// Handlers run around fork (as pthread_atfork): `prepare` in the forking
// thread before the fork, `parent` and `child` after it in each process.
void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

// A child made by fork runs on one thread, the one that forked: a mutex that
// another thread held at that moment would stay locked in the child for
// ever.  A library keeps each of its own mutexes usable in a child in one of
// two ways, by what the mutex is:
//
// - Quiesce: the forking thread takes the mutex before the fork and each
//   process lets it go after, so the child gets the state it guards whole.
//   Only for a leaf: a mutex held for moments and never while any other
//   mutex is taken (nor while one is made here), nor across anything that
//   may wait (a write to a pipe, a FIFO or a terminal, whose reader may stop
//   reading; an exchange with a device or another process).  The forking
//   thread may then take several in whatever order the handlers come
//   (prepare handlers run in the reverse order of their registration, and
//   each library registers as it is loaded and used), and no order can
//   deadlock, since nobody that holds a leaf waits for anything.
// - Renew: made again, free, in the child.  For a mutex held across calls
//   into other code or across a wait (a plug-in's export, an exchange with a
//   device, a write to a trace): quiesced, it would hold the fork up for as
//   long as that call takes, and the mutexes that call takes may be leaves
//   the forking thread already holds.
//   Fit for a mutex that only serialises work or the copy of a transient
//   text; state it guards that lasts must be made safe in the child by its
//   owner (see spiplugin::Common).
enum class AfterFork { Quiesce, Renew };
// A new mutex kept usable in a forked child as `how` says; never destroyed,
// since a fork may come while static objects are destroyed at exit.
std::mutex& mutexKeptAfterFork(AfterFork how);

// Objects kept for the life of the process: made once, never destroyed, so
// that a thread still in a call while exit() runs the static destructors
// (a program that ends while its threads are in calls) never meets one gone.
// A library unloaded before the process ends leaves what it kept behind, a
// few bytes per load, on purpose; keepForLife tells the leak checker of a
// sanitizer build so (the object and all it owns).
void keepForLife(const void* object);
template <class T>
T& keptForLife() {
    T* object = new T;
    keepForLife(object);
    return *object;
}
template <class T>
std::remove_cvref_t<T>& keptForLife(T&& value) {
    auto* object = new std::remove_cvref_t<T>(std::forward<T>(value));
    keepForLife(object);
    return *object;
}

// How many descriptors (files, sockets) the process may hold at once.
uint64_t descriptorLimit();

}  // namespace platform
