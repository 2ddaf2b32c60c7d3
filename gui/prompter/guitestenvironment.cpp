/*
 * Sets up and tears down a private environment for headless GUI tests, plus helpers to create the
 * test application and to pump events until a condition holds. The constructor makes the
 * subfolders, points the environment variables and QSettings paths at them, and records each
 * variable's previous state so the destructor can put it back. It must be built before the
 * QApplication so the platform choice is seen.
 */
#include "prompter/guitestenvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

namespace prompter {

GuiTestEnvironment::GuiTestEnvironment() {
    QDir root(dir_.path());
    // The folders must exist before the variables and QSettings point at them.
    for (const char* sub : {"home", "config", "data", "system"})
        root.mkpath(QLatin1String(sub));
    set("QT_QPA_PLATFORM", "offscreen");
    set("HOME", home().toLocal8Bit());
    set("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    set("XDG_DATA_HOME", dataHome().toLocal8Bit());
    // QSettings works its folders out once per process; a second test in
    // the same process would otherwise write to the first one's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome());
    // Nor do machine-wide settings come from this machine's.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir_.filePath(QStringLiteral("system")));
}

GuiTestEnvironment::~GuiTestEnvironment() {
    // Restored in reverse order, so a name set twice ends with the value it had before the first
    // set.
    for (auto it = saved_.crbegin(); it != saved_.crend(); ++it) {
        // A variable that was absent beforehand is removed, not left set to an empty value.
        if (it->second.first)
            qputenv(it->first.constData(), it->second.second);
        else
            qunsetenv(it->first.constData());
    }
}

QString GuiTestEnvironment::home() const { return dir_.filePath(QStringLiteral("home")); }
QString GuiTestEnvironment::configHome() const { return dir_.filePath(QStringLiteral("config")); }
QString GuiTestEnvironment::dataHome() const { return dir_.filePath(QStringLiteral("data")); }

void GuiTestEnvironment::set(const char* name, const QByteArray& value) {
    // Records whether the variable existed and its value before it is overwritten.
    saved_.append({QByteArray(name), {qEnvironmentVariableIsSet(name), qgetenv(name)}});
    qputenv(name, value);
}

std::unique_ptr<QApplication> makeTestApplication() {
    // Static because QApplication keeps referring to argc and argv after construction, so they
    // must outlive this call.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    // Null when an application already exists, since a process may hold only one.
    if (QCoreApplication::instance())
        return nullptr;
    return std::make_unique<QApplication>(argc, argv);
}

bool waitWithEvents(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any event is processed, so one that already holds answers
    // true at once; each round then processes events for at most 5 ms.
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace prompter
