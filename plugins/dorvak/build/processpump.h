// The output loop both build environments run over a child process: wait
// up to a second for output, hand over what came, pause briefly, and go on
// while the child runs and the caller wants it to.
#pragma once

#include <QByteArray>
#include <QProcess>

#include <functional>

namespace dorvak {

// Hands every chunk read to `sink` (never an empty one).  Returns false when
// `keepGoing` asked to stop while the child still ran; the child is then
// left running for the caller to end.
bool pumpProcess(QProcess& process, const std::function<bool()>& keepGoing,
                 const std::function<void(const QByteArray&)>& sink);

}  // namespace dorvak
