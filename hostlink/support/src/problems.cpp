/*
 * Routes reported text to one replaceable sink, or to standard error when none is set, with a
 * single function-local mutex serialising each delivery and each sink change.
 */
#include "hostlink/problems.h"

#include <iostream>
#include <mutex>

namespace hostlink {
namespace {

std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

ProblemSink& problemSink() {
    static ProblemSink sink;
    return sink;
}

void report(const std::string& text, const char* prefix) {
    std::lock_guard<std::mutex> guard(sinkLock());
    // The sink runs under the lock and receives the text without the prefix.
    if (problemSink())
        problemSink()(text);
    else
        std::cerr << prefix << text << std::endl;
}

}  // namespace

void setProblemSink(ProblemSink sink) {
    std::lock_guard<std::mutex> guard(sinkLock());
    problemSink() = std::move(sink);
}

void reportProblem(const std::string& text) { report(text, "hostlink: "); }

void reportMessage(const std::string& text) { report(text, ""); }

}  // namespace hostlink
