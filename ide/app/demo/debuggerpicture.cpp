// Pictures of the debugger's dialogs and docks over two projects whose
// processors are test environments, for the demo:
//   debuggerpicture <folder>
// writes <folder>/morrow-breakpoints.png (the breakpoint dialog listing both
// projects' breakpoints) and <folder>/morrow-debug-windows.png (the memory,
// register, peripheral and watch docks with a tab per project, filled as a
// stop fills them, beside the debug options page).
#include "morrow/debugger/breakpointdialog.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/debugger/debugoptionspage.h"
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/debugger/watchwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>

using debugtest::breakpointAt;
using debugtest::TestEnvironment;

namespace {

Project* addProject(ProjectWorkspace& workspace, const QString& name, const QString& caption,
                    TestEnvironment& environment) {
    auto* project = new Project(name, QDir::current().filePath(name));
    project->setName(caption);
    project->setExecutionEnvironment(&environment);
    workspace.addProject(project);
    return project;
}

bool save(QWidget& widget, const QDir& folder, const char* file) {
    widget.show();
    QApplication::processEvents();
    const QString path = folder.filePath(QLatin1String(file));
    if (!widget.grab().save(path, "PNG")) {
        std::fprintf(stderr, "debuggerpicture: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: debuggerpicture <folder>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());

    TestEnvironment dsp;
    dsp.breakpointList = {breakpointAt("src/filter.asm", 42, 1), breakpointAt("disassembler:", 0x81, 2)};
    dsp.values = {{"coeff", "0x7fff00"}, {"taps", "16"}};
    dsp.offered << IID_IMemory << IID_IRegisters << IID_IPeripherals;
    dsp.regions = TestEnvironment::dspRegions();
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
    for (quint32 address = 0x40; address < 0x90; ++address)
        dsp.setUnit(4, address, address * 7);
    TestEnvironment host;
    host.breakpointList = {breakpointAt("main.c", 118, 1)};
    host.values = {{"state", "IDLE"}, {"ticks", "1042"}};
    host.offered << IID_IMemory << IID_IRegisters;
    host.regions = TestEnvironment::dspRegions().mid(4, 1);
    host.registerList = {{"R0", 32, QString(), 4, 31, QString(), 0}, {"PC", 32, QString(), 4, 4, QString(), 0}};
    host.registerValues = {{"R0", {0xCAFE}}, {"PC", {0x8000}}};

    int status = 0;
    {
        ProjectWorkspace workspace;
        addProject(workspace, "filter", "DSP", dsp);
        addProject(workspace, "control", "Host", host);

        BreakpointDialog breakpoints(&workspace, nullptr, "breakpointDialog");
        breakpoints.resize(520, 300);
        breakpoints.BreakpointList->setColumnWidth(0, 260);
        if (!save(breakpoints, folder, "morrow-breakpoints.png"))
            status = 1;

        QWidget window;
        auto* layout = new QGridLayout(&window);
        auto* memory = new MultiMemoryWindow(&window, "memoryWindow");
        auto* registers = new MultiRegisterWidget(&window, "registerWidget");
        auto* peripherals = new MultiPeripheralWidget(&window, "peripheralWidget");
        memory->setWorkspace(&workspace);
        registers->setWorkspace(&workspace);
        peripherals->setWorkspace(&workspace);
        layout->addWidget(memory, 0, 0, 1, 4);
        layout->addWidget(registers, 1, 0);
        layout->addWidget(peripherals, 1, 1);
        auto* watches = new MultiWatchWidget(&window, "watchWindow");
        watches->setWorkspace(&workspace);
        const QStringList expressions[] = {{"coeff", "taps"}, {"state", "ticks"}};
        for (int i = 0; i < watches->tabWidget()->count(); ++i)
            if (auto* view = qobject_cast<WatchWindow*>(watches->tabWidget()->widget(i)))
                for (const QString& expression : expressions[i])
                    view->placeholder()->setText(0, expression);
        layout->addWidget(watches, 1, 2);
        DebugOptions options;
        layout->addWidget(new DebugOptionsPage(&options, QString(), &window), 1, 3);
        window.resize(1400, 700);
        window.show();
        // A stop: the memory views read again, every dock refreshes.
        memory->setProgramStatus(true, nullptr);
        for (MultiWidget* dock : std::initializer_list<MultiWidget*>{memory, registers, peripherals, watches})
            dock->update();
        for (MultiWidget* dock : std::initializer_list<MultiWidget*>{registers, peripherals})
            for (QWidget* view : dock->views())
                if (auto* tree = qobject_cast<QTreeView*>(view))
                    tree->expandAll();
        if (auto* dm = qobject_cast<MemoryWindow*>(memory->views().value(0))) {
            dm->regionBox()->setCurrentIndex(1);  // the DSP's data memory
            dm->selectRegion();
        }
        if (!save(window, folder, "morrow-debug-windows.png"))
            status = 1;
    }
    return status;
}
