// Pictures of the debugger's dialogs and docks over two projects whose
// processors are test environments, for the demo:
//   debuggerpicture <folder>
// writes <folder>/morrow-breakpoints.png (the breakpoint dialog listing both
// projects' breakpoints) and <folder>/morrow-debug-windows.png (the watch
// dock with a tab per project beside the debug options page).
#include "morrow/debugger/breakpointdialog.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/debugger/debugoptionspage.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/debugger/watchwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>

using debugtest::breakpointAt;
using debugtest::TestEnvironment;

namespace {

Project* addProject(ProjectWorkspace& workspace, const QString& name, const QString& caption,
                    TestEnvironment& environment) {
    // The project's path is a directory of that name under the current directory; the caption
    // names its tab in the docks.
    auto* project = new Project(name, QDir::current().filePath(name));
    project->setName(caption);
    // The environment must outlive the project. main declares both environments outside the block
    // that holds the workspace.
    project->setExecutionEnvironment(&environment);
    workspace.addProject(project);
    return project;
}

bool save(QWidget& widget, const QDir& folder, const char* file) {
    // The widget is shown and pending events are processed first, so layout and painting are done
    // before grab().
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
    // The exit status is 2 for wrong usage, 1 when either picture cannot be written, 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: debuggerpicture <folder>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates the folder and any missing parents, so the later saves can write into it.
    QDir().mkpath(folder.path());

    TestEnvironment dsp;
    // The second breakpoint uses the file "disassembler:", the name disassembly locations travel
    // under, so the dialog lists it as a disassembly address.
    dsp.breakpointList = {breakpointAt("src/filter.asm", 42, 1), breakpointAt("disassembler:", 0x81, 2)};
    dsp.values = {{"coeff", "0x7fff00"}, {"taps", "16"}};
    TestEnvironment host;
    host.breakpointList = {breakpointAt("main.c", 118, 1)};
    host.values = {{"state", "IDLE"}, {"ticks", "1042"}};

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
        auto* layout = new QHBoxLayout(&window);
        auto* watches = new MultiWatchWidget(&window, "watchWindow");
        watches->setWorkspace(&workspace);
        // Tab i gets expressions[i]: the DSP project's watches, then the Host project's.
        const QStringList expressions[] = {{"coeff", "taps"}, {"state", "ticks"}};
        for (int i = 0; i < watches->tabWidget()->count(); ++i)
            if (auto* view = qobject_cast<WatchWindow*>(watches->tabWidget()->widget(i)))
                for (const QString& expression : expressions[i])
                    view->placeholder()->setText(0, expression);
        layout->addWidget(watches);
        DebugOptions options;
        // An empty active group makes the page show the default group.
        layout->addWidget(new DebugOptionsPage(&options, QString(), &window));
        window.resize(900, 400);
        if (!save(window, folder, "morrow-debug-windows.png"))
            status = 1;
    }
    return status;
}
