/*
 * Opens USB devices by vendor and product through libusb and presents each one as a UsbDevice.
 * submit turns a UsbTransfer into a libusb transfer and records it in inFlight_ under its id, so
 * cancel and abortEndpoint can find it. done, called on the event thread, maps the result to a
 * USBD status and passes the transfer to the attached port's complete. Standard requests that
 * change device state are run instead as libusb's synchronous calls. One process-wide Context runs
 * the event thread from the first device opened until the last is destroyed.
 */
#include "kernel/libusbdevice.h"

#ifdef ZYK_HAVE_LIBUSB

#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace kernel {
namespace {

// One libusb context for the process, with the thread that handles its
// events while any device is open.
class Context {
public:
    // A function-local static, so libusb_init runs once per process, on the first call.
    static Context& instance() {
        static Context context;
        return context;
    }
    libusb_context* get() { return context_; }
    // Counts open devices, and the first one starts the event thread. The thread waits at most 100
    // ms per pass, so it sees running_ cleared within about that time.
    void opened() {
        std::lock_guard<std::mutex> guard(lock_);
        if (open_++ == 0) {
            running_ = true;
            thread_ = std::thread([this] {
                while (running_) {
                    timeval wait{0, 100000};
                    libusb_handle_events_timeout_completed(context_, &wait, nullptr);
                }
            });
        }
    }
    // The last close clears running_ and joins the thread, which can take up to one 100 ms wait.
    void closed() {
        std::lock_guard<std::mutex> guard(lock_);
        if (--open_ == 0) {
            running_ = false;
            thread_.join();
        }
    }

private:
    // When libusb_init fails, context_ stays null and openLibusbDevices reports that libusb did
    // not start.
    Context() {
        if (libusb_init(&context_) != 0)
            context_ = nullptr;
    }
    ~Context() {
        if (context_)
            libusb_exit(context_);
    }
    libusb_context* context_ = nullptr;
    std::mutex lock_;
    int open_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// gone wins over every libusb status, even a completed one, so after a detach each result reads as
// device gone. Statuses not listed here, such as error or overflow, become a CRC error.
USBD_STATUS statusOf(libusb_transfer_status status, bool gone) {
    if (gone)
        return USBD_STATUS_DEVICE_GONE;
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return USBD_STATUS_SUCCESS;
    case LIBUSB_TRANSFER_CANCELLED: return USBD_STATUS_CANCELED;
    case LIBUSB_TRANSFER_STALL: return USBD_STATUS_STALL_PID;
    case LIBUSB_TRANSFER_NO_DEVICE: return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_TRANSFER_TIMED_OUT: return USBD_STATUS_DEV_NOT_RESPONDING;
    default: return USBD_STATUS_CRC;
    }
}

// The same mapping for the return codes of the synchronous calls in standardRequest.
USBD_STATUS statusOf(int error) {
    switch (error) {
    case LIBUSB_SUCCESS: return USBD_STATUS_SUCCESS;
    case LIBUSB_ERROR_PIPE: return USBD_STATUS_STALL_PID;
    case LIBUSB_ERROR_NO_DEVICE: return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_ERROR_TIMEOUT: return USBD_STATUS_DEV_NOT_RESPONDING;
    case LIBUSB_ERROR_INVALID_PARAM: return USBD_STATUS_INVALID_PARAMETER;
    default: return USBD_STATUS_CRC;
    }
}

class LibusbDevice : public UsbDevice {
public:
    LibusbDevice(libusb_device_handle* handle, std::string instance, bool highSpeed)
        : handle_(handle), instance_(std::move(instance)), highSpeed_(highSpeed) {
        // Lets libusb detach a bound kernel driver when an interface is claimed in
        // standardRequest.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        Context::instance().opened();
    }
    ~LibusbDevice() override {
        cancelAll();
        Context::instance().closed();
        libusb_close(handle_);
    }

    // A null port marks the device gone and cancels what is in flight. port_ keeps the previous
    // port, so those cancellations still complete to it.
    void attach(UsbPort* port) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            port_ = port ? port : port_;
            gone_ = !port;
        }
        if (!port)
            cancelAll();
    }
    bool highSpeed() const override { return highSpeed_; }
    std::string instanceId() const override { return instance_; }

    void submit(UsbTransfer& t) override {
        // Standard requests (type bits 0) that change state run on a detached thread and finish
        // with 0 bytes. The lambda holds t by reference, so t must stay valid until finish runs.
        if (t.type == UsbTransfer::Control && (t.setup.bmRequestType & 0x60) == 0 && changesState(t.setup)) {
            // The operating system's own calls, off the machine's thread.
            std::thread([this, &t] { finish(t, statusOf(standardRequest(t.setup)), 0); }).detach();
            return;
        }
        // Only isochronous transfers need packet descriptors.
        const int packets = t.type == UsbTransfer::Isochronous ? static_cast<int>(t.packets.size()) : 0;
        libusb_transfer* transfer = libusb_alloc_transfer(packets);
        if (!transfer) {
            finish(t, USBD_STATUS_INSUFFICIENT_RESOURCES, 0);
            return;
        }
        auto* record = new Record{this, &t, {}};
        switch (t.type) {
        case UsbTransfer::Control:
            // libusb wants the 8-byte setup packet ahead of the data, so a length of 18 gives a
            // 26-byte buffer. OUT data is copied in after the setup packet.
            record->buffer.resize(LIBUSB_CONTROL_SETUP_SIZE + t.length);
            libusb_fill_control_setup(record->buffer.data(), t.setup.bmRequestType, t.setup.bRequest, t.setup.wValue,
                                      t.setup.wIndex, static_cast<uint16_t>(t.length));
            if (!t.in() && t.length)
                std::memcpy(record->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, t.data, t.length);
            // A timeout of 0 means libusb never times the transfer out.
            libusb_fill_control_transfer(transfer, handle_, record->buffer.data(), done, record, 0);
            break;
        case UsbTransfer::Bulk:
            libusb_fill_bulk_transfer(transfer, handle_, t.endpoint, t.data, static_cast<int>(t.length), done, record,
                                      0);
            break;
        case UsbTransfer::Interrupt:
            libusb_fill_interrupt_transfer(transfer, handle_, t.endpoint, t.data, static_cast<int>(t.length), done,
                                           record, 0);
            break;
        case UsbTransfer::Isochronous:
            libusb_fill_iso_transfer(transfer, handle_, t.endpoint, t.data, static_cast<int>(t.length), packets, done,
                                     record, 0);
            for (int i = 0; i < packets; ++i)
                transfer->iso_packet_desc[i].length = t.packets[static_cast<size_t>(i)].length;
            break;
        }
        {
            // Recorded before submission, so a completion that arrives early can erase the entry
            // and cancel can find it meanwhile.
            std::lock_guard<std::mutex> guard(lock_);
            inFlight_[t.id] = transfer;
        }
        // When submission fails, the entry, record and transfer are undone and the request
        // finishes with a status chosen by gone_.
        if (libusb_submit_transfer(transfer) != 0) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                inFlight_.erase(t.id);
            }
            delete record;
            libusb_free_transfer(transfer);
            finish(t, gone_ ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_DEV_NOT_RESPONDING, 0);
        }
    }

    // Cancellation is asynchronous: done runs later with a cancelled status and completes the
    // transfer. An unknown id is ignored.
    void cancel(uint64_t id) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = inFlight_.find(id);
        if (it != inFlight_.end())
            libusb_cancel_transfer(it->second);
    }
    // Compares the full endpoint address, direction bit included.
    void abortEndpoint(uint8_t endpoint) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& entry : inFlight_)
            if (entry.second->endpoint == endpoint)
                libusb_cancel_transfer(entry.second);
    }
    void suspend(bool) override {}
    void resetPort() override { libusb_reset_device(handle_); }

private:
    struct Record {
        LibusbDevice* device;
        UsbTransfer* transfer;
        std::vector<uint8_t> buffer;
    };

    // 0x09 is SET_CONFIGURATION and 0x0B is SET_INTERFACE. 0x01 is CLEAR_FEATURE, taken only when
    // the low five bits of bmRequestType select an endpoint recipient (2).
    static bool changesState(const UsbSetupPacket& setup) {
        return setup.bRequest == 0x09 || setup.bRequest == 0x0B ||
               (setup.bRequest == 0x01 && (setup.bmRequestType & 0x1F) == 2);
    }

    // A wValue of 0 passes -1, which libusb takes as unconfigured. After configuring, interfaces 0
    // to 2 are claimed and their results ignored. Otherwise the low byte of wIndex names the
    // endpoint whose halt is cleared.
    int standardRequest(const UsbSetupPacket& setup) {
        if (setup.bRequest == 0x09) {
            int result = libusb_set_configuration(handle_, setup.wValue ? setup.wValue : -1);
            for (int interface = 0; result == 0 && setup.wValue && interface < 3; ++interface)
                libusb_claim_interface(handle_, interface);
            return result;
        }
        if (setup.bRequest == 0x0B)
            return libusb_set_interface_alt_setting(handle_, setup.wIndex, setup.wValue);
        return libusb_clear_halt(handle_, static_cast<unsigned char>(setup.wIndex));
    }

    // The entry is erased under lock_ before the transfer is freed, so cancel or abortEndpoint
    // never reach a freed transfer.
    static void LIBUSB_CALL done(libusb_transfer* transfer) {
        auto* record = static_cast<Record*>(transfer->user_data);
        LibusbDevice* self = record->device;
        UsbTransfer& t = *record->transfer;
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->inFlight_.erase(t.id);
        }
        uint32_t actual = static_cast<uint32_t>(transfer->actual_length);
        // IN control data sits after the setup packet; at most t.length bytes are copied back.
        if (t.type == UsbTransfer::Control && t.in())
            std::memcpy(t.data, record->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE,
                        std::min<uint32_t>(actual, t.length));
        // For isochronous transfers the byte count is the sum of the packets: 188, 0 and 188 give
        // 376. Packet statuses never read as gone.
        if (t.type == UsbTransfer::Isochronous) {
            actual = 0;
            for (size_t i = 0; i < t.packets.size(); ++i) {
                const auto& packet = transfer->iso_packet_desc[i];
                t.packets[i].actual = packet.actual_length;
                t.packets[i].status = statusOf(packet.status, false);
                actual += packet.actual_length;
            }
        }
        const USBD_STATUS status = statusOf(transfer->status, self->gone_);
        delete record;
        libusb_free_transfer(transfer);
        self->finish(t, status, actual);
    }

    // port_ is read under lock_, but complete runs without it, so it may call submit or cancel,
    // which take lock_.
    void finish(UsbTransfer& t, USBD_STATUS status, uint32_t actual) {
        t.status = status;
        t.actual = actual;
        UsbPort* port;
        {
            std::lock_guard<std::mutex> guard(lock_);
            port = port_;
        }
        if (port)
            port->complete(t);
    }

    // Asks libusb to cancel each transfer in flight; the completions arrive later through done.
    void cancelAll() {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& entry : inFlight_)
            libusb_cancel_transfer(entry.second);
    }

    libusb_device_handle* handle_;
    std::string instance_;
    bool highSpeed_;
    std::mutex lock_;
    UsbPort* port_ = nullptr;
    std::atomic<bool> gone_{false};
    std::map<uint64_t, libusb_transfer*> inFlight_;
};

}  // namespace

// Every matching device is opened, with an instance id such as USB\VID_1234&PID_5678\BUS1-4. A
// device that fails to open sets problem and is skipped, so problem holds the last failure. "Not
// found" is reported only when nothing was found and no other problem was recorded.
std::vector<std::shared_ptr<UsbDevice>> openLibusbDevices(uint16_t vendor, uint16_t product, std::string& problem) {
    std::vector<std::shared_ptr<UsbDevice>> found;
    libusb_context* context = Context::instance().get();
    if (!context) {
        problem = "libusb-1.0 did not start";
        return found;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != vendor ||
            descriptor.idProduct != product)
            continue;
        libusb_device_handle* handle = nullptr;
        const int result = libusb_open(list[i], &handle);
        char instance[96];
        std::snprintf(instance, sizeof instance, "USB\\VID_%04X&PID_%04X\\BUS%u-%u", vendor, product,
                      libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]));
        if (result != 0) {
            problem = std::string(instance) + " does not open: " + libusb_error_name(result);
            continue;
        }
        found.push_back(
            std::make_shared<LibusbDevice>(handle, instance, libusb_get_device_speed(list[i]) >= LIBUSB_SPEED_HIGH));
    }
    // A negative count is an error, and then no list was allocated.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    if (found.empty() && problem.empty()) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
        problem = std::string("no USB device ") + ids + " found";
    }
    return found;
}

}  // namespace kernel

#else

namespace kernel {

// Without libusb, no device is ever returned.
std::vector<std::shared_ptr<UsbDevice>> openLibusbDevices(uint16_t, uint16_t, std::string& problem) {
    problem = "this build has no libusb-1.0 (scripts/install-deps installs it)";
    return {};
}

}  // namespace kernel

#endif
