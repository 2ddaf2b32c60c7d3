// A debug session of a DSP project without the IDE, for the demo: a headless
// host that loads the staged plug-in, asks it for the project's execution
// environment and drives it as the IDE's debugger would.
//
//   dorvaksession STAGE PROJECT.mrw OPTION TRANSPORT MAP FILE:LINE [PICTURES WATCH...]
//
// OPTION is the environment option (empty: the DSP debug commands in VXCMD;
// "SPI": direct SPI), TRANSPORT the project's debugging transport and MAP
// the memory map the project is debugged with.  The session starts the
// debugger (programming and verifying the DSP), sets a breakpoint at
// FILE:LINE, runs to it, steps over one line and shows the registers.
// Everything the environment says goes to standard output.  With a
// PICTURES folder, the plug-in's Variables and Watch views are saved there
// at the breakpoint (dorvak-variables.png, dorvak-watch.png), each WATCH
// typed into the Watch view as a user adds one.
#include "dorvak/plugin/backend/testing/eventwait.h"
#include "morrow/component.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/interfaces.h"
#include "morrow/project/project.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLibrary>
#include <QLineEdit>
#include <QTreeView>

#include <cstdio>

namespace {

const QString kEnvironmentKey = QStringLiteral("{2ca81310-0ecd-11d8-be02-0050dadfe87d}");
// How long the session waits for the DSP to stop.
constexpr qint64 kWaitMs = 20000;

void say(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// The host's side of the session: the environment's messages and states.
class SessionEvents : public SingleComponent<IExecutionEvents> {
public:
    int hits = 0;
    QString status;

    void feedback(const QString& text, const QString&, bool serious) override {
        say(serious ? QStringLiteral("[error] ") + text : text);
    }
    void feedbackHtml(const QString&, const QString&, bool) override {}
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus) override {}
    void programStatusChanged(IExecutionEnvironment::ProgramStatus) override {}
    void statusInfo(const QString& text, int pane) override {
        // Pane 0 holds the DSP's state; direct SPI reports the link's
        // quality ("SPI: N%") in pane 2.
        if (pane == 2)
            linkQuality = text;
        else
            status = text;
    }
    QString linkQuality;
    void breakpointsChanged() override {}
    void breakpointHit() override { ++hits; }
    void anotherProcessorStopped() override {}
    void editorGotoLine(const QString&, int) override {}
    void updateDebugFeedback(int) override {}
};

template <typename Interface>
Interface* query(QUnknownInterface* object, const QUuid& id) {
    QUnknownInterface* out = nullptr;
    if (object->queryInterface(id, &out) != QS_OK)
        return nullptr;
    return static_cast<Interface*>(out);
}

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A view of the plug-in's as a window of its own, every row open, saved
// once what it shows has been read from the chip.
bool savePicture(QWidget* view, const QString& file) {
    view->setParent(nullptr);
    view->resize(560, 320);
    view->show();
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        tree->expandAll();
        tree->header()->resizeSection(0, 220);
    }
    settle(600);
    const bool saved = view->grab().save(file, "PNG");
    view->hide();
    return saved;
}

// Types each name into the Watch view's "new watch" row and presses Enter.
void addWatches(QWidget* view, const QStringList& names) {
    auto* tree = qobject_cast<QTreeView*>(view);
    if (!tree)
        return;
    for (const QString& name : names) {
        QAbstractItemModel* model = tree->model();
        const QModelIndex last = model->index(model->rowCount() - 1, 0);
        tree->setCurrentIndex(last);
        tree->edit(last);
        settle(50);
        auto* editor = tree->findChild<QLineEdit*>();
        if (!editor)
            return;
        editor->setText(name);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(editor, &enter);
        settle(100);
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "dorvaksession: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 7)
        return std::fprintf(
                   stderr,
                   "usage: dorvaksession STAGE PROJECT.mrw OPTION TRANSPORT MAP FILE:LINE [PICTURES WATCH...]\n"),
               2;
    const QString pictures = argc > 7 ? QString::fromLocal8Bit(argv[7]) : QString();
    QStringList watches;
    for (int i = 8; i < argc; ++i)
        watches << QString::fromLocal8Bit(argv[i]);
    const QString stage = QString::fromLocal8Bit(argv[1]);
    const QString option = QString::fromLocal8Bit(argv[3]);
    const QString transport = QString::fromLocal8Bit(argv[4]);
    const QString map = QFileInfo(QString::fromLocal8Bit(argv[5])).absoluteFilePath();
    const QString at = QString::fromLocal8Bit(argv[6]);
    const QString breakFile = at.section(QLatin1Char(':'), 0, -2);
    const int breakLine = at.section(QLatin1Char(':'), -1).toInt();

    QLibrary library(QDir(stage).filePath(QStringLiteral("plugins/dorvak.so")));
    if (!library.load())
        return fail("cannot load the staged plug-in");
    using Instantiate = QUnknownInterface* (*)();
    auto instantiate = reinterpret_cast<Instantiate>(library.resolve("ucm_instantiate"));
    if (!instantiate)
        return fail("the plug-in has no entry");
    QUnknownInterface* entry = instantiate();
    auto* plugin = query<IExtensionPlugin>(entry, IID_IExtensionPlugin);
    entry->release();
    IExtension* feature = plugin ? plugin->create(kEnvironmentKey) : nullptr;
    if (!feature)
        return fail("the plug-in makes no execution environment");
    auto* environment = query<IExecutionEnvironment>(feature, IID_IExecutionEnvironment);
    auto* breakpoints = query<IBreakpoints>(feature, IID_IBreakpoints);
    auto* registers = query<IRegisters>(feature, IID_IRegisters);

    Project project;
    if (!project.load(QString::fromLocal8Bit(argv[2])))
        return fail("cannot read the project");
    project.properties().setProperty(QStringLiteral("debugtransport"), transport, project.currentConfiguration());
    project.addFiles({map});
    say(QStringLiteral("project %1, debugging transport \"%2\", memory map %3\n")
            .arg(project.baseName(), transport, QFileInfo(map).fileName()));

    auto* events = new SessionEvents;
    events->addRef();
    IProject* projectInterface = newProjectInterface(&project);
    int status = 1;
    bool ok = environment->initialise(projectInterface, events, option) && environment->start(false) &&
              processEventsUntil([&] { return events->status == QLatin1String("Stopped"); }, kWaitMs);
    if (ok) {
        say(QStringLiteral("the DSP is %1\n").arg(events->status));
        ok = breakpoints->setBreakpoint(breakFile, breakLine, 1) == 0;
        for (const BreakpointEntry& entry : breakpoints->breakpoints())
            say(QStringLiteral("breakpoint at %1:%2\n")
                    .arg(QFileInfo(entry.locations.value(0).first).fileName())
                    .arg(entry.locations.value(0).second));
    }
    auto showLocation = [&](const char* what) {
        QString file = breakFile;
        int line = 0;
        quint32 pc = 0;
        registers->readRegister(QStringLiteral("PC"), &pc, 0);
        if (environment->currentProgramLocation(file, line))
            say(QStringLiteral("%1 at %2:%3 (PC 0x%4)\n")
                    .arg(QLatin1String(what), QFileInfo(file).fileName())
                    .arg(line)
                    .arg(pc, 4, 16, QLatin1Char('0')));
    };
    if (ok) {
        environment->run();
        ok = processEventsUntil([&] { return events->hits == 1; }, kWaitMs);
        if (ok)
            showLocation("breakpoint hit");
    }
    if (ok && !pictures.isEmpty()) {
        auto* views = query<IWidgetList>(feature, IID_IWidgetList);
        QWidget* variables = views ? views->widgets(IWidgetList::DockWindows).value(0) : nullptr;
        QWidget* watch = views ? views->widgets(IWidgetList::WatchWidgets).value(0) : nullptr;
        if (views)
            views->update(0);
        if (watch)
            addWatches(watch, watches);
        const QString variablesFile = QDir(pictures).filePath(QStringLiteral("dorvak-variables.png"));
        const QString watchFile = QDir(pictures).filePath(QStringLiteral("dorvak-watch.png"));
        if (variables && savePicture(variables, variablesFile))
            say(QStringLiteral("the Variables view at the breakpoint: %1\n").arg(variablesFile));
        if (watch && savePicture(watch, watchFile))
            say(QStringLiteral("the Watch view at the breakpoint:     %1\n").arg(watchFile));
        if (views)
            views->release();
    }
    if (ok) {
        environment->stepOver(breakFile);
        ok = processEventsUntil([&] { return events->hits == 2; }, kWaitMs);
        if (ok)
            showLocation("stepped over");
    }
    if (ok) {
        QString line;
        for (const char* name : {"PC", "r0", "r1", "r2", "r3", "rFlags", "Instructions"}) {
            quint32 value = 0;
            if (registers->readRegister(QLatin1String(name), &value, 0) == 0)
                line += QStringLiteral("%1=0x%2 ").arg(QLatin1String(name)).arg(value, 0, 16);
        }
        say(QStringLiteral("registers: %1\n").arg(line.trimmed()));
        if (!events->linkQuality.isEmpty())
            say(QStringLiteral("link quality: %1\n").arg(events->linkQuality));
        status = 0;
    }
    environment->stop();
    projectInterface->release();
    registers->release();
    breakpoints->release();
    environment->release();
    feature->release();
    plugin->release();
    events->release();
    return status == 0 ? 0 : fail("the session did not complete");
}
