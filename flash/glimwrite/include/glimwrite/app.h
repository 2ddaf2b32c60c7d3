// Glimwrite, the dialog flash programmer: its command line, the hand-over of
// a file to an instance that already runs, and the application that runs
// the main dialog.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {
class LocalServer;
}

namespace glimwrite {

// The parsed command line: a file, then "-MUL [n]" and "-XTAL m".
struct GlimwriteCmdLineInfo {
    QString fileName;
    int multiplexer = -1;  // -1: not given
    int crystal = 26;  // MHz
    QString lastSwitch;  // without its '-' or '/'

    void ParseParam(const QString& parameter, bool isSwitch);
    // Every argument after the program's name.
    void parse(const QStringList& arguments);
};

// The single-instance hand-over: the running instance listens on the local
// socket "GlimwriteDialog" in the runtime folder; a second start with a file
// sends it the file's whole path.  A socket left by a crash is taken over.
// Connections are read as their bytes arrive, never waited for on the GUI
// thread: one that stays silent is dropped after its time, and meanwhile
// the dialog and every other connection go on.
class HandOver : public QObject {
    Q_OBJECT
public:
    // Sends the path to a running instance; false when none listens.
    static bool send(const QString& path);

    explicit HandOver(QObject* parent = nullptr);
    ~HandOver() override;
    // Becomes the instance unless one runs already; whether it listens.
    bool listen();
    bool listening() const { return server_ != nullptr; }

signals:
    // A second start handed over this path.
    void received(const QString& path);

private:
    struct Connection;
    void accept();
    // Takes what connection `id` has sent; a whole path is handed on.
    void read(uint64_t id);
    void drop(uint64_t id);
    Connection* find(uint64_t id);

    std::unique_ptr<platform::LocalServer> server_;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<std::unique_ptr<Connection>> connections_;
    uint64_t nextId_ = 0;
};

class CGlimwriteApp {
public:
    // Everything the program does: the exit status.
    int InitInstance(const QStringList& arguments);
};

}  // namespace glimwrite
