// Where the host link library reports what it dropped, gave up on or had to
// wait for: one line of text each, to the sink a program or a test puts in,
// or to standard error when none is set.
#pragma once

#include <functional>
#include <string>

namespace hostlink {

using ProblemSink = std::function<void(const std::string&)>;
// Replaces the sink (null: standard error again).
void setProblemSink(ProblemSink sink);
// A problem of the library; on standard error it reads "hostlink: TEXT".
void reportProblem(const std::string& text);
// A message whose wording is fixed (the H4 stack's "H4Stack: sync lost"):
// on standard error it stands as it is.
void reportMessage(const std::string& text);

}  // namespace hostlink
