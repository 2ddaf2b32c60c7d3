#include "dorasm/context.h"

namespace dorasm {

thread_local constinit Context* detail::installedContext = nullptr;

Context::Context() = default;
// The keyword map goes before the pool that holds its spellings.
Context::~Context() = default;

Context& detail::processContext() {
    // A caller that installed none (a test, a tool using the library
    // directly) gets one context for the process.
    static Context* const fallback = new Context;
    return *fallback;
}

ContextScope::ContextScope(Context& context) : previous_(detail::installedContext) {
    detail::installedContext = &context;
}
ContextScope::~ContextScope() { detail::installedContext = previous_; }

}  // namespace dorasm
