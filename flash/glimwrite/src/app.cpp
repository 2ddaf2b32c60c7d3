#include "glimwrite/app.h"

#include "glimwrite/dialog.h"

#include "platform/localsocket.h"
#include "platform/paths.h"
#include "prompter/prompter.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace glimwrite {

// --- command line ------------------------------------------------------------

namespace {

// The leading decimal value of a text, as the C library reads it.
int decimal(const QString& text) { return std::atoi(text.toLocal8Bit().constData()); }

}  // namespace

void GlimwriteCmdLineInfo::ParseParam(const QString& parameter, bool isSwitch) {
    if (isSwitch) {
        if (parameter.compare(QLatin1String("mul"), Qt::CaseInsensitive) == 0) {
            multiplexer = 0;
        } else if (parameter.compare(QLatin1String("xtal"), Qt::CaseInsensitive) != 0) {
            prompter::warning(
                nullptr, QStringLiteral("Unknown command line option"),
                QStringLiteral("can only use -MUL [n] [-XTAL m]\nwhere n is 0..15 for a Multi-spi device "
                               "(default 0),\nand m is crystal speed, one of of 0(no xtal), 10, 16, 26 or "
                               "32"));
        }
        lastSwitch = parameter;
        return;
    }
    if (lastSwitch.compare(QLatin1String("mul"), Qt::CaseInsensitive) == 0) {
        multiplexer = decimal(parameter);
        if (multiplexer < 0 || multiplexer > 15)
            multiplexer = 0;
    } else if (lastSwitch.compare(QLatin1String("xtal"), Qt::CaseInsensitive) == 0) {
        crystal = decimal(parameter);
        if (crystal != 0 && crystal != 10 && crystal != 16 && crystal != 26 && crystal != 32)
            prompter::warning(nullptr, QStringLiteral("Incorrect command line operation"),
                              QStringLiteral("can only use [-XTAL m]\nwhere m is 0, 10, 16, 26 or 32"));
    } else {
        fileName = parameter;
    }
}

void GlimwriteCmdLineInfo::parse(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        // A switch begins with '-', or with '/' when one of the switches'
        // words follows ('/' also begins every absolute path).
        const QString word = argument.mid(1);
        const bool known = word.compare(QLatin1String("mul"), Qt::CaseInsensitive) == 0 ||
                           word.compare(QLatin1String("xtal"), Qt::CaseInsensitive) == 0;
        const bool isSwitch = argument.size() > 1 &&
                              (argument[0] == QLatin1Char('-') || (argument[0] == QLatin1Char('/') && known));
        ParseParam(isSwitch ? word : argument, isSwitch);
    }
}

// --- hand-over ---------------------------------------------------------------

namespace {

constexpr uint32_t kLongestPath = 1u << 20;
constexpr auto kHandOverTime = std::chrono::milliseconds(2000);
// Connections read at once; beyond them the oldest gives way, so that a
// flood of silent ones cannot hold the descriptors nor shut out a real
// hand-over for long.
constexpr size_t kMostConnections = 16;

std::filesystem::path socketPath() { return platform::runtimeFolder() / "GlimwriteDialog"; }

}  // namespace

bool HandOver::send(const QString& path) {
    auto socket = platform::LocalSocket::connect(socketPath());
    if (!socket)
        return false;
    const QByteArray bytes = path.toUtf8();
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    return socket->sendAll(&length, sizeof length, kHandOverTime) &&
           socket->sendAll(bytes.constData(), bytes.size(), kHandOverTime);
}

// One connection being read: the bytes so far of its length word and path.
struct HandOver::Connection {
    uint64_t id = 0;
    std::unique_ptr<platform::LocalSocket> socket;
    QSocketNotifier* notifier = nullptr;  // a child of the HandOver
    QByteArray bytes;
};

HandOver::HandOver(QObject* parent) : QObject(parent) {}

HandOver::~HandOver() = default;

bool HandOver::listen() {
    // An instance that answers keeps the socket; one left by a crash does not.
    server_ = platform::LocalServer::listen(socketPath());
    if (!server_)
        return false;
    notifier_ = new QSocketNotifier(server_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HandOver::accept);
    return true;
}

void HandOver::accept() {
    while (auto socket = server_->accept()) {
        if (connections_.size() >= kMostConnections)
            drop(connections_.front()->id);
        auto connection = std::make_unique<Connection>();
        const uint64_t id = connection->id = ++nextId_;
        connection->notifier = new QSocketNotifier(socket->descriptor(), QSocketNotifier::Read, this);
        connection->socket = std::move(socket);
        connect(connection->notifier, &QSocketNotifier::activated, this, [this, id] { read(id); });
        // A connection that has not sent its path in time is given up.
        QTimer::singleShot(kHandOverTime, connection->notifier, [this, id] { drop(id); });
        connections_.push_back(std::move(connection));
        // Bytes sent before the notifier watched are read now.
        read(id);
    }
}

HandOver::Connection* HandOver::find(uint64_t id) {
    for (const auto& connection : connections_)
        if (connection->id == id)
            return connection.get();
    return nullptr;
}

void HandOver::drop(uint64_t id) {
    const auto at = std::find_if(connections_.begin(), connections_.end(),
                                 [id](const std::unique_ptr<Connection>& c) { return c->id == id; });
    if (at == connections_.end())
        return;
    // The notifier may be the one whose signal runs now.
    (*at)->notifier->setEnabled(false);
    (*at)->notifier->deleteLater();
    connections_.erase(at);
}

void HandOver::read(uint64_t id) {
    Connection* connection = find(id);
    if (!connection)
        return;
    for (;;) {
        uint32_t length = 0;
        size_t wanted = sizeof length;
        if (connection->bytes.size() >= static_cast<qsizetype>(sizeof length)) {
            std::memcpy(&length, connection->bytes.constData(), sizeof length);
            if (length == 0 || length > kLongestPath) {
                drop(id);
                return;
            }
            wanted += length;
        }
        const size_t have = static_cast<size_t>(connection->bytes.size());
        if (have == wanted && length != 0) {
            const QString path = QString::fromUtf8(connection->bytes.constData() + sizeof length,
                                                   static_cast<qsizetype>(length));
            // Gone before the path goes on: what it sets off may ask the
            // user, and the event loop of that question reads on.
            drop(id);
            emit received(path);
            return;
        }
        char chunk[4096];
        const long got = connection->socket->receiveAvailable(chunk, std::min(sizeof chunk, wanted - have));
        if (got == 0)
            return;  // the rest comes later
        if (got < 0) {
            drop(id);  // hung up before the whole path came
            return;
        }
        connection->bytes.append(chunk, static_cast<qsizetype>(got));
    }
}

// --- the application -----------------------------------------------------------

int CGlimwriteApp::InitInstance(const QStringList& arguments) {
    CGlimwriteDlg dialog;
    GlimwriteCmdLineInfo line;
    line.parse(arguments);
    dialog.multiplexer = line.multiplexer;
    if (dialog.multiplexer == -1) {
        if (const char* spimul = std::getenv("SPIMUL"))
            dialog.multiplexer = std::atoi(spimul);
    }
    if (!line.fileName.isEmpty()) {
        // A running instance takes the file; this start ends without a window.
        if (HandOver::send(line.fileName))
            return 0;
        dialog.pendingFile = line.fileName;
    }
    // A speed the library does not know leaves its crystal as it was.
    dialog.chip().SetVekCrystalSpeedMhz(line.crystal);
    if (dialog.OnInitDialog()) {
        dialog.listenForHandOver();
        dialog.exec();
    }
    return 0;
}

}  // namespace glimwrite
