// The driver interfaces that pinlace and portlace reach their hardware
// through, as they stand on Linux.
//
// Tangle USB-to-SPI adapters: the adapter driver offers one device per
// adapter in the folder of the adapters' device-interface class
// ({7AC3548C-4E55-49BE-8DB1-F473F4246A58}) under "devices" in the runtime
// folder: a local stream socket that takes one request packet (a 4-byte
// header of body length and reply length, then the body) and answers
// exactly the reply length.  Devices are numbered in the sorted order of
// their names.
//
// An adapter that loses its power (unplugged, or the board's supply cut)
// comes back as a new device, at its power-on state.  The driver numbers
// each power-on of an adapter (at random, never 0), and its second I/O
// control ties a request to one: the request is done only while the adapter
// is still in that power-on, and the answer tells the power-on the adapter
// is in.  On the stand-in device such a request is preceded by 4 zero bytes
// (the header of an empty body, which no packet has) and the power-on as 8
// little-endian bytes (0: whichever); the answer is the power-on met, 8
// little-endian bytes, followed by the reply only when the request was done.
//
// Parallel-port SPI cable on LPT port n (1 to 16): the device "lptspi<n>" in
// the runtime folder, a local stream socket that answers every port byte it
// takes with one status byte; without one, the parallel port /dev/parport<n-1>
// through ppdev.  A port device serves one user at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace spidrivers {

// ---- Tangle adapters -------------------------------------------------------

std::filesystem::path tangleDeviceFolder();
// The device of the stand-in adapter numbered `adapter` ("tangle-NN").
std::filesystem::path tangleDevicePath(int adapter);
// The adapters' devices present now, sorted by name; false when the
// interface class's folder cannot be read (no driver).
bool listTangleDevices(std::vector<std::filesystem::path>& devices);

// One I/O control with an adapter: the device is opened, the request sent
// and exactly `replyLength` bytes awaited for at most `timeout`.
struct TangleResult {
    enum class Outcome {
        Done,
        OpenFailed,
        Failed,
        TimedOut,
        Restarted,  // the adapter is no longer in the power-on asked for: nothing was done
    };
    Outcome outcome = Outcome::Done;
    std::string systemError;  // the system's message for a failure
    std::vector<uint8_t> reply;
    uint64_t powerOn = 0;  // the power-on met (tangleIoControlInPowerOn), 0 when not known
};
TangleResult tangleIoControl(const std::filesystem::path& device, const std::vector<uint8_t>& request,
                             size_t replyLength, std::chrono::milliseconds timeout);
// The same request tied to the adapter's power-on `powerOn` (0: whichever
// power-on the adapter is in); the result tells the power-on met.
TangleResult tangleIoControlInPowerOn(const std::filesystem::path& device, const std::vector<uint8_t>& request,
                                      size_t replyLength, std::chrono::milliseconds timeout, uint64_t powerOn);

// The stand-in device's bytes of a power-on (8, little-endian), and those
// that tie a request to one (the empty header, then the power-on).
constexpr size_t kPowerOnBytes = 8;
constexpr size_t kPowerOnTieBytes = 4 + kPowerOnBytes;
std::vector<uint8_t> powerOnBytes(uint64_t powerOn);
uint64_t powerOnFromBytes(const uint8_t* bytes);

// ---- parallel-port SPI cable -----------------------------------------------

constexpr int kFirstLptPort = 1;
constexpr int kLastLptPort = 16;

// The stand-in device of LPT port n.
std::filesystem::path lptSpiDevicePath(int port);

class LptSpiDevice {
public:
    virtual ~LptSpiDevice() = default;
    // Opens LPT port n (see above); null (with `error`) when there is none.
    static std::unique_ptr<LptSpiDevice> open(int port, std::string* error = nullptr);
    // Writes the bytes to the port's data register, one after another, and
    // gives the status byte read with each.
    virtual bool transfer(const uint8_t* bytes, uint8_t* status, size_t count) = 0;
};

}  // namespace spidrivers
