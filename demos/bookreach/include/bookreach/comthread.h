// bookreach's port thread: it owns the COM port, writes the commands the
// dialogs hand it and gives back what the chip sends, one block per burst.
//
// A block ends when the line has been quiet for 10 ms (the thread waits for
// the port with poll()) or when it holds 1024 bytes.  The port is opened
// (and a failure reported) before the thread starts; the GUI thread never
// touches it afterwards.
#pragma once

#include "platform/serial.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace bookreach {

class CComThread : public QObject {
    Q_OBJECT

public:
    static constexpr size_t kBlockSize = 1024;
    static constexpr int kQuietMs = 10;
    // After a failed read, the time before the next one.
    static constexpr int kRetryMs = 500;

    CComThread() = default;
    // Asks the thread to stop (if it still runs) and waits for it.
    ~CComThread() override;

    // Changes nothing once the port is open.
    void setPort(const QString& number);
    void setBaud(int baud);

    // Opens "COM" + number (comN in the port map) and starts the thread;
    // false, with the reason, when the port does not open.
    bool start(QString* error);
    // Hands a command to the thread, which writes it whole.
    void sendString(const QByteArray& command);
    // Asks the thread to close the port and end; does not wait.
    void stop();
    bool isOpen() const { return static_cast<bool>(port_); }

signals:
    // A block of text from the chip (on the thread; connect queued).
    void received(const QByteArray& block);

private:
    void run();
    void writeAll(const QByteArray& bytes);

    QString port_number_ = QStringLiteral("1");
    int baud_ = 115200;
    std::unique_ptr<platform::ByteStream> port_;
    platform::WakeEvent wake_;
    std::mutex lock_;
    std::deque<QByteArray> commands_;
    bool stopAsked_ = false;
    std::thread thread_;
};

}  // namespace bookreach
