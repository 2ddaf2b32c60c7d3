// The IDE's start to its first paint, beside a bare Qt main window with the
// same menus and tool bars.  Each run is one process, timed from the
// process's start (its kernel start time) to the main window's first paint
// event, and prints "first paint in <seconds> s, cpu <seconds> s" (the
// second the processor time of all its threads until then, which a busy
// machine disturbs less than the time on the clock):
//   startup_peer <uiconfig.xml> <icon folder>     (bare, linked to Qt alone)
//   startup_bench <installation>/bin              (the IDE)
// The peer is this file built with STARTUP_PEER, so that it loads only the
// libraries a bare Qt program loads.
#ifndef STARTUP_PEER
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#endif

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QXmlStreamReader>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Seconds since this process started, from the kernel's record of its
// start (so that loading the libraries counts too).
double secondsSinceStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 22 (starttime, in clock ticks since boot) follows the command
    // name, which may hold spaces: count from its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    const double started = std::stod(field) / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - started;
}

// Processor time of the whole process so far, loading included.
double processorSeconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// Prints the time at the watched widget's first paint and ends the run.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> finish) : finish_(std::move(finish)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            std::printf("first paint in %.4f s, cpu %.4f s\n", secondsSinceStart(), processorSeconds());
            std::fflush(stdout);
            QTimer::singleShot(0, watched, finish_);
        }
        return false;
    }

private:
    std::function<void()> finish_;
    bool seen_ = false;
};

#ifdef STARTUP_PEER
// The menus, actions and tool bars of the IDE's configuration, built plainly.
bool buildFromConfig(QMainWindow& window, const QString& configPath, const QDir& icons) {
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    QHash<QString, QAction*> actions;
    QAction* action = nullptr;
    QList<QMenu*> menus;
    QToolBar* toolbar = nullptr;
    enum { Actions, Menus, Toolbars } section = Actions;
    while (!xml.atEnd()) {
        xml.readNext();
        const QString name = xml.name().toString();
        if (xml.isStartElement()) {
            const QString id = xml.attributes().value(QLatin1String("name")).toString();
            if (name == QLatin1String("menus"))
                section = Menus;
            else if (name == QLatin1String("toolbars"))
                section = Toolbars;
            else if (name == QLatin1String("action") && section == Actions) {
                action = new QAction(&window);
                action->setObjectName(id);
                const QString icon = xml.attributes().value(QLatin1String("icon")).toString();
                if (!icon.isEmpty())
                    action->setIcon(QIcon(icons.filePath(icon)));
                const QString accel = xml.attributes().value(QLatin1String("accel")).toString();
                if (!accel.isEmpty())
                    action->setShortcut(QKeySequence(accel));
                actions.insert(id, action);
            } else if (name == QLatin1String("menutext") && action) {
                action->setText(xml.readElementText());
            } else if (name == QLatin1String("statustip") && action) {
                action->setStatusTip(xml.readElementText());
            } else if (name == QLatin1String("whatsthis") && action) {
                action->setWhatsThis(xml.readElementText());
            } else if (name == QLatin1String("menu")) {
                const QString title = xml.attributes().value(QLatin1String("displayname")).toString();
                QMenu* menu = menus.isEmpty() ? window.menuBar()->addMenu(title) : menus.last()->addMenu(title);
                menu->setObjectName(id);
                menus.append(menu);
            } else if (name == QLatin1String("toolbar")) {
                toolbar = window.addToolBar(xml.attributes().value(QLatin1String("displayname")).toString());
                toolbar->setObjectName(id);
            } else if (name == QLatin1String("action") && section == Menus && !menus.isEmpty()) {
                if (QAction* shown = actions.value(id))
                    menus.last()->addAction(shown);
            } else if (name == QLatin1String("action") && toolbar) {
                if (QAction* shown = actions.value(id))
                    toolbar->addAction(shown);
            } else if (name == QLatin1String("separator")) {
                if (section == Menus && !menus.isEmpty())
                    menus.last()->addSeparator();
                else if (toolbar)
                    toolbar->addSeparator();
            }
        } else if (xml.isEndElement()) {
            if (name == QLatin1String("action") && section == Actions)
                action = nullptr;
            else if (name == QLatin1String("menu"))
                menus.removeLast();
            else if (name == QLatin1String("toolbar"))
                toolbar = nullptr;
        }
    }
    return !xml.hasError() && !actions.isEmpty();
}

int bare(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    if (!buildFromConfig(window, QString::fromLocal8Bit(argv[1]), QDir(QString::fromLocal8Bit(argv[2])))) {
        std::fprintf(stderr, "startup_peer: cannot read the menus of %s\n", argv[1]);
        return 1;
    }
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    FirstPaint watcher([&app] { app.quit(); });
    window.installEventFilter(&watcher);
    // Where the IDE places its window when none was saved: the screen less
    // 100 pixels each way.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    window.setGeometry(available.adjusted(50, 50, -50, -50));
    window.show();
    return app.exec();
}

#else
int morrowStart(char** argv) {
    std::vector<char*> arguments{argv[0], nullptr};
    int count = 1;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    std::unique_ptr<FirstPaint> watcher;
    options.beforeEventLoop = [&watcher](MainWindow& window) {
        watcher = std::make_unique<FirstPaint>([&window] { window.fileExit(); });
        window.installEventFilter(watcher.get());
    };
    return morrow::runMorrow(count, arguments.data(), options);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef STARTUP_PEER
    if (argc == 3)
        return bare(argc, argv);
    std::fprintf(stderr, "usage: startup_peer <uiconfig.xml> <icon folder>\n");
#else
    if (argc == 2)
        return morrowStart(argv);
    std::fprintf(stderr, "usage: startup_bench <installation>/bin\n");
#endif
    return 2;
}
