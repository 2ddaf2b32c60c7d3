// USB connections go through the dongle driver's user-mode interface (the
// USB client API, over zykvxd or a driver host in the process): the upgrade
// requests are class control transfers to the module's upgrade interface.
// The connection follows the module across its restarts: an accepted detach
// is followed by the bus reset that brings the module back in upgrade mode
// (a new device, "zykDFU<n>"), and the reset that ends manifestation brings
// it back as an application ("zyk<n>"); each time the new device is opened.
#include "connection.h"

#include "dfufile.h"

#include "hostlink/dfuprotocol.h"

#include "usbio/codes.h"
#include "usbio/device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace florskmot {

namespace {

using namespace hostlink;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultUsbAnswerMs = 5000;
// How long a module may take to leave the bus and come back, and how long
// a device that has just appeared may take before it takes requests.
constexpr auto kComeBackTime = std::chrono::seconds(10);
constexpr auto kSettleTime = std::chrono::seconds(2);
constexpr auto kLookAgain = std::chrono::milliseconds(20);
constexpr const char* kUpgradeLetters = "DFU";

std::wstring wide(const std::string& text) { return wideFromUtf8(text); }

// A device name's prefix and mode: "zyk0" is ("zyk", application),
// "zykDFU0" ("zyk", upgrade mode).  False for a name of another driver.
bool splitName(const std::string& name, std::string& prefix, bool& upgrade) {
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    if (digits == name.size() || digits == 0 || name.rfind("btwusb", 0) == 0 || name.find('\\') != std::string::npos)
        return false;
    prefix = name.substr(0, digits);
    const size_t letters = std::char_traits<char>::length(kUpgradeLetters);
    upgrade = prefix.size() > letters && prefix.compare(prefix.size() - letters, letters, kUpgradeLetters) == 0;
    if (upgrade)
        prefix.resize(prefix.size() - letters);
    return true;
}

class UsbConnection : public Connection {
public:
    explicit UsbConnection(std::string name) : name_(std::move(name)) {}
    ~UsbConnection() override { closeDevice(); }

    bool connect(const std::function<void(const std::wstring&)>& say, std::wstring& problem) override {
        say(L"Opening the USB device " + wide(name_));
        if (!splitName(name_, prefix_, upgradeMode_)) {
            problem = L"\"" + wide(name_) + L"\" is not a device of the dongle driver.";
            return false;
        }
        const auto deadline = Clock::now() + kSettleTime;
        usbio::NTSTATUS status = 0;
        // A handle that is still being closed (the last one of this process,
        // or of the program that ran before) keeps the device busy a moment.
        while (!openDevice(name_, problem, &status)) {
            const bool settling = status == usbio::STATUS_DELETE_PENDING || status == usbio::STATUS_DEVICE_BUSY;
            if (!settling || Clock::now() >= deadline || !pause())
                return false;
        }
        return true;
    }

    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, std::wstring& problem) override {
        if (request.size() < dfu::kSetupBytes) {
            problem = L"the request is too short.";
            return false;
        }
        const bool in = request[0] & 0x80;
        const uint8_t code = request[1];
        const uint16_t length = static_cast<uint16_t>(request[6] | request[7] << 8);
        // The driver's setup header: type, request, value, index; the data
        // of a host-to-device request follow.
        std::vector<uint8_t> input(request.begin(), request.begin() + 6);
        if (!in)
            input.insert(input.end(), request.begin() + dfu::kSetupBytes, request.end());
        std::vector<uint8_t> output(in ? length : 0);
        usbio::Result result;
        if (!transfer(usbio::zykvx::CLASS_CONTROL_TRANSFER, input, output, result, problem))
            return false;
        answer = {code, dfu::kAccepted};
        if (result.status == usbio::STATUS_UNSUCCESSFUL) {
            // The module stalled the request: its status tells why.
            answer[1] = dfu::kStalled;
            return true;
        }
        if (!result.ok()) {
            problem = L"the driver failed the request: " + wide(usbio::statusText(result.status)) + L".";
            return false;
        }
        if (in)
            answer.insert(answer.end(), output.begin(), output.begin() + std::min<size_t>(result.information, length));
        // An application that accepted a detach waits for the bus reset
        // that brings it back in upgrade mode.
        if (code == dfu::kDetach && !in && !upgradeMode_ && !restart(true, problem))
            return false;
        return true;
    }

    bool resetDevice(std::wstring& problem) override { return restart(false, problem); }

    // The waiting request sees it and cancels itself.
    void cancel() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }

    void setAnswerTimeout(uint32_t milliseconds) override { answerMs_ = milliseconds; }

private:
    bool openDevice(const std::string& name, std::wstring& problem, usbio::NTSTATUS* opened = nullptr) {
        usbio::NTSTATUS status = 0;
        auto device = usbio::open(name, &status);
        if (opened)
            *opened = status;
        if (!device) {
            problem = L"the USB device " + wide(name) + L" does not open: " + wide(usbio::statusText(status)) + L".";
            return false;
        }
        std::lock_guard<std::mutex> hold(lock_);
        if (cancelled_) {
            problem = L"the connection was closed.";
            return false;
        }
        device_ = std::move(device);
        name_ = name;
        return true;
    }

    void closeDevice() {
        std::unique_ptr<usbio::Device> device;
        {
            std::lock_guard<std::mutex> hold(lock_);
            device.swap(device_);
        }
        device.reset();
    }

    // One request, waited for at most the answer time (or until the
    // connection is cancelled); false with a text when it did not complete.
    bool transfer(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>& output, usbio::Result& result,
                  std::wstring& problem) {
        struct State {
            bool done = false;
            usbio::Result result;
        };
        auto state = std::make_shared<State>();
        usbio::Device* device;
        {
            std::lock_guard<std::mutex> hold(lock_);
            device = device_.get();
            if (cancelled_ || !device) {
                problem = cancelled_ ? L"the connection was closed." : L"the USB device is not open.";
                return false;
            }
        }
        const usbio::RequestId id = device->deviceIoControl(code, input.data(), static_cast<uint32_t>(input.size()),
                                                            output.data(), static_cast<uint32_t>(output.size()),
                                                            [this, state](const usbio::Result& r) {
                                                                {
                                                                    std::lock_guard<std::mutex> hold(lock_);
                                                                    state->result = r;
                                                                    state->done = true;
                                                                }
                                                                changed_.notify_all();
                                                            });
        std::unique_lock<std::mutex> hold(lock_);
        const bool answered = changed_.wait_for(hold, std::chrono::milliseconds(answerMs_.load()),
                                                [&] { return state->done || cancelled_; });
        const bool cancelled = cancelled_;
        if (!state->done) {
            // The buffers stay in use until the request has completed.
            hold.unlock();
            device->cancel(id);
            hold.lock();
            changed_.wait(hold, [&] { return state->done; });
        }
        result = state->result;
        if (answered && state->result.status != usbio::STATUS_CANCELLED)
            return true;
        problem = cancelled ? L"the connection was closed." : L"the module did not answer in time.";
        return false;
    }

    // Waits a moment before looking again; false when the connection was
    // cancelled.
    bool pause() {
        std::unique_lock<std::mutex> hold(lock_);
        return !changed_.wait_for(hold, kLookAgain, [&] { return cancelled_; });
    }

    // The names of the driver's devices in a mode, with this prefix.
    std::set<std::string> devicesIn(bool upgrade) const {
        std::set<std::string> names;
        for (const std::string& name : usbio::deviceNames()) {
            std::string prefix;
            bool mode = false;
            if (splitName(name, prefix, mode) && prefix == prefix_ && mode == upgrade)
                names.insert(name);
        }
        return names;
    }

    // Resets the module through its port and opens it again once it is
    // back, in upgrade mode or as an application: a device of that mode
    // that was not there before the reset.
    bool restart(bool upgrade, std::wstring& problem) {
        const std::set<std::string> before = devicesIn(upgrade);
        std::vector<uint8_t> none;
        usbio::Result result;
        if (!transfer(usbio::zykvx::CYCLE_PORT, {}, none, result, problem))
            return false;
        if (!result.ok()) {
            problem = L"the module's port does not reset: " + wide(usbio::statusText(result.status)) + L".";
            return false;
        }
        closeDevice();
        const auto deadline = Clock::now() + kComeBackTime;
        std::wstring why;
        for (;;) {
            // A device that has just appeared may not take requests yet.
            for (const std::string& name : devicesIn(upgrade)) {
                if (before.count(name) || !openDevice(name, why))
                    continue;
                upgradeMode_ = upgrade;
                return true;
            }
            if (Clock::now() >= deadline)
                break;
            if (!pause()) {
                problem = L"the connection was closed.";
                return false;
            }
        }
        problem = std::wstring(L"the module did not come back ") +
                  (upgrade ? L"in upgrade mode" : L"as an application") + L" after its reset" +
                  (why.empty() ? L"." : L": " + why);
        return false;
    }

    std::string name_;
    std::string prefix_;
    bool upgradeMode_ = false;
    std::atomic<uint32_t> answerMs_{kDefaultUsbAnswerMs};
    std::mutex lock_;
    std::condition_variable changed_;
    std::unique_ptr<usbio::Device> device_;
    bool cancelled_ = false;
};

}  // namespace

std::vector<std::wstring> usbDeviceNames() {
    std::vector<std::wstring> names;
    for (const std::string& name : usbio::deviceNames()) {
        std::string prefix;
        bool upgrade = false;
        if (splitName(name, prefix, upgrade))
            names.push_back(wide(name));
    }
    return names;
}

std::unique_ptr<Connection> makeUsbConnection(const std::wstring& device) {
    return std::make_unique<UsbConnection>(usbio::deviceName(pathFromWide(device).string()));
}

}  // namespace florskmot
