// Waiting in a test for what run control's worker reports: the events it
// posts are delivered while the test waits.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Processes events until the condition holds (true) or 5 s have passed.
inline bool processEventsUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}
