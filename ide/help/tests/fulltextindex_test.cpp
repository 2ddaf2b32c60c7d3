/*
 * Checks the full-text index through its public calls. Each test writes HTML pages into the
 * fixture's temporary help folder, builds an index over that folder and then inspects one result:
 * the words and postings, the bytes of the saved file, the ranking of a query, the results page or
 * the progress signals. A build scans the folder as it stands at that moment, so pages written
 * after one build are picked up by the next.
 */
#include "helpfixture.h"
#include "morrow/help/fulltextindex.h"

#include <QDataStream>
#include <QSignalSpy>
#include <QUrl>

#include <utility>
#include <vector>

namespace {

class FullTextIndexTest : public HelpTest {
protected:
    // Indexes a single page and answers its words; they come sorted because words() answers the
    // keys of a QMap. Every call rewrites the same "page.html", so across the loop's cases the
    // folder never holds more than this one page.
    QStringList wordsOf(const QByteArray& page) {
        write(QStringLiteral("page.html"), page);
        FullTextIndex index;
        index.build(folder().path());
        return index.words();
    }
};

TEST_F(FullTextIndexTest, TokenizesPagesByTheirRules) {
    // A word of exactly kMaxWordLength letters: of the 70 letters in the case below, 61 are kept,
    // the 62nd is lost and the last 8 start a new word.
    const QString a61(61, QLatin1Char('a'));
    const std::vector<std::pair<QByteArray, QStringList>> cases = {
        {"ab<b>", {"ab"}},  // two letters before a tag are enough
        {"ab cd ", {}},  // but not before a space
        {"<p>Word. next</p>", {"next", "word"}},
        {"<p>word.<br>", {"word."}},  // kept with its stop before a tag
        {"(quoted), \"text\"! end", {"end", "quoted", "text"}},
        {"FLASH Flash flash", {"flash"}},
        {"<a href=\"x y z\">in</a>", {"in"}},
        {QByteArray(70, 'a') + " ", {"aaaaaaaa", a61}},  // the 62nd letter is lost
        {"Gr\xc3\xb6\xc3\x9f"
         "e spi",
         {QString::fromUtf8("gr\xc3\xb6\xc3\x9f"
                            "e"),
          "spi"}},
        {"caf\xe9 ", {QString::fromLatin1("caf\xe9")}},  // not UTF-8: Latin-1
        {"tail", {"tail"}},  // the end of the page ends the word
    };
    // The page bytes go into the failure message, so a mismatch names its input.
    for (const auto& [page, expected] : cases)
        EXPECT_EQ(wordsOf(page), expected) << page.constData();
}

// The saved file is compared byte for byte with a stream built by hand: the root, the document
// count, the document paths, then for each word in map order its text, its posting count and its
// postings, each posting a 16-bit document followed by a 16-bit count, all big-endian.
TEST_F(FullTextIndexTest, WritesTheQt43StreamLayout) {
    const QString first = write(QStringLiteral("a.html"), "<p>spi spi flash</p>");
    FullTextIndex index;
    const QString second = write(QStringLiteral("sub/b.html"), "<p>flash</p>");
    index.build(folder().path());
    // Documents are numbered in collectPages order: the folder's own "a.html" is 0 and the
    // sub-folder's "sub/b.html" is 1.
    ASSERT_EQ(index.documents(), (QStringList{first, second}));
    ASSERT_TRUE(index.save(path(QStringLiteral("index"))));

    // Encodes a string the way QDataStream writes a QString: a big-endian 32-bit byte length of
    // two bytes per UTF-16 unit, then each unit high byte first, so "spi" gets the length 6.
    auto string = [](const QString& text) {
        QByteArray bytes;
        const quint32 length = quint32(text.size() * 2);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char(length >> shift));
        for (const QChar c : text) {
            bytes.append(char(c.unicode() >> 8));
            bytes.append(char(c.unicode()));
        }
        return bytes;
    };
    // "\0\0\0\2" is the document count, for the two pages.
    QByteArray expected = string(folder().path()) + QByteArray("\0\0\0\2", 4) + string(first) + string(second);
    // Postings newest document first: "flash" is in page 1, then page 0.
    expected += string("flash") + QByteArray(
                                      "\0\0\0\2"
                                      "\0\1\0\1"
                                      "\0\0\0\1",
                                      12);
    // "spi" occurs twice in page 0 only, so it has one posting, document 0 with count 2.
    expected += string("spi") + QByteArray(
                                    "\0\0\0\1"
                                    "\0\0\0\2",
                                    8);
    QFile file(path(QStringLiteral("index")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Hex dumps make a mismatch readable in the failure output.
    EXPECT_EQ(file.readAll().toHex(), expected.toHex());

    FullTextIndex loaded;
    // Loading against the same root must succeed and rank a query the same way, a round trip of
    // the format.
    ASSERT_TRUE(loaded.load(path(QStringLiteral("index")), folder().path()));
    EXPECT_EQ(loaded.search(QStringLiteral("flash")), index.search(QStringLiteral("flash")));
}

TEST_F(FullTextIndexTest, ASavedIndexOfOtherPagesIsNotLoaded) {
    write(QStringLiteral("a.html"), "<p>flash</p>");
    FullTextIndex index;
    index.build(folder().path());
    ASSERT_TRUE(index.save(path(QStringLiteral("index"))));
    EXPECT_TRUE(FullTextIndex().load(path(QStringLiteral("index")), folder().path()));

    // A page edited since the index was written.
    QFile page(path(QStringLiteral("a.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadWrite));
    // The modification time is set a minute ahead, so the page is surely newer than the index
    // whatever the file system's time resolution.
    page.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    page.close();
    FullTextIndex edited;
    EXPECT_FALSE(edited.load(path(QStringLiteral("index")), folder().path()));
    // A refused load leaves the index empty rather than partly filled.
    EXPECT_FALSE(edited.isLoaded());

    // A page added since.
    index.build(folder().path());
    // The index is rebuilt and saved after the edit, so only the page added next can make the
    // following load fail.
    ASSERT_TRUE(index.save(path(QStringLiteral("index"))));
    // The new page sits one folder down, so the check must cover sub-folders too.
    write(QStringLiteral("deeper/new.html"), "<p>new</p>");
    EXPECT_FALSE(FullTextIndex().load(path(QStringLiteral("index")), folder().path()));
    EXPECT_FALSE(FullTextIndex().load(path(QStringLiteral("missing")), folder().path()));
}

// Case is ignored, the double space adds no empty term, and a page must hold every term. Counts
// are summed: "more" has 3 + 2 = 5 and "both" 2 + 1 = 3, so "more" leads, and "one" is left out
// for lacking "erase".
TEST_F(FullTextIndexTest, SearchesForEveryTermRankedBySummedCounts) {
    const QString both = write(QStringLiteral("both.html"), "<p>flash flash erase</p>");
    const QString more = write(QStringLiteral("more.html"), "<p>flash flash flash erase erase</p>");
    write(QStringLiteral("one.html"), "<p>flash reflashing</p>");
    FullTextIndex index;
    index.build(folder().path());

    EXPECT_EQ(index.search(QStringLiteral("ERASE  Flash")), (QStringList{more, both}));
    EXPECT_TRUE(index.search(QStringLiteral("flash missing")).isEmpty());
    EXPECT_TRUE(index.search(QString()).isEmpty());
    const QStringList words = index.words();
    // A wildcard term is found inside a word too.
    EXPECT_EQ(index.search(QStringLiteral("flas*")).size(), 3);
    // "?" needs one character before "efla", which only "reflashing" in "one.html" provides.
    EXPECT_EQ(index.search(QStringLiteral("?efla[s]h*")).size(), 1);
    EXPECT_TRUE(index.search(QStringLiteral("zz*")).isEmpty());
    // The word list taken before the queries must be unchanged, so a lookup of an absent or
    // wildcard term may not add entries.
    EXPECT_EQ(index.words(), words);  // a query adds nothing
}

// A page that holds several words of a wildcard term is listed once, ranked
// by the counts of all of them together, alone or beside another term.
TEST_F(FullTextIndexTest, AWildcardListsEachPageOnceRankedByAllItsWords) {
    // Summed counts for "flas*": "three" holds flash, flashing and reflash once each, so 3; "two"
    // holds flash twice, so 2; "one" holds flashes once, so 1. With "erase" added, "three" has 4
    // and "two" 3, and "one" drops out.
    const QString three = write(QStringLiteral("three.html"), "<p>flash flashing reflash erase</p>");
    const QString two = write(QStringLiteral("two.html"), "<p>flash flash erase</p>");
    const QString one = write(QStringLiteral("one.html"), "<p>flashes</p>");
    FullTextIndex index;
    index.build(folder().path());
    const struct {
        const char* query;
        QStringList pages;
    } cases[] = {
        {"flas*", {three, two, one}},
        {"*las*", {three, two, one}},
        {"flas* erase", {three, two}},
        {"erase *fla?h*", {three, two}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.search(QLatin1String(c.query)), c.pages) << c.query;
    // The results page links each of the three pages once and reports their number.
    const QString results = index.resultsPage(QStringLiteral("flas*"));
    EXPECT_EQ(results.count(QStringLiteral("<p><a href=")), 3);
    EXPECT_TRUE(results.contains(QStringLiteral("<p>3 matches.</p>")));
}

TEST_F(FullTextIndexTest, CountsStopAtTheirLimit) {
    QByteArray page;
    // 70000 occurrences are more than a 16-bit count holds; the test expects one posting whose
    // count stays at kMaxCount.
    for (int i = 0; i < 70000; ++i)
        page += "abc ";
    write(QStringLiteral("many.html"), page);
    FullTextIndex index;
    index.build(folder().path());
    ASSERT_EQ(index.postings(QStringLiteral("abc")).size(), 1);
    EXPECT_EQ(index.postings(QStringLiteral("abc")).first().count, FullTextIndex::kMaxCount);
}

TEST_F(FullTextIndexTest, ShowsTwentyResultsAndTheirCount) {
    // The second round rewrites p0 to p19 and adds p20 to p24, so its index covers 25 pages. At
    // most 20 links are shown, but the count is always the full one, and the note appears only
    // when more than 20 pages matched.
    for (int pages : {20, 25}) {
        for (int i = 0; i < pages; ++i)
            write(QStringLiteral("p%1.html").arg(i),
                  QStringLiteral("<html><head><title>Page %1</title></head><body>flash</body></html>").arg(i).toUtf8());
        FullTextIndex index;
        index.build(folder().path());
        const QString results = index.resultsPage(QStringLiteral("flash"));
        EXPECT_EQ(results.count(QStringLiteral("<p><a href=")), 20) << pages;
        EXPECT_TRUE(results.contains(QStringLiteral("<p>%1 matches.</p>").arg(pages))) << pages;
        EXPECT_EQ(results.contains(QStringLiteral("Only the first 20 matches")), pages > 20) << pages;
    }
}

TEST_F(FullTextIndexTest, ResultsPageLinksAndEscapes) {
    // A space in the file name, an entity and markup in the title, and escaped brackets in the
    // description test how a result is named and linked.
    const QString page = write(QStringLiteral("a b.html"),
                               "<html><head><TITLE>Flash &amp; <i>erase</i></TITLE>"
                               "<meta name=\"description\" content=\"Uses &lt;script&gt;\"></head>"
                               "<body>flash</body></html>");
    FullTextIndex index;
    index.build(folder().path());
    // The query itself is shown escaped, and it matches no page.
    const QString results = index.resultsPage(QStringLiteral("<b>flash"));
    EXPECT_TRUE(
        results.startsWith(QStringLiteral("<html><head><title>Search Results</title></head><body>"
                                          "<h2>Search results for \"&lt;b&gt;flash\":</h2>")))
        << qPrintable(results);
    EXPECT_TRUE(results.contains(QStringLiteral("<p>0 matches.</p>")));

    const QString found = index.resultsPage(QStringLiteral("flash"));
    // The expected link is the page's fully encoded file URL, with the space percent-encoded and
    // exactly three slashes after "file:".
    const QString link = QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
    EXPECT_TRUE(link.startsWith(QStringLiteral("file:///")) && !link.startsWith(QStringLiteral("file:////")));
    EXPECT_TRUE(
        found.contains(QStringLiteral("<p><a href='%1'>Flash &amp; erase</a><br>Uses &lt;script&gt;</p>").arg(link)))
        << qPrintable(found);
}

TEST_F(FullTextIndexTest, ReportsProgressWhileBuilding) {
    for (int i = 0; i < 4; ++i)
        write(QStringLiteral("p%1.html").arg(i), "<p>word</p>");
    FullTextIndex index;
    QSignalSpy progress(&index, &FullTextIndex::indexing);
    index.build(folder().path());
    QList<int> values;
    for (const QList<QVariant>& call : progress)
        values.append(call.at(0).toInt());
    // Four pages give 0, 25, 50 and 75: one signal per page, carrying the share of pages done
    // before it, so 100 is never sent.
    EXPECT_EQ(values, (QList<int>{0, 25, 50, 75}));
}

}  // namespace
