// Starts the IDE over an installation as its program would, opens a
// workspace of two projects whose processors are test environments, stops
// them as a breakpoint hit does and saves pictures of the debugger:
//   debuggerpicture <installation>/bin <folder>
// writes <folder>/morrow-breakpoints.png (the breakpoint dialog listing both
// projects' breakpoints) and <folder>/morrow-debug-windows.png (the main
// window with its memory, register, peripheral and watch docks, a tab per
// project, filled as a stop fills them).
#include "morrow/app/mainwindow.h"
#include "morrow/app/mainwindowparts.h"
#include "morrow/app/startup.h"
#include "morrow/debugger/breakpointdialog.h"
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/debugger/watchwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>

using debugtest::breakpointAt;
using debugtest::TestEnvironment;

namespace {

// A DSP with data memory, registers and two peripherals, and a host
// processor with a program memory and two registers.
struct Processors {
    Processors() {
        dsp.breakpointList = {breakpointAt("src/filter.asm", 42, 1), breakpointAt("disassembler:", 0x81, 2)};
        dsp.values = {{"coeff", "0x7fff00"}, {"taps", "16"}};
        dsp.offered << IID_IMemory << IID_IRegisters << IID_IPeripherals;
        dsp.regions = TestEnvironment::dspRegions();
        // Fills the first 0x100 addresses with address × 0x10203 cut to 24 bits, e.g. address 2
        // holds 0x020406 and 0x80 holds 0x810180.
        for (quint32 address = 0; address < 0x100; ++address)
            dsp.setUnit(1, address, (address * 0x10203u) & 0xFFFFFF);
        dsp.registerList = TestEnvironment::dspRegisters();
        dsp.registerValues = {{"AX0", {0x7FFF00}}, {"MR", {0x89ABCDEF, 0x01234567}}, {"MR0", {42}}, {"ASTAT", {0x21}}};
        dsp.peripheralDescription = QStringLiteral(
            "<chip region='SRAM'><peripheral name='UART' tooltip='Serial port' addr='40'>"
            "<register name='DATA' addr='0' width='8' write='avoid'/>"
            "<register name='STATUS' addr='1' width='8' read='avoid' flags='TXE,RXF,OVR,FE'/>"
            "<register name='BAUD' addr='2' width='16' supportedFormats='UH' defaultFormat='U'/></peripheral>"
            "<peripheral name='TIMER' addr='80'><register name='COUNT' addr='0' width='32'/></peripheral></chip>");
        // Addresses 0x40 through 0x8F hold seven times their address, e.g. 0x41 holds 0x1C7.
        for (quint32 address = 0x40; address < 0x90; ++address)
            dsp.setUnit(4, address, address * 7);
        host.breakpointList = {breakpointAt("main.c", 118, 1)};
        host.values = {{"state", "IDLE"}, {"ticks", "1042"}};
        host.offered << IID_IMemory << IID_IRegisters;
        // The host takes a single region, the one at index 4 of the DSP's list.
        host.regions = TestEnvironment::dspRegions().mid(4, 1);
        host.registerList = {{"R0", 32, QString(), 4, 31, QString(), 0}, {"PC", 32, QString(), 4, 4, QString(), 0}};
        host.registerValues = {{"R0", {0xCAFE}}, {"PC", {0x8000}}};
    }
    TestEnvironment dsp;
    TestEnvironment host;
};

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    // Succeeds only if the file opens and every byte is written; a short write gives false.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The workspace file of two plain projects, "DSP" and "Host".
QString writeWorkspace(const QDir& folder) {
    // The && chain stops at the first failed write, leaving later files unwritten and returning an
    // empty path.
    const bool written = writeText(folder.filePath("filter.mrw"), "<project name=\"DSP\"><properties/></project>") &&
                         writeText(folder.filePath("control.mrw"), "<project name=\"Host\"><properties/></project>") &&
                         writeText(
                             folder.filePath("debug.mrk"),
                             "<workspace name=\"debug\"><project path=\"filter.mrw\"/><project path=\"control.mrw\"/>"
                             "</workspace>");
    return written ? folder.filePath("debug.mrk") : QString();
}

QDockWidget* showDock(MainWindow& window, MainWindow::Dock which) {
    QDockWidget* dock = window.dock(which);
    if (dock)
        dock->show();
    return dock;
}

// The processors join the open projects, the docks show them, and both stop
// as a breakpoint hit stops them.
void stopAtBreakpoint(MainWindow& window, Processors& processors) {
    ProjectWorkspace* workspace = window.projectWorkspace();
    workspace->project(0)->setExecutionEnvironment(&processors.dsp);
    processors.dsp.addRef();
    workspace->project(1)->setExecutionEnvironment(&processors.host);
    processors.host.addRef();
    // Called after both projects have their environments, so the debug windows receive the
    // workspace in that attached state.
    morrow::parts::setDebugWindowsWorkspace(&window, workspace);

    QDockWidget* memory = showDock(window, MainWindow::Dock::Memory);
    QDockWidget* registers = showDock(window, MainWindow::Dock::Registers);
    QDockWidget* peripherals = showDock(window, MainWindow::Dock::Peripherals);
    QDockWidget* watches = showDock(window, MainWindow::Dock::Watches);
    // The two splits set registers, peripherals and watches side by side in one row, which the
    // next two calls size: memory 260 high, the row 300, 320 and 260 wide.
    window.splitDockWidget(registers, peripherals, Qt::Horizontal);
    window.splitDockWidget(peripherals, watches, Qt::Horizontal);
    window.resizeDocks({memory}, {260}, Qt::Vertical);
    window.resizeDocks({registers, peripherals, watches}, {300, 320, 260}, Qt::Horizontal);

    if (auto* multi = window.watchWindow()) {
        const QStringList expressions[] = {{"coeff", "taps"}, {"state", "ticks"}};
        // At most the first two watch tabs are filled: tab 0 with names the DSP has values for,
        // tab 1 with the host's.
        for (int i = 0; i < multi->tabWidget()->count() && i < 2; ++i)
            if (auto* view = qobject_cast<WatchWindow*>(multi->tabWidget()->widget(i)))
                for (const QString& expression : expressions[i])
                    view->placeholder()->setText(0, expression);
    }

    // Both processors are reported stopped, the host first, and only the DSP reports the
    // breakpoint hit.
    window.programStatusChanged(IExecutionEnvironment::ProgramStopped, &processors.host);
    window.programStatusChanged(IExecutionEnvironment::ProgramStopped, &processors.dsp);
    window.breakpointHit(&processors.dsp);
    // Each debug dock's multi-widget is found by object name, refreshed, and every tree view in it
    // fully expanded so that nested rows appear in the picture.
    for (const char* name : {"memoryWindow", "registerWidget", "peripheralWidget", "watchWindow"})
        if (auto* multi = window.findChild<MultiWidget*>(QLatin1String(name))) {
            multi->update();
            for (QWidget* view : multi->views())
                if (auto* tree = qobject_cast<QTreeView*>(view))
                    tree->expandAll();
        }
    if (auto* multi = window.memoryWindow())
        if (auto* dm = qobject_cast<MemoryWindow*>(multi->views().value(0))) {
            dm->regionBox()->setCurrentIndex(1);  // the DSP's data memory
            // Applies the region just chosen in the combo box.
            dm->selectRegion();
        }
}

bool saveBreakpoints(MainWindow& window, const QDir& folder) {
    // A dialog on the stack over the same workspace, so it lists both projects' breakpoints and is
    // destroyed when the function returns.
    BreakpointDialog dialog(window.projectWorkspace(), &window, "breakpointDialog");
    dialog.resize(520, 300);
    dialog.BreakpointList->setColumnWidth(0, 260);
    dialog.show();
    // Lets the newly shown dialog lay itself out before it is grabbed.
    QCoreApplication::processEvents();
    const bool saved = dialog.grab().save(folder.filePath("morrow-breakpoints.png"), "PNG");
    dialog.hide();
    return saved;
}

// The projects let their processors go before the workspace closes, so the
// IDE never stops or releases what it did not start.
void detach(MainWindow& window) {
    if (ProjectWorkspace* workspace = window.projectWorkspace())
        for (int i = 0; i < workspace->count(); ++i)
            workspace->project(i)->setExecutionEnvironment(nullptr);
    // Handed the workspace again after its projects are detached, so the debug windows see them
    // without environments.
    morrow::parts::setDebugWindowsWorkspace(&window, window.projectWorkspace());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: debuggerpicture <installation>/bin <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    // Creates the output folder and any parents; a failure here shows only when a picture cannot
    // be saved.
    QDir().mkpath(folder.path());
    // The IDE sees only the program name, so count is 1.
    char* arguments[] = {argv[0], nullptr};
    int count = 1;

    // The processors and the temporary project folder live in main, outliving runMorrow, because
    // the timer lambdas capture them by reference and run inside its event loop; the folder is
    // removed when main returns.
    Processors processors;
    QTemporaryDir projects;
    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    options.beforeEventLoop = [&](MainWindow& window) {
        // A zero-time timer runs this once the event loop has started.
        QTimer::singleShot(0, &window, [&] {
            const QString workspace = writeWorkspace(QDir(projects.path()));
            // An unwritten or unopened workspace exits at once with saved still false, so main
            // reports failure when runMorrow returns 0.
            if (workspace.isEmpty() || !window.openWorkspace(workspace, false)) {
                window.fileExit();
                return;
            }
            window.resize(1400, 860);
            stopAtBreakpoint(window, processors);
            // The pictures once the window has laid the docks out.
            QTimer::singleShot(0, &window, [&] {
                // Short-circuit: the breakpoint picture is attempted only after the main window
                // picture saves.
                saved = window.grab().save(folder.filePath("morrow-debug-windows.png"), "PNG") &&
                        saveBreakpoints(window, folder);
                // Detached before exit so that closing the workspace does not reach the test
                // processors.
                detach(window);
                window.fileExit();
            });
        });
    };
    const int code = morrow::runMorrow(count, arguments, options);
    // A nonzero exit code from the IDE is returned as is; otherwise an unsaved picture gives 1.
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "debuggerpicture: cannot show the debugger or write the pictures into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
