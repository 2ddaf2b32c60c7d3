#include "dorasm/context.h"

namespace dorasm {
namespace {
thread_local Context* t_current = nullptr;
}  // namespace

Context::Context() = default;
// The keyword map goes before the pool that holds its spellings.
Context::~Context() = default;

Context& currentContext() {
    if (t_current) return *t_current;
    // A caller that installed none (a test, a tool using the library
    // directly) gets one context for the process.
    static Context* const fallback = new Context;
    return *fallback;
}

ContextScope::ContextScope(Context& context) : previous_(t_current) { t_current = &context; }
ContextScope::~ContextScope() { t_current = previous_; }

}  // namespace dorasm
