#include "dorvak/plugin/vxcmd/vxcmdspi.h"

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/vxcmd/dordebugpdu.h"
#include "flash/firmwareid.h"
#include "platform/clock.h"
#include "tovelink/opennotice.h"
#include "tovelink/tovelink.h"

#include <strings.h>

#include <chrono>
#include <vector>

namespace {

const char kCommunicationError[] = "Communication error";

// Mailbox states.
enum MailboxState : uint16_t {
    kIdle = 0,
    kAskBuffer = 1,
    kGranted = 2,
    kIdleToo = 3,
    kRequestWritten = 4,
    kProcessing = 5,
    kAnswerReady = 6,
    kHostDone = 7,
};

constexpr int kFirstReadTries = 2;
constexpr int kStateTries = 5;
constexpr int kStateWaitMs = 200;
constexpr int kMailboxResets = 10;
constexpr int kAnswerWaitMs = 1000;
constexpr uint16_t kReproducibleBuffer = 512;
constexpr uint16_t kNoVxcmdFunction = 7;
// The shallow-sleep word while the debugger keeps shallow sleep off.
constexpr uint16_t kShallowSleepOff = 0xFFFF;

bool idle(uint16_t state) { return state == kIdle || state == kIdleToo; }

// One call into tovelink for the calling thread's access: an access that
// was given up makes none (chipwait::Refused), and the call is noted as a
// wait for the chip's answer while it lasts.
template <typename Function, typename... Arguments>
auto onChip(chipwait::Carrier carrier, Function function, Arguments&&... arguments) {
    chipwait::checkCall();
    chipwait::Call waiting(carrier);
    return function(std::forward<Arguments>(arguments)...);
}

}  // namespace

chipwait::LockHold tovelinkLock(chipwait::Carrier carrier) {
    // tovelink's error state tells a lock it could not take at all from one
    // that another holder keeps.
    return chipwait::LockHold(tovel_lock, tovel_unlock, tovel_isopen, carrier, tovel_get_thread_error,
                              tovel_clear_last_error);
}

HQScraper::HQScraper(vxcmd_spi& transport, HqReceiver& receiver, uint16_t hqWord)
    : transport_(transport), receiver_(receiver), hqWord_(hqWord) {}

HQScraper::~HQScraper() { stop(1000); }

void HQScraper::setHqPeriod(int milliseconds) {
    std::lock_guard<std::mutex> guard(section_);
    hundreds_ = static_cast<uint16_t>(milliseconds / 100);
    remainder_ = static_cast<uint16_t>(milliseconds % 100);
}

uint32_t HQScraper::run() {
    while (keepGoing()) {
        unsigned short waiting = 0;
        // Noted as a wait for the chip like every other call: a silent chip
        // that holds this read up is named as such, not as a lock that
        // another program keeps.
        if (onChip(transport_.carrier_, tovel_read, hqWord_, &waiting) == 0 && waiting > 0 && scrapeOne())
            continue;
        std::lock_guard<std::mutex> guard(section_);
        for (unsigned i = 0; i < hundreds_ && keepGoing(); ++i)
            transport_.sleepMs(100);
        if (keepGoing())
            transport_.sleepMs(remainder_);
    }
    return 0;
}

bool HQScraper::scrapeOne() {
    VXCMD_HQ_SCRAPING_LEN_PDU length;
    length.setSequenceNumber(0);
    if (!transport_.sendBytes(length.data(), length.size()) || length.status() != 0 || length.waiting() == 0)
        return false;
    VXCMD_HQ_SCRAPING_PDU unit(length.waiting());
    if (!transport_.sendBytes(unit.data(), unit.size()) || unit.status() != 0 || unit.wordAt(12) == 0)
        return false;
    receiver_.receive(unit.message());
    return true;
}

vxcmd_spi::vxcmd_spi(vxcmd_trans_error_handler* handler, const std::string& options, int port, int multiplexer,
                     platform::Clock* clock)
    : vxcmd_trans(handler),
      clock_(clock ? *clock : platform::systemClock()),
      carrier_(chipwait::carrierOf(QString::fromStdString(options))) {
    // A silence over a far host names the chip behind it when the far host
    // shows it is at the call.
    if (carrier_ == chipwait::Carrier::FarHost)
        chipwait::hearFarHostThrough(tovel_far_host_heard);
    // What the open leaves in tovelink's error state is its own, not that of
    // whatever came before.
    tovel_clear_last_error();
    if (chipwait::mayOpen()) {
        // tovelink finds the chip as it opens.
        const chipwait::Call opening(carrier_, true);
        tovelOpen_ = tovel_open(options.c_str(), port, multiplexer) == 1;
    }
    if (tovelOpen_)
        openNotice_ = QString::fromLatin1(tovelink::openNotice(tovel_get_thread_error).c_str()).toStdString();
}

vxcmd_spi::~vxcmd_spi() {
    try {
        if (isOpen())
            close();
    } catch (const std::exception&) {
    }
    scraper_.reset();
    if (tovelOpen_)
        tovel_close();
}

void vxcmd_spi::sleepMs(int64_t ms) {
    if (ms > 0)
        clock_.sleepFor(std::chrono::milliseconds(ms));
}

int64_t vxcmd_spi::nowMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now()).count(); }

bool vxcmd_spi::reproducible() {
    const char* value = onChip(carrier_, tovel_getvar, "SPIDEBUG_REPRODUCIBLE");
    return value && strcasecmp(value, "ON") == 0;
}

std::string vxcmd_spi::getvar(const std::string& name) {
    const char* value = onChip(carrier_, tovel_getvar, name.c_str());
    return value ? value : "";
}

uint16_t vxcmd_spi::readWord(uint16_t address) {
    unsigned short value = 0;
    return onChip(carrier_, tovel_read_verify, address, &value) == 0 ? value : 0xFFFF;
}

bool vxcmd_spi::writeWord(uint16_t address, uint16_t value) {
    return onChip(carrier_, tovel_write_verify, address, value) == 0;
}

bool vxcmd_spi::transferFailed() {
    failLink(spiConnectionFailure(tovelinkFailureText(tovel_get_thread_error)).toStdString());
    return false;
}

bool vxcmd_spi::exchangeRead(uint16_t address, uint16_t* value) {
    unsigned short word = 0;
    if (onChip(carrier_, tovel_read_verify, address, &word) != 0)
        return transferFailed();
    *value = word;
    return true;
}

bool vxcmd_spi::exchangeWrite(uint16_t address, uint16_t value) {
    return onChip(carrier_, tovel_write_verify, address, value) == 0 || transferFailed();
}

bool vxcmd_spi::writeState(uint16_t value) {
    if (onChip(carrier_, tovel_write_verify, mailbox_, value) == 0)
        return true;
    if (tovel_get_thread_error(nullptr, nullptr) != TOVEL_ERR_VERIFY_WRITE)
        return transferFailed();
    // The firmware owns the state word and may move it on before it is read
    // back (or never take it up): a read-back that differs is no failure of
    // the link, and the wait that follows tells a firmware that does not
    // answer.  What tovelink said of it stands for nothing that follows.
    tovel_clear_last_error();
    return true;
}

bool vxcmd_spi::setMailboxState(uint16_t value, uint16_t* next) {
    if (!writeState(value))
        return false;
    for (int attempt = 0; attempt < kStateTries; ++attempt) {
        if (onChip(carrier_, tovel_write, doorbell_, 0) != 0)
            return transferFailed();
        const int64_t start = nowMs();
        for (;;) {
            uint16_t state = 0;
            if (!exchangeRead(mailbox_, &state))
                return false;
            if (state != value) {
                if (reproducible())
                    sleepMs(nowMs() - start);
                *next = state;
                return true;
            }
            if (nowMs() - start >= kStateWaitMs)
                break;
            sleepMs(1);
        }
    }
    // The firmware never took the state up: it is not answering.
    failLink(silenceText(kStateTries * kStateWaitMs));
    return false;
}

int vxcmd_spi::requestBuffer(const hostlink::VXCMD_PDU& request, uint16_t* buffer) {
    const uint16_t length = request.lengthInWords();
    uint16_t size = reproducible() ? kReproducibleBuffer : length;
    for (;;) {
        uint16_t state = 0;
        if (!exchangeWrite(static_cast<uint16_t>(mailbox_ + 1), size) || !setMailboxState(kAskBuffer, &state))
            return NotOpen;
        if (state == kGranted)
            return exchangeRead(static_cast<uint16_t>(mailbox_ + 2), buffer) ? Done : NotOpen;
        if (size == length)
            return Failed;
        const uint16_t half = size / 2;
        size = half > length ? half : length;
    }
}

bool vxcmd_spi::resetMailbox(uint16_t* state, bool busyWillDo) {
    for (int i = 0;
         i < kMailboxResets && !idle(*state) && !(busyWillDo && (*state == kProcessing || *state == kAnswerReady)); ++i)
        if (!setMailboxState(kHostDone, state))
            return false;
    return true;
}

int vxcmd_spi::transact(hostlink::VXCMD_PDU& unit, bool wantAnswer) {
    // A link that failed is not tried again, not even by opening it anew.
    if (linkFailed())
        return NotOpen;
    if (!isOpen()) {
        initialise(receiver_);
        if (!isOpen())
            return NotOpen;
    }
    const chipwait::LockHold lock = tovelinkLock(carrier_);
    lock.require();
    // Every exchange below stops at the first transfer that fails or state
    // that the firmware leaves untouched (the link has failed then, and
    // transferFailed or setMailboxState said why): nothing more goes to a
    // chip that may be another one by now.
    const bool repeatable = reproducible();
    // A transfer that fails says why in tovelink's error state: nothing
    // older may stand for it.
    tovel_clear_last_error();
    uint16_t state = 0;
    if (!keepsSessionsSign(&state) || !resetMailbox(&state, false))
        return NotOpen;
    if (!idle(state))
        return Failed;
    auto* words = reinterpret_cast<unsigned short*>(unit.data());
    const uint16_t length = unit.lengthInWords();
    uint16_t buffer = 0;
    bool haveBuffer = false;
    if (!repeatable) {
        if (onChip(carrier_, tovel_vxcmd_cmd, words, length, wantAnswer ? 1 : 0) == 0)
            return Done;
        const bool noVxcmdCall = tovel_get_thread_error(nullptr, nullptr) == kNoVxcmdFunction;
        // The mailbox takes the unit over; what the call failed with is no
        // failure of the transfers that follow.
        tovel_clear_last_error();
        if (!noVxcmdCall && (!exchangeRead(mailbox_, &state) || !resetMailbox(&state, true)))
            return NotOpen;
    }
    if (idle(state)) {
        const int granted = requestBuffer(unit, &buffer);
        if (granted != Done)
            return granted;
        haveBuffer = true;
        if (onChip(carrier_, tovel_write_block_verify, buffer, length, words) != 0) {
            transferFailed();
            return NotOpen;
        }
        if (!setMailboxState(kRequestWritten, &state))
            return NotOpen;
        if (!wantAnswer)
            return Done;
    }
    const int64_t start = nowMs();
    while (state == kProcessing && nowMs() - start < kAnswerWaitMs) {
        sleepMs(1);
        if (!exchangeRead(mailbox_, &state))
            return NotOpen;
    }
    if (state == kProcessing) {
        failLink(silenceText(kAnswerWaitMs));
        return NotOpen;
    }
    if (state != kAnswerReady)
        return Failed;
    if (repeatable)
        sleepMs(nowMs() - start);
    if (!haveBuffer && !exchangeRead(static_cast<uint16_t>(mailbox_ + 2), &buffer))
        return NotOpen;
    if (onChip(carrier_, tovel_read_block_verify, buffer, length, words) != 0) {
        transferFailed();
        return NotOpen;
    }
    if (!setMailboxState(kHostDone, &state))
        return NotOpen;
    return state == kIdle ? Done : Failed;
}

int vxcmd_spi::transactReply(hostlink::VXCMD_PDU& request, hostlink::VXCMD_PDU& answer) {
    answer = hostlink::VXCMD_PDU(request.clone());
    return transact(answer, true);
}

int vxcmd_spi::transactNoReply(hostlink::VXCMD_PDU& request) {
    hostlink::VXCMD_PDU copy(request.clone());
    return transact(copy, false);
}

bool vxcmd_spi::initialise(HqReceiver* receiver) {
    mailbox_ = buildIdAddress_ = buildNameAddress_ = startup_ = shallowSleep_ = hqWord_ = 0;
    mailboxReady_ = false;
    doorbell_ = 0x006B;
    receiver_ = receiver;
    if (!tovelOpen_)
        return false;
    const chipwait::LockHold lock = tovelinkLock(carrier_);
    lock.require();
    unsigned short version = 0;
    // The first transfer to a chip that has just come back (powered on, its
    // simulator's daemon started anew by that very call) may fail: it is
    // tried once more before the chip counts as out of reach.
    bool reached = false;
    for (int attempt = 0; attempt < kFirstReadTries && !reached; ++attempt)
        reached = onChip(carrier_, tovel_read_verify, kChipVersionRegister, &version) == 0;
    if (!reached)
        report(
            "Unable to communicate with the Veltrix chip.\nPlease check the SPI cable is connected, that the chip "
            "is powered on, and the correct drivers are loaded.\n",
            kCommunicationError, 2, 0);
    // Where no chip answers, the version reads as every word there does: a
    // session's chip that may answer again (nothing is written meanwhile), or
    // no chip to start a session on.
    if (const NoAnswer pattern = wordsReadAlike({version}); pattern != NoAnswer::None) {
        if (resuming_)
            throw chipwait::Refused(chipDoesNotAnswer(pattern));
        report(chipDoesNotAnswer(pattern).toStdString(), kCommunicationError, 2, 0);
    }
    // A chip that a session set up has these already.
    if ((version >> 8) == 0 && !resuming_) {
        writeWord(0xF8F9, readWord(0xF8DD));
        writeWord(0xF8FA, readWord(0xF8DE));
    }
    readFailed_ = false;
    SlutReader table(*this);
    const bool located = table.locate(0);
    // The session's chip had its table: one that shows none where every
    // read went through is another.
    if (resuming_ && (!located || !table.has(9)))
        return readFailed_ ? transferFailed() : failChipStartedAgain();
    if (!located) {
        report(
            "The application was unable to find a lookup table on the chip.\nPlease check the chip is running.  "
            "You may need to reset the chip, then\nreconnect.",
            "Unable to find look up table fingerprint.", 2, 0);
        return false;
    }
    if (!table.has(9)) {
        report(
            "The application was unable to find entries in the look up table on chip.\nPlease use an "
            "alternative transport, update the firmware to a version that supports VXCMD/SPI, or, if using a "
            "version of the firmware significantly newer than this spotware, update this software.",
            "Unable to find look up table entry", 2, 0);
        return false;
    }
    mailboxReady_ = true;
    mailbox_ = static_cast<uint16_t>(table.value(9));
    buildIdAddress_ = static_cast<uint16_t>(table.value(8));
    if (table.has(11))
        doorbell_ = static_cast<uint16_t>(table.value(11));
    startup_ = static_cast<uint16_t>(table.value(29));
    shallowSleep_ = static_cast<uint16_t>(table.value(30));
    hqWord_ = static_cast<uint16_t>(table.value(35));
    buildNameAddress_ = static_cast<uint16_t>(table.value(13) != 0 ? table.value(13) : table.value(7));
    if (resuming_ && !keepsSessionsSign())
        return false;
    if (mailboxReady_) {
        onChip(carrier_, tovel_vxcmd_init, doorbell_, mailbox_);
        if (startup_ != 0) {
            writeWord(startup_, 1);
            writeWord(static_cast<uint16_t>(startup_ + 1), 0xC200);
        }
        shallowSleepOff();
    }
    onChip(carrier_, tovel_vek_go);
    if (onChip(carrier_, tovel_vek_stopped) != 0) {
        onChip(carrier_, tovel_vek_reset_and_go);
        if (onChip(carrier_, tovel_vek_stopped) != 0) {
            report(
                "SPI communications failed.\nFailed to unpause the chip after reading the look-up table\nPlease "
                "check the cable and power supply, then use Reconnect to retry. ",
                kCommunicationError, 2, 0);
            return false;
        }
    }
    if (mailboxReady_ && receiver_ && hqWord_ != 0 && enableHqScraping(true)) {
        scraper_ = std::make_unique<HQScraper>(*this, *receiver_, hqWord_);
        scraper_->start();
        hqActive_ = true;
    }
    return mailboxReady_;
}

bool vxcmd_spi::keepsSessionsSign(uint16_t* mailboxState) {
    // What ends a session for good is read with care: verified, and a word
    // that reads otherwise once more, so that one garbled on a noisy link is
    // not taken for a chip started again.  A firmware without the word tells
    // nothing of a restart.
    std::vector<unsigned> read;
    bool kept = shallowSleep_ == 0;
    for (int attempt = 0; attempt < 2 && !kept; ++attempt) {
        uint16_t word = 0;
        if (!exchangeRead(shallowSleep_, &word))
            return false;
        read.push_back(word);
        kept = word == kShallowSleepOff;
    }
    // The sign reads all ones, as every word does where no chip answers: the
    // mailbox's state, which the firmware keeps at 0 to 7, tells.
    uint16_t state = 0;
    if (kept) {
        if (!exchangeRead(mailbox_, &state))
            return false;
        if (state <= kHostDone) {
            if (mailboxState)
                *mailboxState = state;
            return true;
        }
        read.push_back(state);
    }
    // A chip started again still answers with its version; where no chip
    // answers it reads as the words above did, and nothing is sent there:
    // the exchange is refused with what was read, and the session's chip
    // may answer again.
    uint16_t version = 0;
    if (!exchangeRead(kChipVersionRegister, &version))
        return false;
    read.push_back(version);
    if (const NoAnswer pattern = wordsReadAlike(read); pattern != NoAnswer::None)
        throw chipwait::Refused(chipDoesNotAnswer(pattern));
    if (!kept)
        return failChipStartedAgain();
    // The session's chip, its mailbox in a state the exchange deals with.
    if (mailboxState)
        *mailboxState = state;
    return true;
}

bool vxcmd_spi::failChipStartedAgain() {
    const std::string why = "The chip started again: what the debugger set up on it is gone.";
    letGoOfChipStartedAgain(why);
    report(why, kCommunicationError, 2, 0);
    return false;
}

void vxcmd_spi::confirmChip() {
    vxcmd_trans::confirmChip();
    if (!isOpen())
        return;
    const chipwait::LockHold lock = tovelinkLock(carrier_);
    lock.require();
    tovel_clear_last_error();
    keepsSessionsSign();
}

void vxcmd_spi::shallowSleepOff() {
    if (shallowSleep_ == 0) {
        report(
            "SPI communications suboptimal.\nThis firmware build does not support shallow sleep suppression.\nSPI "
            "communications may be slow",
            kCommunicationError, 2, -1);
        return;
    }
    if (!writeWord(shallowSleep_, kShallowSleepOff)) {
        mailboxReady_ = false;
        report(
            "SPI communications failed.\nFailed to write to disable Shallow Sleep.\nPlease check the cable and "
            "power supply, then use Reconnect to retry. ",
            kCommunicationError, 2, 0);
        return;
    }
    const char* fastest = onChip(carrier_, tovel_getvar, "SPIMAXCLOCK");
    if (fastest)
        onChip(carrier_, tovel_setvar, "SPICLOCK", std::string(fastest).c_str());
    for (int i = 0; i < 3; ++i)
        readWord(shallowSleep_);
}

bool vxcmd_spi::close() {
    // What the session changed on the chip is put back, unless the link
    // failed: then nothing more is said to the chip.
    if (shallowSleep_ != 0 && !linkFailed())
        writeWord(shallowSleep_, 0);
    shallowSleep_ = 0;
    if (scraper_) {
        scraper_.reset();
        hqActive_ = false;
        try {
            if (!linkFailed())
                enableHqScraping(false);
        } catch (const vxcmd_trans_exception&) {
        }
    }
    hqWord_ = 0;
    mailboxReady_ = false;
    return true;
}

bool vxcmd_spi::reset(int kind) {
    const chipwait::LockHold lock = tovelinkLock(carrier_);
    lock.require();
    if (kind == 1) {
        for (;;) {
            hostlink::VXCMD_WARM_RESET_PDU unit;
            const int result = transactNoReply(unit);
            if (result == Done)
                break;
            if (result == NotOpen)
                return false;
            if (report("Reset Failed.", "Communications Error", 2, 2) != 2)
                return false;
        }
    } else if (kind == 2) {
        if (onChip(carrier_, tovel_vek_reset_and_go) != 0)
            report("Cold reset failed\n", "Error", 3, 0);
    }
    sleepMs(1000);
    if (scraper_) {
        scraper_.reset();
        hqActive_ = false;
    }
    shallowSleepOff();
    return true;
}

bool vxcmd_spi::resetAndClose(int kind) {
    bool ok = false;
    try {
        ok = reset(kind);
    } catch (...) {
        close();
        throw;
    }
    return close() && ok;
}

void vxcmd_spi::setHqPeriod(int milliseconds) {
    if (scraper_)
        scraper_->setHqPeriod(milliseconds);
}

bool vxcmd_spi::read_mem(GenericPointer where, unsigned short count, unsigned short* out) {
    if (where.space() != 4)
        return false;
    const chipwait::LockHold lock = tovelinkLock(carrier_);
    lock.require();
    const bool ok = onChip(carrier_, tovel_read_block_verify, static_cast<unsigned short>(where.byteAddress() / 2),
                           count, out) == 0;
    readFailed_ = readFailed_ || !ok;
    if (onChip(carrier_, tovel_vek_stopped) == 1)
        onChip(carrier_, tovel_vek_go);
    return ok;
}

bool vxcmd_spi::buildId(int* id, uint16_t* name, int count) {
    if (!isOpen() || buildIdAddress_ == 0 || buildNameAddress_ == 0)
        return false;
    const chipwait::LockHold lock = tovelinkLock(carrier_);
    lock.require();
    for (int i = 0; i < count; ++i) {
        unsigned short word = 0;
        if (onChip(carrier_, tovel_read_verify, static_cast<unsigned short>(buildNameAddress_ + i), &word) != 0)
            return false;
        if (name)
            name[i] = word;
        if (word == 0)
            break;
    }
    unsigned short word = 0;
    if (onChip(carrier_, tovel_read_verify, buildIdAddress_, &word) != 0)
        return false;
    if (id)
        *id = word;
    return true;
}

vxcmd_trans* makeSpiTransport(vxcmd_trans_error_handler& handler, const QStringList& answers) {
    const QString options = spiTransportOptions(answers);
    if (options.isEmpty())
        return nullptr;
    const QString problem = spiOptionsProblem(options);
    if (!problem.isEmpty())
        throw vxcmd_trans_exception(2, 0, problem.toStdString(), kCommunicationError);
    return new vxcmd_spi(&handler, sessionOptions(options).toStdString(), -1, -1);
}
