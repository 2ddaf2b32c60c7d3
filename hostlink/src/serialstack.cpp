/*
 * Runs a serial link engine on its own thread over a UART. The loop feeds the engine's outgoing
 * blocks to the port, hands received bytes to the engine and runs its timers. When nothing moved,
 * it sleeps in the port's wait. A write or read that does not finish at once stays pending until
 * wait reports it, and requestStop aborts the port and waits for the finished signal that run sets
 * on exit.
 */
#include "hostlink/serialstack.h"

#include "hostlink/clock.h"
#include "hostlink/transport.h"

#include <algorithm>

namespace hostlink {

SerialStackThread::SerialStackThread(UARTAbstraction* port, SerialLinkEngine* engine, std::string name,
                                     bool discardFirst)
    : port_(port), engine_(engine), name_(std::move(name)), discardFirst_(discardFirst) {
    if (!clockCalibrated())
        calibrateClock();  // the timers read the calibrated clock
    signals_.add(finished_);
}

SerialStackThread::~SerialStackThread() {
    requestStop();
    waitForExit(0);
    signals_.remove(finished_);
}

bool SerialStackThread::startOn(bool raise) {
    if (!engine_ || !port_ || !port_->open())
        return false;
    // Cleared before the thread starts, so a signal left set by an earlier run cannot end
    // requestStop's wait early.
    signals_.clear(finished_);
    if (!Threadable::start())
        return false;
    if (raise)
        raisePriority();
    return true;
}

void SerialStackThread::requestStop() {
    if (!isRunning())
        return;
    Threadable::requestStop();
    // Aborting the port breaks the thread out of a blocking wait.
    port_->abort();
    // A thread stopped before its body began never sets the signal: it
    // ends, which is as good.
    while (!signals_.isSet(finished_) && isRunning())
        signals_.wait(50);
}

bool SerialStackThread::transmit() {
    bool any = false;
    // Only one write may be pending; while it is, blocks stay with the engine.
    while (!writePending_) {
        block_.clear();
        if (!engine_->nextBlock(block_, nowMs()))
            break;
        uint32_t written = 0;
        if (port_->write(block_.data(), static_cast<uint32_t>(block_.size()), &written)) {
            writeFailureReported_ = false;
            engine_->blockDone(true, nowMs());
            any = true;
        } else if (port_->lastError() == 0) {
            writePending_ = true;
        } else {
            // Reported once per run of failures; the next good write resets this.
            if (!writeFailureReported_)
                reportProblem(name_ + ": a write to " + port_->name() + " failed; the block is thrown away");
            writeFailureReported_ = true;
            engine_->blockDone(false, nowMs());
        }
    }
    return any;
}

void SerialStackThread::readFailed() {
    if (!readBroken_)
        reportProblem(name_ + ": a read from " + port_->name() + " failed; reading again shortly");
    readBroken_ = true;
}

uint32_t SerialStackThread::run() {
    // Drains bytes the port already holds before the engine begins, reading until a read fails or
    // returns nothing.
    if (discardFirst_) {
        uint32_t got = 0;
        while (port_->read(readBuffer_, kMaxRead, &got) && got)
            ;
        // A read left pending here catches the first bytes that come after:
        // they are the peer's answers, for the engine.
        readPending_ = port_->lastError() == 0;
    }
    engine_->begin(nowMs());
    uint32_t retryAt = 0;
    while (keepGoing()) {
        bool progressed = transmit();
        // A broken read is retried only once kReadRetryMs has passed, and the signed difference
        // copes with clock wrap.
        if (!readPending_ && (!readBroken_ || static_cast<int32_t>(nowMs() - retryAt) >= 0)) {
            uint32_t got = 0;
            // The engine's request is kept between 1 and kMaxRead, so the buffer cannot overflow
            // and a read always asks for at least a byte.
            const uint32_t size = std::clamp<uint32_t>(engine_->readSize(), 1, kMaxRead);
            if (port_->read(readBuffer_, size, &got)) {
                readBroken_ = false;
                engine_->received(readBuffer_, got, nowMs());
                progressed = true;
            } else if (port_->lastError() == 0) {
                readBroken_ = false;
                readPending_ = true;
            } else {
                readFailed();
                retryAt = nowMs() + kReadRetryMs;
            }
        }
        uint32_t timeout = engine_->runTimers(nowMs());
        // Received bytes and fired timers may have queued blocks, so transmit runs again before
        // sleeping.
        progressed = transmit() || progressed;
        if (progressed)
            continue;
        if (readBroken_)
            timeout = std::min(timeout, kReadRetryMs);
        uint32_t got = 0;
        const uint32_t result = port_->wait(timeout, &got);
        if (result == UARTAbstraction::written) {
            writePending_ = false;
            writeFailureReported_ = false;
            engine_->blockDone(true, nowMs());
        } else if (result == UARTAbstraction::readDone) {
            readPending_ = false;
            engine_->received(readBuffer_, got, nowMs());
        } else if (result == UARTAbstraction::aborted) {
            break;
        }
    }
    // A write still pending at exit is reported to the engine as failed.
    if (writePending_) {
        writePending_ = false;
        engine_->blockDone(false, nowMs());
    }
    readPending_ = false;
    engine_->finish();
    signals_.set(finished_);
    return 0;
}

}  // namespace hostlink
