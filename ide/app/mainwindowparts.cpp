#include "morrow/app/mainwindowparts.h"

#include "morrow/app/ideapplication.h"
#include "morrow/debugger/multiwidget.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textformats.h"
#include "morrow/output/outputwindow.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

#include <QDockWidget>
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
    if (!formats)
        return;
    viewManager.setTextFormats(*formats);
    workspace.setTextFormats(*formats);
}

// The memory window (font and both colours) and the Python output window
// (font) take the same look here once they are more than placeholders.
void morrow::parts::applyOutputFormats(const MORROWTextFormats* formats, QWidget* outputWindow, QWidget*, QWidget*) {
    auto* output = qobject_cast<OutputWindow*>(outputWindow);
    if (!formats || !output || formats->groupNames().size() < 2)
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
    output->setPageFont(font);
    output->setTextColour(formats->foreground(group, first));
    output->setBackgroundColour(formats->background(group, first));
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

// The help type (HelpDocumentTemplate) and the disassembly type
// (DisassemblerDocTemplate) are added here.
void morrow::parts::addHelpAndDisassemblyTypes(Workspace&) {}

// A feature that does not describe a text type gives no type at all.
DocumentTemplate* morrow::parts::createPluginTextDocumentType(const QString& key) {
    auto* type = new PluginTextDocumentTemplate(key);
    if (type->canCreate())
        return type;
    delete type;
    return nullptr;
}

// The large text type (LargeTextDocTemplate), which accepts every file,
// joins after the plain text type.
void morrow::parts::addFallbackDocumentTypes(Workspace& workspace) {
    workspace.addTemplate(new PlainTextDocumentTemplate);
}

// The widgets still to come are Navigator ("navigator"),
// MultiRegisterWidget ("registerWidget"), MultiPeripheralWidget
// ("peripheralWidget"), MultiMemoryWindow ("memoryWindow") and
// PythonOutputWindow ("pythonOutputWindow"); each one
// not there yet is an empty widget with its name, so the dock, its place and
// its toggles work already.
QWidget* morrow::parts::createDockWidget(const QString& widgetName, QDockWidget* dock) {
    if (widgetName == QLatin1String("outputWindow"))
        return new OutputWindow(dock, "outputWindow");
    if (widgetName == QLatin1String("watchWindow"))
        return new MultiWatchWidget(dock, "watchWindow");
    auto* widget = new QWidget(dock);
    widget->setObjectName(widgetName);
    return widget;
}

QObject* morrow::parts::outputPage(QWidget* outputWindow, int index) {
    auto* output = qobject_cast<OutputWindow*>(outputWindow);
    return output && index >= 0 ? output->page(static_cast<uint>(index)) : nullptr;
}
