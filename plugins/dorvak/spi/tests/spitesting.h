// What the direct-SPI tests share: an events object that keeps the status
// texts, and the stand-in tovelink with its controls.
#pragma once

#include "dorvak/plugin/spi/spiconnection.h"
#include "morrow/component.h"
#include "morrow/interfaces.h"

#include <QLibrary>
#include <QStringList>

#include <string>

class StatusEvents : public SingleComponent<IExecutionEvents> {
public:
    QStringList status;  // "text position"

    void feedback(const QString&, const QString&, bool) override {}
    void feedbackHtml(const QString&, const QString&, bool) override {}
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus) override {}
    void programStatusChanged(IExecutionEnvironment::ProgramStatus) override {}
    void statusInfo(const QString& text, int position) override {
        status << QStringLiteral("%1 %2").arg(text).arg(position);
    }
    void breakpointsChanged() override {}
    void breakpointHit() override {}
    void anotherProcessorStopped() override {}
    void editorGotoLine(const QString&, int) override {}
    void updateDebugFeedback(int) override {}
};

// The stand-in tovelink of a variant ("faketovelink", "faketovelink258",
// "faketovelinknoclear").
inline QString fakeTovelink(const char* variant = "faketovelink") {
    return QStringLiteral(FAKE_TOVELINK_DIR "/%1.so").arg(QLatin1String(variant));
}

class FakeTovelink {
public:
    FakeTovelink() : library_(fakeTovelink()) {
        library_.load();
        reset_ = reinterpret_cast<void (*)(int)>(library_.resolve("fake_reset"));
        log_ = reinterpret_cast<const char* (*)()>(library_.resolve("fake_log"));
        fail_ = reinterpret_cast<void (*)(int)>(library_.resolve("fake_fail"));
        failBlocks_ = reinterpret_cast<void (*)(int)>(library_.resolve("fake_fail_blocks"));
        poke_ = reinterpret_cast<void (*)(unsigned, unsigned short)>(library_.resolve("fake_poke"));
        peek_ = reinterpret_cast<unsigned short (*)(unsigned)>(library_.resolve("fake_peek"));
        failThenRestart_ = reinterpret_cast<void (*)(int)>(library_.resolve("fake_fail_then_restart"));
        failuresBegun_ = reinterpret_cast<int (*)()>(library_.resolve("fake_failures_begun"));
        garble_ = reinterpret_cast<void (*)(unsigned, unsigned short)>(library_.resolve("fake_garble"));
        reset_(0);
    }
    // Starts afresh, with a transport already open or not.
    void reset(bool open = false) { reset_(open ? 1 : 0); }
    // The calls since the last clear.
    std::string log() const { return log_(); }
    void clearLog() {
        // Keeps the registers: only the log starts again.
        clearFrom_ = log_();
    }
    std::string logSinceClear() const {
        const std::string all = log_();
        return all.substr(all.compare(0, clearFrom_.size(), clearFrom_) == 0 ? clearFrom_.size() : 0);
    }
    // The next `count` accesses fail (each try counts).
    void fail(int count) { fail_(count); }
    // The next `count` block transfers fail.
    void failBlocks(int count) { failBlocks_(count); }
    // The next access fails after `milliseconds`; a chip started afresh
    // (every register 0 but its version) answers the later ones.
    void failThenRestart(int milliseconds) { failThenRestart_(milliseconds); }
    // Failing accesses begun since the reset (one may still be taking its
    // time).
    int failuresBegun() { return failuresBegun_(); }
    // The next read of `address` gives `value` (a word garbled on the way).
    void garble(unsigned address, unsigned short value) { garble_(address, value); }
    void poke(unsigned address, unsigned short value) { poke_(address, value); }
    unsigned short peek(unsigned address) { return peek_(address); }

private:
    QLibrary library_;
    std::string clearFrom_;
    void (*reset_)(int);
    const char* (*log_)();
    void (*fail_)(int);
    void (*failBlocks_)(int);
    void (*poke_)(unsigned, unsigned short);
    unsigned short (*peek_)(unsigned);
    void (*failThenRestart_)(int);
    int (*failuresBegun_)();
    void (*garble_)(unsigned, unsigned short);
};
