/*
 * Runs the COM port on a thread of its own. start() opens the device and launches run(); after
 * that, sendString() and stop() only touch commands_ and stopAsked_ under lock_ and then set
 * wake_, and only run() touches the port. run() polls the wake event and the port together. It
 * writes each queued command whole, gathers incoming bytes into a block and emits the block once
 * the line goes quiet or the block is full. A stop closes the port from inside run(), and the
 * destructor then joins the thread.
 */
#include "bookreach/comthread.h"

#include <QLoggingCategory>

#include <chrono>
#include <vector>

namespace bookreach {

// The port's trace, for a developer (QT_LOGGING_RULES="bookreach.com.debug=true").
Q_LOGGING_CATEGORY(comTrace, "bookreach.com", QtWarningMsg)

CComThread::~CComThread() {
    // stop() has to come before join(): a run() with no block under way polls without a timeout
    // and would never end on its own.
    stop();
    if (thread_.joinable())
        thread_.join();
}

void CComThread::setPort(const QString& number) {
    if (!port_)
        port_number_ = number;
}

void CComThread::setBaud(int baud) {
    if (!port_)
        baud_ = baud;
}

bool CComThread::start(QString* error) {
    const QString name = QStringLiteral("COM") + port_number_;
    // An empty path means the name did not resolve, and the default reason "no such port" is the
    // one reported.
    const std::filesystem::path device = platform::resolvePortName(name.toStdString());
    std::string why = "no such port";
    if (!device.empty()) {
        platform::SerialSettings settings;
        settings.baud = static_cast<uint32_t>(baud_);
        settings.flowControl = true;
        port_ = platform::openSerialDevice(device, settings, &why);
    }
    if (!port_) {
        if (error)
            *error = QStringLiteral("Could not open %1: %2").arg(name, QString::fromStdString(why));
        return false;
    }
    // The thread starts only after port_ is set, so run() always has an open port to poll.
    thread_ = std::thread(&CComThread::run, this);
    return true;
}

void CComThread::sendString(const QByteArray& command) {
    std::lock_guard<std::mutex> guard(lock_);
    commands_.push_back(command);
    // run() clears wake_ before it takes the queue, so a command added at any moment is either in
    // that swap or leaves the event set for the next poll.
    wake_.set();
}

void CComThread::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopAsked_ = true;
    wake_.set();
}

void CComThread::writeAll(const QByteArray& bytes) {
    qCDebug(comTrace).noquote() << "OnComSendString [" + QString::fromLatin1(bytes) + "]";
    qsizetype done = 0;
    while (done < bytes.size()) {
        // writeSome may take only part of the bytes, so the loop carries on from the offset
        // already written.
        const long n = port_->writeSome(bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            qCDebug(comTrace) << "    Can not send string";
            return;
        }
        done += n;
        if (done < bytes.size()) {
            std::vector<platform::PollEntry> entries{{port_->descriptor(), false, true}};
            // Waits up to 500 ms for the port to accept more; the poll's result is not checked,
            // and the loop simply tries the write again.
            platform::pollDescriptors(entries, std::chrono::milliseconds(500));
        }
    }
    qCDebug(comTrace) << "    Sent String";
}

void CComThread::run() {
    QByteArray block;
    for (;;) {
        std::vector<platform::PollEntry> entries{{wake_.descriptor(), true, false}, {port_->descriptor(), true, false}};
        // While a block is gathering, 10 ms without a byte ends it.
        const int ready = platform::pollDescriptors(entries,
                                                    std::chrono::milliseconds(block.isEmpty() ? -1 : kQuietMs));
        if (entries[0].ready) {
            // Cleared before the queue is swapped, so a command pushed after the swap sets the
            // event again and is not lost.
            wake_.clear();
            std::deque<QByteArray> commands;
            bool stopping = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                commands.swap(commands_);
                stopping = stopAsked_;
            }
            // A stop outranks the commands taken in the same swap, which are dropped unwritten.
            if (stopping) {
                port_.reset();  // closes the port
                return;
            }
            for (const QByteArray& command : commands)
                writeAll(command);
        }
        // A zero from poll means the 10 ms quiet timeout ran out, which happens only while a block
        // is gathering.
        if (ready == 0 && !block.isEmpty()) {
            emit received(block);
            block.clear();
            continue;
        }
        if (!entries[1].ready)
            continue;
        char buffer[kBlockSize];
        // Reads only the room left in the block, so a block never passes kBlockSize; with 1000
        // bytes gathered, at most 24 more are read.
        const long n = port_->readSome(buffer, kBlockSize - static_cast<size_t>(block.size()));
        if (n < 0) {
            qCDebug(comTrace) << "OnIdle :: Comms. Error";
            if (!block.isEmpty()) {
                emit received(block);
                block.clear();
            }
            // The next read comes after a pause, or at once for a command.
            std::vector<platform::PollEntry> wakeOnly{{wake_.descriptor(), true, false}};
            // The result is ignored: either the pause ends or a set wake_ cuts it short, and the
            // loop polls again either way.
            platform::pollDescriptors(wakeOnly, std::chrono::milliseconds(kRetryMs));
            continue;
        }
        block.append(buffer, n);
        if (static_cast<size_t>(block.size()) >= kBlockSize) {
            emit received(block);
            block.clear();
        }
    }
}

}  // namespace bookreach
