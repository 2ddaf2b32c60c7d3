// The component interfaces between the IDE (and the command-line builder
// and runner) and its plug-ins.  Plug-ins are separately built libraries
// compiled against these declarations, so the order of the operations inside
// each interface is part of the contract: never reorder, insert or remove a
// virtual operation.  Every interface starts with the three operations of
// QUnknownInterface (slots 0 to 2).
#pragma once

#include "q3com/qcom.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

// Types that only the IDE's widget and editor side completes; hosts without
// a display (mrwbuild, vekrun) never call the operations that use them.
class QPixmap;
class QWidget;
class DocumentTemplate;
class SyntaxHighlighter;
class Indenter;
struct _object;  // the embedded interpreter's object type (PyObject)

// Interface ids.
// {BAB36220-F804-44C1-856E-0E01CD1B28D0}
inline constexpr QUuid IID_IExtensionPlugin = QUuid(0xBAB36220, 0xF804, 0x44C1, 0x85, 0x6E, 0x0E, 0x01, 0xCD, 0x1B,
                                                    0x28, 0xD0);
// {E7DAF25D-F78C-42EE-8EC5-A9C3C1F7AEC8}
inline constexpr QUuid IID_IExtension = QUuid(0xE7DAF25D, 0xF78C, 0x42EE, 0x8E, 0xC5, 0xA9, 0xC3, 0xC1, 0xF7, 0xAE,
                                              0xC8);
// {F6F44F26-EFA7-407A-B613-E9996084B7A2}
inline constexpr QUuid IID_IDocumentTemplateExtension = QUuid(0xF6F44F26, 0xEFA7, 0x407A, 0xB6, 0x13, 0xE9, 0x99, 0x60,
                                                              0x84, 0xB7, 0xA2);
// {C07DEBD1-07D2-48D7-99CB-8C13E0876768}
inline constexpr QUuid IID_ITextDocTemplate = QUuid(0xC07DEBD1, 0x07D2, 0x48D7, 0x99, 0xCB, 0x8C, 0x13, 0xE0, 0x87,
                                                    0x67, 0x68);
// {A3FE91F5-14D3-4E95-A8D9-9EB1208DBE52}
inline constexpr QUuid IID_IBuildEnvironment = QUuid(0xA3FE91F5, 0x14D3, 0x4E95, 0xA8, 0xD9, 0x9E, 0xB1, 0x20, 0x8D,
                                                     0xBE, 0x52);
// {C83D1553-7381-442E-97B5-14EFB0E16652}
inline constexpr QUuid IID_IErrorLookup = QUuid(0xC83D1553, 0x7381, 0x442E, 0x97, 0xB5, 0x14, 0xEF, 0xB0, 0xE1, 0x66,
                                                0x52);
// {E788F8A7-053D-11D8-BE02-0050DADFE87D}
inline constexpr QUuid IID_IProjectUpdate = QUuid(0xE788F8A7, 0x053D, 0x11D8, 0xBE, 0x02, 0x00, 0x50, 0xDA, 0xDF, 0xE8,
                                                  0x7D);
// {83145D50-0544-11D8-BE02-0050DADFE87D}
inline constexpr QUuid IID_IProgrammer = QUuid(0x83145D50, 0x0544, 0x11D8, 0xBE, 0x02, 0x00, 0x50, 0xDA, 0xDF, 0xE8,
                                               0x7D);
// {5D9E60B4-A7B6-491B-86F3-5B04BBEC45C0}
inline constexpr QUuid IID_IExecutionEnvironment = QUuid(0x5D9E60B4, 0xA7B6, 0x491B, 0x86, 0xF3, 0x5B, 0x04, 0xBB, 0xEC,
                                                         0x45, 0xC0);
// {0F879C81-00C4-47A6-9243-ABDC54DF58D1}
inline constexpr QUuid IID_IRegisters = QUuid(0x0F879C81, 0x00C4, 0x47A6, 0x92, 0x43, 0xAB, 0xDC, 0x54, 0xDF, 0x58,
                                              0xD1);
// {3E864D1E-A61B-11D7-BDED-0050DADFE87D}
inline constexpr QUuid IID_IPeripherals = QUuid(0x3E864D1E, 0xA61B, 0x11D7, 0xBD, 0xED, 0x00, 0x50, 0xDA, 0xDF, 0xE8,
                                                0x7D);
// {B83AAEF0-6C5B-4082-A0C0-3DA18E11A089}
inline constexpr QUuid IID_IBreakpoints = QUuid(0xB83AAEF0, 0x6C5B, 0x4082, 0xA0, 0xC0, 0x3D, 0xA1, 0x8E, 0x11, 0xA0,
                                                0x89);
// {D17144B7-C14D-4E92-A7E7-B81262CC5A4A}
inline constexpr QUuid IID_IExtensionCommands = QUuid(0xD17144B7, 0xC14D, 0x4E92, 0xA7, 0xE7, 0xB8, 0x12, 0x62, 0xCC,
                                                      0x5A, 0x4A);
// {CE81CF33-FFE6-4D5C-9C28-D779E567A8FC}
inline constexpr QUuid IID_IMemory = QUuid(0xCE81CF33, 0xFFE6, 0x4D5C, 0x9C, 0x28, 0xD7, 0x79, 0xE5, 0x67, 0xA8, 0xFC);
// {9B2B71DE-02A4-453C-8372-22B2122D1603}
inline constexpr QUuid IID_IWidgetList = QUuid(0x9B2B71DE, 0x02A4, 0x453C, 0x83, 0x72, 0x22, 0xB2, 0x12, 0x2D, 0x16,
                                               0x03);
// {F316292B-95C6-4814-83DC-E05F0482712F}
inline constexpr QUuid IID_ISymbolTable = QUuid(0xF316292B, 0x95C6, 0x4814, 0x83, 0xDC, 0xE0, 0x5F, 0x04, 0x82, 0x71,
                                                0x2F);
// {B6835D9E-6712-4D30-BC45-24513D7D451D}
inline constexpr QUuid IID_IQueryPluginInterfaceSetup = QUuid(0xB6835D9E, 0x6712, 0x4D30, 0xBC, 0x45, 0x24, 0x51, 0x3D,
                                                              0x7D, 0x45, 0x1D);
// {7B56C84A-D6A2-4188-AE95-AA0C6143D8D3}
inline constexpr QUuid IID_IPluginSlaveNotify = QUuid(0x7B56C84A, 0xD6A2, 0x4188, 0xAE, 0x95, 0xAA, 0x0C, 0x61, 0x43,
                                                      0xD8, 0xD3);
// {2D4BE442-DA3F-477F-A170-50F8415518D5}
inline constexpr QUuid IID_IMultiProcessorSupport = QUuid(0x2D4BE442, 0xDA3F, 0x477F, 0xA1, 0x70, 0x50, 0xF8, 0x41,
                                                          0x55, 0x18, 0xD5);
// {C1931575-6147-4A4F-8DC5-BED67C164D4B}
inline constexpr QUuid IID_IDisassembly = QUuid(0xC1931575, 0x6147, 0x4A4F, 0x8D, 0xC5, 0xBE, 0xD6, 0x7C, 0x16, 0x4D,
                                                0x4B);
// {CA8DD5B7-B5EA-42F1-8934-9288AE2E3AE7}
inline constexpr QUuid IID_IAlternateProgramLocation = QUuid(0xCA8DD5B7, 0xB5EA, 0x42F1, 0x89, 0x34, 0x92, 0x88, 0xAE,
                                                             0x2E, 0x3A, 0xE7);
// {AF3BE0F2-35B0-4C73-B44F-849C83AECF5D}
inline constexpr QUuid IID_IBuildEvents = QUuid(0xAF3BE0F2, 0x35B0, 0x4C73, 0xB4, 0x4F, 0x84, 0x9C, 0x83, 0xAE, 0xCF,
                                                0x5D);
// {173A5254-ED2A-4D70-80AA-C23DB8DFC64E}
inline constexpr QUuid IID_IExecutionEvents = QUuid(0x173A5254, 0xED2A, 0x4D70, 0x80, 0xAA, 0xC2, 0x3D, 0xB8, 0xDF,
                                                    0xC6, 0x4E);
// {65250485-F686-4068-A819-543DA962E858}
inline constexpr QUuid IID_IProject = QUuid(0x65250485, 0xF686, 0x4068, 0xA8, 0x19, 0x54, 0x3D, 0xA9, 0x62, 0xE8, 0x58);
// {FE949FD3-7F41-4E61-BF7B-4434348ABA52}
inline constexpr QUuid IID_IProjectFolder = QUuid(0xFE949FD3, 0x7F41, 0x4E61, 0xBF, 0x7B, 0x44, 0x34, 0x34, 0x8A, 0xBA,
                                                  0x52);
// {B51EF992-2842-4286-AC64-BD368D03E310}
inline constexpr QUuid IID_IProjectFile = QUuid(0xB51EF992, 0x2842, 0x4286, 0xAC, 0x64, 0xBD, 0x36, 0x8D, 0x03, 0xE3,
                                                0x10);
// {3077E9BD-D47D-4D8E-833A-22F4C2013B3B}
inline constexpr QUuid IID_IProjectProperties = QUuid(0x3077E9BD, 0xD47D, 0x4D8E, 0x83, 0x3A, 0x22, 0xF4, 0xC2, 0x01,
                                                      0x3B, 0x3B);
// {EC1B6B12-D5CE-4961-9637-8ECA013A44A5}
inline constexpr QUuid IID_IQueryPluginInterface = QUuid(0xEC1B6B12, 0xD5CE, 0x4961, 0x96, 0x37, 0x8E, 0xCA, 0x01, 0x3A,
                                                         0x44, 0xA5);
// {8B3E7AA9-0AA5-43BF-85D1-82AC547E5E4C}
inline constexpr QUuid IID_IDebugTransportProvider = QUuid(0x8B3E7AA9, 0x0AA5, 0x43BF, 0x85, 0xD1, 0x82, 0xAC, 0x54,
                                                           0x7E, 0x5E, 0x4C);
// {DE4F4BF2-5630-47B9-9D78-8E0B4C7124ED}
inline constexpr QUuid IID_IExpressionEvaluation = QUuid(0xDE4F4BF2, 0x5630, 0x47B9, 0x9D, 0x78, 0x8E, 0x0B, 0x4C, 0x71,
                                                         0x24, 0xED);
// {F02558EF-FECB-4458-BD2D-5941B0E469AD}
inline constexpr QUuid IID_IDebugSessionEnd = QUuid(0xF02558EF, 0xFECB, 0x4458, 0xBD, 0x2D, 0x59, 0x41, 0xB0, 0xE4,
                                                    0x69, 0xAD);

// --- Records exchanged by value -------------------------------------------

// One command a build or execution environment adds to the Build or Debug
// menu.
struct ExtensionCommand {
    QString name;  // handed back to executeCommand
    QString menuText;
    QString tipText;
    bool enabled = false;
    bool checked = false;
};

// One breakpoint as an environment lists it.  States: 0 removed, 1 enabled,
// 2 disabled, and for the actual state also 3, multiple.
struct BreakpointEntry {
    QList<QPair<QString, int>> locations;  // file and line
    int actualState = 0;
    int requestedState = 0;
};

// Access modes of memory: bit masks of MemoryRegion::accessModes.
enum MemoryAccessMode { AccessByte = 1, AccessWord16 = 2, AccessWord32 = 4, AccessWord24 = 8 };

// One memory region of a processor.
struct MemoryRegion {
    QString name;
    int space = 0;  // passed back to the IMemory operations
    int wordWidth = 0;  // not read by the host
    int bigEndian = 0;  // nonzero: big-endian
    int lowAddress = 0;
    int highAddress = 0;  // inclusive
    int readOnly = 0;  // nonzero: cannot be written
    int accessModes = 0;  // MemoryAccessMode bits
};

// The access mode a region is read and shown in unless the user picks
// another: the first it supports in the order Byte, Word16, Word24, Word32;
// Byte when it names none.
inline int defaultAccessMode(const MemoryRegion& region) {
    for (const int mode : {AccessByte, AccessWord16, AccessWord24, AccessWord32})
        if (region.accessModes & mode)
            return mode;
    return AccessByte;
}

// Address units one cell of an access mode takes in a region: a byte-
// addressed region gives each byte an address; a word-addressed one gives a
// 32-bit cell two addresses when it has 16-bit words, else one.  A mode the
// region does not support takes one address.
inline unsigned memoryCellUnits(const MemoryRegion& region, int accessMode) {
    if (!(region.accessModes & accessMode))
        return 1;
    const bool bytes = region.accessModes & AccessByte;
    switch (accessMode) {
    case AccessWord16: return bytes ? 2 : 1;
    case AccessWord24: return bytes ? 3 : 1;
    case AccessWord32: return bytes ? 4 : (region.accessModes & AccessWord16) ? 2 : 1;
    default: return 1;
    }
}

// Status values of the IMemory operations.
enum MemoryStatus {
    MemoryOk = 0,
    MemoryBadPointer = 1,
    MemoryNoMemory = 2,
    MemoryUninitialised = 3,
    MemoryReadOnly = 4,
    MemoryFailed = 5
};

// One unit of a block transfer: the value, then its status.
struct MemoryUnit {
    unsigned value = 0;
    unsigned status = 0;
};
using MemoryBuffer = QVector<MemoryUnit>;

// Status values of the IRegisters read and write operations; any other
// value is an error of unspecified kind.
enum RegisterStatus {
    RegisterOk = 0,
    RegisterBadPointer = 1,
    RegisterUnknown = 2,
    RegisterUninitialised = 3,
    RegisterFailed = 4,
    RegisterNotWhileRunning = 5
};

// One register as IRegisters lists it.
struct RegisterDescription {
    QString name;
    int width = 0;  // in bits
    QString flagNames;  // comma-separated
    int defaultFormat = 0;  // one format bit
    int formats = 0;  // supported format bits
    QString group;
    int extra = 0;
};

// --- Plug-in library and features -----------------------------------------

struct IExtension;

struct IExtensionPlugin : public QFeatureListInterface {
    // slot 3 featureList (QFeatureListInterface): the feature keys.
    virtual IExtension* create(const QString& key) = 0;  // one reference, or null
    virtual QString name() const = 0;
    virtual QString version() const = 0;
    virtual QPixmap icon() const = 0;
    virtual ~IExtensionPlugin() {}
};

// Kinds answered by IExtension::type.
enum ExtensionType {
    DocumentTemplateProvider = 0,
    BuildEnvironmentExtension = 1,
    ExecutionEnvironmentExtension = 2,
    TextDocumentTemplateExtension = 4
};

struct IExtension : public QUnknownInterface {
    virtual int type() const = 0;
    virtual QString name() const = 0;
};

struct IDocumentTemplateExtension : public QUnknownInterface {
    virtual DocumentTemplate* documentTemplate() = 0;
};

struct ITextDocTemplate : public QUnknownInterface {
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    virtual QStringList extensions() const = 0;
    virtual QPixmap icon() const = 0;
    virtual SyntaxHighlighter* createSyntaxHighlighter() = 0;  // owned by the receiver; null: default
    virtual Indenter* createIndenter() = 0;  // owned by the receiver; null: default
};

// --- Host interfaces handed to plug-ins -----------------------------------

struct IProjectProperties;
struct IProjectFolder;
struct IProjectFile;

struct IProjectProperties : public QUnknownInterface {
    virtual QString property(const QString& key, const QString& configuration, bool* found = nullptr) = 0;
    virtual void setProperty(const QString& key, const QString& value, const QString& configuration) = 0;
    virtual QStringList configurations() = 0;
    virtual QStringList propertyKeys(const QString& configuration) = 0;
    virtual bool isModified() = 0;
    virtual void setModified(bool modified) = 0;
    virtual ~IProjectProperties() {}
};

struct IProjectFolder : public QUnknownInterface {
    virtual QString name() = 0;
    virtual QStringList extensions() = 0;
    virtual QList<IProjectFolder*> folders() = 0;  // one reference each
    virtual QList<IProjectFile*> files() = 0;  // one reference each
    virtual IProjectFolder* parentFolder() = 0;  // one reference, or null
    virtual ~IProjectFolder() {}
};

struct IProjectFile : public QUnknownInterface {
    virtual QString name() = 0;
    virtual QString path() = 0;
    virtual IProjectProperties* properties() = 0;  // one reference
    virtual IProjectFolder* folder() = 0;  // one reference, or null
    virtual ~IProjectFile() {}
};

struct IProject : public QUnknownInterface {
    virtual QString baseName() = 0;
    virtual QString basePath() = 0;
    virtual QList<IProjectFolder*> folders() = 0;  // one reference each
    virtual QList<IProjectFile*> files() = 0;  // one reference each
    virtual IProjectProperties* properties() = 0;  // one reference
    virtual QString currentConfiguration() = 0;
    virtual bool isModified() = 0;
    virtual bool save() = 0;
    virtual void addFiles(const QStringList& files) = 0;
    virtual QString displayName() = 0;
    virtual bool isActive() = 0;
    virtual void setActive(bool active) = 0;
    virtual QString executionEnvironmentOption() = 0;
    virtual QString buildEnvironmentOption() = 0;
    virtual QString workspaceName() = 0;
    virtual QString workspaceBasePath() = 0;
    virtual ~IProject() {}
};

struct IQueryPluginInterface : public QUnknownInterface {
    // The n-th interface with the id among the environments of the other
    // projects of the workspace, with one reference; or QE_NOINTERFACE.
    virtual QRESULT query(const QUuid& id, QUnknownInterface** out, int n) = 0;
    virtual int count(const QUuid& id) = 0;
    virtual ~IQueryPluginInterface() {}
};

struct IBuildEvents : public QUnknownInterface {
    virtual void buildFinished(bool ok) = 0;
    virtual void feedback(const QString& text) = 0;
    virtual void feedbackHtml(const QString& text) = 0;
    virtual void debugFeedback(const QString& text) = 0;
    virtual void debugFeedbackHtml(const QString& text) = 0;
    virtual void xmlFeedback(const QString& text) = 0;
};

// --- Build environments ---------------------------------------------------

struct IBuildEnvironment : public QUnknownInterface {
    virtual bool initialise(IBuildEvents* events, const QString& option) = 0;
    virtual void setProject(IProject* project) = 0;
    virtual void compileFile(const QString& file, const QString& configuration) = 0;
    virtual bool canCompile(const QString& file, const QString& configuration) = 0;
    // Returns at once; the end comes as IBuildEvents::buildFinished.
    virtual void build(const QStringList& configurations, bool rebuild) = 0;
    virtual void clean(const QStringList& configurations) = 0;
    virtual void stop() = 0;
    virtual bool isUpToDate(const QString& configuration) = 0;
    virtual QString propertiesXml() = 0;
    virtual QStringList changedFiles(const QString& configuration) = 0;
};

struct IErrorLookup : public QUnknownInterface {
    virtual bool lookup(const QString& outputLine, QString& file, int& line) = 0;
};

struct IProjectUpdate : public QUnknownInterface {
    virtual void update(const QString& configuration) = 0;
};

struct IProgrammer : public QUnknownInterface {
    virtual void program(const QString& configuration) = 0;
};

// --- Execution environments -----------------------------------------------

struct IExecutionEvents;

struct IExecutionEnvironment : public QUnknownInterface {
    enum ProgramStatus {
        ProgramStopped = 0,  // halted: the IDE pauses
        ProgramRunning = 1,
        ProgramRunning2 = 2,  // running as well
        ProgramUnknown = 3,
        ProgramFinished = 4,
        ProgramPanicked = 6
    };
    enum ProcessorStatus { ProcessorAwake = 0, ProcessorSleeping = 1 };

    virtual bool initialise(IProject* project, IExecutionEvents* events, const QString& option) = 0;
    virtual bool start(bool attachOnly) = 0;
    virtual bool canAttach() = 0;
    virtual void run() = 0;
    virtual void runTo(const QString& file, int line) = 0;
    virtual void stepInto(const QString& file) = 0;
    virtual void stepOver(const QString& file) = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    virtual void wakeup() = 0;
    virtual bool currentProgramLocation(QString& file, int& line) = 0;
    virtual QString evaluate(const QString& expression) = 0;
    virtual _object* pythonObject() = 0;  // a new reference, or null
    virtual int queryInteger(int what) = 0;
    virtual QString propertiesXml() = 0;
};

struct IExecutionEvents : public QUnknownInterface {
    virtual void feedback(const QString& text, const QString& page, bool serious) = 0;
    virtual void feedbackHtml(const QString& text, const QString& page, bool serious) = 0;
    virtual void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status) = 0;
    virtual void programStatusChanged(IExecutionEnvironment::ProgramStatus status) = 0;
    virtual void statusInfo(const QString& text, int position) = 0;
    virtual void breakpointsChanged() = 0;
    virtual void breakpointHit() = 0;
    virtual void anotherProcessorStopped() = 0;
    virtual void editorGotoLine(const QString& file, int line) = 0;
    virtual void updateDebugFeedback(int flags) = 0;
    // The host's main window, the parent of the dialogs and message boxes an
    // environment shows; hosts without a window (the command-line tools)
    // keep this null answer.
    virtual QWidget* mainWindow() { return nullptr; }
};

struct IRegisters : public QUnknownInterface {
    virtual QList<RegisterDescription> registers() = 0;
    virtual int readRegister(const QString& name, quint32* value, int part) = 0;
    virtual int writeRegister(const QString& name, quint32 value, int part) = 0;
    virtual void setVerify(bool verify) = 0;
    virtual bool verify() = 0;
    virtual void readRegisters(QMap<QString, quint32>& values) = 0;
};

struct IPeripherals : public QUnknownInterface {
    virtual QString description() = 0;
};

struct IBreakpoints : public QUnknownInterface {
    virtual QList<BreakpointEntry> breakpoints() = 0;
    virtual int setBreakpoint(const QString& file, int line, int requestedState) = 0;
};

struct IExtensionCommands : public QUnknownInterface {
    virtual QList<ExtensionCommand> commands() = 0;
    virtual void executeCommand(const QString& name) = 0;
};

struct IMemory : public QUnknownInterface {
    virtual QList<MemoryRegion> memoryRegions() = 0;
    virtual int readMemory(int space, int mode, unsigned address, unsigned* value) = 0;
    // The IDE passes 0 as the flag; vekrun passes 1.
    virtual int writeMemory(int space, int mode, unsigned address, unsigned value, int flag) = 0;
    // Fills `buffer` with `count` units, one per consecutive address.
    virtual void readMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer) = 0;
    // Writes the values of `buffer` and fills in each unit's status.
    virtual void writeMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer, int flag) = 0;
    virtual void setVerify(bool verify) = 0;
    virtual bool verify() = 0;
};

struct IWidgetList : public QUnknownInterface {
    enum Area { DockWindows = 0, OutputPages = 1, WatchWidgets = 2 };
    virtual QList<QWidget*> widgets(int area) = 0;
    virtual void update(int flags) = 0;
};

struct ISymbolTable : public QUnknownInterface {
    virtual int symbolAddress(const QString& name, int& address) = 0;
    virtual bool sourceLine(int address, int space, QString& file, int& line) = 0;
    virtual bool sourceAddress(const QString& file, int line, int& address) = 0;
    virtual int symbolAt(int address, int space, QString& name) = 0;
};

struct IQueryPluginInterfaceSetup : public QUnknownInterface {
    virtual void setQueryPluginInterface(IQueryPluginInterface* query) = 0;
    virtual void refresh() = 0;
};

// For another plug-in that drives an environment's processor as a slave;
// the host neither calls nor implements it.
struct IPluginSlaveNotify : public QUnknownInterface {
    virtual void slaveStart() = 0;
    virtual void slaveStopped() = 0;
    virtual bool hasSignature(int signature) = 0;
    virtual void setActive(bool active) = 0;
};

struct IMultiProcessorSupport : public QUnknownInterface {
    virtual QStringList processorGroups() = 0;
    virtual int eventSupport(const QString& group, int event) = 0;
    virtual int eventFlags(const QString& group, int event) = 0;
    virtual void groupRun() = 0;
    virtual void groupPause() = 0;
    virtual void groupRestart() = 0;
    virtual void groupWakeup() = 0;
    virtual void setBehaviour(bool stopAllOnBreakpoint) = 0;
};

struct IDisassembly : public QUnknownInterface {
    virtual void range(unsigned* size, unsigned* paragraphSize) = 0;
    virtual QString paragraphText(unsigned address) = 0;
    virtual QStringList paragraphLines(unsigned address) = 0;
};

struct IAlternateProgramLocation : public QUnknownInterface {
    virtual bool active() = 0;
    virtual bool location(QString& file, int& line) = 0;
};

// An execution environment's evaluation with its status (optional).
// IExecutionEnvironment::evaluate answers text alone, the value or why there
// is none; scripts must tell the two apart.  `result` gets the same text;
// the status is kEvaluated when the expression was evaluated, any other
// value when it was not.
struct IExpressionEvaluation : public QUnknownInterface {
    static constexpr int kEvaluated = 4;
    virtual int evaluate(const QString& expression, QString* result) = 0;
};

// Why an execution environment's debugging session ended on its own
// (optional): a chip that stops answering ends the session, and every read
// after it fails; what a script is told names the cause, not only the
// failed read.  Empty until a session ends on its own, and again once a new
// one starts.
struct IDebugSessionEnd : public QUnknownInterface {
    virtual QString sessionEndCause() = 0;
    // Why the environment's last access was refused without reaching the
    // chip (it could not be reached in time: a silent chip or far host, the
    // adapter in use by another program); empty when it was not.
    virtual QString accessRefusal() { return QString(); }
};

struct IDebugTransportProvider : public QUnknownInterface {
    virtual void* sharedTransport() = 0;
    virtual QString transportText() = 0;
    virtual bool isActive() = 0;
    virtual void goNotice() = 0;
};
