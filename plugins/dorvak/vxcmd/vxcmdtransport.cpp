/*
 * DebugTransport owns a vxcmd_trans and its throwing handler through a reference-counted Holder
 * that copies and share() use in common. build creates the transport through a creator and shows
 * its open notice. It then either bounds waits and resumes the session, or sleeps to let the
 * transport settle, and finally initialises it. Transport exceptions are rethrown as
 * DebugTransportException, carrying whether the chip started again. The last DebugTransport
 * destroyed closes and frees the transport.
 */
#include "dorvak/plugin/vxcmd/vxcmdtransport.h"

#include "dorvak/plugin/vxcmd/vxcmdhostlink.h"
#include "dorvak/plugin/vxcmd/vxcmdspi.h"

#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>

struct DebugTransport::Holder {
    std::unique_ptr<vxcmd_trans_throw_error_handler> handler;
    // transport is declared after handler, so it is destroyed first and the handler it refers to
    // outlives it.
    std::unique_ptr<vxcmd_trans> transport;
    // The count starts at 1 for the DebugTransport that builds the holder.
    std::atomic<int> references{1};
};

namespace {

// How long a new SPI transport is given to settle before it is opened at a
// first connect.
constexpr int kSettleMs = 1000;

}  // namespace

DebugTransport::DebugTransport(const QStringList& answers, const Notice& notice, uint32_t waitBoundMs) {
    // Answers that start with one of the host link's protocols and that its
    // questions accept go over the host link; any other list is an SPI one.
    QStringList list = answers;
    // For example, {"X"} becomes {"SPI","X"}, while a list that already starts with "SPI" is left
    // as it is.
    if (list.isEmpty() || list.first() != QLatin1String("SPI"))
        list.prepend(QStringLiteral("SPI"));
    build(
        [&answers, &list](vxcmd_trans_error_handler& handler) -> vxcmd_trans* {
            // The host link gets the original answers first. Only if it yields no transport does
            // SPI get the list with "SPI" in front.
            if (vxcmd_trans* hostLink = makeHostLinkTransport(handler, answers))
                return hostLink;
            return makeSpiTransport(handler, list);
        },
        kSettleMs, notice, waitBoundMs);
}

// A caller-supplied creator gets no settle delay and no notice.
DebugTransport::DebugTransport(const Creator& create, uint32_t waitBoundMs) { build(create, 0, Notice(), waitBoundMs); }

DebugTransport::DebugTransport(Holder* holder) : holder_(holder) {
    // Each copy adds a reference, which the destructor gives back.
    ++holder_->references;
    trace_ = std::getenv("DEBUGTRANSPORT_TRACE") != nullptr;
}

DebugTransport DebugTransport::share(void* holder) {
    // The holder arrives as an untyped pointer; a null one throws rather than being shared.
    if (!holder)
        throw DebugTransportException("Failed to create transport");
    return DebugTransport(static_cast<Holder*>(holder));
}

DebugTransport::DebugTransport(const DebugTransport& other) : DebugTransport(other.holder_) {}

void DebugTransport::build(const Creator& create, int settleMs, const Notice& notice, uint32_t waitBoundMs) {
    trace_ = std::getenv("DEBUGTRANSPORT_TRACE") != nullptr;
    auto holder = std::make_unique<Holder>();
    holder->handler = std::make_unique<vxcmd_trans_throw_error_handler>();
    try {
        holder->transport.reset(create(*holder->handler));
        if (!holder->transport)
            throw DebugTransportException("Failed to create transport");
        if (const std::string text = holder->transport->openNotice(); notice && !text.empty())
            notice(text);
        // A reconnect meets a chip that was up (or is gone): it does not
        // wait for it to settle, and takes it only as the session left it.
        if (waitBoundMs > 0) {
            holder->transport->boundWaits(waitBoundMs);
            holder->transport->resumeSession();
        } else if (settleMs > 0) {
            QThread::msleep(static_cast<unsigned long>(settleMs));
        }
        if (!holder->transport->initialise(nullptr))
            throw DebugTransportException("Failed to open transport", holder->transport->chipStartedAgain());
    } catch (const vxcmd_trans_exception& e) {
        // If the creator failed, transport is null, so the restart flag is false.
        throw DebugTransportException(e.text(), holder->transport && holder->transport->chipStartedAgain());
    }
    // The holder is released only on success; on any throw the unique_ptr frees it.
    holder_ = holder.release();
}

DebugTransport::~DebugTransport() {
    // Only the last reference closes the transport.
    if (!holder_ || --holder_->references > 0)
        return;
    try {
        // Errors from close and reset are swallowed so that the destructor never throws.
        holder_->transport->close();
    } catch (const std::exception&) {
    }
    try {
        holder_->transport.reset();
    } catch (const std::exception&) {
    }
    delete holder_;
}

bool DebugTransport::chipStartedAgain() const { return holder_->transport->chipStartedAgain(); }

void DebugTransport::boundWaits(uint32_t milliseconds) { holder_->transport->boundWaits(milliseconds); }

bool DebugTransport::usesTovelink() const { return holder_->transport->usesTovelink(); }
void DebugTransport::confirmChip() {
    try {
        holder_->transport->confirmChip();
    } catch (const vxcmd_trans_exception& e) {
        throw DebugTransportException(e.text(), holder_->transport->chipStartedAgain());
    }
}

void DebugTransport::execute(hostlink::VXCMD_PDU& unit) {
    // The type is forced to get request, since sendBytes accepts only a get response as the
    // answer.
    unit.setType(hostlink::VXCMD_PDU::kTypeGetRequest);
    bool sent = false;
    try {
        sent = holder_->transport->sendBytes(unit.data(), unit.size());
    } catch (const vxcmd_trans_exception& e) {
        throw DebugTransportException(e.text());
    }
    if (!sent)
        throw DebugTransportException("Transport failed");
    // The status is the chip's, because sendBytes copied the answer into the unit.
    if (unit.status() != 0)
        throw DebugTransportException("Command returned error code");
}
