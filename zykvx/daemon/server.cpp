/*
 * Runs the device daemon and its one-shot control client. runDaemon's Daemon loads the chatter and
 * firmware files, takes the runtime folder's lock, listens on the control socket and builds a
 * DeviceHost whose link hook turns each user-visible kernel name into a listening socket in the
 * socket folder. A single accept thread (serve) polls the control socket and every listener,
 * applies queued link changes, and starts one thread per device connection or per control command;
 * a Session relays wire requests to its opened device, and finished threads are joined on each
 * pass. Shutdown unplugs every port, then ends and joins all sessions, then drops the host.
 * runControl sends one command line and prints the daemon's answer.
 */
#include "server.h"

#include "zykvx/host.h"

#include "kernel/libusbdevice.h"

#include "usbio/device.h"
#include "usbio/wire.h"

#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/localsocket.h"
#include "platform/serial.h"

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace zykvx {

// Appended to the answers for a bad or unknown control command, so a client sees the accepted
// forms next to its refusal.
const char* const kControlUsage =
    "  list                      the ports, their chips and the names served\n"
    "  plug [--btw] [--dfu] [--high-speed]\n"
    "                            plugs a new simulated chip (for btwusb, in upgrade mode, at high speed)\n"
    "  unplug PORT               pulls a chip out (surprise removal)\n"
    "  stall PORT ENDPOINT       halts an endpoint (0: the next request on endpoint 0 stalls)\n"
    "  fail PORT ENDPOINT [N]    the next N transfers on the endpoint fail with a data error (1)\n"
    "  slow PORT MS              the chip answers HCI commands MS milliseconds late (at most 3600000)\n"
    "  reset PORT                the chip restarts: it leaves the bus and comes back\n"
    "  stop                      ends the daemon\n";

namespace {

using namespace std::chrono_literals;

// The cap on the input plus output bytes one session holds for requests in flight: 16 << 20 =
// 16777216 bytes. A request that would pass it gets a STATUS_INSUFFICIENT_RESOURCES completion
// instead of being queued.
constexpr uint64_t kMaxOutstandingBytes = 16u << 20;
// The longest answer delay a control command sets: an hour.
constexpr uint64_t kLongestAnswerDelayMs = 3600000;

// A control command's number: digits only (in `base`; 0 reads "0x" as
// hexadecimal), at most `limit`.  False for anything else, however many
// digits it has: a number is never cut or saturated to fit.
bool controlNumber(const std::string& text, int base, uint64_t limit, uint64_t& value) {
    // The leading-digit test is what refuses "-1", "+5" and " 5": strtoull itself skips leading
    // space and takes a sign, wrapping a minus into a huge unsigned value.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // errno is cleared so that ERANGE afterwards can only come from this call:
    // "99999999999999999999" overflows and is refused rather than read as the saturated maximum.
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, base);
    // Trailing text refuses the number: "12ms" stops at 'm'; with base 0, "08" is read as octal,
    // stops at '8' and is refused, and "0x" alone stops at 'x'.
    if (errno == ERANGE || !end || *end != '\0' || n > limit)
        return false;
    value = n;
    return true;
}

// The user-visible name of a kernel link or interface name, or empty.
std::string userName(const std::string& kernelName) {
    static const std::string dos = "\\DosDevices\\";
    static const std::string global = "\\??\\";
    std::string name;
    if (kernelName.rfind(dos, 0) == 0)
        name = kernelName.substr(dos.size());
    else if (kernelName.rfind(global, 0) == 0)
        name = "\\\\?\\" + kernelName.substr(global.size());
    // A name must stay a name in the socket folder.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.size() > 100)
        return {};
    return name;
}

// One connection: one handle on a device.
class Session {
public:
    // The session only opens the device in run, on its own thread; until then it holds just the
    // accepted socket and the name it was reached by.
    Session(DeviceHost& host, std::unique_ptr<platform::LocalSocket> socket, std::string name)
        : host_(host), socket_(std::move(socket)), name_(std::move(name)) {}

    // Runs on the session's own thread. Every pass waits up to 200 ms for the socket or the wake
    // event, flushes queued completions, then reads at most one request. It ends on stop, a poll
    // error, a failed send or a request that cannot be read, and in every case closes the device
    // before shutting the socket's sending side.
    void run(const std::atomic<bool>& stop) {
        usbio::NTSTATUS status = 0;
        device_ = host_.open(name_, status);
        const usbio::wire::OpenReply reply{usbio::wire::kMagic, usbio::wire::kVersion, status};
        // The reply goes out even when the open failed, so a client learns the failure from the
        // status it carries; then device_ is null and the session ends here without a close.
        if (!socket_->sendAll(&reply, sizeof reply, 10s) || !device_)
            return;
        while (!stop) {
            bool pending;
            {
                std::lock_guard<std::mutex> guard(sendLock_);
                // Writability is polled only while queued bytes remain: polling for write on an
                // empty queue would make the poll return at once on every pass.
                pending = sentTo_ < outgoing_.size();
            }
            std::vector<platform::PollEntry> entries{{socket_->descriptor(), true, pending},
                                                     {wake_.descriptor(), true, false}};
            if (platform::pollDescriptors(entries, 200ms) < 0)
                break;
            // The wake event is set by send when the socket did not take everything, and by wake()
            // at shutdown; clearing it before flushing means a later set is not lost.
            if (entries[1].ready)
                wake_.clear();
            // Flushing before reading lets completions queued by device threads go out even on
            // passes where the client sends nothing.
            if (!flush())
                break;
            if (entries[0].ready && !receiveRequest())
                break;
        }
        // Hanging up closes the handle: what is outstanding is cancelled.
        // The client learns that it is closed from this side's hang-up.
        device_->close();
        device_.reset();
        // shutdownSending takes sendLock_ like send, so it never cuts into a completion frame
        // another thread is queuing or writing.
        std::lock_guard<std::mutex> guard(sendLock_);
        socket_->shutdownSending();
    }
    // Lets endSessions end a session at once instead of waiting out its 200 ms poll to see
    // sessionsStop_.
    void wake() { wake_.set(); }

private:
    // One request in flight. The device reads from `input` and writes into `output` until the
    // completion runs, so the entry is shared by outstanding_ and the completion lambda. `id` is
    // the device's own id, valid only once `started` is set after the device call returns; a
    // cancel before that is dropped.
    struct Outstanding {
        std::vector<uint8_t> input;
        std::vector<uint8_t> output;
        usbio::RequestId id = 0;
        bool started = false;
    };

    // Reads one fixed-size wire request, then its inputLength payload bytes; a cancel has no
    // payload. False, which ends the session, when the socket fails within 10 s or the kind or a
    // length is out of range; refusals for resources are answered with a completion and keep the
    // session.
    bool receiveRequest() {
        usbio::wire::Request request;
        if (!socket_->receiveAll(&request, sizeof request, 10s))
            return false;
        if (request.kind == usbio::wire::kCancel) {
            usbio::RequestId id = 0;
            {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = outstanding_.find(request.id);
                // A cancel for an unknown client id, or for one whose device call has not yet
                // returned its id, is dropped: no completion answers a cancel itself, only the
                // cancelled request's own.
                if (it == outstanding_.end() || !it->second->started)
                    return true;
                id = it->second->id;
            }
            // lock_ is released before the device call; the completion lambda takes lock_ itself
            // when it erases the entry.
            device_->cancel(id);
            return true;
        }
        // Kinds must lie in kRead..kControl and each length at most kMaxTransfer; anything else is
        // treated as a broken stream and ends the session.
        if (request.kind < usbio::wire::kRead || request.kind > usbio::wire::kControl ||
            request.inputLength > usbio::wire::kMaxTransfer || request.outputLength > usbio::wire::kMaxTransfer)
            return false;
        auto entry = std::make_shared<Outstanding>();
        bool refuse = false;
        // The payload is read before the limits are checked, so even a refused request's bytes are
        // consumed and the next request starts at the right place in the stream.
        entry->input.resize(request.inputLength);
        if (request.inputLength && !socket_->receiveAll(entry->input.data(), request.inputLength, 10s))
            return false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Three refusals: the client id is already in flight, kMaxOutstanding requests are
            // held, or the byte cap would be passed; e.g. with 16776000 bytes held, 4096 more
            // output gives 16780096 > 16777216.
            if (outstanding_.count(request.id) || outstanding_.size() >= usbio::wire::kMaxOutstanding ||
                bytes_ + request.outputLength + request.inputLength > kMaxOutstandingBytes) {
                refuse = true;
            } else {
                // The output buffer is sized only on acceptance, so a refused request never holds
                // its output length.
                entry->output.resize(request.outputLength);
                bytes_ += entry->input.size() + entry->output.size();
                outstanding_[request.id] = entry;
            }
        }
        if (refuse) {
            send(usbio::wire::Completion{request.id, usbio::STATUS_INSUFFICIENT_RESOURCES, 0, 0, 0}, nullptr);
            return true;
        }
        { std::lock_guard<std::mutex> guard(lock_); }
        const uint64_t client = request.id;
        // Runs on whichever thread completes the request: queues the completion frame, then gives
        // back the request's bytes and erases it, making the client id usable again. The captured
        // entry keeps both buffers alive until this returns.
        usbio::Completion completion = [this, client, entry](const usbio::Result& result) {
            // Only bytes the buffer holds go out, while the header keeps the device's own count:
            // information 600 with a 512-byte buffer sends 512 bytes and reports 600.
            const size_t returned = std::min<size_t>(result.information, entry->output.size());
            send(usbio::wire::Completion{client, result.status, result.information,
                                         result.pended ? usbio::wire::kPended : 0u, static_cast<uint32_t>(returned)},
                 entry->output.data());
            std::lock_guard<std::mutex> guard(lock_);
            bytes_ -= entry->input.size() + entry->output.size();
            outstanding_.erase(client);
        };
        usbio::RequestId id;
        switch (request.kind) {
        case usbio::wire::kRead: id = device_->read(entry->output.data(), request.outputLength, completion); break;
        case usbio::wire::kWrite: id = device_->write(entry->input.data(), request.inputLength, completion); break;
        default:
            // Every kind past the range check that is neither kRead nor kWrite becomes a device
            // I/O control carrying request.code.
            id = device_->deviceIoControl(request.code, entry->input.data(), request.inputLength, entry->output.data(),
                                          request.outputLength, completion);
            break;
        }
        // The device id and `started` are set once the call returns; from here a cancel for this
        // client id reaches the device.
        entry->id = id;
        entry->started = true;
        return true;
    }

    // A completion goes out at once from the thread that completed the
    // request, as far as the socket takes it without waiting; the session
    // thread sends the rest.
    void send(const usbio::wire::Completion& header, const uint8_t* output) {
        // The whole frame is queued under sendLock_, so frames completed on different threads
        // never interleave in the stream.
        std::lock_guard<std::mutex> guard(sendLock_);
        const auto* head = reinterpret_cast<const uint8_t*>(&header);
        outgoing_.insert(outgoing_.end(), head, head + sizeof header);
        if (header.outputLength)
            outgoing_.insert(outgoing_.end(), output, output + header.outputLength);
        // The session thread is woken when the socket failed or took only part, so it polls for
        // writability and sends the rest.
        if (!flushLocked() || sentTo_ < outgoing_.size())
            wake_.set();
    }

    bool flush() {
        std::lock_guard<std::mutex> guard(sendLock_);
        return flushLocked();
    }

    // Sends without waiting: a negative count is a socket error, zero means the socket is full and
    // the rest waits for a writable poll. The queue is cleared only when drained; e.g. 100 bytes
    // queued and 60 taken leave sentTo_ at 60, and the next call starts at byte 60.
    bool flushLocked() {
        while (sentTo_ < outgoing_.size()) {
            const long sent = socket_->sendAvailable(outgoing_.data() + sentTo_, outgoing_.size() - sentTo_);
            if (sent < 0)
                return false;
            if (sent == 0)
                return true;
            sentTo_ += static_cast<size_t>(sent);
        }
        outgoing_.clear();
        sentTo_ = 0;
        return true;
    }

    DeviceHost& host_;
    std::unique_ptr<platform::LocalSocket> socket_;
    std::string name_;
    std::unique_ptr<usbio::Device> device_;
    platform::WakeEvent wake_;
    std::mutex lock_;
    // Keyed by the client's request id and guarded by lock_, together with bytes_, the input and
    // output bytes of every entry.
    std::map<uint64_t, std::shared_ptr<Outstanding>> outstanding_;
    uint64_t bytes_ = 0;
    // Guards outgoing_, sentTo_ and every write to the socket.
    std::mutex sendLock_;
    std::vector<uint8_t> outgoing_;
    size_t sentTo_ = 0;
};

class Daemon {
public:
    // Both streams are borrowed and must outlive the daemon; `stop` may be set from outside to end
    // run.
    Daemon(std::atomic<bool>& stop, std::ostream& out, std::ostream& err) : stop_(stop), out_(out), err_(err) {}

    // The order of steps matters: options are read before anything is held, the folder lock before
    // the control socket, and the drivers are checked before the accept thread exists, so an early
    // return leaves no thread behind. On stop, it unplugs every port, joins all sessions, and only
    // then drops the host and the listeners.
    int run(const DaemonOptions& options) {
        if (!options.chatterPath.empty()) {
            std::string why;
            auto chatter = sim::Chatter::load(options.chatterPath, options.chatterRate, &why);
            if (!chatter) {
                err_ << "zykvxd: " << why << "\n";
                return 1;
            }
            chatter_ = *chatter;
        }
        dfuFaults_ = options.dfuFaults;
        if (!options.firmwarePath.empty()) {
            std::string bytes;
            std::string why;
            if (!platform::readWholeFile(options.firmwarePath, bytes, &why)) {
                err_ << "zykvxd: " << options.firmwarePath << ": " << why << "\n";
                return 1;
            }
            firmware_.assign(bytes.begin(), bytes.end());
        }
        std::error_code error;
        std::filesystem::create_directories(usbio::socketFolder(), error);
        // The lock keeps a second daemon off the same runtime folder; `single` stays locked until
        // run returns.
        platform::FileLock single(platform::lockFilePath("zykvxd"));
        if (!single.valid()) {
            err_ << "zykvxd: cannot lock the runtime folder: " << single.problem() << "\n";
            return 1;
        }
        if (!single.tryLock()) {
            err_ << "zykvxd: another zykvxd serves this runtime folder already\n";
            return 1;
        }
        std::string why;
        control_ = platform::LocalServer::listen(usbio::controlSocket(), &why);
        if (!control_) {
            err_ << "zykvxd: cannot serve " << usbio::controlSocket().string() << ": " << why << "\n";
            return 1;
        }
        host_ = std::make_unique<DeviceHost>();
        // Each link the machine makes or removes reaches linkChanged; the status the hook returns
        // is handed back to the machine for that link.
        host_->machine().names().setLinkHook(
            [this](const std::string& name, bool created) { return linkChanged(name, created); });
        // Both drivers must have loaded; otherwise run returns 1 before any chip is plugged.
        for (auto driver : {DeviceHost::Driver::Zykvx, DeviceHost::Driver::Btwusb}) {
            if (!usbio::NT_SUCCESS(host_->driverStatus(driver))) {
                err_ << "zykvxd: the " << (driver == DeviceHost::Driver::Zykvx ? "zykvx" : "btwusb")
                     << " driver did not load: " << usbio::statusText(host_->driverStatus(driver)) << "\n";
                return 1;
            }
        }
        // The accept thread must run before the first plug: plugging makes links, and linkChanged
        // blocks its caller until serve's applyChanges marks the change done.
        std::thread loop([this] { serve(); });
        for (unsigned i = 0; i < options.simulated; ++i)
            say(plug({}, DeviceHost::Driver::Zykvx));
        for (unsigned i = 0; i < options.btwusb; ++i)
            say(plug({}, DeviceHost::Driver::Btwusb));
        // A libusb device is plugged under the zykvx driver; one whose start fails is still
        // reported, with its status.
        for (const auto& [vendor, product] : options.libusb) {
            std::string problem;
            const auto found = kernel::openLibusbDevices(vendor, product, problem);
            if (!problem.empty())
                err_ << "zykvxd: " << problem << "\n";
            for (const auto& device : found) {
                usbio::NTSTATUS status = 0;
                const int port = host_->plugDevice(device, DeviceHost::Driver::Zykvx, &status);
                say("plugged port " + std::to_string(port) + ": " + device->instanceId() + " (" +
                    usbio::statusText(status) + ")");
            }
        }
        say("ready");
        // Returns once stop_ is set, by the caller or a stop command, and serve has applied the
        // last queued changes.
        loop.join();
        // Every chip goes; the sessions see their devices go and end.  The
        // accept loop has ended: links go at once.
        host_->machine().names().setLinkHook([this](const std::string& name, bool created) {
            if (!created && listeners_.erase(userName(name)) && userName(name).rfind("\\\\?\\", 0) != 0)
                say("usb/" + userName(name) + " gone");
            return created ? usbio::STATUS_ACCESS_DENIED : usbio::STATUS_SUCCESS;
        });
        for (int port : host_->ports())
            host_->unplug(port);
        // Joins every session and control thread; a session whose device went already ends on its
        // own.
        endSessions();
        // The hook is cleared before the host goes, so nothing calls back into the daemon while
        // the host is destroyed.
        host_->machine().names().setLinkHook(nullptr);
        host_.reset();
        listeners_.clear();
        return 0;
    }

private:
    // outLock_ serializes lines from the main thread, the accept thread and control threads, so
    // lines never mix.
    void say(const std::string& line) {
        std::lock_guard<std::mutex> guard(outLock_);
        out_ << "zykvxd: " << line << std::endl;
    }

    // Chatter and DFU faults always come from the daemon's options, overriding any in `options`.
    // When firmware was given, programFirmware writes its problem into `firmware`; the chip stays
    // plugged and the problem is added to the answer.
    std::string plug(sim::UsbChipOptions options, DeviceHost::Driver driver) {
        usbio::NTSTATUS status = 0;
        options.chatter = chatter_;
        options.dfuFaults = dfuFaults_;
        const int port = host_->plugChip(options, driver, &status);
        auto chip = host_->chip(port);
        std::string firmware;
        if (chip && !firmware_.empty() && !chip->programFirmware(firmware_, firmware))
            firmware = " (no firmware: " + firmware + ")";
        return "plugged port " + std::to_string(port) + ": " + (chip ? chip->instanceId() : std::string("?")) +
               (usbio::NT_SUCCESS(status) ? "" : " (start failed: " + usbio::statusText(status) + ")") + firmware;
    }

    // The link hook: runs on the machine's threads; the accept loop makes
    // and drops the sockets, in order, so that a name that goes and comes
    // back is served by its new device.
    usbio::NTSTATUS linkChanged(const std::string& kernelName, bool created) {
        // A name with no user-visible form cannot be served: its creation is refused with
        // STATUS_OBJECT_NAME_INVALID and its removal accepted.
        const std::string name = userName(kernelName);
        if (name.empty())
            return created ? usbio::STATUS_OBJECT_NAME_INVALID : usbio::STATUS_SUCCESS;
        // Shared between the queue and this waiting thread, so the change outlives applyChanges'
        // local copy of the queue.
        auto change = std::make_shared<Change>(Change{name, created});
        {
            std::lock_guard<std::mutex> guard(lock_);
            changes_.push_back(change);
        }
        // The accept loop is woken, and this machine thread blocks until applyChanges marks the
        // change done; its status becomes STATUS_ACCESS_DENIED when the socket could not be made.
        wake_.set();
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return change->done; });
        return change->status;
    }

    // Runs on the accept thread. The queue is swapped out under lock_ and the sockets are made or
    // dropped without it, so machine threads can queue more meanwhile. Changes are applied in
    // queue order: a name removed and then created again ends with a fresh listener for its new
    // device.
    void applyChanges() {
        std::deque<std::shared_ptr<Change>> changes;
        {
            std::lock_guard<std::mutex> guard(lock_);
            changes.swap(changes_);
        }
        for (auto& change : changes) {
            const std::filesystem::path path = usbio::socketFolder() / change->name;
            if (change->created) {
                std::string why;
                auto server = platform::LocalServer::listen(path, &why);
                if (server) {
                    // Assigning replaces any listener already serving the name.
                    listeners_[change->name] = std::move(server);
                    // Device interfaces are served too; only links are told of.
                    if (change->name.rfind("\\\\?\\", 0) != 0)
                        say("serving usb/" + change->name);
                } else {
                    err_ << "zykvxd: cannot serve usb/" << change->name << ": " << why << "\n";
                    change->status = usbio::STATUS_ACCESS_DENIED;
                }
            } else if (listeners_.erase(change->name) && change->name.rfind("\\\\?\\", 0) != 0) {
                say("usb/" + change->name + " gone");
            }
            std::lock_guard<std::mutex> guard(lock_);
            // done is set under lock_, the mutex the waiter's predicate is checked under;
            // notify_all wakes every waiter and each checks its own change.
            change->done = true;
        }
        changed_.notify_all();
    }

    // Each pass rebuilds the descriptor list, since the previous pass may have added or dropped
    // listeners, and waits at most 200 ms. ready[0] is the wake event, ready[1] the control
    // socket, ready[i + 2] the listener names[i]. Changes are applied on every pass, not only when
    // woken.
    void serve() {
        while (!stop_) {
            std::vector<int> descriptors{wake_.descriptor(), control_->descriptor()};
            std::vector<std::string> names;
            for (const auto& entry : listeners_) {
                descriptors.push_back(entry.second->descriptor());
                names.push_back(entry.first);
            }
            const std::vector<bool> ready = platform::waitReadable(descriptors, 200ms);
            if (ready[0])
                wake_.clear();
            applyChanges();
            if (ready[1])
                if (auto client = control_->accept())
                    startControl(std::move(client));
            for (size_t i = 0; i < names.size(); ++i) {
                if (!ready[i + 2])
                    continue;
                // Looked up by name again, because applyChanges in this pass may have dropped or
                // replaced that listener.
                auto listener = listeners_.find(names[i]);
                if (listener == listeners_.end())
                    continue;
                if (auto client = listener->second->accept())
                    startSession(std::move(client), names[i]);
            }
            reap();
        }
        // A last application releases any linkChanged caller that queued during the final pass.
        applyChanges();
    }

    void startSession(std::unique_ptr<platform::LocalSocket> socket, const std::string& name) {
        // The thread's lambda holds the session and the finished flag; the flag set at its end
        // lets reap join the thread without blocking.
        auto session = std::make_shared<Session>(*host_, std::move(socket), name);
        std::lock_guard<std::mutex> guard(lock_);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        sessions_.push_back(Running{session, finished, std::thread([this, session, finished] {
                                        session->run(sessionsStop_);
                                        *finished = true;
                                    })});
    }

    void startControl(std::unique_ptr<platform::LocalSocket> socket) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // The shared_ptr lets the control thread keep the socket until its answer is sent.
        std::shared_ptr<platform::LocalSocket> client(std::move(socket));
        std::lock_guard<std::mutex> guard(lock_);
        // A control thread runs with a null session, so endSessions has nothing to wake and waits
        // for it to end on its own 5 s timeouts.
        sessions_.push_back(Running{nullptr, finished, std::thread([this, client, finished] {
                                        control(*client);
                                        *finished = true;
                                    })});
    }

    // Finished threads are moved out under lock_ and joined without it; each has set its flag as
    // its last step, so the join waits little.
    void reap() {
        std::vector<Running> done;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                if (*it->finished) {
                    done.push_back(std::move(*it));
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Running& running : done)
            running.thread.join();
    }

    void endSessions() {
        // Set before waking, so each session sees it on the pass the wake starts.
        sessionsStop_ = true;
        std::vector<Running> all;
        {
            std::lock_guard<std::mutex> guard(lock_);
            all.swap(sessions_);
        }
        for (Running& running : all) {
            if (running.session)
                running.session->wake();
            running.thread.join();
        }
    }

    // One control command: a line in, the answer out.
    void control(platform::LocalSocket& client) {
        // Reads one byte at a time up to the newline, at most 512 characters, waiting 5 s per
        // byte. A line cut short by a timeout or by length is still answered; an empty line
        // answers as an unknown command.
        std::string line;
        char c;
        while (line.size() < 512 && client.receiveAll(&c, 1, 5s) && c != '\n')
            line += c;
        const std::string answer = command(line);
        client.sendAll(answer.data(), answer.size(), 5s);
    }

    // Splits the line on whitespace, the first word being the verb. Every answer starts with "ok"
    // or "error", which is what runControl's exit status rests on.
    std::string command(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        std::vector<std::string> args;
        for (std::string word; words >> word;)
            args.push_back(word);
        const std::string bad = "error: bad command \"" + line + "\"\n" + kControlUsage;
        if (verb == "list") {
            if (!args.empty())
                return bad;
            std::ostringstream out;
            out << "ok\n";
            // A port with no simulated chip behind it holds a real device, such as one plugged
            // through libusb.
            for (int p : host_->ports()) {
                auto chip = host_->chip(p);
                out << "port " << p << ": ";
                if (chip)
                    out << chip->instanceId() << (chip->highSpeed() ? ", high speed" : ", full speed")
                        << (chip->upgradeMode() ? ", upgrade mode" : "") << (chip->suspended() ? ", suspended" : "");
                else
                    out << "a real device";
                out << "\n";
            }
            for (const std::string& name : host_->names())
                out << "usb/" << name << "\n";
            return out.str();
        }
        if (verb == "plug") {
            sim::UsbChipOptions options;
            DeviceHost::Driver driver = DeviceHost::Driver::Zykvx;
            for (const std::string& arg : args) {
                // Options may come in any order or repeat; one unknown option refuses the whole
                // plug before anything is plugged.
                if (arg == "--btw")
                    driver = DeviceHost::Driver::Btwusb;
                else if (arg == "--dfu")
                    options.upgradeMode = true;
                else if (arg == "--high-speed")
                    options.highSpeed = true;
                else
                    return "error: unknown option " + arg + "\n";
            }
            const std::string result = plug(options, driver);
            say(result);
            return "ok " + result + "\n";
        }
        if (verb == "stop") {
            if (!args.empty())
                return bad;
            // Setting stop_ alone would leave serve waiting up to 200 ms; the wake ends its
            // current wait at once.
            stop_ = true;
            wake_.set();
            return "ok stopping\n";
        }
        // The rest name a port first; each takes a fixed count of numbers,
        // and a number is refused, never cut, when it does not fit.
        const std::map<std::string, std::pair<size_t, size_t>> arguments = {
            {"unplug", {1, 1}}, {"stall", {2, 2}}, {"fail", {2, 3}}, {"slow", {2, 2}}, {"reset", {1, 1}}};
        const auto counts = arguments.find(verb);
        if (counts == arguments.end())
            return "error: unknown command \"" + line + "\"\n" + kControlUsage;
        if (args.size() < counts->second.first || args.size() > counts->second.second)
            return bad;
        uint64_t port = 0;
        // The limit is INT_MAX so the cast to int below keeps the value; a port that is not a
        // number is answered as having no device.
        if (!controlNumber(args[0], 10, std::numeric_limits<int>::max(), port))
            return "error: no device on port " + args[0] + "\n";
        if (verb == "unplug") {
            if (!host_->unplug(static_cast<int>(port)))
                return "error: no device on port " + args[0] + "\n";
            say("unplugged port " + args[0]);
            return "ok unplugged port " + args[0] + "\n";
        }
        // Unplug works on any port; the commands below need a simulated chip.
        auto chip = host_->chip(static_cast<int>(port));
        if (!chip)
            return "error: no simulated chip on port " + args[0] + "\n";
        uint64_t value = 0;
        if (verb == "stall" || verb == "fail") {
            // Base 0 takes both forms: "0x81" and "129" give 129, while "0x100" and "256" are
            // refused.
            if (!controlNumber(args[1], 0, 0xFF, value))
                return "error: bad endpoint " + args[1] + " (0 to 0xFF)\n";
            if (verb == "stall") {
                chip->stall(static_cast<uint8_t>(value));
                return "ok\n";
            }
            // One failure when no count is given; 0 is accepted.
            uint64_t count = 1;
            if (args.size() > 2 && !controlNumber(args[2], 10, std::numeric_limits<uint32_t>::max(), count))
                return "error: bad count " + args[2] + " (0 to " +
                       std::to_string(std::numeric_limits<uint32_t>::max()) + ")\n";
            chip->failNext(static_cast<uint8_t>(value), static_cast<unsigned>(count));
            return "ok\n";
        }
        if (verb == "slow") {
            // 0 to 3600000 ms; "3600001" is refused rather than cut to the hour.
            if (!controlNumber(args[1], 10, kLongestAnswerDelayMs, value))
                return "error: bad delay " + args[1] + " (0 to " + std::to_string(kLongestAnswerDelayMs) +
                       " milliseconds)\n";
            chip->setAnswerDelay(std::chrono::milliseconds(value));
            return "ok\n";
        }
        // Only reset is left here, since each other verb has returned above.
        chip->restart();
        say("port " + args[0] + " restarts");
        return "ok\n";
    }

    // One link change handed from a machine thread to the accept thread; done and status are
    // written by applyChanges under lock_ and read by the waiting linkChanged.
    struct Change {
        std::string name;
        bool created;
        bool done = false;
        usbio::NTSTATUS status = usbio::STATUS_SUCCESS;
    };
    // One session or control thread; a null session marks a control thread.
    struct Running {
        std::shared_ptr<Session> session;
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };

    std::atomic<bool>& stop_;
    std::ostream& out_;
    std::ostream& err_;
    std::mutex outLock_;
    std::unique_ptr<DeviceHost> host_;
    std::optional<sim::Chatter> chatter_;  // each simulated chip plays its own copy
    std::vector<uint8_t> firmware_;  // programmed into each simulated chip's flash
    sim::DfuFaults dfuFaults_;
    std::unique_ptr<platform::LocalServer> control_;
    // Keyed by user name and used by the accept thread, then by the shutdown hook once that thread
    // has ended.
    std::map<std::string, std::unique_ptr<platform::LocalServer>> listeners_;
    platform::WakeEvent wake_;
    // Guards changes_, each Change's done and status, and sessions_.
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Change>> changes_;
    std::vector<Running> sessions_;
    // Read by every session's run loop; set once by endSessions.
    std::atomic<bool> sessionsStop_{false};
};

}  // namespace

int runDaemon(const DaemonOptions& options, std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    Daemon daemon(stop, out, err);
    return daemon.run(options);
}

// Joins the words with single spaces and ends the line with a newline, then reads until the daemon
// hangs up, an error, or 30 s pass with nothing to read. An "error" answer goes to `err` with
// status 1, an "ok" answer to `out` with 0, and anything else, an empty answer included, to `out`
// with 1.
int runControl(const std::vector<std::string>& command, std::ostream& out, std::ostream& err) {
    std::string why;
    auto socket = platform::LocalSocket::connect(usbio::controlSocket(), &why);
    if (!socket) {
        err << "zykvxd: no zykvxd is running (" << why << ")\n";
        return 1;
    }
    std::string line;
    for (const std::string& word : command)
        line += (line.empty() ? "" : " ") + word;
    line += "\n";
    if (!socket->sendAll(line.data(), line.size(), 5s)) {
        err << "zykvxd: the daemon did not take the command\n";
        return 1;
    }
    std::string answer;
    char buffer[512];
    for (;;) {
        const std::vector<bool> ready = platform::waitReadable({socket->descriptor()}, 30s);
        if (!ready[0])
            break;
        const long got = socket->receiveAvailable(buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    if (answer.rfind("error", 0) == 0) {
        err << "zykvxd: " << answer;
        return 1;
    }
    out << answer;
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace zykvx
