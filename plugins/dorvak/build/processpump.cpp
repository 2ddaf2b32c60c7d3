#include "processpump.h"

#include <QThread>

namespace dorvak {

namespace {

// The wait for output is cut in slices, so that a stop is seen at once.
constexpr int kWaitMs = 1000;
constexpr int kSliceMs = 100;
constexpr int kPauseMs = 100;

void drain(QProcess& process, const std::function<void(const QByteArray&)>& sink) {
    const QByteArray output = process.readAll();
    if (!output.isEmpty())
        sink(output);
}

}  // namespace

bool pumpProcess(QProcess& process, const std::function<bool()>& keepGoing,
                 const std::function<void(const QByteArray&)>& sink) {
    while (process.state() != QProcess::NotRunning) {
        if (!keepGoing())
            return false;
        for (int waited = 0; waited < kWaitMs && keepGoing(); waited += kSliceMs)
            if (process.waitForReadyRead(kSliceMs) || process.state() == QProcess::NotRunning)
                break;
        drain(process, sink);
        QThread::msleep(kPauseMs);
    }
    process.waitForFinished(-1);
    drain(process, sink);
    return true;
}

}  // namespace dorvak
