// The main of every test program.
//
// The program first takes the environment its build gave it (the
// ENVIRONMENT of zyk_add_test, QT_QPA_PLATFORM=offscreen always).  The
// dynamic loader reads its variables only when a program starts, so a
// program whose LD_ variables had to change starts itself again.
//
// Then, before any test runs, the process gets a runtime folder
// (XDG_RUNTIME_DIR) and a configuration folder (XDG_CONFIG_HOME) of its own,
// so that locks, pipes, sockets and settings made by a test, or by the
// programs it starts, never reach the user's folders and never meet those of
// a test running beside it.  Both go when the tests end.
#include <gtest/gtest.h>

#include "testsupport/process.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern const char* const zyk_test_environment[];

namespace {

// Sets the build's variables; true when one the loader reads has changed.
bool takeBuildEnvironment() {
    bool loaderChanged = false;
    for (const char* const* entry = zyk_test_environment; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const std::string value = text.substr(equals + 1);
        const char* now = std::getenv(name.c_str());
        if (now && value == now)
            continue;
        ::setenv(name.c_str(), value.c_str(), 1);
        if (name.starts_with("LD_"))
            loaderChanged = true;
    }
    return loaderChanged;
}

}  // namespace

int main(int argc, char** argv) {
    if (takeBuildEnvironment() && !std::getenv("ZYK_TEST_RESTARTED")) {
        ::setenv("ZYK_TEST_RESTARTED", "1", 1);
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "cannot start %s again: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    ::unsetenv("ZYK_TEST_RESTARTED");

    testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir user;
    const auto runtime = user / "runtime";
    const auto config = user / "config";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(config);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    return RUN_ALL_TESTS();
}
