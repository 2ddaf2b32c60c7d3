/*
 * Polls the condition, delivering the thread's pending events and sleeping a millisecond between
 * tries; false once more than timeoutMs has passed.
 */
#include "dorvak/plugin/backend/testing/eventwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

bool processEventsUntil(const std::function<bool()>& condition, qint64 timeoutMs) {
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
