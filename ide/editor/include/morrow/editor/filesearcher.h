// Find in files: a worker thread that searches every file of a folder (and
// of its sub-folders, on request) whose name fits a file mask, for a text or
// a regular expression.  The worker never touches widgets: it posts one
// MatchEvent per matching line and one FinishEvent at the end to the
// searcher, which lives on the GUI thread and turns them into matchFound and
// finished.  Every search ends with exactly one finished, also a stopped one.
#pragma once

#include <QEvent>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>

class MatchEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(1000);
    MatchEvent(const QString& filename, int lineNumber, const QString& line)
        : QEvent(EventType), filename(filename), lineNumber(lineNumber), line(line) {}
    QString filename;  // the searched folder, "/", the file name
    int lineNumber;  // from 1
    QString line;  // without its line feed, at most 100 characters
};

class FinishEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(1001);
    FinishEvent() : QEvent(EventType) {}
};

class FileSearcher : public QThread {
    Q_OBJECT
public:
    FileSearcher();
    // Stops a search under way.
    ~FileSearcher() override;

    // Starts a search, after stopping one still under way.  Whole-word
    // search looks for the text (or, with useRegExp, the expression) between
    // two word boundaries.  The mask is a list of wildcard patterns separated
    // by ";" or, without one, by blanks, compared without regard to case.
    void start(const QString& pattern, const QString& fileMask, const QString& folder, bool matchCase,
               bool matchWholeWord, bool lookInSubfolders, bool useRegExp);
    // Ends the search under way and waits for the thread; its last event is
    // still the FinishEvent.
    bool stop();

    // The name patterns of a file mask.
    static QStringList maskPatterns(const QString& fileMask);

signals:
    void matchFound(const QString& filename, int lineNumber, const QString& line);
    void finished();

protected:
    bool event(QEvent* event) override;
    void run() override;

private:
    void searchFolder(const QString& folder);
    void searchFile(const QString& path);
    // Whether a file name fits one of the mask's patterns (any name for an
    // empty mask).
    bool fitsMask(const QString& name) const;
    // Where the next match starts at or after `from`, -1 for none.
    qsizetype nextMatch(const QString& text, qsizetype from) const;

    QString pattern_;
    QString fileMask_;
    QString folder_;
    Qt::CaseSensitivity caseSensitivity_ = Qt::CaseInsensitive;
    bool subfolders_ = false;
    bool regExp_ = false;
    std::atomic<bool> running_{false};
    // Set up by start, read by the worker only.
    QRegularExpression expression_;
    QList<QRegularExpression> nameFilters_;
    QByteArray bytePattern_;
    QSet<QString> visited_;
};
