#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "dorvak/plugin/environment/dorenvironment.h"

#include "coredsp.h"
#include "spitesting.h"

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/breakpoints/databreakpointdialog.h"
#include "dorvak/plugin/breakpoints/dorbreakpoints.h"
#include "dorvak/plugin/memory/dormemory.h"
#include "dorvak/plugin/spi/spidebug.h"
#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/vxcmd/dordebug.h"
#include "dorvak/plugin/vxcmd/vxcmdtrans.h"
#include "dorvak/plugin/vxcmd/vxcmdtransport.h"
#include "dorvak/plugin/backend/testing/eventwait.h"
#include "dorvak/plugin/backend/testing/scripteddsp.h"
#include "hostlink/problems.h"
#include "sim/chip.h"
#include "sim/link.h"
#include "morrow/component.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/shell/testing/widgettest.h"
#include "testsupport/background.h"
#include "testsupport/forkedchild.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"
#include "tovelink/tovelink.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWizard>

namespace {

// The host's side: every call, in order, as text.
class RecordingEvents : public SingleComponent<IExecutionEvents> {
public:
    QStringList calls;
    QString debugPage;  // the feedback texts

    void feedback(const QString& text, const QString& page, bool serious) override {
        debugPage += text;
        calls << QStringLiteral("feedback%1%2 %3")
                     .arg(page.isNull() ? "" : " page")
                     .arg(serious ? " serious" : "")
                     .arg(text.trimmed());
    }
    void feedbackHtml(const QString&, const QString&, bool) override {}
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status) override {
        calls << QStringLiteral("processor %1").arg(status);
    }
    void programStatusChanged(IExecutionEnvironment::ProgramStatus status) override {
        calls << QStringLiteral("program %1").arg(status);
    }
    void statusInfo(const QString& text, int position) override {
        calls << QStringLiteral("status %1 %2").arg(text).arg(position);
    }
    void breakpointsChanged() override { calls << QStringLiteral("breakpointsChanged"); }
    void breakpointHit() override { calls << QStringLiteral("breakpointHit"); }
    void anotherProcessorStopped() override {}
    void editorGotoLine(const QString&, int) override {}
    void updateDebugFeedback(int flags) override { calls << QStringLiteral("update %1").arg(flags); }
};

// The direct-SPI back end of a VX5 over the stand-in tovelink.
class FakeTovelinkVx5 : public DorSpiDebugVx5 {
public:
    FakeTovelinkVx5() : DorSpiDebugVx5(nullptr, vx5RegisterMap()) {}

protected:
    std::unique_ptr<SpiConnection> createConnection() override {
        return std::make_unique<SpiConnection>(fakeTovelink());
    }
};

// The environment over a scripted DSP in place of the real back ends.
class ScriptedEnvironment : public DorEnvironment {
public:
    ScriptedDsp* dsp = nullptr;  // owned by the environment once made
    CoreDsp* core = nullptr;  // likewise, with `onCore`
    bool onCore = false;
    bool failCreation = false;
    bool realBackEnd = false;  // the environment's own back ends
    bool onFakeTovelink = false;  // the direct-SPI back end over the stand-in tovelink
    int chipClass() const { return chipClass_; }
    DorDebugBase* realBackEndFor(int kind, const QString& transport) {
        return DorEnvironment::createBackEnd(kind, transport);
    }

protected:
    DorDebugBase* createBackEnd(int kind, const QString& transport) override {
        if (realBackEnd)
            return DorEnvironment::createBackEnd(kind, transport);
        if (onFakeTovelink)
            return new FakeTovelinkVx5;
        if (failCreation)
            return nullptr;
        if (onCore)
            return core = new CoreDsp;
        dsp = new ScriptedDsp;
        dsp->registers[0] = 0x10;
        return dsp;
    }
};

const char* const kSymbols =
    "// Dorvak output file p.dlo\n// DSP: 2\n\nPM 0000 01200000\nPM 0001 85300004\n"
    "DM1 0010 123456\n";
const char* const kMap = R"(<memorymap>
  <mapping name="PM RAM" side="pm" addr="0000" size="E000" type="ram" tag="PM"/>
  <mapping name="DM1 RAM" side="dm1" addr="0000" size="8000" type="ram" tag="DM1"/>
</memorymap>
)";

class Environment : public WidgetTest {
protected:
    Environment() {
        folder = QString::fromStdString(dir.path().string());
        project = std::make_unique<Project>(QStringLiteral("p"), folder);
        project->properties().setProperty(QStringLiteral("outputDir"), QStringLiteral("out"), QString());
        std::filesystem::create_directories(dir / "out");
        testsupport::writeFile(dir / "out" / "p.dlo", kSymbols);
        environment = new ScriptedEnvironment;
        environment->addRef();
        sink = new RecordingEvents;
        sink->addRef();
    }
    ~Environment() override {
        if (environment)
            environment->release();
        sink->release();
    }
    // The project's map file, as a project file.
    void addMap(const std::string& name, const std::string& text) {
        testsupport::writeFile(dir / name, text);
        project->addFiles({QDir(folder).filePath(QString::fromStdString(name))});
    }
    bool initialise(const QString& option = QString()) {
        IProject* projectInterface = newProjectInterface(project.get());
        const bool ok = environment->initialise(projectInterface, sink, option);
        projectInterface->release();
        return ok;
    }
    bool start(bool attach = false) {
        if (!initialise())
            return false;
        return environment->start(attach);
    }
    // The real back end (the mailbox one, or direct SPI with `option` "spi")
    // on the simulated chip's DSP, behind the firmware's mailbox, over DORSIM.
    static constexpr const char* kSimulatedChip =
        "[SPI|SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]";
    bool initialiseOnTheSimulatedChip(const QString& option = QString()) {
        project->properties().setProperty(QStringLiteral("debugtransport"), QLatin1String(kSimulatedChip), QString());
        environment->realBackEnd = true;
        return initialise(option);
    }
    ScriptedDsp& dsp() { return *environment->dsp; }
    // Starts debugging the project and runs it to a stop at a breakpoint:
    // the program's break word, or one `beforeRun` sets.
    void startAndRunToABreakpoint(const std::function<void()>& beforeRun = nullptr) {
        ASSERT_TRUE(environment->start(false)) << sink->debugPage.toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }, 30000))
            << sink->calls.join('\n').toStdString();
        if (beforeRun)
            beforeRun();
        environment->run();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }, 30000))
            << sink->calls.join('\n').toStdString();
    }

    testsupport::TempDir dir;
    QString folder;
    std::unique_ptr<Project> project;
    ScriptedEnvironment* environment = nullptr;
    RecordingEvents* sink = nullptr;
};

TEST_F(Environment, AnswersItsFourteenInterfacesAndNoOther) {
    const QList<QUuid> ids = {
        IID_QUnknown,           IID_IExtension,   IID_IExecutionEnvironment,  IID_IRegisters,
        IID_IPeripherals,       IID_IBreakpoints, IID_IExtensionCommands,     IID_IMemory,
        IID_IWidgetList,        IID_ISymbolTable, IID_IMultiProcessorSupport, IID_IQueryPluginInterfaceSetup,
        IID_IPluginSlaveNotify, IID_IDisassembly};
    for (const QUuid& id : ids) {
        QUnknownInterface* out = nullptr;
        EXPECT_EQ(environment->queryInterface(id, &out), QS_OK) << id.toString().toStdString();
        ASSERT_NE(out, nullptr);
        out->release();
    }
    QUnknownInterface* out = reinterpret_cast<QUnknownInterface*>(1);
    EXPECT_EQ(environment->queryInterface(IID_IExecutionEvents, &out), QE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // From any interface back to IExtension.
    IMemory* memory = queryComponent<IMemory>(static_cast<IExtension*>(environment), IID_IMemory);
    ASSERT_NE(memory, nullptr);
    QUnknownInterface* unknown = nullptr;
    ASSERT_EQ(memory->queryInterface(IID_QUnknown, &unknown), QS_OK);
    EXPECT_EQ(unknown, static_cast<QUnknownInterface*>(static_cast<IExtension*>(environment)));
    unknown->release();
    memory->release();
    EXPECT_EQ(environment->type(), 2);
    EXPECT_EQ(environment->name(), QStringLiteral("Dorvak Environment"));
}

TEST_F(Environment, TheOptionChoosesPeripheralsBackEndAndImages) {
    ASSERT_TRUE(initialise(QStringLiteral("vx03mm spi")));
    EXPECT_TRUE(environment->description().contains(QLatin1String("<chip name=\"VX03MM\"")));
    EXPECT_TRUE(environment->canAttach());
    EXPECT_TRUE(environment->processorGroups().isEmpty());
    EXPECT_EQ(environment->imageKind(), DorEnvironment::LinkerOutput);
    ASSERT_TRUE(initialise(QStringLiteral("Matlab")));
    EXPECT_FALSE(environment->canAttach());
    EXPECT_EQ(environment->backEndKind(), DorEnvironment::Vxcmd);
    EXPECT_EQ(environment->imageKind(), DorEnvironment::PackedImages);
    EXPECT_EQ(environment->processorGroups(), QStringList{"Tarnkit"});
    EXPECT_FALSE(environment->initialise(nullptr, sink, QString()));
}

TEST_F(Environment, StartingLoadsSymbolsAndMapProgramsVerifiesAndMonitors) {
    addMap("dsp.map", kMap);
    ASSERT_TRUE(start()) << sink->debugPage.toStdString();
    const QStringList log = dsp().calls();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(0, 3), QStringList({"open", "initialise", "reset"}));
    EXPECT_EQ(dsp().pm.value(1), 0x85300004u);
    EXPECT_EQ(dsp().dm.value(0x10), 0x123456u);
    const QString page = sink->debugPage;
    EXPECT_TRUE(
        page.contains(QStringLiteral("Loading symbols from '%1'...\n").arg(QDir(folder).filePath("out/p.dlo"))));
    EXPECT_TRUE(page.contains(QStringLiteral("Reading memory from '%1'...\n").arg(QDir(folder).filePath("out/p.dlo"))));
    EXPECT_TRUE(
        page.contains(QStringLiteral("Loading memory map from '%1'...\n").arg(QDir(folder).filePath("dsp.map"))));
    EXPECT_EQ(page.count(QStringLiteral("Reading memory map from")), 1) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Verifying 'DM2'...\n")));
    EXPECT_TRUE(page.endsWith(QStringLiteral("Done!\n")));
    // The monitor reports the stopped DSP.
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }));
    EXPECT_EQ(environment->debugState(), DorEnvironment::DebuggingStopped);
    environment->stop();
    EXPECT_EQ(environment->debugState(), DorEnvironment::NotDebugging);
    EXPECT_EQ(dsp().calls().last(), QStringLiteral("close"));
}

// str() of the attribute's value, or "Error: text" when reading it raises.
std::string attributeText(PyObject* object, const char* attribute) {
    PyObject* value = PyObject_GetAttrString(object, attribute);
    PyObject* text = value ? PyObject_Str(value) : nullptr;
    std::string answer;
    if (text) {
        answer = PyUnicode_AsUTF8(text);
    } else {
        PyObject *type, *error, *trace;
        PyErr_Fetch(&type, &error, &trace);
        PyObject* message = PyObject_Str(error);
        answer = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " + PyUnicode_AsUTF8(message);
        Py_XDECREF(message);
        Py_XDECREF(type);
        Py_XDECREF(error);
        Py_XDECREF(trace);
    }
    Py_XDECREF(text);
    Py_XDECREF(value);
    return answer;
}

TEST_F(Environment, ScriptsReachTheSymbolsLoadedAtEachStartThroughTheExtension) {
    if (!Py_IsInitialized())
        Py_InitializeEx(0);
    addMap("dsp.map", kMap);
    PyObject* extension = environment->pythonObject();
    ASSERT_NE(extension, nullptr);
    EXPECT_STREQ(Py_TYPE(extension)->tp_name, "Extension");
    PyObject* before = PyObject_GetAttrString(extension, "symbolTree");
    EXPECT_EQ(attributeText(extension, "symbolTree"), "(unknown - SymbolBuilder not initialised)");

    ASSERT_TRUE(start()) << sink->debugPage.toStdString();
    EXPECT_EQ(attributeText(extension, "symbolTree"), "(no name)");
    EXPECT_EQ(attributeText(before, "name"), "RuntimeError: The symbols this object came from are no longer loaded");
    environment->stop();

    // The environment goes while a script still holds its objects.
    environment->release();
    environment = nullptr;
    EXPECT_EQ(attributeText(extension, "symbolTree"), "RuntimeError: The debugger these symbols came from is gone");
    Py_DECREF(before);
    Py_DECREF(extension);
}

TEST_F(Environment, AttachingNeitherResetsNorPrograms) {
    addMap("dsp.map", kMap);
    ASSERT_TRUE(start(true));
    EXPECT_FALSE(dsp().calls().contains("reset"));
    EXPECT_FALSE(dsp().pm.contains(1));
}

TEST_F(Environment, AMissingSymbolFileIsChosenAndCancellingStillStarts) {
    addMap("dsp.map", kMap);
    std::filesystem::remove(dir / "out" / "p.dlo");
    ASSERT_TRUE(start(true));
    ASSERT_EQ(prompter_.choices().size(), 1);
    EXPECT_EQ(prompter_.choices()[0].title, QStringLiteral("Choose Symbol File"));
    EXPECT_EQ(prompter_.choices()[0].filter, QStringLiteral("Symbol Files (*.dlo);;All Files (*.*)"));
    EXPECT_FALSE(sink->debugPage.contains(QStringLiteral("Loading symbols")));
}

TEST_F(Environment, TwoMapFilesFailTheStart) {
    addMap("a.map", kMap);
    addMap("b.map", kMap);
    EXPECT_FALSE(start());
    EXPECT_TRUE(sink->calls.contains("feedback page serious p: Multiple map files in project"));
    EXPECT_FALSE(dsp().calls().contains("reset"));
}

TEST_F(Environment, AMalformedMapOrImageFailsTheStartWithItsMessage) {
    addMap("dsp.map", "<memorymap><mapping side=");
    EXPECT_FALSE(start());
    EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("%1 : Bad format\n").arg(QDir(folder).filePath("dsp.map"))));
    EXPECT_FALSE(dsp().calls().contains("reset"));
}

TEST_F(Environment, WithoutAMapFileTheDefaultOfTheSymbolsVariantIsUsed) {
    EXPECT_FALSE(start());  // no installation beside the tests: the default map cannot be read
    EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("Using default memory map file\n")));
    const QString expected = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../config/dorvak/vx5mm.map");
    EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("Can't read file <")));
    EXPECT_TRUE(QDir::cleanPath(sink->debugPage.section('<', 1).section('>', 0, 0)) == expected)
        << sink->debugPage.toStdString();
}

TEST_F(Environment, TheVxcmdBackEndWithoutATransportFailsTheStartAndSaysWhy) {
    auto* plain = new DorEnvironment;
    plain->addRef();
    IProject* projectInterface = newProjectInterface(project.get());
    ASSERT_TRUE(plain->initialise(projectInterface, sink, QString()));
    projectInterface->release();
    EXPECT_FALSE(plain->start(false));
    processEventsUntil([&] { return !sink->debugPage.isEmpty(); });
    EXPECT_FALSE(sink->debugPage.isEmpty());
    EXPECT_FALSE(sink->debugPage.contains(QStringLiteral("Done!")));
    plain->release();
}

// Debug > Run in a workspace of two DSP projects, wired as the IDE wires
// them (each environment asks the workspace's other projects through its
// query): the first is debugging, the second has no debugging transport.
// Its start fails and says why on the Debug page once, as a line.
TEST_F(Environment, ASecondProjectWithoutATransportSaysWhyOnceOnALineOfItsOwn) {
    addMap("dsp.map", kMap);
    ASSERT_TRUE(start(true));
    ProjectWorkspace workspace;
    Project* first = project.release();
    workspace.addProject(first);
    auto* second = new Project(QStringLiteral("mix"), folder);
    workspace.addProject(second);
    auto* mix = new DorEnvironment;
    mix->addRef();
    auto* mixPage = new RecordingEvents;
    mixPage->addRef();
    first->setExecutionEnvironment(environment);
    second->setExecutionEnvironment(mix);
    for (auto [each, itsProject] : {std::pair<DorEnvironment*, Project*>{environment, first}, {mix, second}}) {
        IQueryPluginInterface* query = queryComponent<IQueryPluginInterface>(
            new IQueryPluginInterfaceImpl(&workspace, itsProject), IID_IQueryPluginInterface);
        each->setQueryPluginInterface(query);
        query->release();
    }
    IProject* secondInterface = newProjectInterface(second);
    ASSERT_TRUE(mix->initialise(secondInterface, mixPage, QString()));
    secondInterface->release();

    EXPECT_FALSE(mix->start(false));
    processEventsUntil([&] { return !mixPage->debugPage.isEmpty(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(mixPage->debugPage, QStringLiteral("Failed to create transport\n"));
    second->setExecutionEnvironment(nullptr);
    mix->release();
    mixPage->release();
}

TEST_F(Environment, WithoutABackEndStartFails) {
    environment->failCreation = true;
    EXPECT_FALSE(start());
}

// ---- registers ------------------------------------------------------------------

class Registers : public Environment {
protected:
    void SetUp() override {
        addMap("dsp.map", kMap);
        ASSERT_TRUE(start(true));
        environment->stop();  // no monitor in the way; the back end reconnects
        dsp().opened = true;
    }
    quint32 reg(unsigned index) { return dsp().reg(index); }
    quint32 read(const char* name) {
        quint32 value = 0xDEAD;
        EXPECT_EQ(environment->readRegister(QLatin1String(name), &value, 0), 0) << name;
        return value;
    }
};

TEST_F(Registers, TheFlagsRegisterHasTwoViews) {
    dsp().registers[17] = 0x1234;
    EXPECT_EQ(read("rFlags"), 0x34u);
    EXPECT_EQ(read("rFlags(Int)"), 0x12u);
    environment->writeRegister(QStringLiteral("rFlags"), 0xAB, 0);
    EXPECT_EQ(reg(17), 0x12ABu);
    dsp().registers[17] = 0x1234;
    environment->writeRegister(QStringLiteral("rFlags(Int)"), 0xCD, 0);
    EXPECT_EQ(reg(17), 0xCD34u);
}

struct AccumulatorCase {
    quint32 m0, m1, m2, view;
};

TEST_F(Registers, WritingAPartOfTheAccumulatorRecomputesItsView) {
    const AccumulatorCase cases[] = {{0x800000, 0x000010, 0, 0x000010}, {0x800001, 0x000010, 0, 0x000011},
                                     {0x800000, 0x7FFFFF, 0, 0x7FFFFE}, {0, 0x000010, 0x01, 0x7FFFFF},
                                     {0, 0x000010, 0xFE, 0x800000},     {0, 0x900000, 0xFF, 0x900000}};
    for (const AccumulatorCase& c : cases) {
        dsp().registers[3] = c.m0;
        dsp().registers[1] = c.m2;
        environment->writeRegister(QStringLiteral("rMAC1"), c.m1, 0);
        EXPECT_EQ(reg(4), c.view) << std::hex << c.m0 << " " << c.m1 << " " << c.m2;
    }
    environment->writeRegister(QStringLiteral("rMAC24"), 0x900000, 0);
    EXPECT_EQ(reg(3), 0u);
    EXPECT_EQ(reg(2), 0x900000u);
    EXPECT_EQ(reg(1), 0xFFu);
}

TEST_F(Registers, ResultsTellBadArgumentsFailuresAndMissingRegisters) {
    quint32 value = 5;
    EXPECT_EQ(environment->readRegister(QStringLiteral("nothing"), &value, 0), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(environment->readRegister(QStringLiteral("PC"), nullptr, 0), 1);
    dsp().failingRegisters.insert(7);  // r2
    EXPECT_EQ(environment->readRegister(QStringLiteral("r2"), &value, 0), RegisterFailed);
    EXPECT_EQ(environment->writeRegister(QStringLiteral("r2"), 1, 0), RegisterFailed);
    dsp().registers[37] = 99;
    EXPECT_EQ(read("StallCycles"), 99u);
    dsp().restricted = true;  // a version-99 DSP has 37 registers
    EXPECT_EQ(environment->readRegister(QStringLiteral("StallCycles"), &value, 0), 1);
    EXPECT_EQ(environment->writeRegister(QStringLiteral("StallCycles"), 1, 0), 1);
    EXPECT_EQ(read("Instructions"), 0u);
    QMap<QString, quint32> values{{QStringLiteral("PC"), 0}, {QStringLiteral("r0"), 0}};
    dsp().registers[5] = 3;
    environment->readRegisters(values);
    EXPECT_EQ(values.value("PC"), 0x10u);
    EXPECT_EQ(values.value("r0"), 3u);
}

TEST_F(Registers, TheListFollowsTheDspsRegisterFile) {
    const QList<RegisterDescription> list = environment->registers();
    ASSERT_EQ(list.size(), 39);
    EXPECT_EQ(list[1].name, QStringLiteral("rFlags"));
    EXPECT_EQ(list[1].flagNames, QStringLiteral("UM,BR,SV,UD,V,C,Z,N"));
    EXPECT_EQ(list[9].name, QStringLiteral("r0"));
    EXPECT_EQ(list[9].defaultFormat, 1);
    EXPECT_EQ(list.last().name, QStringLiteral("StallCycles"));
    EXPECT_EQ(list.last().group, QStringLiteral("Performance Counters"));
}

TEST_F(Registers, MemoryGoesThroughTheMap) {
    unsigned value = 0;
    EXPECT_EQ(environment->readMemory(4, AccessWord24, 0, &value), 2);
    EXPECT_EQ(environment->readMemory(1, AccessWord24, 0, nullptr), 1);
    dsp().dm[0x10] = 0x42;
    EXPECT_EQ(environment->readMemory(3, AccessWord24, 0x10, &value), 0);
    EXPECT_EQ(value, 0x42u);
    EXPECT_EQ(environment->writeMemory(0, AccessWord32, 0xE000, 1, 0), 2);  // not mapped
    MemoryBuffer buffer;
    environment->readMemoryBlock(1, AccessWord24, 0x10, 2, buffer);
    ASSERT_EQ(buffer.size(), 2);
    EXPECT_EQ(buffer[0].value, 0x42u);
    const QList<MemoryRegion> regions = environment->memoryRegions();
    ASSERT_EQ(regions.size(), 4);
    EXPECT_EQ(regions[2].name, QStringLiteral("DM2"));
    EXPECT_EQ(regions[2].lowAddress, 0x8000);
    EXPECT_EQ(regions[3].accessModes, int(AccessWord32));
}

// A word the IDE cannot have is named for why: no memory there, ROM for a
// write, or a failure of the back end where there is memory.
TEST_F(Registers, AFailedAccessSaysWhetherThereIsMemory) {
    addMap("rom.map", R"(<memorymap>
  <mapping name="PM RAM" side="pm" addr="0000" size="1000" type="ram" tag="PM"/>
  <mapping name="PM ROM" side="pm" addr="1000" size="1000" type="rom" tag="PM"/>
</memorymap>
)");
    ASSERT_TRUE(environment->memory()->readMemoryMap(QDir(folder).filePath(QStringLiteral("rom.map"))));
    dsp().failingProgram.insert(0x10);
    const struct {
        const char* what;
        bool write;
        unsigned address;
        int status;
    } cases[] = {
        {"a read the back end failed", false, 0x10, MemoryFailed},
        {"a write the back end failed", true, 0x10, MemoryFailed},
        {"a read of ROM", false, 0x1010, MemoryOk},
        {"a write to ROM", true, 0x1010, MemoryReadOnly},
        {"a read where there is no memory", false, 0x2010, MemoryNoMemory},
        {"a write where there is no memory", true, 0x2010, MemoryNoMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned value = 0;
        EXPECT_EQ(c.write ? environment->writeMemory(DorMemory::ProgramMemory, AccessWord32, c.address, 1, 0)
                          : environment->readMemory(DorMemory::ProgramMemory, AccessWord32, c.address, &value),
                  c.status);
        // A block of three words around the address: the middle one is the case's.
        MemoryBuffer block(3);
        if (c.write)
            environment->writeMemoryBlock(DorMemory::ProgramMemory, AccessWord32, c.address - 1, 3, block, 0);
        else
            environment->readMemoryBlock(DorMemory::ProgramMemory, AccessWord32, c.address - 1, 3, block);
        ASSERT_EQ(block.size(), 3);
        EXPECT_EQ(block[1].status, unsigned(c.status));
    }
}

TEST_F(Registers, DisassemblyLinesAndProgramLocation) {
    dsp().pm[0x12] = 0x03000000;
    EXPECT_TRUE(environment->paragraphText(0x12).startsWith(QStringLiteral("000012: ")));
    EXPECT_EQ(environment->paragraphText(0xE001), QStringLiteral("00e001: couldn't read memory.\n"));
    dsp().registers[0] = 0x123;
    QString file = QStringLiteral("disassembler:PM");
    int line = 0;
    EXPECT_TRUE(environment->currentProgramLocation(file, line));
    EXPECT_EQ(line, 0x124);
    EXPECT_EQ(file, QStringLiteral("disassembler:PM"));
}

TEST(EnvironmentWithoutBackEnd, AnswersNoBackEnd) {
    ScriptedEnvironment environment;
    quint32 value = 0;
    EXPECT_EQ(environment.readRegister(QStringLiteral("PC"), &value, 0), 4);
    EXPECT_EQ(environment.writeRegister(QStringLiteral("PC"), 0, 0), 4);
    unsigned word = 0;
    EXPECT_EQ(environment.readMemory(0, 4, 0, &word), 5);
    EXPECT_EQ(environment.writeMemory(0, 4, 0, 0, 0), 5);
    EXPECT_TRUE(environment.widgets(1).isEmpty());
}

// ---- states and commands ---------------------------------------------------------

TEST_F(Environment, DspStatesBecomeTheHostsStatusCalls) {
    ASSERT_TRUE(initialise());
    const QList<QPair<int, QStringList>> cases = {
        {1, {"program 0", "processor 0", "status Stopped 0", "breakpointHit"}},
        {2, {"program 1", "processor 1", "status Sleeping 0"}},
        {3, {"program 0", "processor 1", "status Sleeping 0"}},
        {5, {"program 1", "processor 0", "status Awake 0"}},
        {6, {"program 0", "processor 0", "status Stopped 0"}},
        {0, {}},
        {4, {}},
        {7, {}}};
    for (const auto& [state, calls] : cases) {
        sink->calls.clear();
        environment->dorStateChanged(DorDebugBase::DorState(state));
        EXPECT_EQ(sink->calls, calls) << state;
    }
}

TEST_F(Environment, CommandsAreEnabledByTheDebugState) {
    const QList<ExtensionCommand> commands = environment->commands();
    ASSERT_EQ(commands.size(), 3);
    EXPECT_EQ(commands[0].name, QStringLiteral("interrupt"));
    EXPECT_FALSE(commands[0].enabled);
    EXPECT_FALSE(commands[1].enabled);
    EXPECT_EQ(commands[2].name, QStringLiteral("transport"));
    EXPECT_TRUE(commands[2].enabled);
}

// Debug > Data Breakpoint... as a user answers it: the address (a number or
// a symbol), the kind of access, OK or Cancel.
void setDataBreakpointAsAUser(DorEnvironment& environment, const QString& text,
                              QRadioButton* DataBreakpointDialog::*kind, bool accept) {
    QTimer::singleShot(0, [=, &environment] {
        DataBreakpointDialog* dialog = environment.dataBreakpointDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isModal());
        dialog->AddressCombo->setEditText(text);
        (dialog->*kind)->setChecked(true);
        (accept ? dialog->pushButton1 : dialog->pushButton2)->click();
    });
    environment.executeCommand(QStringLiteral("databreakpoint"));
}

TEST_F(Environment, TheDataBreakpointCommandKeepsItsDialogAndHandsOverWhatWasAccepted) {
    auto answer = [&](const QString& text, QRadioButton* DataBreakpointDialog::*kind, bool accept) {
        setDataBreakpointAsAUser(*environment, text, kind, accept);
    };
    answer(QStringLiteral("0x8010"), &DataBreakpointDialog::WriteRB, true);
    bool enabled = false;
    int kind = -1;
    unsigned address = 0;
    environment->breakpointList()->dataBreakpoint(&enabled, &kind, &address);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(address, 0x8010u);
    DataBreakpointDialog* first = environment->dataBreakpointDialog();
    // Cancelled: nothing changes, and the same dialog came back.
    answer(QStringLiteral("0x20"), &DataBreakpointDialog::ReadRB, false);
    environment->breakpointList()->dataBreakpoint(&enabled, &kind, &address);
    EXPECT_EQ(address, 0x8010u);
    EXPECT_EQ(environment->dataBreakpointDialog(), first);
    EXPECT_EQ(first->AddressCombo->itemText(0), QStringLiteral("0x8010"));
    answer(QStringLiteral("0x20"), &DataBreakpointDialog::DisabledRB, true);
    environment->breakpointList()->dataBreakpoint(&enabled, &kind, &address);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(address, 0x20u);
}

// ---- real runs on the simulated DSP core ------------------------------------------

constexpr const char* kProgram = R"(.module $t;
.codesegment CODE;
$main:
  call sub;
  r1 = 3;
brk:
  break;
  sleep;
  nop;
sub:
  r2 = 7;
  rts;
.endmodule;
)";

// Assembles and links a program (kProgram unless given) into the project's
// output.
void buildProgramInto(const std::filesystem::path& out, const char* program = kProgram) {
    testsupport::writeFile(out / "t.asm", program);
    testsupport::ProcessOptions options;
    options.workingDirectory = out;
    const auto link = testsupport::runProcess(testsupport::stagedProgram("dorasm2"), {"-k2", "-Fe", "p.dlo", "t.asm"},
                                              options);
    ASSERT_EQ(link.exitCode, 0) << link.out << link.err;
}

class CoreRuns : public Environment {
protected:
    void buildProgram() {
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
        addMap("dsp.map", kMap);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(buildProgram());
        environment->onCore = true;
        ASSERT_TRUE(start()) << sink->debugPage.toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }));
        sink->calls.clear();
    }
    void TearDown() override { environment->stop(); }
    quint32 read(const char* name) {
        quint32 value = 0;
        EXPECT_EQ(environment->readRegister(QLatin1String(name), &value, 0), 0);
        return value;
    }
};

TEST_F(CoreRuns, RunsThroughACallToItsBreakWordAndOnIntoSleep) {
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(read("r1"), 3u);
    EXPECT_EQ(read("r2"), 7u);
    const quint32 breakAt = read("PC");
    EXPECT_EQ(environment->core->programWord(quint16(breakAt)) & 0xFE000000, 0xE6000000u);
    // Going on steps off the break word, which stays in the program.
    sink->calls.clear();
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Sleeping 0"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(environment->core->programWord(quint16(breakAt)) & 0xFE000000, 0xE6000000u);
    EXPECT_EQ(environment->debugState(), DorEnvironment::DebuggingRunning);
}

TEST_F(CoreRuns, StopsAtABreakpointSetThroughTheIdeAndTakesItOutAgain) {
    // Word 1 is "r1 = 3", after the call returned; the disassembly shows it
    // on its second line, as the IDE's disassembly view numbers lines.
    ASSERT_EQ(environment->setBreakpoint(QStringLiteral("disassembler:0x00000001:p"), 2, 1), 0);
    const QList<BreakpointEntry> list = environment->breakpoints();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].locations.value(0), qMakePair(QStringLiteral("disassembler:"), 2));
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(read("PC"), 1u);
    EXPECT_EQ(read("r2"), 7u);
    EXPECT_EQ(read("r1"), 0u);
    // Going on leaves the breakpoint behind and stops at the break word.
    sink->calls.clear();
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(read("r1"), 3u);
    EXPECT_EQ(read("PC"), 2u);
}

TEST_F(CoreRuns, BreakpointsCannotChangeWhileTheDspRuns) {
    environment->run();
    ASSERT_TRUE(processEventsUntil(
        [&] { return sink->calls.contains("status Sleeping 0") || sink->calls.contains("breakpointHit"); }));
    // Stopped at the break word: a change goes through (the nop after the
    // sleep, which the run does not reach).
    ASSERT_EQ(environment->setBreakpoint(QStringLiteral("disassembler:"), 5, 1), 0);
    sink->calls.clear();
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Sleeping 0"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(environment->setBreakpoint(QStringLiteral("disassembler:"), 5, 0), 1);
    EXPECT_EQ(environment->breakpoints().size(), 1);
}

// Running off the break word stops at a breakpoint on the very next word:
// the stop that steps off the break word keeps the breakpoint's slot.
TEST_F(CoreRuns, ABreakpointJustPastTheBreakWordStopsTheRun) {
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }));
    ASSERT_EQ(read("PC"), 2u);
    ASSERT_EQ(environment->setBreakpoint(QStringLiteral("disassembler:"), 4, 1), 0);  // the sleep
    sink->calls.clear();
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(read("PC"), 3u);
    EXPECT_FALSE(sink->calls.contains("status Sleeping 0"));
}

TEST_F(CoreRuns, StepIntoFollowsTheCall) {
    ASSERT_EQ(read("PC"), 0u);
    environment->stepInto(QStringLiteral("t.asm"));
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }))
        << sink->calls.join('\n').toStdString();
    // The call went to sub, the fifth word.
    EXPECT_EQ(read("PC"), 5u);
    EXPECT_EQ(read("r2"), 0u);
}

// ---- the debugging transport chosen in the wizard ------------------------------------

// Once the wizard is shown, picks the answer with the label on its page,
// among its radio buttons or in its combo box (more ports than buttons),
// and finishes.
void finishWizardWith(const QString& label) {
    auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
    if (!wizard) {
        QTimer::singleShot(10, [label] { finishWizardWith(label); });
        return;
    }
    QWizardPage* page = wizard->currentPage();
    bool chosen = false;
    for (QRadioButton* button : page->findChildren<QRadioButton*>())
        if (button->text() == label && !chosen) {
            button->click();
            chosen = true;
        }
    if (auto* combo = page->findChild<QComboBox*>(); combo && !chosen) {
        const int index = combo->findText(label);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        chosen = index >= 0;
    }
    EXPECT_TRUE(chosen) << label.toStdString();
    wizard->next();
    wizard->accept();
}

// A new project's debugging transport chosen as a user does: the
// environment's Transport command, "Simulated Veltrix chip" and Finish.
// Debugging then starts with the default back end (DSP debug commands in
// VXCMD) on the simulated chip that the staged simlace serves through its
// daemon: the program is loaded and verified, runs to its break word, and
// nothing finds fault with the stored answers.
TEST_F(Environment, TheWizardsSimulatedChipIsDebuggedWithTheDefaultBackEnd) {
    ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
    addMap("dsp.map", kMap);
    environment->realBackEnd = true;
    ASSERT_TRUE(initialise());
    ASSERT_EQ(environment->canAttach(), false) << "the VXCMD back end";
    finishWizardWith(QStringLiteral("Simulated Veltrix chip"));
    environment->executeCommand(QStringLiteral("transport"));
    EXPECT_FALSE(
        project->properties().property(QStringLiteral("debugtransport"), project->currentConfiguration()).isEmpty());

    QStringList problems;
    hostlink::setProblemSink([&](const std::string& text) { problems << QString::fromStdString(text); });
    const bool started = environment->start(false);
    if (started) {
        EXPECT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }, 30000))
            << sink->calls.join('\n').toStdString();
        environment->run();
        EXPECT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }, 30000))
            << sink->calls.join('\n').toStdString();
        quint32 r1 = 0;
        EXPECT_EQ(environment->readRegister(QStringLiteral("r1"), &r1, 0), 0);
        EXPECT_EQ(r1, 3u);
        environment->stop();
    }
    hostlink::setProblemSink(nullptr);
    if (!started)
        processEventsUntil([&] { return !sink->debugPage.isEmpty(); });
    testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
    EXPECT_TRUE(started) << sink->debugPage.toStdString();
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

// ---- direct SPI to the simulated chip ---------------------------------------------

// The chip in this process, set up by the transport's options at each open.
class DirectSpi : public Environment {
protected:
    void SetUp() override { setenv("SIMCHIP", "INPROCESS", 1); }
    void TearDown() override { unsetenv("SIMCHIP"); }
};

// Opens tovelink on the chip and sets its version register; the probe uses
// the open transport and closes it.
void openChip(const char* dspVersion, const char* chipVersion) {
    ASSERT_EQ(tovel_open((std::string("SPITRANS=DORSIM SIMDSPVERSION=") + dspVersion).c_str(), -1, -1), 1);
    ASSERT_EQ(tovel_setvar("SIMVERSION", chipVersion), 0);
}

TEST_F(DirectSpi, TheChipVersionChoosesTheBackEnd) {
    struct Case {
        const char* dspVersion;
        const char* chipVersion;
        int chipClass;
        const char* backEnd;
    } cases[] = {
        {"99", "0x0500", 99, "DorSpiDebugVx3"},   {"100", "0x1000", 100, "DorSpiDebugVx5"},
        {"101", "0x1234", 101, "DorSpiDebugVx5"}, {"199", "0x1800", 199, "DorSpiDebugVx7"},
        {"none", "0x0700", 1, "DorSpiDebugVx5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipVersion);
        openChip(c.dspVersion, c.chipVersion);
        std::unique_ptr<DorDebugBase> debug(
            environment->realBackEndFor(DorEnvironment::DirectSpi, QStringLiteral("[SPI|SPITRANS=DORSIM]")));
        ASSERT_TRUE(debug) << sink->debugPage.toStdString();
        EXPECT_EQ(environment->chipClass(), c.chipClass);
        EXPECT_STREQ(debug->metaObject()->className(), c.backEnd);
        EXPECT_EQ(tovel_isopen(), 0) << "the probe let tovelink go";
        EXPECT_EQ(debug->numberedBreakpointCount(), c.chipClass == 99 ? 1 : 4);
    }
}

TEST_F(DirectSpi, ATransportTextFromTheProjectMayNameOnlyTovelinksTransports) {
    struct Case {
        const char* transport;
        const char* message;
    } cases[] = {
        {"[SPI|SPITRANS=/tmp/evil.so]",
         "The debugging transport names \"/tmp/evil.so\", which is not an SPI transport.\n"},
        {"[SPI|SPITRANS=DORSIM SPIDEBUG_FILE=/tmp/trace]", "The debugging transport may not set SPIDEBUG_FILE.\n"},
    };
    ASSERT_TRUE(initialise(QStringLiteral("spi")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        sink->debugPage.clear();
        EXPECT_EQ(environment->realBackEndFor(DorEnvironment::DirectSpi, QLatin1String(c.transport)), nullptr);
        EXPECT_EQ(sink->debugPage, QLatin1String(c.message));
    }
}

// A project file's transport text reaches tovelink's option lookup: no word
// of it may make tovelink write a file, whether the plug-in refuses the text
// or passes it on.
TEST_F(DirectSpi, NoTransportTextFromTheProjectWritesAFile) {
    struct Case {
        const char* options;  // "%" stands for the victim's path
        const char* message;  // the refusal, or null when the back end is made
    } cases[] = {
        {"SPITRANS=DORSIM XSPIDEBUG_FILE=%", nullptr},
        {"SPITRANS=DORSIM SPIDEBUG_FILE_=%", nullptr},
        {"SPITRANS=DORSIM SIMNOTE=SPIDEBUG_FILE=%", nullptr},
        {"XSPITRANS=%.so SPITRANS=DORSIM", nullptr},
        {"SPITRANS=DORSIM SPIDEBUG_FILE=%", "The debugging transport may not set SPIDEBUG_FILE.\n"},
        {"SPITRANS=DORSIM spidebug_file=%", "The debugging transport may not set SPIDEBUG_FILE.\n"},
        {"SPIDEBUG_FILE=% SPITRANS=DORSIM", "The debugging transport may not set SPIDEBUG_FILE.\n"},
    };
    ASSERT_TRUE(initialise(QStringLiteral("spi")));
    const QString victim = QString::fromStdString((dir / "victim.txt").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious\n");
        }
        sink->debugPage.clear();
        const QString transport =
            QStringLiteral("[SPI|%1 SIMDSPVERSION=100]").arg(QString::fromLatin1(c.options).replace('%', victim));
        std::unique_ptr<DorDebugBase> debug(environment->realBackEndFor(DorEnvironment::DirectSpi, transport));
        if (c.message) {
            EXPECT_FALSE(debug);
            EXPECT_EQ(sink->debugPage, QLatin1String(c.message));
        } else {
            EXPECT_TRUE(debug) << sink->debugPage.toStdString();
        }
        EXPECT_EQ(tovel_isopen(), 0);
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("precious\n"));
    }
}

TEST_F(DirectSpi, AChipWhoseVersionCannotBeReadGivesNoBackEnd) {
    ASSERT_TRUE(initialise(QStringLiteral("spi")));
    openChip("100", "0x1000");
    ASSERT_EQ(tovel_setvar("SIMFAIL", "8"), 0);
    EXPECT_EQ(environment->realBackEndFor(DorEnvironment::DirectSpi, QStringLiteral("[SPI|SPITRANS=DORSIM]")), nullptr);
    EXPECT_EQ(sink->debugPage, QStringLiteral("Transport failure - Couldn't read chip version register"));
    EXPECT_EQ(environment->chipClass(), 0);
}

// Both back ends over transport REMOTE, through the real tovelink to netlaced
// on the staged simulated chip (the daemon, set up by netlaced's options):
// the settings of the project's transport text, and of the environment, that
// the remote transport does not carry to the far host are named on the Debug
// page, before the lines of what follows the open (programming the far
// chip), and the session starts on the far chip as the far host set it up.
TEST_F(Environment, BothBackEndsNameTheSettingsNotCarriedToTheFarHostBeforeProgramming) {
    // The chip netlaced's transport starts ends with the test, after netlaced.
    struct StopChip {
        ~StopChip() { testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}); }
    } stopChip;
    testsupport::Netlaced netlaced("SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100",
                                   dir / "netlaced.out");
    ASSERT_FALSE(netlaced.port().empty()) << netlaced.output();
    // netlace finds netlaced at this port for the test's run.
    struct Port {
        explicit Port(const std::string& port) { setenv("NETLACE_PORT", port.c_str(), 1); }
        ~Port() { unsetenv("NETLACE_PORT"); }
    } port(netlaced.port());
    ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
    addMap("dsp.map", kMap);
    environment->realBackEnd = true;

    // A trace file named in the environment is not carried either: the far
    // side takes one from nobody.  Alone, it is all that is named.
    struct Case {
        const char* option;
        const char* backEnd;
        const char* settings;  // of the transport text after the far host
        const char* traceFile;  // SPIDEBUG_FILE in the environment, or null
        const char* named;
    };
    const char* const chip = "SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100";
    for (const Case& c : {
             Case{"", "DorVxcmdDebug", chip, nullptr, chip},
             Case{"spi", "DorSpiDebugVx5", chip, nullptr, chip},
             Case{"", "DorVxcmdDebug", "", "env-trace.txt", "SPIDEBUG_FILE=env-trace.txt"},
             Case{"spi", "DorSpiDebugVx5", "", "env-trace.txt", "SPIDEBUG_FILE=env-trace.txt"},
         }) {
        SCOPED_TRACE(std::string(c.backEnd) + " " + c.named);
        struct TraceFile {
            explicit TraceFile(const char* name) {
                if (name)
                    setenv("SPIDEBUG_FILE", name, 1);
            }
            ~TraceFile() { unsetenv("SPIDEBUG_FILE"); }
        } traceFile(c.traceFile);
        project->properties().setProperty(
            QStringLiteral("debugtransport"),
            QStringLiteral("[SPI|SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1%1]")
                .arg(*c.settings ? QLatin1Char(' ') + QLatin1String(c.settings) : QString()),
            QString());
        const QString notice = QStringLiteral(
                                   "Not forwarded to the far host (set them in its netlaced --options): %1\n")
                                   .arg(QLatin1String(c.named));
        sink->debugPage.clear();
        ASSERT_TRUE(initialise(QLatin1String(c.option)));
        ASSERT_TRUE(environment->start(false)) << sink->debugPage.toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return sink->debugPage.contains(notice); }))
            << sink->debugPage.toStdString();
        EXPECT_STREQ(environment->backEnd()->metaObject()->className(), c.backEnd);
        EXPECT_EQ(sink->debugPage.count(notice), 1) << sink->debugPage.toStdString();
        const qsizetype programming = sink->debugPage.indexOf(QStringLiteral("Programming 'PM'...\n"));
        EXPECT_GE(programming, 0) << sink->debugPage.toStdString();
        EXPECT_LT(sink->debugPage.indexOf(notice), programming) << sink->debugPage.toStdString();
        EXPECT_TRUE(sink->debugPage.endsWith(QStringLiteral("Done!\n"))) << sink->debugPage.toStdString();
        environment->stop();
    }
}

// The last program status the environment reported.
QString lastProgramStatus(const QStringList& calls) {
    for (qsizetype i = calls.size() - 1; i >= 0; --i)
        if (calls[i].startsWith(QLatin1String("program ")))
            return calls[i];
    return QString();
}

// The simulated chip's daemon goes (a new one starts at the next call that
// needs it).
void stopChipDaemon() { testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}); }

// The daemon's chip, reached as another program reaches it; null when none
// answers.
std::unique_ptr<sim::RemoteChipLink> daemonChip() {
    sim::Failure failure;
    return sim::RemoteChipLink::connect(sim::daemonSocketPath(), {}, failure);
}

// The traffic log of the daemon's chip ("" when none answers).
std::string daemonChipLog() {
    auto chip = daemonChip();
    return chip ? chip->command("SIMLOG").value_or("") : std::string();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ---- a chip that falls silent ----------------------------------------------------------

// Which of the two users of the back end meets the silence first: the IDE's
// access at once, or run control's poll (every 155 ms) while the access
// waits a second before it goes, to find the poll waiting for the chip.
struct SilenceMet {
    const char* name;
    qint64 accessAfterMs;
};

void PrintTo(const SilenceMet& met, std::ostream* out) { *out << met.name; }

// The VXCMD back end attached to the firmware of a chip in this process
// (through tovelink, simlace and the firmware's mailbox), run control
// polling the DSP's state; silence() makes the firmware answer no unit from
// then on, each one left unanswered for the time the back end waits.
class SilentMailboxChip : public Environment, public ::testing::WithParamInterface<SilenceMet> {
protected:
    void SetUp() override {
        setenv("SIMCHIP", "INPROCESS", 1);
        addMap("dsp.map", kMap);
        ASSERT_TRUE(initialiseOnTheSimulatedChip());
        ASSERT_TRUE(environment->start(true)) << sink->debugPage.toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }))
            << sink->calls.join('\n').toStdString();
    }
    void TearDown() override {
        environment->stop();
        unsetenv("SIMCHIP");
    }
    static void silence() { ASSERT_EQ(tovel_setvar("SIMVXCMDLOSE", "1000000"), 0); }
};

// The first access after the chip fell silent and every later one fail as
// failures where there is memory and a PC, naming why the session ended,
// and the user is told of the loss once, whichever user of the back end
// met the silence first.
TEST_P(SilentMailboxChip, EveryAccessFailsWithTheCauseAndTheLossIsToldOnce) {
    ASSERT_NO_FATAL_FAILURE(silence());
    processEventsUntil([] { return false; }, GetParam().accessAfterMs);
    unsigned value = 0;
    EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryFailed);
    const QString cause = environment->sessionEndCause();
    EXPECT_EQ(cause.toStdString(), vxcmd_trans::silenceText(1000));
    quint32 pc = 0;
    EXPECT_EQ(environment->readRegister(QStringLiteral("PC"), &pc, 0), RegisterFailed);
    EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 5, 0), MemoryFailed);
    MemoryBuffer block(2);
    environment->readMemoryBlock(DorMemory::DataBank1, AccessWord24, 2, 2, block);
    ASSERT_EQ(block.size(), 2);
    EXPECT_EQ(block[0].status, unsigned(MemoryFailed));
    EXPECT_EQ(environment->sessionEndCause(), cause);
    // The state is unknown at once; the box follows when the back end's word
    // of the end arrives.
    EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3"));
    EXPECT_TRUE(sink->calls.contains("status Connection lost 0")) << sink->calls.join('\n').toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !prompter_.boxes().isEmpty(); }, 30000))
        << sink->calls.join('\n').toStdString();
    processEventsUntil([] { return false; }, 300);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].title, QStringLiteral("Dorvak Error"));
    EXPECT_EQ(prompter_.boxes()[0].text,
              QStringLiteral("Connection with the Dorvak module has been lost. Please restart the debugger.\n\n"
                             "Description of error:\n") +
                  cause);
}

INSTANTIATE_TEST_SUITE_P(Users, SilentMailboxChip,
                         ::testing::Values(SilenceMet{"AccessFirst", 0}, SilenceMet{"PollFirst", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a chip that fails once and is then another one --------------------------------------

// How long the IDE may wait on an access while run control's poll meets a
// failing chip: the one access that fails (half a second here, a second of
// silence for the mailbox), with room to spare on a loaded machine.
constexpr qint64 kAccessBoundMs = 5000;

class ChipFailsOnce : public Environment {
protected:
    enum BackEnd { DirectSpi, Mailbox };
    enum Operation { ReadRegister, ReadMemory, WriteMemory, Stop };

    void SetUp() override { addMap("dsp.map", kMap); }
    // The chip that simlace started on demand goes with the test.
    void TearDown() override { stopChipDaemon(); }

    // A new environment attached to the chip of the back end, the DSP
    // stopped and run control polling it.
    void attach(BackEnd backEnd) {
        environment->release();
        environment = new ScriptedEnvironment;
        environment->addRef();
        sink->calls.clear();
        if (backEnd == DirectSpi) {
            fake.reset();
            environment->onFakeTovelink = true;
            ASSERT_TRUE(initialise(QStringLiteral("spi")));
        } else {
            // The simulated chip's daemon (whose traffic log outlives the
            // link), with the firmware's mailbox.
            ASSERT_TRUE(initialiseOnTheSimulatedChip());
        }
        ASSERT_TRUE(environment->start(true)) << sink->debugPage.toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }))
            << sink->calls.join('\n').toStdString();
    }

    // Over direct SPI the next access of the chip fails, and the chip that
    // answers after it is another, just powered on; the mailbox's chip is
    // powered on again under the session.  Run control's poll is to meet it.
    void failOnceThenRestart(BackEnd backEnd) {
        if (backEnd == DirectSpi) {
            fake.failThenRestart(500);
            // The poll's access has begun to fail when the IDE's comes.
            ASSERT_TRUE(processEventsUntil([&] { return fake.failuresBegun() == 1; }));
            return;
        }
        ASSERT_EQ(tovel_lock(-1), 1);
        tovel_command("SIMLOGCLEAR");
        // Another DSP version powers the chip on again (its memory as at
        // power-on): the poll's next exchange finds the chip started again
        // before it sends a unit, and the IDE's access comes after it.
        ASSERT_EQ(tovel_setvar("SIMDSPVERSION", "101"), 0);
        ASSERT_EQ(tovel_setvar("SIMDSPVERSION", "100"), 0);
        tovel_unlock();
        ASSERT_TRUE(processEventsUntil([&] { return environment->debugger()->hasEnded(); }, 30000));
    }

    FakeTovelink fake;
};

// The IDE reads a register, reads or writes memory, or stops debugging while
// run control's poll meets a chip that fails once and is another one after
// it: each returns within the time of the one access that failed, the
// session ends once with its cause (the chip found started again before a
// try after the failed one, or before the mailbox's next exchange), nothing
// reaches the chip after the failure, nothing is written, and the DSP's
// state is unknown.
TEST_F(ChipFailsOnce, TheIdesAccessReturnsAtOnceAndTheSessionEndsOnceWithItsCause) {
    struct Row {
        const char* name;
        BackEnd backEnd;
        Operation operation;
    } rows[] = {
        {"direct SPI, a register read", DirectSpi, ReadRegister}, {"direct SPI, a memory read", DirectSpi, ReadMemory},
        {"direct SPI, a memory write", DirectSpi, WriteMemory},   {"direct SPI, stop", DirectSpi, Stop},
        {"mailbox, a register read", Mailbox, ReadRegister},      {"mailbox, a memory read", Mailbox, ReadMemory},
        {"mailbox, a memory write", Mailbox, WriteMemory},        {"mailbox, stop", Mailbox, Stop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(attach(row.backEnd));
        const qsizetype boxes = prompter_.boxes().size();
        ASSERT_NO_FATAL_FAILURE(failOnceThenRestart(row.backEnd));

        QElapsedTimer took;
        took.start();
        quint32 value = 0;
        switch (row.operation) {
        case ReadRegister: EXPECT_EQ(environment->readRegister(QStringLiteral("PC"), &value, 0), RegisterFailed); break;
        case ReadMemory:
            EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryFailed);
            break;
        case WriteMemory:
            EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x44, 0), MemoryFailed);
            break;
        case Stop: environment->stop(); break;
        }
        EXPECT_LT(took.elapsed(), kAccessBoundMs);

        const QString cause = DorDebugBase::chipStartedAgain();
        ASSERT_TRUE(processEventsUntil([&] { return prompter_.boxes().size() > boxes; }, 30000))
            << sink->calls.join('\n').toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(prompter_.boxes().size(), boxes + 1);
        EXPECT_TRUE(prompter_.boxes().last().text.endsWith(cause)) << prompter_.boxes().last().text.toStdString();
        EXPECT_EQ(environment->sessionEndCause(), cause);
        EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3"));
        // Nor is the DSP stopped where the commands look: no data breakpoint
        // is offered, and while debugging a breakpoint change is refused
        // without asking the chip.
        EXPECT_NE(environment->debugState(), DorEnvironment::DebuggingStopped);
        EXPECT_FALSE(environment->commands()[1].enabled);
        if (row.operation != Stop) {
            EXPECT_EQ(environment->setBreakpoint(QStringLiteral("t.asm"), 3, 1), 1);
        }
        // A write after the end fails too and reaches nothing.
        EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x44, 0), MemoryFailed);

        if (row.backEnd == DirectSpi) {
            // After the poll's failed read of the debug flag, only the two
            // verified reads that found the chip to be another, and the read
            // of its version that told it from a position where no chip
            // answers.
            const std::string log = fake.log();
            const size_t failed = log.find("read ff2b failed\n");
            ASSERT_NE(failed, std::string::npos) << log;
            EXPECT_EQ(log.substr(failed),
                      "read ff2b failed\nverified:\nread ff2b 0000\nverified:\nread ff2b 0000\n"
                      "verified:\nread ff9a 1100\n");
        } else {
            // No unit (the poll's, a second try, the session's goodbye, the
            // IDE's access) and no write reached the chip started again.
            const std::string log = daemonChipLog();
            EXPECT_EQ(log.find("vxcmd "), std::string::npos) << log;
            EXPECT_EQ(log.find("write "), std::string::npos) << log;
        }
        environment->stop();
    }
}

// The mailbox's link fails once while the chip stays the session's (netlaced
// gone and back, a unit lost): the session ends, and the next run command
// connects again and goes on with its chip.  The session's chip is told by
// the words the session wrote in program memory, also where the program's
// first words read 0 (a chip attached to, a program that starts elsewhere).
TEST_F(ChipFailsOnce, AReconnectFindsTheSessionsChipByTheWordsTheSessionWrote) {
    // A chip just powered on: its program memory reads 0 where a program
    // starts.
    stopChipDaemon();
    ASSERT_NO_FATAL_FAILURE(attach(Mailbox));
    ASSERT_EQ(environment->writeMemory(DorMemory::ProgramMemory, AccessWord32, 0x100, 0x12345678, 0), MemoryOk);
    ASSERT_EQ(tovel_lock(-1), 1);
    ASSERT_EQ(tovel_setvar("SIMVXCMDLOSE", "2"), 0);
    tovel_unlock();
    ASSERT_TRUE(processEventsUntil([&] { return !prompter_.boxes().isEmpty(); }, 30000))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(environment->sessionEndCause().toStdString(), vxcmd_trans::silenceText(1000));

    environment->stepOver(QStringLiteral("t.asm"));
    EXPECT_EQ(environment->sessionEndCause(), QString()) << sink->debugPage.toStdString();
    unsigned value = 0;
    EXPECT_EQ(environment->readMemory(DorMemory::ProgramMemory, AccessWord32, 0x100, &value), MemoryOk);
    EXPECT_EQ(value, 0x12345678u);
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(prompter_.boxes().size(), 1);
    environment->stop();
}

// ---- the simulated chip's daemon goes at a breakpoint ------------------------------------

// Starts the simulated chip's daemon of a session, after any other was
// asked to stop, so that the test can stop, kill or freeze it; waits until
// it answers.
void startChipDaemon(const std::filesystem::path& output, std::unique_ptr<testsupport::BackgroundProcess>& daemon) {
    stopChipDaemon();
    daemon = std::make_unique<testsupport::BackgroundProcess>(testsupport::stagedProgram("veltrixsim"),
                                                              std::vector<std::string>{}, output);
    ASSERT_TRUE(testsupport::waitUntil([] {
        auto chip = daemonChip();
        return chip && !chip->variable("SIMPROFILE").empty();
    })) << daemon->output();
}

// Which back end debugs the chip, and how its daemon goes: asked to stop
// (veltrixsim --stop, as the README's examples end) or killed.  The next
// call of simlace starts a new daemon: a chip just powered on.
struct DaemonGoes {
    const char* name;
    const char* option;  // the environment's: "spi" for direct SPI
    bool killed;
};

void PrintTo(const DaemonGoes& goes, std::ostream* out) { *out << goes.name; }

class ChipDaemonGoes : public Environment, public ::testing::WithParamInterface<DaemonGoes> {
protected:
    // How long the IDE may wait for the first access after the chip went,
    // on a loaded machine: the access that meets the loss, and a new daemon
    // started by the way.
    static constexpr qint64 kBoundMs = 10000;
    // How long a run command's reconnect may hold the window on a loaded
    // machine: every wait of a reconnect is bounded to a second.
    static constexpr qint64 kReconnectBoundMs = 3000;

    void SetUp() override {
        // The daemon of the session: started here, so that the test can kill it.
        ASSERT_NO_FATAL_FAILURE(startChipDaemon(dir / "daemon.out", daemon));
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
        addMap("dsp.map", kMap);
        ASSERT_TRUE(initialiseOnTheSimulatedChip(QLatin1String(GetParam().option)));
        ASSERT_NO_FATAL_FAILURE(startAndRunToABreakpoint());
    }
    void TearDown() override {
        environment->stop();
        daemon.reset();
        // The daemon that simlace started for the new chip.
        stopChipDaemon();
    }
    quint32 pc() {
        quint32 value = 0;
        EXPECT_EQ(environment->readRegister(QStringLiteral("PC"), &value, 0), RegisterFailed);
        return value;
    }

    std::unique_ptr<testsupport::BackgroundProcess> daemon;
};

// The session's chip goes while the DSP waits at its breakpoint: the IDE's
// next access fails within a bound naming why, with one lost-connection box,
// a write answers failure, the DSP's state is unknown, Step Over finds the
// new chip not the session's and steps nothing there, and the new chip's
// memory is as a chip just powered on has it.
TEST_P(ChipDaemonGoes, TheNextAccessFailsNamingWhyAndTheNewChipKeepsItsMemory) {
    const bool directSpi = QLatin1String(GetParam().option) == QLatin1String("spi");
    if (GetParam().killed)
        daemon->stop();
    else
        stopChipDaemon();

    // The next access: a memory read (a register might come from the
    // registers the back end keeps from the stop).
    QElapsedTimer took;
    took.start();
    unsigned value = 0;
    EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryFailed);
    EXPECT_LT(took.elapsed(), kBoundMs);
    const QString cause = environment->sessionEndCause();
    // Over direct SPI the try after the failed one finds the new chip; the
    // mailbox carrier lets the link go at the failed transfer.
    if (directSpi)
        EXPECT_EQ(cause, DorDebugBase::chipStartedAgain());
    else
        EXPECT_TRUE(cause.startsWith(QStringLiteral("The SPI connection to the chip failed: "))) << cause.toStdString();
    pc();
    EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x44, 0), MemoryFailed);
    ASSERT_TRUE(processEventsUntil([&] { return !prompter_.boxes().isEmpty(); }, 30000));
    EXPECT_TRUE(prompter_.boxes().first().text.endsWith(cause)) << prompter_.boxes().first().text.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return lastProgramStatus(sink->calls) == "program 3"; }, 30000))
        << sink->calls.join('\n').toStdString();

    // Step Over connects again, to the chip that is there now.
    took.restart();
    environment->stepOver(QStringLiteral("out/t.asm"));
    EXPECT_LT(took.elapsed(), kReconnectBoundMs);
    EXPECT_EQ(environment->sessionEndCause(), DorDebugBase::chipStartedAgain());
    EXPECT_TRUE(sink->debugPage.contains(DorDebugBase::chipStartedAgain())) << sink->debugPage.toStdString();
    pc();
    EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x44, 0), MemoryFailed);
    processEventsUntil([] { return false; }, 500);
    EXPECT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3")) << sink->calls.join('\n').toStdString();
    environment->stop();

    const std::string log = daemonChipLog();
    if (directSpi) {
        // The new chip was only read, to find it was not the session's.
        EXPECT_EQ(occurrences(log, "write "), 0u) << log;
        EXPECT_GT(occurrences(log, "read "), 0u) << log;
    } else {
        // The reconnect read the look-up table and found the chip without
        // what the session set up there: nothing of the session (a unit, a
        // memory write, a breakpoint) reached the chip, nor anything the
        // connect itself writes.
        EXPECT_EQ(occurrences(log, "vxcmd"), 0u) << log;
        EXPECT_EQ(occurrences(log, "write "), 0u) << log;
        DebugTransport transport(savedAnswers(QLatin1String(kSimulatedChip)));
        DorDebug dsp(transport);
        EXPECT_EQ(dsp.read_dm(2, 1), std::vector<quint32>{0});
        EXPECT_EQ(dsp.read_pm(0, 1), std::vector<quint32>{0});
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ChipDaemonGoes,
                         ::testing::Values(DaemonGoes{"MailboxDaemonStopped", "", false},
                                           DaemonGoes{"MailboxDaemonKilled", "", true},
                                           DaemonGoes{"DirectSpiDaemonStopped", "spi", false},
                                           DaemonGoes{"DirectSpiDaemonKilled", "spi", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a far host, the simulated chip or another program keeps the session waiting -------

// Sets a control of the daemon's chip at a multiplexer position, as another
// program does.
void setAtPosition(int position, const char* name, const char* value) {
    auto chip = daemonChip();
    ASSERT_TRUE(chip);
    const std::string at = std::to_string(position);
    sim::SequenceItem items[] = {{sim::ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", at.c_str()},
                                 {sim::ItemKind::SetVariable, 0, 0, nullptr, name, value}};
    sim::Failure failure;
    ASSERT_TRUE(chip->runSequence(items, 2, failure)) << failure.text;
}

// What keeps the session waiting while its DSP is stopped at the break word:
// the far host's netlaced frozen with its connection open, the simulated
// chip's daemon frozen with its connection open (also behind a netlaced that
// stays alive), or tovelink's lock held by another program on the same
// adapter (the simulated chip at multiplexer position 1, as a burn of
// another chip on the same multiplexer holds it); no chip answering at the
// session's position (another program sets SIMPRESENT to 0 there, so that
// every word reads all ones, as an adapter reads a module unplugged or
// without power); or what ends it without a failure: the chip powered on
// again by another program (SIMRESET, as a board's reset button or a
// brown-out does).
// Or a far host that falls silent for most of a second now and then
// (netlaced stopped and let go on again and again), or the simulated chip
// answering one call of the window's late (SIMLATE), a silence that begins
// while the call is on its way.
enum class Holdup {
    SilentFarHost,
    SilentChip,
    SilentChipBehindFarHost,
    AdapterHeld,
    ChipAbsent,
    ChipStartedAgain,
    FarHostSilentNowAndThen,
    LateAnswer,
    LateAnswerBehindFarHost
};

// What the window asks of the DSP whose call the chip answers late.
enum class Stalled { Nothing, MemoryWrite, MemoryRead, Restart };

struct KeptWaiting {
    const char* name;
    const char* option;  // the environment's: "spi" for direct SPI
    Holdup holdup;
    Stalled stalled = Stalled::Nothing;
};

void PrintTo(const KeptWaiting& row, std::ostream* out) { *out << row.name; }

// A process of its own that holds tovelink's lock on the simulated chip at
// multiplexer position 1 while it is told to.  Made before the session opens
// tovelink, so that the child's tovelink is a fresh one.
class AdapterHolder {
public:
    AdapterHolder()
        : child_([](testsupport::ForkedChild& self) {
              if (self.receive() != 'h')
                  return;
              const bool held = tovel_open("SPITRANS=DORSIM SPIMUL=1", -1, -1) == 1 && tovel_lock(-1) == 1;
              self.send(held ? 'H' : 'x');
              if (!held)
                  return;
              self.receive();  // told to let go, or the test went
              tovel_unlock();
              tovel_close();
              self.send('R');
          }) {}
    bool hold() {
        child_.send('h');
        held_ = child_.receive() == 'H';
        return held_;
    }
    void letGo() {
        if (!held_)
            return;
        held_ = false;
        child_.send('r');
        child_.receive();
    }

private:
    testsupport::ForkedChild child_;
    bool held_ = false;
};

// A process stopped (SIGSTOP) while this lives, and let go on again after.
// It is stopped once every thread of it is: a call it was answering as the
// signal came is not taken for one it answered while frozen.
class Frozen {
public:
    explicit Frozen(int pid) : pid_(pid) {
        kill(pid_, SIGSTOP);
        EXPECT_TRUE(testsupport::waitUntil([pid] { return testsupport::stoppedBySignal(pid); }));
    }
    ~Frozen() { kill(pid_, SIGCONT); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

private:
    int pid_;
};

// A process that falls silent now and then while this lives: stopped
// (SIGSTOP) for a while, let go on for a moment, again and again.
class Flickering {
public:
    Flickering(int pid, std::chrono::milliseconds silent, std::chrono::milliseconds between)
        : pid_(pid), thread_([this, silent, between] {
              while (!done_) {
                  kill(pid_, SIGSTOP);
                  sleepUnlessDone(silent);
                  kill(pid_, SIGCONT);
                  sleepUnlessDone(between);
              }
          }) {}
    ~Flickering() {
        done_ = true;
        thread_.join();
        kill(pid_, SIGCONT);
    }
    Flickering(const Flickering&) = delete;
    Flickering& operator=(const Flickering&) = delete;

private:
    void sleepUnlessDone(std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (!done_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int pid_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Both back ends kept waiting each way; with `sessionOnly`, also each with
// what only a session meets: the chip gone from its position, or started
// again under it.
std::vector<KeptWaiting> keptWaitingRows(bool sessionOnly) {
    std::vector<KeptWaiting> rows{{"MailboxFarHostSilent", "", Holdup::SilentFarHost},
                                  {"DirectSpiFarHostSilent", "spi", Holdup::SilentFarHost},
                                  {"MailboxSimulatedChipSilent", "", Holdup::SilentChip},
                                  {"DirectSpiSimulatedChipSilent", "spi", Holdup::SilentChip},
                                  {"MailboxChipBehindFarHostSilent", "", Holdup::SilentChipBehindFarHost},
                                  {"DirectSpiChipBehindFarHostSilent", "spi", Holdup::SilentChipBehindFarHost},
                                  {"MailboxAdapterInUse", "", Holdup::AdapterHeld},
                                  {"DirectSpiAdapterInUse", "spi", Holdup::AdapterHeld}};
    if (sessionOnly) {
        rows.push_back({"MailboxChipAbsent", "", Holdup::ChipAbsent});
        rows.push_back({"DirectSpiChipAbsent", "spi", Holdup::ChipAbsent});
        rows.push_back({"MailboxChipStartedAgain", "", Holdup::ChipStartedAgain});
        rows.push_back({"DirectSpiChipStartedAgain", "spi", Holdup::ChipStartedAgain});
    }
    return rows;
}

// A session on each back end of the simulated chip (through the far host's
// netlaced for a silent far host), stopped at the program's break word.
class SessionKeptWaiting : public Environment, public ::testing::WithParamInterface<KeptWaiting> {
protected:
    // How long a call of the window may take while it is kept waiting, on a
    // loaded machine: the window waits a second or so at most.
    static constexpr qint64 kBoundMs = 3000;
    static constexpr const char* kChipOptions = "SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100";

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startChipDaemon(dir / "daemon.out", daemon));
        if (GetParam().holdup == Holdup::AdapterHeld)
            holder = std::make_unique<AdapterHolder>();
        QString transport = QLatin1String(kSimulatedChip);
        if (overFarHost()) {
            netlaced = std::make_unique<testsupport::Netlaced>(kChipOptions, dir / "netlaced.out");
            ASSERT_FALSE(netlaced->port().empty()) << netlaced->output();
            setenv("NETLACE_PORT", netlaced->port().c_str(), 1);
            transport = QStringLiteral("[SPI|SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1]");
        }
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
        addMap("dsp.map", kMap);
        project->properties().setProperty(QStringLiteral("debugtransport"), transport, QString());
        environment->realBackEnd = true;
        ASSERT_TRUE(initialise(QLatin1String(GetParam().option)));
        ASSERT_TRUE(environment->start(false)) << sink->debugPage.toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }, 30000))
            << sink->calls.join('\n').toStdString();
        // A breakpoint on "r1 = 3", the word after the call returned (the
        // disassembly's second line).
        ASSERT_EQ(environment->setBreakpoint(QStringLiteral("disassembler:"), 2, 1), 0);
        environment->run();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }, 30000))
            << sink->calls.join('\n').toStdString();
    }
    void TearDown() override {
        letGo();
        environment->stop();
        environment->release();
        environment = nullptr;
        netlaced.reset();
        unsetenv("NETLACE_PORT");
        holder.reset();
        daemon.reset();
        stopChipDaemon();
    }

    static bool overFarHost() {
        return GetParam().holdup == Holdup::SilentFarHost || GetParam().holdup == Holdup::SilentChipBehindFarHost ||
               GetParam().holdup == Holdup::FarHostSilentNowAndThen ||
               GetParam().holdup == Holdup::LateAnswerBehindFarHost;
    }
    void holdUp() {
        switch (GetParam().holdup) {
        case Holdup::SilentFarHost: frozen = std::make_unique<Frozen>(netlaced->pid()); break;
        case Holdup::SilentChip:
        case Holdup::SilentChipBehindFarHost: frozen = std::make_unique<Frozen>(daemon->pid()); break;
        case Holdup::AdapterHeld: ASSERT_TRUE(holder->hold()); break;
        case Holdup::ChipAbsent: {
            // The chip's traffic log begins as the chip goes.
            auto chip = daemonChip();
            ASSERT_TRUE(chip);
            chip->command("SIMLOGCLEAR");
            ASSERT_NO_FATAL_FAILURE(setAtPosition(0, "SIMPRESENT", "0"));
            absent = true;
            break;
        }
        case Holdup::ChipStartedAgain: {
            // The chip's traffic log begins with the power-on.
            auto chip = daemonChip();
            ASSERT_TRUE(chip);
            chip->command("SIMLOGCLEAR");
            chip->command("SIMRESET");
            break;
        }
        case Holdup::FarHostSilentNowAndThen:
            // Stopped most of the time, let go on long enough for a call or
            // so: every wait of a start stands still, none of them a second.
            flickering = std::make_unique<Flickering>(netlaced->pid(), std::chrono::milliseconds(600),
                                                      std::chrono::milliseconds(5));
            break;
        case Holdup::LateAnswer:
        case Holdup::LateAnswerBehindFarHost: {
            // Over direct SPI the write of the low half of the access's data
            // (the simulated chip's debug port is that of chips the debugger
            // does not name, at 0xFExx) or of the DSP's enable; through the
            // mailbox the DSP debug unit that writes data memory (6), reads
            // it (4) or resets the DSP (13).
            const Stalled stalled = GetParam().stalled;
            const char* late = nullptr;
            if (directSpi())
                late = stalled == Stalled::MemoryWrite ? "0xFE48,3000" : "0xFE68,3000";
            else
                late = stalled == Stalled::MemoryWrite  ? "dsp:6,3000"
                       : stalled == Stalled::MemoryRead ? "dsp:4,3000"
                                                        : "dsp:13,3000";
            auto chip = daemonChip();
            ASSERT_TRUE(chip);
            sim::SequenceItem item{sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMLATE", late};
            sim::Failure failure;
            ASSERT_TRUE(chip->runSequence(&item, 1, failure)) << failure.text;
            break;
        }
        }
    }
    // Whether what keeps the session waiting ends it: nothing to wait for.
    static bool endsSession() { return GetParam().holdup == Holdup::ChipStartedAgain; }
    void letGo() {
        frozen.reset();
        flickering.reset();
        if (holder)
            holder->letGo();
        if (std::exchange(absent, false))
            setAtPosition(0, "SIMPRESENT", "1");
    }
    // What the window is told keeps it waiting.
    static QString cause() {
        switch (GetParam().holdup) {
        case Holdup::SilentFarHost: return chipwait::farHostSilent();
        case Holdup::SilentChip: return chipwait::simulatedChipSilent();
        case Holdup::SilentChipBehindFarHost: return chipwait::chipBehindFarHostSilent();
        case Holdup::AdapterHeld: return chipwait::adapterInUse();
        case Holdup::ChipAbsent: return chipDoesNotAnswer(NoAnswer::AllOnes);
        case Holdup::ChipStartedAgain: return DorDebugBase::chipStartedAgain();
        case Holdup::FarHostSilentNowAndThen: return chipwait::farHostSilent();
        case Holdup::LateAnswer: return chipwait::simulatedChipSilent();
        case Holdup::LateAnswerBehindFarHost: return chipwait::chipBehindFarHostSilent();
        }
        return QString();
    }
    static bool directSpi() { return QLatin1String(GetParam().option) == QLatin1String("spi"); }
    // What the window is told when a start waits for what the last session
    // left under way (a goodbye held up).
    static QString leftUnderWay() {
        return QStringLiteral("Debugging cannot start until the last session stops waiting: ") + cause();
    }
    static QString goodbyeSkipped() {
        return QStringLiteral("The chip was not told that the debugging session ended: ") + cause() + QLatin1Char('.');
    }
    // Once the wait is over, a new session starts and stops where it begins.
    void startsOnceLetGo() {
        letGo();
        sink->calls.clear();
        ASSERT_TRUE(processEventsUntil([&] { return environment->start(false); }, 30000))
            << sink->debugPage.toStdString();
        EXPECT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }, 30000))
            << sink->calls.join('\n').toStdString();
    }
    // Runs a call of the window, expects it within the bound, and notes how
    // long it took.
    template <typename Call>
    void timed(const char* what, Call call) {
        QElapsedTimer took;
        took.start();
        call();
        const qint64 ms = took.elapsed();
        EXPECT_LT(ms, kBoundMs) << what;
        measured << QStringLiteral("%1 %2 ms").arg(QLatin1String(what)).arg(ms);
    }

    std::unique_ptr<testsupport::BackgroundProcess> daemon;
    std::unique_ptr<testsupport::Netlaced> netlaced;
    std::unique_ptr<AdapterHolder> holder;
    std::unique_ptr<Frozen> frozen;
    std::unique_ptr<Flickering> flickering;
    bool absent = false;  // the session's chip made absent, until let go
    QStringList measured;
};

// While the session is kept waiting, each call of the window returns within
// the bound with its cause: a memory read, a memory write and a register
// read fail (a register may come from what the back end keeps), with one
// box for them all, and Step Over, Interrupt, Run, Run to Cursor and Pause
// say why on the "Debug" page (run control's monitor too, where no chip
// answers: nothing of the link was lost).  Nothing of a refused call
// reaches the chip afterwards.  The refused Step Over leaves the DSP's
// state unknown (the IDE showed it running as it gave the
// command), and once the wait is over the session goes on where it was: run
// control tells the IDE the DSP is stopped at the same place without a
// command, the next read works, Step Over steps.  A
// chip started again ends the session at the first call, the DSP's state
// unknown as soon as it returns, and nothing at all is written to it.
TEST_P(SessionKeptWaiting, EachCallOfTheWindowReturnsWithinTheBoundSayingWhy) {
    unsigned before = 0;
    ASSERT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &before), MemoryOk);
    quint32 pc0 = 0;
    ASSERT_EQ(environment->readRegister(QStringLiteral("PC"), &pc0, 0), RegisterOk);
    const qsizetype boxes = prompter_.boxes().size();
    sink->debugPage.clear();
    ASSERT_NO_FATAL_FAILURE(holdUp());

    timed("memory read", [&] {
        unsigned value = 0;
        EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryFailed);
    });
    if (endsSession()) {
        EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3")) << sink->calls.join('\n').toStdString();
    }
    timed("memory write", [&] {
        EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, before ^ 0x44, 0), MemoryFailed);
    });
    timed("register read", [&] {
        quint32 pc = 0;
        const int status = environment->readRegister(QStringLiteral("PC"), &pc, 0);
        EXPECT_TRUE(status == RegisterFailed || (!endsSession() && status == RegisterOk && pc == pc0))
            << status << " " << pc;
    });
    timed("Step Over", [&] { environment->stepOver(QStringLiteral("out/t.asm")); });
    EXPECT_TRUE(sink->debugPage.contains(endsSession() ? cause() : QStringLiteral("stepOver() failed: ") + cause()))
        << sink->debugPage.toStdString();
    // The IDE showed the DSP running as it gave the command: it hears at
    // once that the state is unknown, not "stopped" from before.
    EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3")) << sink->calls.join('\n').toStdString();
    if (!endsSession()) {
        timed("Interrupt", [&] { environment->executeCommand(QStringLiteral("interrupt")); });
        EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("interrupt() failed: ") + cause()))
            << sink->debugPage.toStdString();
        // Run, Run to Cursor and Pause are refused as Step Over is, saying
        // why as they return.
        const struct {
            const char* what;
            const char* name;
            std::function<void()> give;
        } runs[] = {{"Run", "go", [&] { environment->run(); }},
                    {"Run to Cursor", "goTo", [&] { environment->runTo(QStringLiteral("out/t.asm"), 3); }},
                    {"Pause", "pause", [&] { environment->pause(); }}};
        for (const auto& run : runs) {
            timed(run.what, run.give);
            EXPECT_TRUE(sink->debugPage.contains(QLatin1String(run.name) + QStringLiteral("() failed: ") + cause()))
                << run.what << "\n"
                << sink->debugPage.toStdString();
            EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3"))
                << sink->calls.join('\n').toStdString();
        }
        // Run control's monitor, which watches the DSP again after them,
        // says why it cannot read the state: nothing of the link was lost.
        if (GetParam().holdup == Holdup::ChipAbsent) {
            EXPECT_TRUE(processEventsUntil([&] {
                return sink->debugPage.contains(QStringLiteral("The DSP's state cannot be read: ") + cause());
            })) << sink->debugPage.toStdString();
        }
        processEventsUntil([] { return false; }, 300);
        EXPECT_FALSE(sink->debugPage.contains(QStringLiteral("connection to it has been lost")))
            << sink->debugPage.toStdString();
        EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3")) << sink->calls.join('\n').toStdString();
    }
    ASSERT_TRUE(processEventsUntil([&] { return prompter_.boxes().size() > boxes; }));
    EXPECT_TRUE(prompter_.boxes().last().text.contains(cause())) << prompter_.boxes().last().text.toStdString();
    if (endsSession()) {
        EXPECT_EQ(environment->sessionEndCause(), cause());
        processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(prompter_.boxes().size(), boxes + 1) << "one box for the session's end";
        const std::string log = daemonChipLog();
        EXPECT_EQ(occurrences(log, "write "), 0u) << log;
        EXPECT_EQ(occurrences(log, "vxcmd"), 0u) << log;
        std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
        return;
    }
    EXPECT_EQ(environment->sessionEndCause(), QString());
    if (GetParam().holdup == Holdup::ChipAbsent) {
        // Nothing at all was sent to the position while no chip answered
        // there: no write of the window's, no mailbox state, no command.
        const std::string log = daemonChipLog();
        EXPECT_EQ(occurrences(log, "write "), 0u) << log;
        EXPECT_EQ(occurrences(log, "vxcmd"), 0u) << log;
    }

    const qsizetype calls = sink->calls.size();
    letGo();
    // Once the wait is over run control reads the state again, and the IDE
    // hears without a command of the user's that the DSP is stopped where it
    // was: the run commands are offered again.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return sink->calls.mid(calls).contains("status Stopped 0") &&
                   lastProgramStatus(sink->calls) == QStringLiteral("program 0");
        },
        30000))
        << sink->calls.mid(calls).join('\n').toStdString();
    EXPECT_EQ(environment->debugState(), DorEnvironment::DebuggingStopped);
    unsigned after = 0;
    ASSERT_TRUE(processEventsUntil(
        [&] { return environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &after) == MemoryOk; }, 30000))
        << sink->debugPage.toStdString();
    EXPECT_EQ(after, before) << "the refused write landed";
    quint32 pcAfter = 0;
    EXPECT_EQ(environment->readRegister(QStringLiteral("PC"), &pcAfter, 0), RegisterOk);
    EXPECT_EQ(pcAfter, pc0) << "the refused step moved the DSP";
    // Step Over steps (the monitor that the refused one left may report the
    // stop at the break word first).
    environment->stepOver(QStringLiteral("out/t.asm"));
    quint32 pc1 = pc0;
    EXPECT_TRUE(processEventsUntil(
        [&] { return environment->readRegister(QStringLiteral("PC"), &pc1, 0) == RegisterOk && pc1 != pc0; }, 30000))
        << "Step Over stepped: " << pc1 << "\n"
        << sink->calls.join('\n').toStdString() << sink->debugPage.toStdString();
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(prompter_.boxes().size(), boxes + 1) << "one box for the episode";
    EXPECT_EQ(environment->sessionEndCause(), QString());
    std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SessionKeptWaiting, ::testing::ValuesIn(keptWaitingRows(true)),
                         [](const auto& info) { return std::string(info.param.name); });

// Stop Debugging while the simulated chip is silent returns within the
// bound, leaving run control's worker to end on its own; a start while that
// worker still waits says why at once, and one after the chip answered again
// works.
class StoppingWhileKeptWaiting : public SessionKeptWaiting {};

TEST_P(StoppingWhileKeptWaiting, StopDebuggingReturnsWithinTheBoundAndANewStartSaysWhyOrWorks) {
    const qsizetype boxes = prompter_.boxes().size();
    ASSERT_NO_FATAL_FAILURE(holdUp());
    // Run control's poll meets the silence.
    processEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(processEventsUntil([] { return chipwait::stuckWait(chipwait::kGrace).stuck; }));
    timed("Stop Debugging", [&] { environment->stop(); });
    EXPECT_EQ(environment->debugState(), DorEnvironment::NotDebugging);
    // Through the mailbox the goodbye (the DSP's debugging ended on the
    // chip) waits behind run control's call that the silence holds up: the
    // Debug page says it was kept from the chip.  Over direct SPI nothing
    // goes to the chip at Stop Debugging.
    if (directSpi()) {
        EXPECT_FALSE(sink->debugPage.contains(QStringLiteral("was not told"))) << sink->debugPage.toStdString();
    } else {
        EXPECT_TRUE(sink->debugPage.contains(goodbyeSkipped())) << sink->debugPage.toStdString();
    }
    sink->debugPage.clear();
    sink->calls.clear();
    bool started = false;
    timed("Start again", [&] { started = environment->start(false); });
    if (!started)
        EXPECT_TRUE(sink->debugPage.contains(cause())) << sink->debugPage.toStdString();
    else
        environment->stop();
    // The session is over: nothing that the held-up worker or the close
    // behind it reports once the chip answers again is shown, no box and no
    // state.
    letGo();
    processEventsUntil([] { return false; }, 1500);
    EXPECT_EQ(environment->debugState(), DorEnvironment::NotDebugging);
    EXPECT_EQ(prompter_.boxes().size(), boxes) << prompter_.boxes().last().text.toStdString();
    if (!started) {
        EXPECT_EQ(lastProgramStatus(sink->calls), QString()) << sink->calls.join('\n').toStdString();
    }

    ASSERT_NO_FATAL_FAILURE(startsOnceLetGo());
    std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StoppingWhileKeptWaiting,
                         ::testing::Values(KeptWaiting{"MailboxSimulatedChipSilent", "", Holdup::SilentChip},
                                           KeptWaiting{"DirectSpiSimulatedChipSilent", "spi", Holdup::SilentChip}),
                         [](const auto& info) { return std::string(info.param.name); });

// Start Debugging while the far host or the simulated chip is silent, or
// another program holds the adapter, with no session before it waiting:
// the start returns within the bound, starts nothing and says why on the
// "Debug" page (tovelink finds the chip under the adapter's lock as it
// opens, so an open held up on this host names both: a silent chip, or
// another program's lock); once the wait is over a start works.
class StartingWhileKeptWaiting : public SessionKeptWaiting {};

TEST_P(StartingWhileKeptWaiting, StartDebuggingReturnsWithinTheBoundSayingWhyAndWorksAfter) {
    environment->stop();
    const qsizetype boxes = prompter_.boxes().size();
    ASSERT_NO_FATAL_FAILURE(holdUp());
    sink->debugPage.clear();
    bool started = true;
    timed("Start Debugging", [&] { started = environment->start(false); });
    EXPECT_FALSE(started);
    const QString told = GetParam().holdup == Holdup::AdapterHeld
                             ? chipwait::openHeldUp(chipwait::Carrier::SimulatedChip)
                             : cause();
    EXPECT_TRUE(sink->debugPage.contains(told)) << sink->debugPage.toStdString();
    // Over direct SPI the last session's goodbye (the SPI released,
    // tovelink closed) comes first: another program's lock keeps it from
    // the chip, which the Debug page says; a silence holds it up, and the
    // start waits for it no longer than for the rest and says so (a far
    // host's lock message given up keeps it from the chip too).
    if (directSpi()) {
        switch (GetParam().holdup) {
        case Holdup::AdapterHeld:
            EXPECT_TRUE(sink->debugPage.contains(goodbyeSkipped())) << sink->debugPage.toStdString();
            break;
        case Holdup::SilentChip:
            EXPECT_TRUE(sink->debugPage.contains(leftUnderWay())) << sink->debugPage.toStdString();
            break;
        case Holdup::SilentFarHost:
            EXPECT_TRUE(sink->debugPage.contains(leftUnderWay()) || sink->debugPage.contains(goodbyeSkipped()))
                << sink->debugPage.toStdString();
            break;
        default: break;
        }
    }
    // That is the one message: the IDE's box says the start failed, and no
    // box of the session's says it goes on, since none began.
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(prompter_.boxes().size(), boxes) << prompter_.boxes().last().text.toStdString();
    EXPECT_FALSE(sink->debugPage.contains(QStringLiteral("The session goes on"))) << sink->debugPage.toStdString();
    timed("Stop Debugging", [&] { environment->stop(); });

    ASSERT_NO_FATAL_FAILURE(startsOnceLetGo());
    // Nothing of the last session (a goodbye that closes tovelink once its
    // peer answers) reaches the new one.
    unsigned value = 0;
    EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryOk)
        << sink->debugPage.toStdString();
    EXPECT_EQ(chipwait::UnderWay::count(), 0);
    std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
}

// Each way of being kept waiting, and a far host that falls silent for most
// of a second now and then, each wait of which alone would go on: the
// start's waits add up to a second or so at most.
std::vector<KeptWaiting> startingRows() {
    std::vector<KeptWaiting> rows = keptWaitingRows(false);
    rows.push_back({"MailboxFarHostSilentNowAndThen", "", Holdup::FarHostSilentNowAndThen});
    rows.push_back({"DirectSpiFarHostSilentNowAndThen", "spi", Holdup::FarHostSilentNowAndThen});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StartingWhileKeptWaiting, ::testing::ValuesIn(startingRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Stop Debugging while another program holds the adapter: through the
// mailbox the goodbye (the DSP's debugging ended on the chip) is kept from
// the chip, and the Debug page says so; the stop returns within the bound,
// and a new session starts once the adapter is free.
class SayingGoodbyeWhileKeptWaiting : public SessionKeptWaiting {};

TEST_P(SayingGoodbyeWhileKeptWaiting, AGoodbyeKeptFromTheChipIsTold) {
    const qsizetype boxes = prompter_.boxes().size();
    sink->debugPage.clear();
    ASSERT_NO_FATAL_FAILURE(holdUp());
    timed("Stop Debugging", [&] { environment->stop(); });
    EXPECT_TRUE(sink->debugPage.contains(goodbyeSkipped())) << sink->debugPage.toStdString();
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(prompter_.boxes().size(), boxes);
    ASSERT_NO_FATAL_FAILURE(startsOnceLetGo());
    std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SayingGoodbyeWhileKeptWaiting,
                         ::testing::Values(KeptWaiting{"MailboxAdapterInUse", "", Holdup::AdapterHeld}),
                         [](const auto& info) { return std::string(info.param.name); });

// A call of the window whose own call the simulated chip answers three
// seconds late, the silence beginning while it is on its way (a write of
// DM1[2], Restart): the window returns within the bound, the box says that
// whether it is done is not known until the DSP answers, and once the chip
// answers the operation is whole on the chip (never the first half of it
// alone), the Debug page says it is done and the views are read again.
class CallStalledOnItsWay : public SessionKeptWaiting {};

TEST_P(CallStalledOnItsWay, TheWindowIsToldWhatHappensAndTheChipGetsAllOfIt) {
    unsigned before = 0;
    ASSERT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &before), MemoryOk);
    const unsigned written = before == 0x123456 ? 0x654321 : 0x123456;
    const qsizetype boxes = prompter_.boxes().size();
    sink->debugPage.clear();
    sink->calls.clear();
    ASSERT_NO_FATAL_FAILURE(holdUp());
    if (GetParam().stalled == Stalled::MemoryWrite) {
        timed("memory write", [&] {
            EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, written, 0), MemoryFailed);
        });

    } else {
        timed("Restart", [&] { environment->reset(); });
        EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("reset() goes on once the DSP answers: ") + cause()))
            << sink->debugPage.toStdString();
    }
    ASSERT_TRUE(processEventsUntil([&] { return prompter_.boxes().size() > boxes; }));
    const QString box = prompter_.boxes().last().text;
    EXPECT_TRUE(box.contains(cause())) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("whether it is done is not known until the DSP answers")))
        << box.toStdString();
    EXPECT_FALSE(sink->calls.contains(QStringLiteral("update 3"))) << "read again before the chip answered";

    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains(QStringLiteral("update 3")); }, 30000))
        << sink->debugPage.toStdString();
    EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("What was asked while the DSP could not be reached is done.")))
        << sink->debugPage.toStdString();
    if (GetParam().stalled == Stalled::MemoryWrite) {
        unsigned after = 0;
        ASSERT_TRUE(processEventsUntil(
            [&] { return environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &after) == MemoryOk; }, 30000));
        EXPECT_EQ(after, written) << "the write is whole on the chip";
    } else if (directSpi()) {
        // The DSP is enabled again, not left as the first half of Restart
        // left it.
        auto chip = daemonChip();
        ASSERT_TRUE(chip);
        uint16_t enable = 0;
        sim::SequenceItem item{sim::ItemKind::Read, 0xFE68, 1, &enable};
        sim::Failure failure;
        ASSERT_TRUE(chip->runSequence(&item, 1, failure)) << failure.text;
        EXPECT_EQ(enable, 3);
    }
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(prompter_.boxes().size(), boxes + 1) << "one box";
    EXPECT_EQ(environment->sessionEndCause(), QString());
    std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(
    BackEnds, CallStalledOnItsWay,
    ::testing::Values(KeptWaiting{"MailboxMemoryWrite", "", Holdup::LateAnswer, Stalled::MemoryWrite},
                      KeptWaiting{"DirectSpiMemoryWrite", "spi", Holdup::LateAnswer, Stalled::MemoryWrite},
                      KeptWaiting{"MailboxRestart", "", Holdup::LateAnswer, Stalled::Restart},
                      KeptWaiting{"DirectSpiRestart", "spi", Holdup::LateAnswer, Stalled::Restart}),
    [](const auto& info) { return std::string(info.param.name); });

// Stop Debugging while a call of the window is still under way on the
// chip, its answer three seconds late (a write carried on to its end, or a
// read the window gave up): the stop returns at once, and the goodbye (the
// DSP's debugging ended on the chip) follows the call as soon as it ended,
// not only once a new session starts or the IDE quits.
class StoppedWhileACallIsUnderWay : public SessionKeptWaiting {};

TEST_P(StoppedWhileACallIsUnderWay, TheGoodbyeFollowsTheCall) {
    auto chip = daemonChip();
    ASSERT_TRUE(chip);
    chip->command("SIMLOGCLEAR");
    ASSERT_NO_FATAL_FAILURE(holdUp());
    if (GetParam().stalled == Stalled::MemoryWrite) {
        timed("memory write", [&] {
            EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x123456, 0), MemoryFailed);
        });
    } else {
        timed("memory read", [&] {
            unsigned value = 0;
            EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryFailed);
        });
    }
    sink->debugPage.clear();
    timed("Stop Debugging", [&] { environment->stop(); });
    // Asked again (the IDE quits, say), the goodbye that follows the call
    // is still said once, and nothing says it was skipped.
    environment->stop();
    EXPECT_FALSE(sink->debugPage.contains(QStringLiteral("The chip was not told"))) << sink->debugPage.toStdString();
    // The call's unit, then the goodbye's.
    EXPECT_TRUE(processEventsUntil([&] { return occurrences(daemonChipLog(), "vxcmd ") >= 2; }, 30000))
        << daemonChipLog();
    EXPECT_TRUE(processEventsUntil([] { return chipwait::UnderWay::count() == 0; }, 30000));
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(occurrences(daemonChipLog(), "vxcmd "), 2u) << daemonChipLog();
    std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(
    BackEnds, StoppedWhileACallIsUnderWay,
    ::testing::Values(KeptWaiting{"MailboxMemoryWrite", "", Holdup::LateAnswer, Stalled::MemoryWrite},
                      KeptWaiting{"MailboxMemoryRead", "", Holdup::LateAnswer, Stalled::MemoryRead}),
    [](const auto& info) { return std::string(info.param.name); });

// A write of the window whose call the chip behind the far host answers
// three seconds late, the far host falling silent (frozen) while it is on
// its way, for longer than its reply time (three seconds here): the call
// fails with the link, after the chip did it (through the mailbox, the whole
// unit) or the first part of it (over direct SPI, the low half), so the
// Debug page says that whether it is done is not known, never that it was
// not, and the views are read again.
class CallLostOnItsWay : public SessionKeptWaiting {
protected:
    void SetUp() override {
        setenv("NETLACE_REPLY_SECONDS", "3", 1);
        SessionKeptWaiting::SetUp();
    }
    void TearDown() override {
        SessionKeptWaiting::TearDown();
        unsetenv("NETLACE_REPLY_SECONDS");
    }
};

TEST_P(CallLostOnItsWay, IsToldAsNotKnown) {
    unsigned before = 0;
    ASSERT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &before), MemoryOk);
    const unsigned written = before ^ 0x5A5A5A;
    sink->debugPage.clear();
    sink->calls.clear();
    ASSERT_NO_FATAL_FAILURE(holdUp());
    // The far host falls silent while the call is on its way, the chip still
    // at it.
    std::unique_ptr<Frozen> farHostFrozen;
    std::thread freezing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        farHostFrozen = std::make_unique<Frozen>(netlaced->pid());
    });
    timed("memory write", [&] {
        EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, written, 0), MemoryFailed);
    });
    freezing.join();
    const QString notKnown = QStringLiteral(
        "What was asked while the DSP could not be reached failed before the DSP said it was done: whether it is "
        "done, in whole or in part, is not known.");
    ASSERT_TRUE(processEventsUntil([&] { return sink->debugPage.contains(notKnown); }, 30000))
        << sink->debugPage.toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return sink->calls.contains(QStringLiteral("update 3")); }))
        << sink->calls.join('\n').toStdString();
    farHostFrozen.reset();
    // The chip did it, whole or in part.
    unsigned after = 0;
    ASSERT_TRUE(processEventsUntil(
        [&] { return environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &after) == MemoryOk; }, 30000));
    EXPECT_NE(after, before);
    std::printf("[ measured ] %s: %s\n", GetParam().name, measured.join(QStringLiteral(", ")).toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CallLostOnItsWay,
                         ::testing::Values(KeptWaiting{"MailboxMemoryWrite", "", Holdup::LateAnswerBehindFarHost,
                                                       Stalled::MemoryWrite},
                                           KeptWaiting{"DirectSpiMemoryWrite", "spi", Holdup::LateAnswerBehindFarHost,
                                                       Stalled::MemoryWrite}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the chip started again under the session, without a failure ------------------------

// A back end of the environment: "spi" for direct SPI, "" for the firmware's
// mailbox.
struct BackEndOption {
    const char* name;
    const char* option;
};

void PrintTo(const BackEndOption& backEnd, std::ostream* out) { *out << backEnd.name; }

const auto kBothBackEnds = ::testing::Values(BackEndOption{"Mailbox", ""}, BackEndOption{"DirectSpi", "spi"});

// What the IDE does with the DSP paused at its breakpoint.
enum class IdeAccess { MemoryRead, MemoryWrite, RegisterRead, StepOver };

// How long an access may take on a loaded machine before it has found the
// chip started again: a few accesses to a chip that answers.
constexpr qint64 kFindBoundMs = 5000;

// Does the access, which comes back failed (Step Over returns at once; run
// control does the step).
void doAccess(DorEnvironment& environment, IdeAccess access) {
    unsigned value = 0;
    quint32 pc = 0;
    switch (access) {
    case IdeAccess::MemoryRead:
        EXPECT_EQ(environment.readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryFailed) << value;
        break;
    case IdeAccess::MemoryWrite:
        EXPECT_EQ(environment.writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x44, 0), MemoryFailed);
        break;
    case IdeAccess::RegisterRead:
        EXPECT_EQ(environment.readRegister(QStringLiteral("PC"), &pc, 0), RegisterFailed) << pc;
        break;
    case IdeAccess::StepOver: environment.stepOver(QStringLiteral("out/t.asm")); break;
    }
}

// A session paused at its breakpoint on the simulated chip's daemon, DM[2]
// written 0x2A; then another program powers the chip on again (SIMRESET, as
// a board's reset button or a brown-out does): nothing fails, yet the
// chip's program and memory are gone.
class ChipStartedAgainUnderTheSession : public Environment, public ::testing::WithParamInterface<BackEndOption> {
protected:
    void SetUp() override {
        stopChipDaemon();
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
        addMap("dsp.map", kMap);
        ASSERT_TRUE(initialiseOnTheSimulatedChip(QLatin1String(GetParam().option)));
    }
    void TearDown() override {
        environment->stop();
        stopChipDaemon();
    }
    void pausedAtTheBreakpoint() {
        sink->calls.clear();
        ASSERT_NO_FATAL_FAILURE(startAndRunToABreakpoint());
        ASSERT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x2A, 0), MemoryOk);
    }
    // Another program powers the chip on again; its traffic log begins there.
    static void startChipAgain() {
        auto chip = daemonChip();
        ASSERT_TRUE(chip);
        chip->command("SIMLOGCLEAR");
        chip->command("SIMRESET");
    }
};

// Each access of the IDE, and run control's poll, finds the chip started
// again before anything of the session reaches it: the access returns
// within a short bound, failed, the session ends with "The chip was started
// again" (one box), the DSP's state is unknown as soon as the access that
// found it returns, and nothing at all is written to the chip.
TEST_P(ChipStartedAgainUnderTheSession, EveryAccessFindsItBeforeWritingAnything) {
    const struct {
        const char* name;
        IdeAccess access;
    } columns[] = {
        {"a memory read", IdeAccess::MemoryRead},
        {"a memory write", IdeAccess::MemoryWrite},
        {"a register read", IdeAccess::RegisterRead},
        {"Step Over", IdeAccess::StepOver},
    };
    for (const auto& column : columns) {
        SCOPED_TRACE(column.name);
        ASSERT_NO_FATAL_FAILURE(pausedAtTheBreakpoint());
        const qsizetype boxes = prompter_.boxes().size();
        ASSERT_NO_FATAL_FAILURE(startChipAgain());

        QElapsedTimer took;
        took.start();
        doAccess(*environment, column.access);
        if (column.access == IdeAccess::StepOver) {
            EXPECT_TRUE(processEventsUntil(
                [&] { return environment->sessionEndCause() == DorDebugBase::chipStartedAgain(); }, kFindBoundMs));
        } else {
            // Unknown before anything else runs: a script asks next.
            EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3"))
                << sink->calls.join('\n').toStdString();
        }
        EXPECT_LT(took.elapsed(), kFindBoundMs);
        EXPECT_EQ(environment->sessionEndCause(), DorDebugBase::chipStartedAgain());

        ASSERT_TRUE(processEventsUntil([&] { return prompter_.boxes().size() > boxes; }, 30000))
            << sink->calls.join('\n').toStdString();
        processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(prompter_.boxes().size(), boxes + 1);
        EXPECT_TRUE(prompter_.boxes().last().text.endsWith(DorDebugBase::chipStartedAgain()))
            << prompter_.boxes().last().text.toStdString();
        EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3")) << sink->calls.join('\n').toStdString();
        EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x44, 0), MemoryFailed);
        // A run command now does nothing; the IDE, which shows the DSP
        // running from the moment it gives one, hears again that its state is
        // unknown.
        sink->calls.clear();
        environment->stepOver(QStringLiteral("out/t.asm"));
        EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3")) << sink->calls.join('\n').toStdString();

        const std::string log = daemonChipLog();
        EXPECT_EQ(occurrences(log, "write "), 0u) << log;
        EXPECT_EQ(occurrences(log, "vxcmd"), 0u) << log;
        environment->stop();
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ChipStartedAgainUnderTheSession, kBothBackEnds,
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a stop at the data breakpoint ------------------------------------------------------

// A program that writes the first of its samples, as the DSP example's gain
// routine does, then again in a call, and then goes on to its break word.
constexpr const char* kWritingProgram = R"(.module $t;
.segment DATA1;
.var samples[4];
.codesegment CODE;
$main:
  r1 = &samples;
  r3 = 42;
  M[r1 + 0] = r3;
  r3 = r3 + 1;
  call store;
  r2 = 7;
  break;
  sleep;
store:
  M[r1 + 0] = r3;
  rts;
.endmodule;
)";

// A session of each back end on the simulated chip's daemon, debugging
// kWritingProgram.
class DataBreakpointStop : public Environment, public ::testing::WithParamInterface<BackEndOption> {
protected:
    void SetUp() override {
        stopChipDaemon();
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out", kWritingProgram));
        // The source where the IDE finds it, in the project's folder.
        testsupport::writeFile(dir / "t.asm", kWritingProgram);
        addMap("dsp.map", kMap);
        ASSERT_TRUE(initialiseOnTheSimulatedChip(QLatin1String(GetParam().option)));
    }
    void TearDown() override {
        environment->stop();
        stopChipDaemon();
    }
    // The source line the IDE puts its arrow on.
    QString location() {
        QString file = QStringLiteral("t.asm");
        int line = 0;
        if (!environment->currentProgramLocation(file, line))
            return QStringLiteral("none");
        return QStringLiteral("%1:%2").arg(QFileInfo(file).fileName()).arg(line);
    }
};

// Stopped at a breakpoint before the write, the user sets a data breakpoint
// on the sample the next line writes (Debug > Data Breakpoint..., Write) and
// runs: the DSP stops right after the write, and that is shown as any stop.
// The Debug page says where the data breakpoint stopped it, the IDE hears
// that the DSP is stopped (so it offers the run commands, reads its views
// again and moves its arrow) at the line after the write, and Step Over
// and Run go on from there.  Stepping over a call that writes the sample
// stops in the call the same way.
TEST_P(DataBreakpointStop, IsShownAsAStopFromWhichStepOverAndRunGoOn) {
    ASSERT_NO_FATAL_FAILURE(
        startAndRunToABreakpoint([&] { ASSERT_EQ(environment->setBreakpoint(QStringLiteral("t.asm"), 7, 1), 0); }));
    ASSERT_EQ(location(), QStringLiteral("t.asm:7"));
    int sample = -1;
    ASSERT_TRUE(environment->symbolAddress(QStringLiteral("$t.samples"), sample));
    setDataBreakpointAsAUser(*environment, QStringLiteral("$t.samples[0]"), &DataBreakpointDialog::WriteRB, true);
    bool enabled = false;
    unsigned address = 0;
    environment->breakpointList()->dataBreakpoint(&enabled, nullptr, &address);
    ASSERT_TRUE(enabled);
    ASSERT_EQ(address, unsigned(sample));

    sink->calls.clear();
    sink->debugPage.clear();
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }, 30000))
        << sink->calls.join('\n').toStdString() << sink->debugPage.toStdString();
    EXPECT_TRUE(sink->debugPage.contains(
        QString::asprintf("Stopped at data breakpoint at address 0x%04X of DM1", unsigned(sample))))
        << sink->debugPage.toStdString();
    EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 0")) << sink->calls.join('\n').toStdString();
    EXPECT_EQ(environment->debugState(), DorEnvironment::DebuggingStopped);
    EXPECT_TRUE(environment->commands().value(0).enabled) << "Interrupt, offered at any stop";
    EXPECT_EQ(location(), QStringLiteral("t.asm:9"));
    unsigned written = 0;
    EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, unsigned(sample), &written), MemoryOk);
    EXPECT_EQ(written, 42u);

    sink->calls.clear();
    environment->stepOver(QStringLiteral("t.asm"));
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }, 30000))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(location(), QStringLiteral("t.asm:10"));

    // Over the call, which writes the sample again.
    sink->calls.clear();
    sink->debugPage.clear();
    environment->stepOver(QStringLiteral("t.asm"));
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }, 30000))
        << sink->calls.join('\n').toStdString() << sink->debugPage.toStdString();
    EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("Stopped at data breakpoint")))
        << sink->debugPage.toStdString();
    EXPECT_EQ(location(), QStringLiteral("t.asm:16")) << "in the call, after its write";
    EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, unsigned(sample), &written), MemoryOk);
    EXPECT_EQ(written, 43u);

    sink->calls.clear();
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }, 30000))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(location(), QStringLiteral("t.asm:12")) << "at the program's break word";
    quint32 r2 = 0;
    EXPECT_EQ(environment->readRegister(QStringLiteral("r2"), &r2, 0), RegisterOk);
    EXPECT_EQ(r2, 7u);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DataBreakpointStop, kBothBackEnds,
                         [](const auto& info) { return std::string(info.param.name); });

// A session started where no chip answers: every word reads all ones and no
// write fails (a multiplexer position without a chip, an unpowered module,
// a wrong position).  The start fails on both back ends naming what it
// read, and names no chip started again: there was no session.
TEST_F(DirectSpi, AFirstStartWhereNoChipAnswersFailsAsTheOpen) {
    ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
    addMap("dsp.map", kMap);
    project->properties().setProperty(QStringLiteral("debugtransport"),
                                      QStringLiteral("[SPI|SPITRANS=DORSIM SIMDSPVERSION=100 SPIMUL=4]"), QString());
    environment->realBackEnd = true;
    const struct {
        const char* option;
        QString told;
    } rows[] = {{"spi", chipDoesNotAnswer(NoAnswer::AllOnes) + QLatin1Char('\n')},
                {"", chipDoesNotAnswer(NoAnswer::AllOnes)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        sink->debugPage.clear();
        ASSERT_TRUE(initialise(QLatin1String(row.option)));
        EXPECT_FALSE(environment->start(false));
        processEventsUntil([] { return false; }, 300);
        EXPECT_TRUE(sink->debugPage.contains(row.told)) << sink->debugPage.toStdString();
        if (*row.option) {
            EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("SPI connection is not functioning\n")))
                << sink->debugPage.toStdString();
        }
        EXPECT_FALSE(sink->debugPage.contains(DorDebugBase::chipStartedAgain())) << sink->debugPage.toStdString();
        EXPECT_TRUE(prompter_.boxes().isEmpty());
        environment->stop();
    }
}

// ---- sessions through netlaced ------------------------------------------------------

// A session over transport REMOTE through netlaced to the simulated chip's
// daemon, paused at a breakpoint set through the IDE on the program's
// second word.
class ThroughNetlaced : public Environment, public ::testing::WithParamInterface<BackEndOption> {
protected:
    static constexpr const char* kFarChip = "SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100";

    void SetUp() override {
        stopChipDaemon();
        netlaced = std::make_unique<testsupport::Netlaced>(kFarChip, dir / "netlaced.out");
        ASSERT_FALSE(netlaced->port().empty()) << netlaced->output();
        port = netlaced->port();
        setenv("NETLACE_PORT", port.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
        addMap("dsp.map", kMap);
        project->properties().setProperty(QStringLiteral("debugtransport"),
                                          QStringLiteral("[SPI|SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1]"), QString());
        environment->realBackEnd = true;
        ASSERT_TRUE(initialise(QLatin1String(GetParam().option)));
        ASSERT_NO_FATAL_FAILURE(startAndRunToABreakpoint(
            [&] { ASSERT_EQ(environment->setBreakpoint(QStringLiteral("disassembler:0x00000001:p"), 2, 1), 0); }));
    }
    void TearDown() override {
        environment->stop();
        netlaced.reset();
        unsetenv("NETLACE_PORT");
        stopChipDaemon();
    }
    bool directSpi() const { return QLatin1String(GetParam().option) == QLatin1String("spi"); }
    quint32 pc() {
        quint32 value = 0;
        EXPECT_EQ(environment->readRegister(QStringLiteral("PC"), &value, 0), RegisterOk);
        return value;
    }

    std::unique_ptr<testsupport::Netlaced> netlaced;
    std::string port;
};

// netlaced goes while the DSP waits at its breakpoint, and comes back on its
// port: meanwhile the DSP's state is unknown and no command that needs it is
// offered; once the chip answers again as the session's, the session is
// back where it was without a command of the user's (state read again,
// Interrupt and Data Breakpoint... offered), and Step Over steps.
TEST_P(ThroughNetlaced, ASessionGoesOnOnceNetlacedIsBack) {
    const quint32 paused = pc();
    netlaced->stop();
    ASSERT_TRUE(processEventsUntil([&] { return lastProgramStatus(sink->calls) == "program 3"; }, 30000))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(environment->debugState(), DorEnvironment::DebuggingUnknown);
    EXPECT_FALSE(environment->commands()[0].enabled) << "Interrupt";
    EXPECT_FALSE(environment->commands()[1].enabled) << "Data Breakpoint...";

    netlaced = std::make_unique<testsupport::Netlaced>(kFarChip, dir / "netlaced-again.out", port);
    ASSERT_FALSE(netlaced->port().empty()) << netlaced->output();
    ASSERT_TRUE(processEventsUntil([&] { return lastProgramStatus(sink->calls) == "program 0"; }, 30000))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(environment->debugState(), DorEnvironment::DebuggingStopped);
    EXPECT_TRUE(environment->commands()[0].enabled) << "Interrupt";
    EXPECT_TRUE(environment->commands()[1].enabled) << "Data Breakpoint...";
    EXPECT_EQ(environment->sessionEndCause(), QString());
    EXPECT_EQ(paused, 1u);
    EXPECT_EQ(pc(), paused);

    sink->calls.clear();
    environment->stepOver(QStringLiteral("out/t.asm"));
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }, 30000))
        << sink->calls.join('\n').toStdString() << sink->debugPage.toStdString();
    EXPECT_EQ(pc(), paused + 1);
    // Through the mailbox the loss ended the session with its box; over
    // direct SPI only run control met it.
    EXPECT_EQ(prompter_.boxes().size(), directSpi() ? 0 : 1);
}

// netlaced goes while the DSP waits at its breakpoint and does not come
// back: tovelink cannot take the far lock at all (the connection is refused,
// and its error state says so), which is no busy adapter.  The IDE's next
// access fails as tovelink fails it, at once, and the session ends with the
// far host's failure in tovelink's words, told once; run control does not
// keep asking for the lock; nothing says another program holds the adapter.
TEST_P(ThroughNetlaced, AFarHostThatIsGoneIsNamedAndNotTakenForABusyAdapter) {
    netlaced->stop();
    ASSERT_TRUE(processEventsUntil([&] { return lastProgramStatus(sink->calls) == "program 3"; }, 30000))
        << sink->calls.join('\n').toStdString();
    QElapsedTimer took;
    took.start();
    unsigned value = 0;
    EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryFailed);
    EXPECT_LT(took.elapsed(), 3000);
    const QString cause = environment->sessionEndCause();
    // In tovelink's words: the far host unreachable, or (when run control
    // held the far lock as netlaced went) its lock lost with it.
    EXPECT_TRUE(cause.startsWith(QStringLiteral("The SPI connection to the chip failed: ")) &&
                cause.contains(QStringLiteral("127.0.0.1:%1").arg(QString::fromStdString(port))))
        << cause.toStdString();
    took.restart();
    environment->stepOver(QStringLiteral("out/t.asm"));
    EXPECT_LT(took.elapsed(), 3000);
    ASSERT_TRUE(processEventsUntil([&] { return !prompter_.boxes().isEmpty(); }, 30000));
    processEventsUntil([] { return false; }, 500);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_TRUE(prompter_.boxes().first().text.endsWith(cause)) << prompter_.boxes().first().text.toStdString();
    EXPECT_FALSE(sink->debugPage.contains(chipwait::adapterInUse())) << sink->debugPage.toStdString();
    EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3"));
}

// The simulated chip behind netlaced goes while the DSP waits at its
// breakpoint (a new one starts at netlaced's next call): the session's link
// fails, and the next Step Over reaches the new chip, finds it is not the
// session's and says so, on either back end, writing nothing to it.
TEST_P(ThroughNetlaced, AChipBehindNetlacedThatWentIsNamedStartedAgain) {
    stopChipDaemon();
    ASSERT_TRUE(processEventsUntil([&] { return lastProgramStatus(sink->calls) == "program 3"; }, 30000))
        << sink->calls.join('\n').toStdString();
    environment->stepOver(QStringLiteral("out/t.asm"));
    ASSERT_TRUE(
        processEventsUntil([&] { return environment->sessionEndCause() == DorDebugBase::chipStartedAgain(); }, 30000))
        << environment->sessionEndCause().toStdString() << "\n"
        << sink->debugPage.toStdString();
    EXPECT_TRUE(sink->debugPage.contains(DorDebugBase::chipStartedAgain())) << sink->debugPage.toStdString();
    EXPECT_FALSE(sink->debugPage.contains(QStringLiteral("lookup table"))) << sink->debugPage.toStdString();
    processEventsUntil([] { return false; }, 500);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    // The loss's one box names its cause: over direct SPI the chip started
    // again, which run control found; through the mailbox the link's
    // failure, in the far side's words.
    const QString told = prompter_.boxes().first().text;
    if (directSpi()) {
        EXPECT_TRUE(told.endsWith(DorDebugBase::chipStartedAgain())) << told.toStdString();
    } else {
        EXPECT_TRUE(told.contains(QStringLiteral("The SPI connection to the chip failed: "))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("no reason"))) << told.toStdString();
    }
    EXPECT_EQ(lastProgramStatus(sink->calls), QStringLiteral("program 3"));
    const std::string log = daemonChipLog();
    EXPECT_EQ(occurrences(log, "write "), 0u) << log;
}

// The session is stopped, and the simulated chip behind netlaced goes while
// netlaced stays: the next call of netlaced's transport starts a new chip
// with the far host's settings, and debugging starts again there as on the
// first chip, loading the program and running to the breakpoint.
TEST_P(ThroughNetlaced, ANewSessionAfterTheChipBehindNetlacedWasStoppedStarts) {
    environment->stop();
    stopChipDaemon();
    sink->calls.clear();
    sink->debugPage.clear();
    ASSERT_NO_FATAL_FAILURE(startAndRunToABreakpoint());
    EXPECT_TRUE(sink->debugPage.contains(QStringLiteral("Verifying 'PM'...\n"))) << sink->debugPage.toStdString();
    EXPECT_EQ(pc(), 1u);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ThroughNetlaced, kBothBackEnds,
                         [](const auto& info) { return std::string(info.param.name); });

// ---- another program at another position of the session's adapter ----------------------

// A session on a Tangle USB adapter (the stand-in spidevsim, on the
// simulated chip's daemon) whose debugging transport names no SPIMUL,
// paused at a breakpoint set through the IDE on the program's second word,
// DM[2] written 0x2A; the adapter's multiplexer has a chip at position 1 as
// well, for another program.
class SharedAdapter : public Environment, public ::testing::WithParamInterface<BackEndOption> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startChipDaemon(dir / "daemon.out", daemon));
        for (const auto& [name, value] : {std::pair<const char*, const char*>{"SIMPROFILE", "veltrix"},
                                          {"SIMMAILBOX", "1"},
                                          {"SIMDSPVERSION", "100"}})
            ASSERT_NO_FATAL_FAILURE(setAtPosition(0, name, value));
        ASSERT_NO_FATAL_FAILURE(setAtPosition(1, "SIMPRESENT", "1"));
        devices = std::make_unique<testsupport::BackgroundProcess>(
            testsupport::stagedProgram("spidevsim"), std::vector<std::string>{"--adapters", "1", "--ports", "0"},
            dir / "spidevsim.out");
        ASSERT_TRUE(devices->waitForOutput("serving")) << devices->output();
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
        addMap("dsp.map", kMap);
        project->properties().setProperty(QStringLiteral("debugtransport"), QStringLiteral("[SPI|USB]"), QString());
        environment->realBackEnd = true;
        ASSERT_TRUE(initialise(QLatin1String(GetParam().option)));
        ASSERT_NO_FATAL_FAILURE(startAndRunToABreakpoint(
            [&] { ASSERT_EQ(environment->setBreakpoint(QStringLiteral("disassembler:0x00000001:p"), 2, 1), 0); }));
        ASSERT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x2A, 0), MemoryOk);
    }
    void TearDown() override {
        environment->stop();
        devices.reset();
        daemon.reset();
        stopChipDaemon();
    }
    // Another program works at position 1 of the same adapter, as a burn of
    // another chip on the multiplexer does: it leaves the adapter there.
    static void anotherProgramAtPositionOne() {
        const auto other = testsupport::runProcess(testsupport::stagedProgram("glimwritecmd"),
                                                   {"-TRANS", "SPITRANS=USB", "-MUL", "1", "-IDENTIFY", "-NORUN"});
        EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
    }
    unsigned dm2() {
        unsigned value = 0;
        EXPECT_EQ(environment->readMemory(DorMemory::DataBank1, AccessWord24, 2, &value), MemoryOk);
        return value;
    }
    quint32 pc() {
        quint32 value = 0;
        EXPECT_EQ(environment->readRegister(QStringLiteral("PC"), &value, 0), RegisterOk);
        return value;
    }

    std::unique_ptr<testsupport::BackgroundProcess> daemon;
    std::unique_ptr<testsupport::BackgroundProcess> devices;
};

// Between the session's accesses another program selects position 1 of the
// adapter: the session's reads and writes stay at its own position (the one
// it started at, 0), its paused state stays as it was, with no box and no
// loss, and a step goes on from there.
TEST_P(SharedAdapter, AnotherProgramsPositionNeverMovesTheSession) {
    const quint32 paused = pc();
    sink->calls.clear();
    ASSERT_NO_FATAL_FAILURE(anotherProgramAtPositionOne());
    EXPECT_EQ(dm2(), 0x2Au);
    ASSERT_NO_FATAL_FAILURE(anotherProgramAtPositionOne());
    EXPECT_EQ(environment->writeMemory(DorMemory::DataBank1, AccessWord24, 2, 0x44, 0), MemoryOk);
    ASSERT_NO_FATAL_FAILURE(anotherProgramAtPositionOne());
    EXPECT_EQ(dm2(), 0x44u);
    EXPECT_EQ(pc(), paused);
    processEventsUntil([] { return false; }, 500);
    EXPECT_TRUE(prompter_.boxes().isEmpty()) << prompter_.boxes().first().text.toStdString();
    EXPECT_EQ(environment->sessionEndCause(), QString());
    EXPECT_FALSE(sink->calls.contains("program 3")) << sink->calls.join('\n').toStdString();
    EXPECT_EQ(environment->debugState(), DorEnvironment::DebuggingStopped);

    ASSERT_NO_FATAL_FAILURE(anotherProgramAtPositionOne());
    environment->stepOver(QStringLiteral("out/t.asm"));
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }, 30000))
        << sink->calls.join('\n').toStdString() << sink->debugPage.toStdString();
    EXPECT_EQ(pc(), paused + 1);
    EXPECT_EQ(dm2(), 0x44u);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, SharedAdapter, kBothBackEnds,
                         [](const auto& info) { return std::string(info.param.name); });

// The program of CoreRuns, over the debug port of each DSP generation.
class DirectSpiRuns : public DirectSpi, public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
protected:
    void buildProgram() {
        ASSERT_NO_FATAL_FAILURE(buildProgramInto(dir / "out"));
        addMap("dsp.map", kMap);
    }
    void SetUp() override {
        DirectSpi::SetUp();
        ASSERT_NO_FATAL_FAILURE(buildProgram());
        project->properties().setProperty(
            QStringLiteral("debugtransport"),
            QStringLiteral("[SPI|SPITRANS=DORSIM SIMDSPVERSION=%1]").arg(QLatin1String(std::get<0>(GetParam()))),
            QString());
        environment->realBackEnd = true;
        ASSERT_TRUE(initialise(QStringLiteral("spi")));
        // The back end opens the chip again with the DSP of the transport text.
        openChip(std::get<0>(GetParam()), std::get<1>(GetParam()));
        ASSERT_TRUE(environment->start(false)) << sink->debugPage.toStdString();
        EXPECT_TRUE(sink->debugPage.endsWith(QStringLiteral("Done!\n"))) << sink->debugPage.toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }))
            << sink->calls.join('\n').toStdString();
        sink->calls.clear();
    }
    void TearDown() override {
        environment->stop();
        DirectSpi::TearDown();
    }
    quint32 read(const char* name) {
        quint32 value = 0;
        EXPECT_EQ(environment->readRegister(QLatin1String(name), &value, 0), 0);
        return value;
    }
};

TEST_P(DirectSpiRuns, RunsToTheBreakWordAndSteps) {
    ASSERT_EQ(read("PC"), 0u);
    environment->stepInto(QStringLiteral("t.asm"));
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("status Stopped 0"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(read("PC"), 5u) << "the call went to sub";
    sink->calls.clear();
    environment->run();
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }))
        << sink->calls.join('\n').toStdString();
    EXPECT_EQ(read("r1"), 3u);
    EXPECT_EQ(read("r2"), 7u);
    unsigned word = 0;
    ASSERT_EQ(environment->debugger()->readWord(true, read("PC"), &word), 0);
    EXPECT_EQ(word & 0xFE000000, 0xE6000000u) << "stopped on the break word";
    EXPECT_TRUE(sink->calls.filter(QStringLiteral("status SPI: ")).contains(QStringLiteral("status SPI: 100% 2")))
        << "the link quality shows";
    // Step Over at the program's own break word steps off it, also on a chip
    // whose debug port shows no hardware loop: the step knows no loop then.
    const quint32 breakAt = read("PC");
    sink->calls.clear();
    environment->stepOver(QStringLiteral("t.asm"));
    ASSERT_TRUE(processEventsUntil([&] { return sink->calls.contains("breakpointHit"); }))
        << sink->calls.join('\n').toStdString() << sink->debugPage.toStdString();
    EXPECT_EQ(read("PC"), breakAt + 1) << "stepped past the break word";
    ASSERT_EQ(environment->debugger()->readWord(true, breakAt, &word), 0);
    EXPECT_EQ(word & 0xFE000000, 0xE6000000u) << "the break word stays in the program";
}

// Each generation on its own chip, and on a chip whose version names none
// (0x1100, the default profile's: the port in the 0xFExx block).
INSTANTIATE_TEST_SUITE_P(Generations, DirectSpiRuns,
                         ::testing::Values(std::make_tuple("99", "0x0500"), std::make_tuple("100", "0x1000"),
                                           std::make_tuple("101", "0x1200"), std::make_tuple("199", "0x1800"),
                                           std::make_tuple("99", "0x1100"), std::make_tuple("100", "0x1100"),
                                           std::make_tuple("101", "0x1100"), std::make_tuple("199", "0x1100")),
                         [](const auto& info) {
                             return std::string("Dsp") + std::get<0>(info.param) + "Chip" +
                                    std::string(std::get<1>(info.param) + 2);
                         });

}  // namespace
