#include "morrow/editor/filesearcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace {

constexpr int kLineTextLimit = 100;

// The text of a file: UTF-8 when its bytes are valid UTF-8, else Latin-1, as
// the editor reads files.
QString decoded(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

}  // namespace

FileSearcher::FileSearcher() = default;

FileSearcher::~FileSearcher() { stop(); }

QStringList FileSearcher::maskPatterns(const QString& fileMask) {
    const QChar separator = fileMask.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(' ');
    QStringList patterns;
    for (const QString& part : fileMask.split(separator, Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty())
            patterns.append(pattern);
    }
    return patterns;
}

void FileSearcher::start(const QString& pattern, const QString& fileMask, const QString& folder, bool matchCase,
                         bool matchWholeWord, bool lookInSubfolders, bool useRegExp) {
    // A thread still ending (its finished posted or about to be) is waited
    // for: the fields below are the worker's while it runs.
    if (isRunning())
        stop();
    pattern_ = pattern;
    fileMask_ = fileMask;
    folder_ = folder;
    caseSensitivity_ = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    subfolders_ = lookInSubfolders;
    regExp_ = useRegExp;
    // The typed text is searched as it is, also between word boundaries:
    // only an expression the user wrote as one keeps its meaning.
    if (matchWholeWord) {
        pattern_ = useRegExp ? QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b")
                             : QStringLiteral("\\b") + QRegularExpression::escape(pattern) + QStringLiteral("\\b");
        regExp_ = true;
    }
    expression_ = QRegularExpression(regExp_ ? pattern_ : QString(), matchCase
                                                                         ? QRegularExpression::NoPatternOption
                                                                         : QRegularExpression::CaseInsensitiveOption);
    // Compiled once here: a folder listing with name filters would compile
    // them again for every folder.
    nameFilters_.clear();
    for (const QString& mask : maskPatterns(fileMask_))
        nameFilters_.append(QRegularExpression::fromWildcard(mask, Qt::CaseInsensitive));
    // A case-sensitive plain text is looked for in the bytes first: most
    // files hold no match and need no decoding.
    const bool ascii = std::all_of(pattern_.cbegin(), pattern_.cend(), [](QChar c) { return c.unicode() < 0x80; });
    bytePattern_ = !regExp_ && matchCase && ascii ? pattern_.toLatin1() : QByteArray();
    visited_.clear();
    running_ = true;
    QThread::start(QThread::InheritPriority);
}

bool FileSearcher::stop() {
    running_ = false;
    return wait();
}

bool FileSearcher::event(QEvent* event) {
    if (event->type() == MatchEvent::EventType) {
        auto* match = static_cast<MatchEvent*>(event);
        emit matchFound(match->filename, match->lineNumber, match->line);
        return true;
    }
    if (event->type() == FinishEvent::EventType) {
        emit finished();
        return true;
    }
    return QThread::event(event);
}

void FileSearcher::run() {
    searchFolder(folder_);
    QCoreApplication::postEvent(this, new FinishEvent);
}

void FileSearcher::searchFolder(const QString& folder) {
    // Each real folder once, so that a link back up ends.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || visited_.contains(real))
        return;
    visited_.insert(real);
    // One listing gives both the files and the sub-folders, in name order.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                                             QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (!running_)
            return;
        if (entry.isFile() && fitsMask(entry.fileName()))
            searchFile(folder + QLatin1Char('/') + entry.fileName());
    }
    if (!subfolders_)
        return;
    for (const QFileInfo& entry : entries) {
        if (!running_)
            return;
        if (entry.isDir())
            searchFolder(folder + QLatin1Char('/') + entry.fileName());
    }
}

bool FileSearcher::fitsMask(const QString& name) const {
    if (nameFilters_.isEmpty())
        return true;
    return std::any_of(nameFilters_.cbegin(), nameFilters_.cend(),
                       [&name](const QRegularExpression& filter) { return filter.match(name).hasMatch(); });
}

qsizetype FileSearcher::nextMatch(const QString& text, qsizetype from) const {
    if (!regExp_)
        return text.indexOf(pattern_, from, caseSensitivity_);
    if (!expression_.isValid())
        return -1;
    return expression_.match(text, from).capturedStart();
}

void FileSearcher::searchFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    if (!bytePattern_.isEmpty() && !bytes.contains(bytePattern_))
        return;
    const QString text = decoded(bytes);
    int lineNumber = 1;
    qsizetype reportedStart = -1;  // the start of the last reported line
    qsizetype countedTo = 0;  // line feeds before here are counted
    for (qsizetype at = nextMatch(text, 0); at >= 0 && running_;) {
        // A line feed belongs to the line it ends.
        const qsizetype start = at == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
        const qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        if (start != reportedStart) {
            lineNumber += static_cast<int>(
                QStringView(text).mid(countedTo, start - countedTo).count(QLatin1Char('\n')));
            countedTo = start;
            reportedStart = start;
            const qsizetype length = (end < 0 ? text.size() : end) - start;
            QCoreApplication::postEvent(
                this, new MatchEvent(path, lineNumber, text.mid(start, std::min<qsizetype>(length, kLineTextLimit))));
        }
        if (end < 0)
            break;
        // Further matches on this line would post nothing.
        at = nextMatch(text, std::max(at + 1, end));
    }
}
