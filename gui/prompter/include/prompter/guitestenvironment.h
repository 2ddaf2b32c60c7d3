// What a headless GUI test needs before its application object exists: the
// offscreen platform and a home, configuration and data folder of its own, so
// that settings (the user's and the machine-wide ones) and per-user folders
// never touch the real ones.  The folders go when the object does and the
// environment is put back.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <functional>

class QApplication;

namespace prompter {

class GuiTestEnvironment {
public:
    GuiTestEnvironment();
    ~GuiTestEnvironment();
    GuiTestEnvironment(const GuiTestEnvironment&) = delete;
    GuiTestEnvironment& operator=(const GuiTestEnvironment&) = delete;

    QString home() const;
    QString configHome() const;  // XDG_CONFIG_HOME
    QString dataHome() const;  // XDG_DATA_HOME

private:
    void set(const char* name, const QByteArray& value);

    QTemporaryDir dir_;
    QList<QPair<QByteArray, QPair<bool, QByteArray>>> saved_;
};

// The application object of a test process: a new QApplication, or null
// when the process has one already.
std::unique_ptr<QApplication> makeTestApplication();

// Runs the event loop until the condition holds (true) or the limit has
// passed (false): for tests and demo drivers that wait for what a window
// shows.
bool waitWithEvents(const std::function<bool()>& condition, int limitMs = 10000);

}  // namespace prompter
