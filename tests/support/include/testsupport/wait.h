// Bounded waiting for tests that must see another thread or process reach a
// state.  A wait that cannot end must fail the test with a message of its
// own, well before the CTest time-out kills the whole program:
//
//     ASSERT_TRUE(testsupport::waitUntil([&] { return worker.runs > 0; }))
//         << "the worker never ran";
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Polls the condition every millisecond or so until it holds (true) or the
// limit has passed (false).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testsupport
