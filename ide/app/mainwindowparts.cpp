#include "morrow/app/mainwindowparts.h"

#include "morrow/app/ideapplication.h"
#include "morrow/app/navigator.h"
#include "morrow/component.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/largetextview.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textformats.h"
#include "morrow/help/helpdocument.h"
#include "morrow/help/helpwidget.h"
#include "morrow/output/outputwindow.h"
#include "morrow/projectui/projecttree.h"
#include "morrow/scripting/pythonoutputwindow.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

#include <QDockWidget>
#include <QFont>
#include <QMetaObject>
#include <QWidget>
#include <QtDebug>

namespace {

// The dynamic property that marks a stand-in widget.
constexpr const char* kPlaceholder = "morrowPlaceholder";

QByteArray shownName(const QObject* object) {
    return (object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                           : object->objectName())
        .toLatin1();
}

}  // namespace

std::shared_ptr<MORROWTextFormats> morrow::parts::loadTextFormats() {
    // The user's formats win; the shipped file stands in when there are none
    // (or they cannot be read), replacing whatever was read of them.
    auto formats = std::make_shared<MORROWTextFormats>();
    if (!formats->loadFromSettings())
        formats->loadFromFile(ideApp()->folder(PathList::Config).filePath(QStringLiteral("textformats.xml")));
    return formats;
}

void morrow::parts::applyTextFormats(const MORROWTextFormats* formats, ViewManager& viewManager, Workspace& workspace) {
    if (!formats)
        return;
    viewManager.setTextFormats(*formats);
    workspace.setTextFormats(*formats);
}

// The output window takes the output formats' font and colours, the memory
// window the same, and the Python output window the font.
void morrow::parts::applyOutputFormats(const MORROWTextFormats* formats, QWidget* outputWindow, QWidget* memoryWindow,
                                       QWidget* pythonOutputWindow) {
    auto* output = qobject_cast<OutputWindow*>(outputWindow);
    auto* memory = qobject_cast<MultiMemoryWindow*>(memoryWindow);
    if (!formats || (!output && !memory) || formats->groupNames().size() < 2)
        return;
    const QString group = formats->groupNames().at(1);
    const QStringList names = formats->formatNames(group);
    if (names.isEmpty())
        return;
    const QString first = names.first();
    QFont font(formats->fontFamily(group, first));
    if (formats->fontSize(group, first) > 0)
        font.setPointSize(formats->fontSize(group, first));
    font.setWeight(formats->bold(group, first) ? QFont::Bold : QFont::Normal);
    font.setItalic(formats->italic(group, first));
    if (output) {
        output->setPageFont(font);
        output->setTextColour(formats->foreground(group, first));
        output->setBackgroundColour(formats->background(group, first));
    }
    if (auto* pythonOutput = qobject_cast<PythonOutputWindow*>(pythonOutputWindow))
        pythonOutput->setFont(font);
    if (memory) {
        memory->setFont(font);
        memory->setColours(formats->foreground(group, first), formats->background(group, first));
    }
}

void morrow::parts::addSourceDocumentTypes(Workspace& workspace) {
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
    workspace.addTemplate(new DisassemblerDocTemplate(std::move(findEnvironment)));
}

// A feature that does not describe a text type gives no type at all.
DocumentTemplate* morrow::parts::createPluginTextDocumentType(const QString& key) {
    auto* type = new PluginTextDocumentTemplate(key);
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

// A widget not there yet is an empty widget with its name, so the dock, its
// place and its toggles work already.
QWidget* morrow::parts::createDockWidget(const QString& widgetName, QDockWidget* dock) {
    if (widgetName == QLatin1String("outputWindow"))
        return new OutputWindow(dock, "outputWindow");
    if (widgetName == QLatin1String("navigator"))
        return new Navigator(dock, "navigator");
    if (widgetName == QLatin1String("watchWindow"))
        return new MultiWatchWidget(dock, "watchWindow");
    if (widgetName == QLatin1String("pythonOutputWindow"))
        return new PythonOutputWindow(dock, "pythonOutputWindow");
    if (widgetName == QLatin1String("memoryWindow"))
        return new MultiMemoryWindow(dock, "memoryWindow");
    if (widgetName == QLatin1String("registerWidget"))
        return new MultiRegisterWidget(dock, "registerWidget");
    if (widgetName == QLatin1String("peripheralWidget"))
        return new MultiPeripheralWidget(dock, "peripheralWidget");
    auto* widget = new QWidget(dock);
    widget->setObjectName(widgetName);
    widget->setProperty(kPlaceholder, true);
    return widget;
}

bool morrow::parts::isPlaceholder(const QObject* widget) { return widget && widget->property(kPlaceholder).toBool(); }

QList<QWidget*> morrow::parts::dockViews(QWidget* widget) {
    if (auto* multi = qobject_cast<MultiWidget*>(widget))
        return multi->views();
    return {widget};
}

void morrow::parts::setDebugWindowsWorkspace(QObject* mainWindow, ProjectWorkspace* workspace) {
    if (!mainWindow)
        return;
    for (const char* name : {"memoryWindow", "registerWidget", "peripheralWidget", "watchWindow"})
        if (auto* multi = mainWindow->findChild<MultiWidget*>(QLatin1String(name)))
            multi->setWorkspace(workspace);
}

void morrow::parts::setMemoryProgramStatus(QWidget* memoryWindow, int programStatus,
                                           IExecutionEnvironment* environment) {
    auto* memory = qobject_cast<MultiMemoryWindow*>(memoryWindow);
    if (!memory)
        return;
    const bool running = programStatus == IExecutionEnvironment::ProgramRunning ||
                         programStatus == IExecutionEnvironment::ProgramRunning2;
    IMemory* interface = queryComponent<IMemory>(environment, IID_IMemory);
    memory->setProgramStatus(!running, interface);
    if (interface)
        interface->release();
}

void morrow::parts::runPythonFile(QWidget* outputWindow, const QString& path) {
    if (auto* output = qobject_cast<OutputWindow*>(outputWindow))
        output->runFile(path);
}

QObject* morrow::parts::outputPage(QWidget* outputWindow, int index) {
    auto* output = qobject_cast<OutputWindow*>(outputWindow);
    return output && index >= 0 ? output->page(static_cast<uint>(index)) : nullptr;
}

void morrow::parts::connectWhereBothExist(QObject* sender, const char* signal, QObject* receiver, const char* method) {
    if (!sender || !receiver)
        return;
    // The first character is SIGNAL()'s or SLOT()'s code ('2' or '1').
    const QByteArray signalSignature = QMetaObject::normalizedSignature(signal + 1);
    const QByteArray methodSignature = QMetaObject::normalizedSignature(method + 1);
    if (sender->metaObject()->indexOfSignal(signalSignature.constData()) < 0) {
        qWarning("MainWindow::connectWhereBothExist: %s has no signal %s", shownName(sender).constData(),
                 signalSignature.constData());
        return;
    }
    const bool isSignal = method[0] == '2';
    const QMetaObject* target = receiver->metaObject();
    if ((isSignal ? target->indexOfSignal(methodSignature.constData())
                  : target->indexOfMethod(methodSignature.constData())) < 0) {
        qWarning("MainWindow::connectWhereBothExist: %s has no %s %s", shownName(receiver).constData(),
                 isSignal ? "signal" : "slot", methodSignature.constData());
        return;
    }
    QObject::connect(sender, signal, receiver, method);
}

namespace {

void invokeUnlessPlaceholder(QWidget* widget, const char* slot, const QString& argument) {
    if (!widget || morrow::parts::isPlaceholder(widget))
        return;
    if (argument.isNull())
        QMetaObject::invokeMethod(widget, slot);
    else
        QMetaObject::invokeMethod(widget, slot, Q_ARG(QString, argument));
}

}  // namespace

// The project tree with its workspace and current project.
QWidget* morrow::parts::createProjectTree() { return new ProjectTree(nullptr, QStringLiteral("projectTree")); }
void morrow::parts::setProjectTreeWorkspace(QWidget* tree, ProjectWorkspace* workspace) {
    if (auto* projectTree = qobject_cast<ProjectTree*>(tree))
        projectTree->setWorkspace(workspace);
}
Project* morrow::parts::projectTreeCurrentProject(QWidget* tree) {
    auto* projectTree = qobject_cast<ProjectTree*>(tree);
    return projectTree ? projectTree->currentProject() : nullptr;
}
void morrow::parts::runProjectTreeCommand(QWidget* tree, const char* slot) {
    invokeUnlessPlaceholder(tree, slot, QString());
}

QWidget* morrow::parts::createHelpWidget(const QString& folder) {
    return new HelpWidget(folder, nullptr, QStringLiteral("HelpWidget"));
}
void morrow::parts::runHelpCommand(QWidget* help, const char* slot, const QString& argument) {
    invokeUnlessPlaceholder(help, slot, argument);
}
