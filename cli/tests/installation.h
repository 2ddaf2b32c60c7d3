// A throw-away installation for the command-line tools: bin/ with copies of
// the staged programs and, when asked, plugins/ with the test environments.
#pragma once

#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QString>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

class Installation {
public:
    // Each instance lives in its own TempDir. Both programs are copied from the staged build and
    // given owner read, write and execute permission. Without plugins the tools find no
    // environment, which the command-line tests rely on.
    explicit Installation(bool withPlugins = true) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_ / "bin");
        for (const char* program : {"mrwbuild", "vekrun"}) {
            fs::copy_file(testsupport::stagedProgram(program), dir_ / "bin" / program);
            fs::permissions(dir_ / "bin" / program, fs::perms::owner_all);
        }
        if (withPlugins) {
            fs::create_directories(dir_ / "plugins");
            fs::copy_file(testPlugin(), dir_ / "plugins" / "testenvironments.so");
        }
    }
    // The path comes from the TEST_PLUGIN macro.
    static std::filesystem::path testPlugin() { return TEST_PLUGIN; }
    std::filesystem::path program(const std::string& name) const { return dir_ / "bin" / name; }
    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

    testsupport::ProcessResult run(const std::string& name, const std::vector<std::string>& args,
                                   testsupport::ProcessOptions options = {}) const {
        // Programs run in the installation root unless told otherwise, so relative project names
        // in the tests resolve there.
        if (options.workingDirectory.empty())
            options.workingDirectory = dir_.path();
        return testsupport::runProcess(program(name), args, options);
    }

private:
    testsupport::TempDir dir_;
};

// Feature keys of the test environments.
inline const char* kTestBuildKey = "{d2a7e4f0-5c1b-4e8a-9f3d-2b6c8a1e7f40}";
inline const char* kTestExecutionOnlyKey = "{3c9e1b7a-8f2d-4a6b-b1e5-7d4c2a9f6e81}";
