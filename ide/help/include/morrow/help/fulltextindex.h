// The full-text index of the help pages: every word of every HTML page of
// the help folder with the pages that hold it and how often.  It is kept in
// the file "index" (a Qt 4.3 data stream, read and written by other
// installations of the IDE too), answers queries with the pages ranked by
// their counts, and writes the answer as an HTML results page.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class FullTextIndex : public QObject {
    Q_OBJECT
public:
    // One page's share of a word.
    struct Posting {
        uint16_t document = 0;
        uint16_t count = 0;
    };
    // The format's limits: document numbers are signed 16-bit, counts
    // unsigned 16-bit.
    static constexpr int kMaxDocuments = 32768;
    static constexpr uint16_t kMaxCount = 0xFFFF;
    // The word buffer of the tokenizer.
    static constexpr int kMaxWordLength = 61;

    explicit FullTextIndex(QObject* parent = nullptr);

    // Scans the pages under `root`; always true.
    bool build(const QString& root);
    bool save(const QString& path) const;
    // Accepts the file only when its root is `root` (the help folder in
    // use), it holds every record its counts announce, and it lists exactly
    // the pages under the root now, none of them newer than the file.
    bool load(const QString& path, const QString& root);
    bool isLoaded() const { return !words_.isEmpty(); }

    QStringList search(const QString& query) const;
    QString resultsPage(const QString& query) const;
    static void pageInfo(const QString& path, QString& title, QString& description);

    // The pages under a folder: its own "*.html" first, then each
    // sub-folder's, recursively (links to folders are not followed).
    static QStringList collectPages(const QString& folder);

    QString root() const { return root_; }
    QStringList documents() const { return documents_; }
    QList<Posting> postings(const QString& word) const { return words_.value(word); }
    QStringList words() const { return words_.keys(); }

signals:
    void indexing(int progress, const QString& file);

private:
    void indexPage(const QString& path, uint16_t document);
    void addWord(const QString& word, uint16_t document);

    QString root_;
    QStringList documents_;
    QMap<QString, QList<Posting>> words_;
};
