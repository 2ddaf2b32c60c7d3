/*
 * Free helpers in morrow::parts that the main window uses to set up its pieces and feed them,
 * holding no state of their own. They load the text formats and push them to the view manager, the
 * workspace and the output, memory and Python output windows. They register document templates in
 * the workspace in a fixed order, unpack what a dock holds, and pass workspace, program status and
 * scripts on to the debug and output windows. Most helpers return at once when a pointer they need
 * is null.
 */
#include "morrow/app/mainwindowparts.h"

#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/component.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/largetextview.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textformats.h"
#include "morrow/help/helpdocument.h"
#include "morrow/output/outputwindow.h"
#include "morrow/scripting/pythonoutputwindow.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

#include <QFont>
#include <QWidget>

std::shared_ptr<MORROWTextFormats> morrow::parts::loadTextFormats() {
    // The user's formats win; the shipped file stands in when there are none
    // (or they cannot be read), replacing whatever was read of them.
    auto formats = std::make_shared<MORROWTextFormats>();
    if (!formats->loadFromSettings())
        formats->loadFromFile(ideApp()->folder(PathList::Config).filePath(QStringLiteral("textformats.xml")));
    return formats;
}

void morrow::parts::applyTextFormats(const MORROWTextFormats* formats, ViewManager& viewManager, Workspace& workspace) {
    // A null formats pointer leaves both the views and the workspace as they are; otherwise the
    // view manager is set before the workspace.
    if (!formats)
        return;
    viewManager.setTextFormats(*formats);
    workspace.setTextFormats(*formats);
}

// The output window takes the output formats' font and colours, the memory
// window the same, and the Python output window the font.
void morrow::parts::applyOutputFormats(const MORROWTextFormats* formats, OutputWindow* output,
                                       MultiMemoryWindow* memory, PythonOutputWindow* pythonOutput) {
    // Index 1 is read below, so fewer than two groups does nothing; with neither an output nor a
    // memory window nothing happens either, even when a Python output window is given.
    if (!formats || (!output && !memory) || formats->groupNames().size() < 2)
        return;
    // Only the group at index 1 is used, and within it only its first format gives the font, size,
    // weight, style and colours.
    const QString group = formats->groupNames().at(1);
    const QStringList names = formats->formatNames(group);
    if (names.isEmpty())
        return;
    const QString first = names.first();
    QFont font(formats->fontFamily(group, first));
    // A size of zero or less keeps the point size the font gets from its family alone.
    if (formats->fontSize(group, first) > 0)
        font.setPointSize(formats->fontSize(group, first));
    // Only Bold or Normal is set, so any other weight is lost.
    font.setWeight(formats->bold(group, first) ? QFont::Bold : QFont::Normal);
    font.setItalic(formats->italic(group, first));
    if (output) {
        output->setPageFont(font);
        output->setTextColour(formats->foreground(group, first));
        output->setBackgroundColour(formats->background(group, first));
    }
    if (pythonOutput)
        pythonOutput->setFont(font);
    if (memory) {
        memory->setFont(font);
        memory->setColours(formats->foreground(group, first), formats->background(group, first));
    }
}

void morrow::parts::addSourceDocumentTypes(Workspace& workspace) {
    // The header and C source types share one template class and differ only in title, icon and
    // extension list; the Python type follows them.
    workspace.addTemplate(new CDocumentTemplate(
        QObject::tr("C/C++ Header File"), QObject::tr("Creates a C/C++ header file"),
        ideApp()->loadPixmap(QStringLiteral("headerfile.png")), QStringList{QStringLiteral("h")}));
    workspace.addTemplate(new CDocumentTemplate(QObject::tr("C Source File"), QObject::tr("Creates a C source file"),
                                                ideApp()->loadPixmap(QStringLiteral("csourcefile.png")),
                                                QStringList{QStringLiteral("c")}));
    workspace.addTemplate(new PythonDocumentTemplate);
}

void morrow::parts::addHelpAndDisassemblyTypes(Workspace& workspace,
                                               std::function<QUnknownInterface*(unsigned)> findEnvironment) {
    workspace.addTemplate(new HelpDocumentTemplate);
    // The environment lookup callback is moved into the disassembler type, so the argument is
    // empty afterwards.
    workspace.addTemplate(new DisassemblerDocTemplate(std::move(findEnvironment)));
}

// A feature that does not describe a text type gives no type at all.
DocumentTemplate* morrow::parts::createPluginTextDocumentType(const QString& key) {
    auto* type = new PluginTextDocumentTemplate(key);
    // The caller owns a returned type; one that cannot create is deleted here and null is
    // returned.
    if (type->canCreate())
        return type;
    delete type;
    return nullptr;
}

// The large text type accepts every file, so it comes last.
void morrow::parts::addFallbackDocumentTypes(Workspace& workspace) {
    workspace.addTemplate(new PlainTextDocumentTemplate);
    workspace.addTemplate(new LargeTextDocTemplate);
}

QList<QWidget*> morrow::parts::dockViews(QWidget* widget) {
    // A MultiWidget gives its views; any other widget, null included, comes back as a one-element
    // list.
    if (auto* multi = qobject_cast<MultiWidget*>(widget))
        return multi->views();
    return {widget};
}

void morrow::parts::setDebugWindowsWorkspace(MainWindow* mainWindow, ProjectWorkspace* workspace) {
    if (!mainWindow)
        return;
    // The four debug windows; any that is null is skipped.
    MultiWidget* const windows[] = {mainWindow->memoryWindow(), mainWindow->registerWidget(),
                                    mainWindow->peripheralWidget(), mainWindow->watchWindow()};
    for (MultiWidget* multi : windows)
        if (multi)
            multi->setWorkspace(workspace);
}

void morrow::parts::setMemoryProgramStatus(MultiMemoryWindow* memory, int programStatus,
                                           IExecutionEnvironment* environment) {
    if (!memory)
        return;
    // Both running statuses count as running, so a paused program, for example, passes true as the
    // first argument.
    const bool running = programStatus == IExecutionEnvironment::ProgramRunning ||
                         programStatus == IExecutionEnvironment::ProgramRunning2;
    // When no IMemory is obtained, null is passed to the window and nothing is released; otherwise
    // the reference is released after the call.
    IMemory* interface = queryComponent<IMemory>(environment, IID_IMemory);
    memory->setProgramStatus(!running, interface);
    if (interface)
        interface->release();
}

void morrow::parts::runPythonFile(OutputWindow* output, const QString& path) {
    // Without an output window the file is not run and no error is reported.
    if (output)
        output->runFile(path);
}

void morrow::parts::runPythonScript(OutputWindow* output, const ScriptText& script) {
    // As with files, a missing output window drops the script.
    if (output)
        output->runScript(script);
}
