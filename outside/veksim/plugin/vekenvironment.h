// The execution environment of one Vek variant: loads the program that the
// project names (<outputDir>/<outputFile>.vpv and .vdv, the project's base
// name when it has no output file) into the Vek core and runs it in slices
// on the host's main thread, reporting what it prints and how it ends
// through the host's IExecutionEvents.
#pragma once

#include "morrow/interfaces.h"
#include "veksim/vekmachine.h"

#include <QHash>
#include <QObject>

namespace veksim {

class VekEnvironment : public QObject,
                       public IExtension,
                       public IExecutionEnvironment,
                       public IMemory,
                       public IExpressionEvaluation {
    Q_OBJECT
public:
    // Instructions executed between two returns to the host's event handling.
    static constexpr uint64_t kSliceSteps = 100000;

    VekEnvironment(const QString& variant, bool emulator);

    // QUnknownInterface, shared by all interfaces of the object.
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override;
    unsigned long release() override;

    // IExtension
    int type() const override;
    QString name() const override;

    // IExecutionEnvironment
    bool initialise(IProject* project, IExecutionEvents* events, const QString& option) override;
    bool start(bool attachOnly) override;
    bool canAttach() override;
    void run() override;
    void runTo(const QString& file, int line) override;
    void stepInto(const QString& file) override;
    void stepOver(const QString& file) override;
    void pause() override;
    void stop() override;
    void reset() override;
    void wakeup() override;
    bool currentProgramLocation(QString& file, int& line) override;
    QString evaluate(const QString& expression) override;
    _object* pythonObject() override;
    int queryInteger(int what) override;
    QString propertiesXml() override;

    // IMemory: every address of a space holds one 16-bit word.
    QList<MemoryRegion> memoryRegions() override;
    int readMemory(int space, int mode, unsigned address, unsigned* value) override;
    int writeMemory(int space, int mode, unsigned address, unsigned value, int flag) override;
    void readMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer) override;
    void writeMemoryBlock(int space, int mode, unsigned address, int count, MemoryBuffer& buffer, int flag) override;
    void setVerify(bool verify) override;
    bool verify() override;

    // IExpressionEvaluation: the Vek has no symbols to evaluate against, and
    // says so rather than answering an empty value.
    int evaluate(const QString& expression, QString* result) override;

    // The program files the project names; the symbol table is the one the
    // assembler writes beside the code table.
    QString codeFile() const;
    QString constantFile() const;
    QString symbolFile() const;

private:
    ~VekEnvironment() override;

    QString runProperty(const QString& key) const;
    // Reads the source lines of the code addresses from the symbol table;
    // none when it is missing.
    void loadSourceLines();
    void runSlice();
    void scheduleSlice();
    void report(const QString& text, bool serious = false);
    void programStatus(ProgramStatus status);
    void processorStatus(ProcessorStatus status);

    QString variant_;
    bool emulator_;
    int references_ = 0;
    IProject* project_ = nullptr;
    IExecutionEvents* events_ = nullptr;
    VekMachine machine_;
    bool loaded_ = false;
    bool running_ = false;
    bool sliceQueued_ = false;

    struct SourceLine {
        QString file;  // absolute
        int line = 0;  // from 1
    };
    QHash<uint32_t, SourceLine> sourceLines_;  // code address -> source line
};

}  // namespace veksim
