// Everything one run of dorasm2 holds: its settings and command line, its
// message counts, the keyword map and string pool, the preprocessor and the
// token list being filled.  The driver makes one for each run and hands it
// to the back end with every call (the assembler and the linker work in the
// context they are given); the front end's accessors (settings(),
// keywordMap(), pooled(), the message layer) read the one the driver
// installed for the run's length (ContextScope), so that a process can run
// dorasm2 again, or tests run it in-process, from a fresh state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dorasm/keywords.h"
#include "dorasm/messages.h"
#include "dorasm/settings.h"
#include "dorasm/stringpool.h"

namespace dorasm {

class TokenList;
namespace pp {
struct PreprocessorState;
}
namespace cmdline {
struct CommandLineState;
}

// A part of the run whose type is private to the file that works with it:
// made there on first use, and deleted by what that file gives with it.
template <class Part>
using PrivatePart = std::unique_ptr<Part, void (*)(Part*)>;

struct Context {
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Settings settings;
    MessageState messages;
    StringPool pool;
    KeywordMap keywords;
    TokenList* activeTokenList = nullptr;
    // Every file the run has read, so that no output replaces one of them.
    std::vector<std::string> inputFiles;
    // Outputs to delete unless the run writes them: the object file of the
    // job in hand and the linker output.
    std::string staleObject;
    std::string staleLinkOutput;
    // The preprocessor's state and the command line being read.
    PrivatePart<pp::PreprocessorState> preprocessor{nullptr, nullptr};
    PrivatePart<cmdline::CommandLineState> commandLine{nullptr, nullptr};
};

namespace detail {
extern thread_local constinit Context* installedContext;
Context& processContext();
}  // namespace detail

// The context of the run in progress: the one a ContextScope installed, else
// one the process makes on first use.  Asked for by every accessor: inline.
inline Context& currentContext() {
    Context* installed = detail::installedContext;
    return installed ? *installed : detail::processContext();
}

// Installs a context for its lifetime (the one before comes back after).
class ContextScope {
public:
    explicit ContextScope(Context& context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Context* previous_;
};

}  // namespace dorasm
