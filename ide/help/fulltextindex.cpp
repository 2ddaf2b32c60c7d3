/*
 * Builds a word index over the .html pages under a help folder, keeps it in a binary file and
 * answers queries from it. build walks the folder with collectPages and numbers each page by its
 * place in documents_. It passes the text outside tags to addWord, which keeps a list of (page,
 * count) postings for each word. save writes the root, the page list and the words with
 * QDataStream; load takes them back only when the stored root is the same folder and the set of
 * pages is unchanged and no newer than the file. search intersects the postings of every query
 * term and ranks pages by their summed counts, and resultsPage turns those pages into an HTML list
 * of links.
 */
#include "morrow/help/fulltextindex.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

namespace {

// Fixes the serialized format used by save and load, whatever Qt version is running.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_4_3;

// Pages are UTF-8; one that is not is read as Latin-1, byte for byte.
QString readPage(const QString& path, bool* ok) {
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok) {
        qWarning().noquote() << "FullTextIndex: cannot open file " + path;
        return QString();
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // One invalid sequence anywhere sends the whole page to Latin-1, which maps every byte to one
    // character and cannot fail.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

uint16_t saturatingAdd(uint16_t a, uint16_t b) {
    // Summed as unsigned so the addition itself cannot wrap; a total past kMaxCount is held at
    // kMaxCount, so a page with many hits stays ranked high instead of wrapping to a small count.
    const unsigned sum = unsigned(a) + unsigned(b);
    return sum > FullTextIndex::kMaxCount ? FullTextIndex::kMaxCount : uint16_t(sum);
}

// A wildcard term as a regular expression found anywhere inside a word:
// "*" any run, "?" one character, "[...]" a set ("[!...]" its complement).
QRegularExpression wildcardPattern(const QString& term) {
    // The pattern is not anchored, so "col*r" becomes "col.*r" and matches "colour", "color" and
    // "discolored".
    QString pattern;
    for (qsizetype i = 0; i < term.size(); ++i) {
        const QChar c = term.at(i);
        if (c == QLatin1Char('*')) {
            pattern += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            pattern += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // The search for ']' starts past the first set character, so a ']' right after '[' is
            // taken into the set; a '[' with no closing ']' is matched as itself.
            const qsizetype close = term.indexOf(QLatin1Char(']'), i + 2);
            if (close < 0) {
                pattern += QLatin1String("\\[");
                continue;
            }
            QString set = term.mid(i + 1, close - i - 1);
            if (set.startsWith(QLatin1Char('!')))
                set[0] = QLatin1Char('^');
            // Backslashes in the set are doubled so they match themselves instead of escaping the
            // next character.
            set.replace(QLatin1String("\\"), QLatin1String("\\\\"));
            pattern += QLatin1Char('[') + set + QLatin1Char(']');
            i = close;
        } else {
            // Every other character is escaped, so '.', '+' or '(' in a term match literally.
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

// Text of a page's HTML as plain text, escaped again for the results page.
QString shownText(const QString& html) { return QTextDocumentFragment::fromHtml(html).toPlainText().toHtmlEscaped(); }

// Adds one word's postings to a wildcard term's list.  A page that holds
// several words of the term is listed once, with their counts summed, so it
// is ranked by all of them and shown once.
void mergePostings(QList<FullTextIndex::Posting>& term, QHash<uint16_t, qsizetype>& listed,
                   const QList<FullTextIndex::Posting>& word) {
    for (const FullTextIndex::Posting& posting : word) {
        // listed maps a page number to its index in the term's list, so a repeated page is found
        // without scanning.
        const auto at = listed.constFind(posting.document);
        if (at == listed.cend()) {
            listed.insert(posting.document, term.size());
            term.append(posting);
        } else {
            FullTextIndex::Posting& kept = term[*at];
            kept.count = saturatingAdd(kept.count, posting.count);
        }
    }
}

QString escapedAttribute(const QString& text) {
    // toHtmlEscaped leaves single quotes alone; they are encoded as well because the text goes
    // into a single-quoted href.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

}  // namespace

FullTextIndex::FullTextIndex(QObject* parent) : QObject(parent) {}

// Returns the path of each .html file in the folder, hidden and system files included, then those
// of each subfolder, recursively, in whatever order the file system lists them.
QStringList FullTextIndex::collectPages(const QString& folder) {
    // No folder is not the working folder.
    if (folder.isEmpty())
        return {};
    QStringList pages;
    const QDir dir(folder);
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Links to files are listed too; only links to folders are skipped below.
    const QStringList own = dir.entryList(QStringList{QStringLiteral("*.html")}, all | QDir::Files, QDir::Unsorted);
    for (const QString& name : own)
        pages.append(dir.filePath(name));
    // Links to folders are not followed: a link to "." or to a folder above
    // would make the walk endless.
    const QStringList folders = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                              QDir::Unsorted);
    for (const QString& name : folders)
        pages += collectPages(dir.filePath(name));
    return pages;
}

// Replaces the whole index: words_ starts empty and documents_ is refilled, so a page's number is
// its place in this list.
bool FullTextIndex::build(const QString& root) {
    root_ = root;
    documents_ = collectPages(root);
    words_.clear();
    // Page numbers are stored as uint16_t, so pages past kMaxDocuments are left out of documents_
    // and never searched.
    if (documents_.size() > kMaxDocuments) {
        qWarning("FullTextIndex: %lld pages, only the first %d are indexed", qlonglong(documents_.size()),
                 kMaxDocuments);
        documents_ = documents_.mid(0, kMaxDocuments);
    }
    const qsizetype total = documents_.size();
    for (qsizetype i = 0; i < total; ++i) {
        const int progress = i == 0 ? 0 : int(i * 100 / total);
        // The signal carries the percent done and fires for each page whose percent is a multiple
        // of 5; processEvents lets a progress dialog repaint while this loop blocks.
        if (progress % 5 == 0) {
            emit indexing(progress, documents_.at(i));
            QCoreApplication::processEvents();
        }
        indexPage(documents_.at(i), uint16_t(i));
    }
    return true;
}

// Splits the page's text into lower-case words and drops everything from '<' to the next '>'. A
// word ended by white space or by reaching kMaxWordLength loses its leading and trailing
// punctuation and is kept if it has three or more characters. A word ended by '<' or by the end of
// the text keeps its punctuation and is kept at two or more. For "Hello, world<br>", the space
// yields "hello" and the '<' yields "world". An unreadable page adds nothing.
void FullTextIndex::indexPage(const QString& path, uint16_t document) {
    bool ok = false;
    const QString text = readPage(path, &ok);
    if (!ok)
        return;
    QString word;
    word.reserve(kMaxWordLength);
    bool inTag = false;
    // The word's text ends at a stored zero, as a C string would.
    auto wordText = [&word] {
        const qsizetype zero = word.indexOf(QChar(0));
        return zero < 0 ? word : word.left(zero);
    };
    auto addUnstripped = [&] {
        if (word.size() >= 2)
            addWord(wordText(), document);
        word.clear();
    };
    for (const QChar c : text) {
        // Inside a tag every character up to '>' is dropped, so attribute text is never indexed.
        if (inTag) {
            if (c == QLatin1Char('>'))
                inTag = false;
            continue;
        }
        if (c == QLatin1Char('<')) {
            addUnstripped();
            inTag = true;
        } else if (c.isSpace() || word.size() >= kMaxWordLength) {
            QString stripped = wordText();
            qsizetype start = 0;
            qsizetype end = stripped.size();
            // Only the ends are stripped: "(x.y)" becomes "x.y".
            while (start < end && stripped.at(start).isPunct())
                ++start;
            while (end > start && stripped.at(end - 1).isPunct())
                --end;
            stripped = stripped.mid(start, end - start);
            if (stripped.size() >= 3)
                addWord(stripped, document);
            word.clear();
        } else {
            word.append(c.toLower());
        }
    }
    addUnstripped();
}

// Pages are indexed in rising number, so a page's posting, if it has one, is at the front of the
// list. The count is raised there, and a new page goes in front. Each list thus runs in falling
// page order, with one posting per page.
void FullTextIndex::addWord(const QString& word, uint16_t document) {
    QList<Posting>& postings = words_[word];
    if (!postings.isEmpty() && postings.first().document == document)
        postings.first().count = saturatingAdd(postings.first().count, 1);
    else
        postings.prepend(Posting{document, 1});
}

// Writes the root, the page count and the page paths. Then, for each word, it writes its text, its
// posting count and the (page, count) pairs as 16-bit integers. No word count is written, so load
// reads words until the file ends. QSaveFile writes to a separate file and replaces the target
// only on commit, so a failed save leaves any earlier index in place.
bool FullTextIndex::save(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setVersion(kStreamVersion);
    out << root_ << qint32(documents_.size());
    for (const QString& document : documents_)
        out << document;
    for (auto word = words_.cbegin(); word != words_.cend(); ++word) {
        out << word.key() << qint32(word.value().size());
        for (const Posting& posting : word.value())
            out << qint16(posting.document) << qint16(posting.count);
    }
    return out.status() == QDataStream::Ok && file.commit();
}

namespace {

// The same folder, however it was written.
bool sameFolder(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Compares the text forms first, so "/help/" and "/help/./" are the same. Otherwise both are
    // resolved through links; a missing folder has an empty canonical path and never matches.
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

}  // namespace

// Reads an index written by save into local variables and copies them into the members only when
// every check below passes; otherwise it returns false.
bool FullTextIndex::load(const QString& path, const QString& root) {
    words_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    in.setVersion(kStreamVersion);
    // An index of another folder is not walked at all: it could name any
    // folder of the disk.
    QString storedRoot;
    qint32 count = 0;
    in >> storedRoot >> count;
    // A negative page count can only come from a damaged file and is rejected before the loop.
    if (in.status() != QDataStream::Ok || count < 0 || !sameFolder(storedRoot, root))
        return false;
    // Every count must be met before the file ends: a cut file would
    // otherwise load without its words and never be built again.
    QStringList documents;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString document;
        in >> document;
        documents.append(document);
    }
    QMap<QString, QList<Posting>> words;
    while (in.status() == QDataStream::Ok && !in.atEnd()) {
        QString word;
        qint32 postingCount = 0;
        in >> word >> postingCount;
        // A negative posting count is rejected here; a read cut off by the end of the file sets
        // the stream status, which ends both loops and fails the check below.
        if (postingCount < 0)
            return false;
        QList<Posting> postings;
        for (qint32 i = 0; i < postingCount && in.status() == QDataStream::Ok; ++i) {
            qint16 document = 0;
            qint16 occurrences = 0;
            in >> document >> occurrences;
            // Values were written from uint16_t through qint16, and casting back restores them:
            // page 40000 is read as -25536 and returns to 40000.
            postings.append(Posting{uint16_t(document), uint16_t(occurrences)});
        }
        words.insert(word, postings);
    }
    if (in.status() != QDataStream::Ok)
        return false;

    // The file must list exactly the pages there are now, none edited since.
    const QDateTime written = QFileInfo(file).lastModified();
    // Walks the stored root, which sameFolder has matched to the given one. removeOne takes one
    // match per stored page, so the load fails on a page that is gone, a page listed twice, or a
    // page modified after the index file. Any page left over is new since the index was written.
    QStringList current = collectPages(storedRoot);
    for (const QString& document : std::as_const(documents)) {
        if (!current.removeOne(document) || QFileInfo(document).lastModified() > written)
            return false;
    }
    if (!current.isEmpty())
        return false;

    root_ = storedRoot;
    documents_ = documents;
    words_ = words;
    return true;
}

// Every space-separated term must match; a term with no match empties the result, and so does a
// query of spaces only. A term with '*' or '?' is a wildcard tried against every indexed word. Any
// other term, one with only '[' included, must equal an indexed word exactly.
QStringList FullTextIndex::search(const QString& query) const {
    struct Term {
        QString text;
        QList<Posting> postings;
    };
    QList<Term> terms;
    const QStringList parts = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        Term term{part, {}};
        if (part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?'))) {
            const QRegularExpression pattern = wildcardPattern(part);
            QHash<uint16_t, qsizetype> listed;
            bool matched = false;
            for (auto word = words_.cbegin(); word != words_.cend(); ++word) {
                if (pattern.match(word.key()).hasMatch()) {
                    mergePostings(term.postings, listed, word.value());
                    matched = true;
                }
            }
            if (!matched)
                return {};
        } else {
            const auto word = words_.constFind(part);
            if (word == words_.cend())
                return {};
            term.postings = word.value();
        }
        terms.append(term);
    }
    if (terms.isEmpty())
        return {};

    // Starting from the term with the fewest postings keeps the working list short. Each later
    // term removes the pages it lacks and adds its count to the pages it has.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const Term& a, const Term& b) { return a.postings.size() < b.postings.size(); });
    QList<Posting> working = terms.first().postings;
    for (qsizetype t = 1; t < terms.size(); ++t) {
        const QList<Posting>& other = terms.at(t).postings;
        for (auto posting = working.begin(); posting != working.end();) {
            const auto match = std::find_if(other.cbegin(), other.cend(),
                                            [&](const Posting& p) { return p.document == posting->document; });
            if (match == other.cend()) {
                posting = working.erase(posting);
            } else {
                posting->count = saturatingAdd(posting->count, match->count);
                ++posting;
            }
        }
    }
    // Highest summed count first; stable_sort keeps equal counts in their earlier order.
    std::stable_sort(working.begin(), working.end(),
                     [](const Posting& a, const Posting& b) { return a.count > b.count; });
    QStringList pages;
    for (const Posting& posting : std::as_const(working))
        if (posting.document < documents_.size())
            pages.append(documents_.at(posting.document));
    return pages;
}

// The title falls back to the path, and the description to empty, when the page cannot be read or
// lacks the element. The patterns are compiled once, ignore case, match across line breaks and
// take the shortest text up to the closing tag. The description must be written exactly as
// name="description" content="...".
void FullTextIndex::pageInfo(const QString& path, QString& title, QString& description) {
    title = path;
    description.clear();
    bool ok = false;
    const QString text = readPage(path, &ok);
    if (!ok)
        return;
    const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    static const QRegularExpression titleExpression(QStringLiteral("<title>(.*?)</title>"), options);
    static const QRegularExpression descriptionExpression(
        QStringLiteral("<meta name=\"description\" content=\"(.*?)\">"), options);
    if (const QRegularExpressionMatch match = titleExpression.match(text); match.hasMatch())
        title = match.captured(1);
    if (const QRegularExpressionMatch match = descriptionExpression.match(text); match.hasMatch())
        description = match.captured(1);
}

// Lists at most 20 results in rank order but reports the full count.
QString FullTextIndex::resultsPage(const QString& query) const {
    QString page = tr("<html><head><title>Search Results</title></head><body>");
    page += tr("<h2>Search results for \"%1\":</h2>").arg(query.toHtmlEscaped());
    const QStringList results = search(query);
    for (qsizetype i = 0; i < results.size() && i < 20; ++i) {
        QString title;
        QString description;
        pageInfo(results.at(i), title, description);
        const QString link = QUrl::fromLocalFile(results.at(i)).toString(QUrl::FullyEncoded);
        // A title or description that is not in the page is plain text.
        const bool fromPage = title != results.at(i);
        // The title and description are HTML taken from the page, so shownText reduces them to
        // plain text before escaping; the link is percent-encoded and then escaped for the
        // attribute.
        page += tr("<p><a href='%1'>%2</a><br>%3</p>")
                    .arg(escapedAttribute(link), fromPage ? shownText(title) : title.toHtmlEscaped(),
                         shownText(description));
    }
    page += tr("<p>%1 matches.</p>").arg(results.size());
    if (results.size() > 20)
        page += tr("<p>Only the first 20 matches are displayed. Try refining your search terms.</p>");
    page += tr("</body></html>");
    return page;
}
