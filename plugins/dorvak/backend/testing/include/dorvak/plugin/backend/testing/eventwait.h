// Waiting in a test or a demo for what run control's worker reports: the
// events it posts are delivered while the caller waits.
#pragma once

#include <QtGlobal>

#include <functional>

// Processes events until the condition holds (true) or the time (5 s unless
// given) has passed.
bool processEventsUntil(const std::function<bool()>& condition, qint64 timeoutMs = 5000);
