// Waiting in a test for what run control's worker reports: the events it
// posts are delivered while the test waits.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Processes events until the condition holds (true) or the time (5 s unless
// given) has passed.
inline bool processEventsUntil(const std::function<bool()>& condition, qint64 timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}
