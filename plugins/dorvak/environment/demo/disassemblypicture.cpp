// A picture of the IDE's disassembly view over the DSP plug-in for the demo:
//   disassemblypicture <picture.png> <program.dlo> <breakpoint address> <pc>
// The program words of a linked DSP program go into a scripted DSP's program
// memory; the plug-in disassembles them as the IDE asks, a breakpoint is set
// at one address through the plug-in and the processor stands at another.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "dorvak/plugin/environment/dorenvironment.h"

#include "dorvak/plugin/environment/testing/scriptedenvironment.h"
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/disassemblerview.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/viewinterfaces.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

const char* const kMap = R"(<memorymap>
  <mapping name="PM RAM" side="pm" addr="0000" size="E000" type="ram" tag="PM"/>
  <mapping name="DM1 RAM" side="dm1" addr="0000" size="8000" type="ram" tag="DM1"/>
</memorymap>
)";

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: disassemblypicture <picture.png> <program.dlo> <breakpoint address> <pc>\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const unsigned breakAt = QString::fromLatin1(argv[3]).toUInt(nullptr, 0);
    const unsigned pc = QString::fromLatin1(argv[4]).toUInt(nullptr, 0);
    // The marker pictures of the IDE's installation.
    morrow::setPixmapLoader([](const QString& name) { return QPixmap(QStringLiteral(MORROW_IMAGES "/") + name); });

    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("out"));
    QFile::copy(QString::fromLocal8Bit(argv[2]), QDir(folder.path()).filePath(QStringLiteral("out/p.dlo")));
    QFile map(QDir(folder.path()).filePath(QStringLiteral("dsp.map")));
    if (!map.open(QIODevice::WriteOnly))
        return 1;
    map.write(kMap);
    map.close();
    Project project(QStringLiteral("p"), folder.path());
    project.properties().setProperty(QStringLiteral("outputDir"), QStringLiteral("out"), QString());
    project.addFiles({map.fileName()});

    auto* environment = new ScriptedEnvironment;
    environment->addRef();
    auto* events = new QuietEvents;
    events->addRef();
    IProject* projectInterface = newProjectInterface(&project);
    const bool started = environment->initialise(projectInterface, events, QString()) && environment->start(true);
    projectInterface->release();
    if (!started) {
        std::fprintf(stderr, "disassemblypicture: the environment did not start\n");
        return 1;
    }
    environment->stop();
    environment->dsp->opened = true;
    // The linked program's words ("CODE" or "PM" lines) in program memory.
    QFile program(QString::fromLocal8Bit(argv[2]));
    if (!program.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "disassemblypicture: cannot read %s\n", argv[2]);
        return 1;
    }
    QTextStream lines(&program);
    while (!lines.atEnd()) {
        const QStringList fields = lines.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() == 3 && (fields[0] == QLatin1String("CODE") || fields[0] == QLatin1String("PM")))
            environment->dsp->pm[fields[1].toUInt(nullptr, 16)] = fields[2].toUInt(nullptr, 16);
    }
    environment->dsp->registers[0] = pc;

    int code = 0;
    {
        DisassemblerDocTemplate type(
            [environment](unsigned) -> QUnknownInterface* { return static_cast<IExecutionEnvironment*>(environment); });
        std::unique_ptr<DisassemblerDocument> document(static_cast<DisassemblerDocument*>(type.createDocument()));
        document->open(QStringLiteral("disassembler:0x00000001:p"));
        std::unique_ptr<DisassemblerView> view(static_cast<DisassemblerView*>(type.createView(document.get())));
        view->resize(560, 300);
        view->show();
        QApplication::processEvents();
        // As the main window shows them: the plug-in's breakpoint and its
        // program location, in line numbers of the disassembly.
        environment->setBreakpoint(QStringLiteral("disassembler:"), int(breakAt) + 1, 1);
        for (const BreakpointEntry& entry : environment->breakpoints())
            for (const auto& location : entry.locations)
                view->setMarker(location.second, BreakpointEnabledMarker, true, false);
        QString file = QStringLiteral("disassembler:");
        int line = 0;
        if (environment->currentProgramLocation(file, line))
            view->setMarker(line, CurrentLocationMarker, true, false);
        view->gotoLine(1);
        QApplication::processEvents();
        if (!view->grab().save(picture, "PNG")) {
            std::fprintf(stderr, "disassemblypicture: cannot write %s\n", argv[1]);
            code = 1;
        }
    }
    environment->release();
    events->release();
    return code;
}
