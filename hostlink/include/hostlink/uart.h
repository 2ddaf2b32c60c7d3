// Serial ports and named pipes under the serial link stacks.
//
// A UARTConfiguration describes a port: a real serial port (name, baud rate,
// parity, stop bits, flow control, read interval) or a named pipe (name
// only).  It creates a UARTAbstraction, one open port, which a link stack
// drives from its own thread: non-blocking reads and writes and one wait call
// that reports what happened (a write finished, a read finished, a wake-up
// or an abort from another thread, a time-out).
//
// Names: the stacks open ports by their device path, "\\.\" followed by the
// name.  `comN` is found through the port map of the runtime folder, an
// absolute device path is used as it is, and `pipe\NAME` is the pipe NAME in
// the runtime folder's pipe folder.  Pipe ends are guarded by the named
// mutexes NAME-in-use (held by the client) and NAME-exists (held by the
// server), so two programs never connect to one pipe as clients and a
// program that finds no server becomes one.
#pragma once

#include "hostlink/counted.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hostlink {

// "\\.\" followed by the name.
std::string devicePath(const std::string& name);
// "pipe\zyk%d".
std::string pipeName(int number);
// The name with a leading "\\.\" dropped.
std::string withoutDevicePrefix(const std::string& path);

// A narrow and a wide copy of a name; one of the two is filled.
class name_store {
public:
    name_store() = default;
    explicit name_store(const std::string& name) : narrow_(name), wide_(false) {}
    explicit name_store(const std::wstring& name) : wideName_(name), wide_(true) {}
    virtual ~name_store() = default;
    bool isWide() const { return wide_; }
    const char* narrow() const { return wide_ ? nullptr : narrow_.c_str(); }
    const wchar_t* wide() const { return wide_ ? wideName_.c_str() : nullptr; }
    // The name as narrow text, whichever form holds it.
    std::string text() const;

private:
    std::string narrow_;
    std::wstring wideName_;
    bool wide_ = false;
};

class UARTAbstraction;

struct RealUARTSettings {
    uint32_t baud = 0;
    uint32_t parity = 0;  // 0 none, 1 odd, any other value even
    uint8_t stopBits = 1;  // 2 two, any other value one
    uint8_t flowControl = 0;
    uint32_t readIntervalMs = 0;
};

class UARTConfiguration {
public:
    class Implementation : public Counter {
    public:
        explicit Implementation(name_store name) : name_(std::move(name)) {}
        virtual bool flowControl() const = 0;
        virtual UARTAbstraction* createUART() const = 0;
        virtual bool isAvailable() const = 0;
        virtual bool isPipe() const = 0;
        const name_store& name() const { return name_; }

    private:
        name_store name_;
    };

    UARTConfiguration() = default;
    // A real port.
    UARTConfiguration(const std::string& name, const RealUARTSettings& settings);
    UARTConfiguration(const std::wstring& name, const RealUARTSettings& settings);
    // A named pipe.
    explicit UARTConfiguration(const std::string& name);
    explicit UARTConfiguration(const std::wstring& name);
    virtual ~UARTConfiguration() = default;

    bool isValid() const { return static_cast<bool>(impl_); }
    bool isPipe() const { return impl_ && impl_->isPipe(); }
    bool flowControl() const { return impl_ && impl_->flowControl(); }
    // A new, closed port on this configuration (counted by the caller).
    UARTAbstraction* createUART() const { return impl_ ? impl_->createUART() : nullptr; }
    bool isAvailable() const { return impl_ && impl_->isAvailable(); }
    const name_store& name() const;
    const Implementation* implementation() const { return impl_.get(); }

private:
    CountedRef<Implementation> impl_;
};

class RealUARTConfiguration : public UARTConfiguration::Implementation {
public:
    RealUARTConfiguration(name_store name, const RealUARTSettings& settings)
        : Implementation(std::move(name)), settings_(settings) {}
    bool flowControl() const override { return settings_.flowControl != 0; }
    UARTAbstraction* createUART() const override;
    // The name leads to a serial device that exists.
    bool isAvailable() const override;
    bool isPipe() const override { return false; }
    const RealUARTSettings& settings() const { return settings_; }

private:
    RealUARTSettings settings_;
};

class PipeConfiguration : public UARTConfiguration::Implementation {
public:
    explicit PipeConfiguration(name_store name) : Implementation(std::move(name)) {}
    bool flowControl() const override { return false; }
    UARTAbstraction* createUART() const override;
    // A server holds the pipe and no client is connected.
    bool isAvailable() const override;
    bool isPipe() const override { return true; }
};

// Told of the bytes a port sends and receives (a trace).
class UARTWatcher {
public:
    virtual ~UARTWatcher() = default;
    virtual void sent(const uint8_t* bytes, uint32_t count) = 0;
    virtual void received(const uint8_t* bytes, uint32_t count) = 0;
};

// A critical section and a watcher: what a port or a USB stack tells the
// watcher of the bytes it sends and receives, under the section, so that the
// watcher is never replaced during a call.
class Watched {
public:
    // Replaces the watcher (null removes it).
    void setWatcher(UARTWatcher* watcher);

protected:
    void tellSent(const uint8_t* bytes, uint32_t count);
    // Nothing is told of an empty block.
    void tellReceived(const uint8_t* bytes, uint32_t count);

private:
    std::mutex watcherLock_;
    UARTWatcher* watcher_ = nullptr;
};

class UARTAbstraction : public Counter {
public:
    enum WaitResult : uint32_t {
        written = 0,
        readDone = 1,
        woken = 2,
        aborted = 3,
        ctsChanged = 4,
        timedOut = 7,
        waitFailed = 0xFFFFFFFFu,
    };

    explicit UARTAbstraction(const RealUARTConfiguration& configuration);
    explicit UARTAbstraction(const PipeConfiguration& configuration);
    ~UARTAbstraction() override;

    bool open();
    // Throws away what waits in both directions, closes and opens again.
    bool reopen();
    bool isOpen() const;
    // Writes the whole block.  True when it went at once (`written` = count);
    // false when it is pending (lastError 0; the rest goes out during wait,
    // which reports `written` when all is gone) or failed (lastError not 0).
    bool write(const uint8_t* bytes, uint32_t count, uint32_t* written);
    // Reads up to count bytes.  True when bytes came at once; false when the
    // read is pending (lastError 0; wait reports `readDone`) or failed.
    bool read(uint8_t* buffer, uint32_t count, uint32_t* readCount);
    // Waits for a pending transfer, a wake-up or an abort; see WaitResult.
    uint32_t wait(uint32_t milliseconds, uint32_t* readCount);
    void wake();
    void abort();
    // The failure behind the last false result; 0 for a pending transfer.
    uint32_t lastError() const;
    uint32_t baudRate() const;
    bool getCTS() const;
    // The line controls of a real port; a pipe has none (its baud rate reads
    // 1000000, RTS counts as on, and changing them fails).
    bool setBaudRate(uint32_t baud);
    bool setFlowControl(bool on);
    bool isRTSOn() const;
    // Sets or clears RTS unless RTS handshaking is on.
    void setRTS(bool on);
    void setWatcher(UARTWatcher* watcher);
    // Whether a write is pending.
    bool writePending() const;
    std::string name() const;

    struct implementation;

private:
    std::unique_ptr<implementation> d_;
};

// The port names the port question offers: the pipes pipe\zyk0.. that a
// server holds and nobody uses (the scan stops after 16 missing in a row),
// the port map's comN names and the system's serial devices by path, in
// ascending byte order.
std::vector<std::string> listComPorts();

// The port name inside a device's friendly name: the first "com" (any case)
// directly followed by digits, with all the digits, in lower case; empty
// when there is none.
std::string comNameFromFriendlyName(const std::string& friendlyName);

}  // namespace hostlink
