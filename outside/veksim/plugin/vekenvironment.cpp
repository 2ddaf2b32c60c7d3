/*
 * Adapts the Vek core (VekMachine) to the host's plug-in interfaces through one reference-counted
 * object that answers for IExtension, IExecutionEnvironment, IMemory and IExpressionEvaluation.
 * initialise keeps the project and the event sink. start loads the code and constant tables that
 * the project's properties name, and it reads the symbol table into a map from addresses to source
 * lines. run then drives the machine in queued slices of kSliceSteps instructions on the Qt event
 * loop until the program finishes, panics, sleeps or stops. Printed text, status changes and load
 * errors all go back through report, programStatus and processorStatus to IExecutionEvents. Memory
 * access goes straight to the machine's word-addressed code and data spaces.
 */
#include "vekenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTextStream>

namespace veksim {

namespace {

// Returned by propertiesXml. printMode is stored as the index of its option, and start() compares
// it with "1" and "2" in the order the options appear here.
const QString kDefinitions = QStringLiteral(
    "<properties>\n"
    " <propertygroup name=\"Run\">\n"
    "  <appliesto selector=\"project\"/>\n"
    "  <property key=\"outputDir\" name=\"Program folder\" type=\"directory\" defaultvalue=\".\">\n"
    "   <description>The folder that holds the program's code and constant tables.</description>\n"
    "  </property>\n"
    "  <property key=\"printMode\" name=\"Print action\" type=\"list\" defaultvalue=\"0\">\n"
    "   <description>What PRINT does: print the text, print the value in hexadecimal, or stop the "
    "program.</description>\n"
    "   <option>ascii</option>\n"
    "   <option>hex</option>\n"
    "   <option>exception</option>\n"
    "  </property>\n"
    " </propertygroup>\n"
    "</properties>\n");

// For example, 300 gives "0x012c". The width is a minimum, so values above 0xFFFF get more digits.
QString hex4(uint32_t value) { return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0')); }

}  // namespace

VekEnvironment::VekEnvironment(const QString& variant, bool emulator)
    : variant_(variant), emulator_(emulator), machine_(variant.toStdString()) {
    // Text the machine prints reaches the host through report, decoded as Latin-1.
    machine_.onPrint = [this](const std::string& text) { report(QString::fromLatin1(text.c_str())); };
}

VekEnvironment::~VekEnvironment() {
    // The callback captures this, so it is cleared first and nothing the machine does while it is
    // destroyed calls back into the object.
    machine_.onPrint = nullptr;
    // Drops the references that initialise took.
    if (project_)
        project_->release();
    if (events_)
        events_->release();
}

// --- QUnknownInterface --------------------------------------------------------

QRESULT VekEnvironment::queryInterface(const QUuid& id, QUnknownInterface** out) {
    // A null out pointer is refused without any write.
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    // The unknown interface and IExtension share one base, so querying either one yields the same
    // pointer.
    if (id == IID_QUnknown || id == IID_IExtension)
        *out = static_cast<IExtension*>(this);
    else if (id == IID_IExecutionEnvironment)
        *out = static_cast<IExecutionEnvironment*>(this);
    else if (id == IID_IMemory)
        *out = static_cast<IMemory*>(this);
    else if (id == IID_IExpressionEvaluation)
        *out = static_cast<IExpressionEvaluation*>(this);
    else
        return QE_NOINTERFACE;
    // Each successful query adds a reference that the caller must release.
    addRef();
    return QS_OK;
}

// Post-increment: the value returned is the count before the call, so the first addRef returns 0
// and leaves 1.
unsigned long VekEnvironment::addRef() { return static_cast<unsigned long>(references_++); }

// The destructor is private, so the last release is the only way the object is freed. The value
// returned is the count after the decrement.
unsigned long VekEnvironment::release() {
    if (--references_ > 0)
        return static_cast<unsigned long>(references_);
    // Slices still queued for this object are dropped with it.
    delete this;
    return 0;
}

// --- IExtension ---------------------------------------------------------------

int VekEnvironment::type() const { return ExecutionEnvironmentExtension; }

// Raises the first letter of the variant, so vek2 as a simulator is named "Vek2 Simulator".
QString VekEnvironment::name() const {
    QString shown = variant_;
    shown[0] = shown[0].toUpper();
    return shown + (emulator_ ? QStringLiteral(" Emulator") : QStringLiteral(" Simulator"));
}

// --- Loading ------------------------------------------------------------------

QString VekEnvironment::runProperty(const QString& key) const {
    if (!project_)
        return QString();
    // Reads the property for the current configuration and releases the properties interface it
    // was given.
    IProjectProperties* properties = project_->properties();
    const QString value = properties->property(key, project_->currentConfiguration());
    properties->release();
    return value;
}

// For example, with base path /p, outputDir "out", no outputFile and base name hello, the result
// is /p/out/hello.vpv. An absolute outputDir is used as it stands, and cleanPath removes the "./"
// that the default folder leaves.
QString VekEnvironment::codeFile() const {
    if (!project_)
        return QString();
    QString folder = runProperty(QStringLiteral("outputDir"));
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    // The project's output file names the program when it is set, as the
    // build writes it: a project made from a template keeps the template's
    // program name whatever the project is called.
    QString name = runProperty(QStringLiteral("outputFile"));
    if (name.isEmpty())
        name = project_->baseName();
    const QDir base(project_->basePath());
    return QDir::cleanPath(base.filePath(folder) + QLatin1Char('/') + name + QStringLiteral(".vpv"));
}

QString VekEnvironment::constantFile() const {
    QString file = codeFile();
    if (file.isEmpty())
        return file;
    // Swaps the ".vpv" that codeFile always ends with. An absent constant table yields an empty
    // name, and start passes that name to load.
    file.replace(file.size() - 4, 4, QStringLiteral(".vdv"));
    return QFileInfo::exists(file) ? file : QString();
}

QString VekEnvironment::symbolFile() const {
    QString file = codeFile();
    if (file.isEmpty())
        return file;
    // Existence is not checked here. loadSourceLines treats a file that cannot be opened as having
    // no lines.
    file.replace(file.size() - 4, 4, QStringLiteral(".sym"));
    return file;
}

void VekEnvironment::loadSourceLines() {
    sourceLines_.clear();
    QFile symbols(symbolFile());
    if (symbols.fileName().isEmpty() || !symbols.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    // A line entry of the code section: <module>.'<source>'.?<line>.<column>, <address>.
    // The source is named as the assembler was given it, from the folder it
    // ran in: the project's folder, or the symbol table's own.
    static const QRegularExpression entry(QStringLiteral("^[^']*'(.+)'\\.\\?(\\d+)\\.\\d+,\\s*([0-9A-Fa-f]+)\\s*$"));
    const QDir projectFolder(project_->basePath());
    const QDir symbolFolder = QFileInfo(symbols.fileName()).absoluteDir();
    // Caches resolved paths so that each distinct source name is looked up on disk only once.
    QHash<QString, QString> resolved;
    bool inCode = false;
    QTextStream in(&symbols);
    QString text;
    while (in.readLineInto(&text)) {
        // Section headers start with a dot. Only entries between .CODE and the next header count.
        if (text.startsWith(QLatin1Char('.'))) {
            inCode = text.trimmed() == QLatin1String(".CODE");
            continue;
        }
        const QRegularExpressionMatch match = entry.match(text);
        if (!inCode || !match.hasMatch())
            continue;
        const QString source = match.captured(1);
        auto known = resolved.find(source);
        if (known == resolved.end()) {
            QString path = QDir::cleanPath(projectFolder.absoluteFilePath(source));
            // Falls back to the symbol table's folder even when the file is not there either.
            if (!QFileInfo::exists(path))
                path = QDir::cleanPath(symbolFolder.absoluteFilePath(source));
            known = resolved.insert(source, path);
        }
        bool ok = false;
        const uint32_t address = match.captured(3).toUInt(&ok, 16);
        // Entries with an unreadable address are skipped. A later entry for the same address
        // replaces an earlier one.
        if (ok)
            sourceLines_.insert(address, SourceLine{*known, match.captured(2).toInt()});
    }
}

bool VekEnvironment::initialise(IProject* project, IExecutionEvents* events, const QString&) {
    // References are taken even when the variant is unknown; the result reports only whether the
    // core knows the variant.
    if (!project || !events)
        return false;
    project_ = project;
    project_->addRef();
    events_ = events;
    events_->addRef();
    return VekMachine::isKnownVariant(variant_.toStdString());
}

bool VekEnvironment::start(bool attachOnly) {
    // Attaching is never supported, as canAttach also says.
    if (attachOnly || !project_)
        return false;
    std::string error;
    if (!machine_.load(codeFile().toStdString(), constantFile().toStdString(), error)) {
        // Load errors reach the host as serious feedback prefixed with name().
        report(name() + QStringLiteral(": ") + QString::fromStdString(error) + QLatin1Char('\n'), true);
        return false;
    }
    const QString mode = runProperty(QStringLiteral("printMode"));
    // Any other value, including an empty one when there is no project property, selects Ascii.
    machine_.setPrintMode(mode == QLatin1String("1")   ? PrintMode::Hex
                          : mode == QLatin1String("2") ? PrintMode::Exception
                                                       : PrintMode::Ascii);
    // Must be set before the location lookup below, which answers false until the program is
    // loaded.
    loaded_ = true;
    loadSourceLines();
    // Loaded, the program waits at its first instruction: a stop the IDE can
    // show only where the symbol table places it.
    QString file;
    int line = 0;
    if (currentProgramLocation(file, line))
        programStatus(ProgramStopped);
    return true;
}

bool VekEnvironment::canAttach() { return false; }

// --- Run control --------------------------------------------------------------

void VekEnvironment::run() {
    // Ignored before start and while already running. A program that has finished or panicked is
    // not restarted here.
    if (!loaded_ || running_)
        return;
    const RunState state = machine_.state();
    if (state == RunState::Finished || state == RunState::Panicked)
        return;
    running_ = true;
    processorStatus(ProcessorAwake);
    programStatus(ProgramRunning);
    scheduleSlice();
}

void VekEnvironment::scheduleSlice() {
    // At most one slice is ever pending. A run after a pause, while the earlier slice is still
    // queued, adds no second one.
    if (sliceQueued_)
        return;
    sliceQueued_ = true;
    // The queued call returns control to the event loop, so the host handles its events between
    // slices.
    QMetaObject::invokeMethod(
        this, [this] { runSlice(); }, Qt::QueuedConnection);
}

void VekEnvironment::runSlice() {
    // Cleared first so that a Running result can queue the next slice. A pause since the slice was
    // queued makes it return without stepping.
    sliceQueued_ = false;
    if (!running_)
        return;
    switch (machine_.run(kSliceSteps)) {
    case RunState::Running: scheduleSlice(); return;
    case RunState::Finished:
        running_ = false;
        programStatus(ProgramFinished);
        return;
    case RunState::Panicked:
        running_ = false;
        report(QStringLiteral("Program panicked: ") + QString::fromStdString(machine_.faultText()) + QLatin1Char('\n'),
               true);
        programStatus(ProgramPanicked);
        return;
    case RunState::Sleeping:
        // Nothing in the simulator wakes a sleeping processor but wakeup:
        // the program is halted asleep.
        running_ = false;
        processorStatus(ProcessorSleeping);
        programStatus(ProgramStopped);
        return;
    // The report gives the program counter through hex4, so pc 0x0104 reports "Stopped at 0x0104".
    case RunState::Stopped:
        running_ = false;
        report(QStringLiteral("Stopped at %1\n").arg(hex4(machine_.pc())));
        programStatus(ProgramStopped);
        return;
    }
}

// Unlike stop, pause tells the host that the program has stopped.
void VekEnvironment::pause() {
    if (!running_)
        return;
    running_ = false;
    machine_.stop();
    programStatus(ProgramStopped);
}

void VekEnvironment::stop() {
    running_ = false;
    machine_.stop();
}

// Leaves the machine reset and idle; a following run starts it again.
void VekEnvironment::reset() {
    if (!loaded_)
        return;
    running_ = false;
    machine_.reset();
    processorStatus(ProcessorAwake);
    programStatus(ProgramStopped);
}

void VekEnvironment::wakeup() {
    // Only a sleeping machine is resumed; in any other state wakeup does nothing.
    if (machine_.state() == RunState::Sleeping)
        run();
}

// Running to a line and stepping do nothing.
void VekEnvironment::runTo(const QString&, int) {}
void VekEnvironment::stepInto(const QString&) {}
void VekEnvironment::stepOver(const QString&) {}

bool VekEnvironment::currentProgramLocation(QString& file, int& line) {
    // A program that has finished has no current line.
    if (!loaded_ || machine_.state() == RunState::Finished)
        return false;
    // Needs an exact match on the program counter; an address with no line entry gives no
    // location.
    const auto place = sourceLines_.constFind(machine_.pc());
    if (place == sourceLines_.constEnd())
        return false;
    file = place->file;
    line = place->line;
    return true;
}

QString VekEnvironment::evaluate(const QString&) { return QString(); }

int VekEnvironment::evaluate(const QString&, QString* result) {
    // Answers every expression with a message naming the environment, for example "the Vek5
    // Simulator evaluates no expressions".
    if (result)
        *result = QStringLiteral("the %1 evaluates no expressions").arg(name());
    return 0;
}

_object* VekEnvironment::pythonObject() { return nullptr; }

int VekEnvironment::queryInteger(int) { return 0; }

QString VekEnvironment::propertiesXml() { return kDefinitions; }

// --- Reports ------------------------------------------------------------------

void VekEnvironment::report(const QString& text, bool serious) {
    if (events_)
        events_->feedback(text, QString(), serious);
}

void VekEnvironment::programStatus(ProgramStatus status) {
    if (events_)
        events_->programStatusChanged(status);
}

void VekEnvironment::processorStatus(ProcessorStatus status) {
    if (events_)
        events_->processorStatusChanged(status);
}

// --- IMemory ------------------------------------------------------------------

QList<MemoryRegion> VekEnvironment::memoryRegions() {
    // Both spaces span addresses 0 to kSpaceWords-1 and hold 16-bit words.
    const int last = static_cast<int>(VekMachine::kSpaceWords) - 1;
    return {MemoryRegion{QStringLiteral("Code"), VekMachine::kCodeSpace, 16, 1, 0, last, 0, AccessWord16},
            MemoryRegion{QStringLiteral("Data"), VekMachine::kDataSpace, 16, 1, 0, last, 0, AccessWord16}};
}

namespace {

bool validSpace(int space) { return space == VekMachine::kCodeSpace || space == VekMachine::kDataSpace; }

// A 32-bit access spans two words, the high half first.
uint32_t lastAddress(int mode, unsigned address) { return mode == AccessWord32 ? address + 1 : address; }

}  // namespace

// Out-of-range addresses and unknown spaces give MemoryNoMemory without any read. For 32-bit
// access, words 0x1234 and 0x5678 give 0x12345678; byte access returns the low eight bits.
int VekEnvironment::readMemory(int space, int mode, unsigned address, unsigned* value) {
    if (!value)
        return MemoryBadPointer;
    if (!validSpace(space) || lastAddress(mode, address) >= VekMachine::kSpaceWords)
        return MemoryNoMemory;
    const unsigned word = machine_.readWord(space, address);
    if (mode == AccessWord32)
        *value = (word << 16) | machine_.readWord(space, address + 1);
    else if (mode == AccessByte)
        *value = word & 0xFF;
    else
        *value = word;
    return MemoryOk;
}

// The flag is ignored. A byte write replaces the whole word with the low byte, so writing 0x1FF
// leaves 0x00FF.
int VekEnvironment::writeMemory(int space, int mode, unsigned address, unsigned value, int) {
    if (!validSpace(space) || lastAddress(mode, address) >= VekMachine::kSpaceWords)
        return MemoryNoMemory;
    if (mode == AccessWord32) {
        machine_.writeWord(space, address, static_cast<uint16_t>(value >> 16));
        machine_.writeWord(space, address + 1, static_cast<uint16_t>(value & 0xFFFF));
    } else if (mode == AccessByte) {
        machine_.writeWord(space, address, static_cast<uint16_t>(value & 0xFF));
    } else {
        machine_.writeWord(space, address, static_cast<uint16_t>(value & 0xFFFF));
    }
    return MemoryOk;
}

void VekEnvironment::readMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer) {
    buffer.clear();
    // 32-bit units take two words each, so they step by two to avoid overlapping.
    const unsigned step = mode == AccessWord32 ? 2 : 1;
    // Each unit carries its own status, so units out of range are marked while the others are
    // still read. A count of zero or less leaves the buffer empty.
    for (int i = 0; i < count; ++i) {
        MemoryUnit unit;
        unit.status = static_cast<unsigned>(
            readMemory(space, mode, address + step * static_cast<unsigned>(i), &unit.value));
        buffer.append(unit);
    }
}

void VekEnvironment::writeMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer,
                                      int flag) {
    const unsigned step = mode == AccessWord32 ? 2 : 1;
    // Writes at most as many units as the buffer holds, and replaces each unit's status with the
    // result of its write.
    for (int i = 0; i < count && i < buffer.size(); ++i)
        buffer[i].status = static_cast<unsigned>(
            writeMemory(space, mode, address + step * static_cast<unsigned>(i), buffer[i].value, flag));
}

// Verification is not supported: the setting is dropped and verify() is always false.
void VekEnvironment::setVerify(bool) {}

bool VekEnvironment::verify() { return false; }

}  // namespace veksim
