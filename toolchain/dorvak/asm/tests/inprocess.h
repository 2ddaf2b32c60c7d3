// Runs dorasm2 inside the test process with a context of its own, as main
// would, and keeps what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorasm/asm/frontend.h"
#include "dorasm/context.h"
#include "dorasm/driver.h"

namespace dorasm::assembler::testing {

// The run's status; `out` gets its standard output.  `directLines` off sends
// every line through the token list.
inline int runDorasmCapturing(std::vector<std::string> args, std::string& out, bool directLines = true) {
    std::vector<char*> argv = {const_cast<char*>("dorasm2")};
    for (std::string& a : args)
        argv.push_back(a.data());
    AssemblerBackend backend;
    backend.setDirectLines(directLines);
    Context context;
    ::testing::internal::CaptureStdout();
    const int status = RunDorasm(int(argv.size()), argv.data(), backend, context);
    out = ::testing::internal::GetCapturedStdout();
    return status;
}

}  // namespace dorasm::assembler::testing
