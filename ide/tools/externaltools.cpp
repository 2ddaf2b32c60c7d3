/*
 * Runs the programs the user lists as child processes and keeps that list in settings.
 * ExternalTools owns each ExternalTool, restores and stores them under numbered keys, and passes
 * each tool's output signal on as its own. A tool's run expands the macros word by word, starts a
 * QProcess with its error stream merged into its output, and readStdout turns each chunk into
 * text, holding back a split UTF-8 sequence until the next chunk arrives. processExited or
 * processError reports how the run ended, and release drops the process so that run may start it
 * again.
 */
#include "morrow/tools/externaltools.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

namespace {

// How many bytes at the end of `bytes` begin a UTF-8 sequence that is not
// complete yet.
qsizetype incompleteTail(const QByteArray& bytes) {
    // Steps back over at most three continuation bytes (10xxxxxx) to the lead byte and compares
    // the length the lead announces with the bytes that follow it. For bytes ending in E2 82, the
    // lead E2 at back 2 announces 3, more than 2, so 2 bytes are held; E2 82 AC gives 0.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes.at(bytes.size() - back));
        if ((byte & 0xC0) != 0x80) {
            const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? back : 0;
        }
    }
    return 0;
}

}  // namespace

ExternalTool::ExternalTool(QObject* parent) : QObject(parent) {}

// A process still running goes with the tool (it is the tool's child).
ExternalTool::~ExternalTool() {
    // The signals are cut before the kill so that the process cannot call back into a tool that is
    // being destroyed; the wait lasts at most one second.
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(1000);
    }
}

QString ExternalTool::expandMacros(const QString& text, const MacroTable& macros) {
    QString expanded = text;
    // A name missing from the table, such as $(Foo), stays in the text. With FileDir "/src" and
    // FileName "main", "$(FileDir)/$(FileName).o" becomes "/src/main.o".
    for (auto macro = macros.cbegin(); macro != macros.cend(); ++macro)
        expanded.replace(QStringLiteral("$(") + macro.key() + QLatin1Char(')'), macro.value());
    return expanded;
}

MacroTable ExternalTool::macroTable(const QString& projectFolder, const QString& projectName, const QString& filePath) {
    MacroTable macros{{QStringLiteral("ProjectDir"), projectFolder}, {QStringLiteral("ProjectName"), projectName}};
    const QFileInfo file(filePath);
    const bool hasFile = !filePath.isEmpty();
    macros.insert(QStringLiteral("FilePath"), hasFile ? file.filePath() : QString());
    macros.insert(QStringLiteral("FileDir"), hasFile ? file.path() : QString());
    // Both split at the last dot: "/p/a.tar.gz" gives FileName "a.tar" and FileExt "gz". With no
    // file path, all four values are empty.
    macros.insert(QStringLiteral("FileName"), hasFile ? file.completeBaseName() : QString());
    macros.insert(QStringLiteral("FileExt"), hasFile ? file.suffix() : QString());
    return macros;
}

bool ExternalTool::run(const MacroTable& macros) {
    if (process_)
        return false;
    process_ = new QProcess(this);
    QStringList argumentList;
    // Split before expanding, so that a value with blanks (a path) stays one
    // argument; a word that expands to nothing (no document open) is left
    // out rather than handed over as an empty argument.
    for (const QString& word : arguments_.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString expanded = expandMacros(word, macros);
        if (!expanded.isEmpty())
            argumentList.append(expanded);
    }
    const QString folder = expandMacros(initialDirectory_, macros);
    if (!folder.isEmpty())
        process_->setWorkingDirectory(folder);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    connect(process_, &QProcess::readyReadStandardOutput, this, &ExternalTool::readStdout);
    connect(process_, &QProcess::finished, this, &ExternalTool::processExited);
    connect(process_, &QProcess::errorOccurred, this, &ExternalTool::processError);
    // Bytes held back from an earlier run would otherwise be put in front of this run's first
    // chunk; the signals are connected before start so that none of them is missed.
    pendingBytes_.clear();
    emit output(QStringLiteral("Running '%1 %2'...\n").arg(command_, expandMacros(arguments_, macros)));
    process_->start(command_, argumentList, QIODevice::ReadWrite);
    return true;
}

// Output is UTF-8 when it is valid UTF-8, else Latin-1; a zero byte is
// passed on like any other.
void ExternalTool::readStdout() {
    if (!process_)
        return;
    // Bytes held back from the last chunk go first, so a character split across two reads is
    // decoded whole.
    QByteArray bytes = pendingBytes_ + process_->readAllStandardOutput();
    const qsizetype tail = incompleteTail(bytes);
    pendingBytes_ = bytes.right(tail);
    bytes.chop(tail);
    if (bytes.isEmpty())
        return;
    // A fresh stateless decoder serves each chunk, since the incomplete tail is already cut off; a
    // single invalid byte turns the whole chunk into Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    emit output(text);
}

void ExternalTool::processExited(int exitCode, QProcess::ExitStatus exitStatus) {
    // Drains what came after the last readyRead; a sequence still incomplete at the end is then
    // shown as Latin-1, so no byte is lost.
    readStdout();
    if (!pendingBytes_.isEmpty())
        emit output(QString::fromLatin1(pendingBytes_));
    if (exitStatus == QProcess::NormalExit)
        emit output(QStringLiteral("Process '%1' exited normally (%2)\n").arg(command_).arg(exitCode));
    else
        emit output(QStringLiteral("Process '%1' exited prematurely\n").arg(command_));
    release();
}

// A process that never started raises no finished signal: the tool says so
// and is ready to start again.
void ExternalTool::processError(QProcess::ProcessError error) {
    // Other errors, such as a crash, are followed by finished and are reported by processExited.
    if (error != QProcess::FailedToStart || !process_)
        return;
    emit output(QStringLiteral("Process '%1' could not be started: %2\n").arg(command_, process_->errorString()));
    release();
}

void ExternalTool::release() {
    if (!process_)
        return;
    process_->disconnect(this);
    // deleteLater because release runs inside the process's own signals; the null pointer is what
    // isRunning and run test.
    process_->deleteLater();
    process_ = nullptr;
}

ExternalTools::ExternalTools(QObject* parent) : QObject(parent) {}

// addTool makes each tool without a parent, so this list is its only owner.
ExternalTools::~ExternalTools() { qDeleteAll(tools_); }

namespace {
QString toolKey(qsizetype number, const char* field) {
    return QStringLiteral("tool") + QString::number(number) + QLatin1String(field);
}
}  // namespace

void ExternalTools::load(QSettings& settings) {
    qDeleteAll(tools_);
    tools_.clear();
    // Reads numbers from 0 up to the first one with no name: with tool0 and tool2 stored, only
    // tool0 is loaded.
    for (int number = 0;; ++number) {
        if (!settings.contains(toolKey(number, "name")))
            break;
        addTool(settings.value(toolKey(number, "name"), QString()).toString(),
                settings.value(toolKey(number, "command"), QString()).toString(),
                settings.value(toolKey(number, "arguments"), QString()).toString(),
                settings.value(toolKey(number, "initialdir"), QString()).toString());
    }
}

void ExternalTools::save(QSettings& settings) const {
    // Every key of the group is removed first. Going from three tools to two would otherwise leave
    // tool2name behind, and load would read it as a third tool.
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys)
        settings.remove(key);
    for (qsizetype number = 0; number < tools_.size(); ++number) {
        const ExternalTool* tool = tools_.at(number);
        settings.setValue(toolKey(number, "name"), tool->name());
        settings.setValue(toolKey(number, "command"), tool->command());
        settings.setValue(toolKey(number, "arguments"), tool->arguments());
        settings.setValue(toolKey(number, "initialdir"), tool->initialDirectory());
    }
}

ExternalTool* ExternalTools::addTool(const QString& name, const QString& command, const QString& arguments,
                                     const QString& initialDirectory) {
    auto* tool = new ExternalTool;
    tools_.append(tool);
    tool->setName(name);
    tool->setCommand(command);
    tool->setArguments(arguments);
    tool->setInitialDirectory(initialDirectory);
    connect(tool, &ExternalTool::output, this, &ExternalTools::output);
    return tool;
}

void ExternalTools::removeTool(int index) {
    // An index out of range is ignored; a tool that is still running is killed by its destructor.
    if (index >= 0 && index < tools_.size())
        delete tools_.takeAt(index);
}

void ExternalTools::moveUp(int index) {
    if (index > 0 && index < tools_.size())
        tools_.move(index, index - 1);
}

void ExternalTools::moveDown(int index) {
    // On the last index, or on an empty list where the bound is -1, the order stays as it is.
    if (index >= 0 && index < tools_.size() - 1)
        tools_.move(index, index + 1);
}
