/*
 * Exercises the help contents widget over a temporary help folder: the tree built from book files,
 * walking the pages in tree order, the home page, unpacking compressed books (hostile ones among
 * them), and search through the full-text index, including index files that are damaged or name
 * another folder. Each widget is made only after the folder is filled, because constructing it
 * reads the books, unpacks the archives and looks for the index. The archives are made by running
 * python3, so these tests need it on the path.
 */
#include "helpfixture.h"
#include "morrow/help/helpwidget.h"

#include <QDataStream>
#include <QLineEdit>
#include <QProcess>
#include <QtEndian>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QSignalSpy>

#include <functional>
#include <iterator>
#include <memory>

namespace {

class HelpWidgetTest : public HelpTest {
protected:
    HelpWidget& make() {
        // Replaces any earlier widget, so a test may make a new one after changing the folder.
        widget_ = std::make_unique<HelpWidget>(folder().path(), nullptr, QStringLiteral("HelpWidget"));
        return *widget_;
    }
    // ZIP archives made by Python's zipfile, in one run (Python starts
    // slowly): each archive by name with the names of its entries.  An entry
    // holds "x", or what the Python expression after a "=" in its name gives.
    void zip(const QList<QPair<QString, QStringList>>& archives) {
        // One script writes every archive. Each archive's path is passed as sys.argv[n], with n
        // counted from 1 in list order, matching the arguments appended below.
        QString script = QStringLiteral("import sys, zipfile\n");
        int argument = 1;
        for (const auto& [name, entries] : archives) {
            script += QStringLiteral("z = zipfile.ZipFile(sys.argv[%1], 'w', zipfile.ZIP_DEFLATED)\n").arg(argument++);
            for (const QString& entry : entries) {
                // The first "=" splits the name from a Python expression for the content, so the
                // content may hold more of them: "big.html=bytes(2 << 20)" writes 2 MiB of zero
                // bytes. Names go into a single-quoted literal, so they may not contain a quote.
                const qsizetype equals = entry.indexOf(QLatin1Char('='));
                if (equals < 0)
                    script += QStringLiteral("z.writestr('%1', 'x')\n").arg(entry);
                else
                    script += QStringLiteral("z.writestr('%1', %2)\n").arg(entry.left(equals), entry.mid(equals + 1));
            }
            script += QStringLiteral("z.close()\n");
        }
        QStringList arguments{QStringLiteral("-c"), script};
        for (const auto& archive : archives)
            arguments.append(path(archive.first));
        QProcess python;
        python.start(QStringLiteral("python3"), arguments);
        // waitForFinished fails when python3 cannot be started or runs past its default timeout of
        // 30 seconds.
        ASSERT_TRUE(python.waitForFinished()) << "python3 did not run";
        // On failure, Python's error output is shown.
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    }
    // The tree is found by its form name, "HelpListView".
    QTreeWidget* tree() const { return widget_->findChild<QTreeWidget*>(QStringLiteral("HelpListView")); }
    // Every item's text at every level, depth first in the iterator's order.
    QStringList texts() const {
        QStringList shown;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            shown.append((*it)->text(0));
        return shown;
    }
    QTreeWidgetItem* item(const QString& text) const {
        // The first item anywhere in the tree with exactly this text, or null.
        const auto found = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    QStringList boxTexts() const {
        QStringList shown;
        // Each box recorded by prompter_, as "title|text".
        for (const prompter::Box& box : prompter_.boxes())
            shown.append(box.title + QLatin1Char('|') + box.text);
        return shown;
    }

    std::unique_ptr<HelpWidget> widget_;
};

// The book mixes a top-level page, a named book, an unnamed element holding a page, and a comment,
// to check where each of them lands in the tree.
const char* const kBook = R"(<?xml version="1.0"?>
<help name="Morrow">
  <page name="A" path="html/a.html"/>
  <!-- a comment between entries hides nothing -->
  <book name="X">
    <page name="B" path="html/b.html"/>
  </book>
  <extra><page name="C" path="html/c.html"/></extra>
  <page name="D" path="html/d.html"/>
</help>
)";

TEST_F(HelpWidgetTest, BuildsTheTreeFromBookFiles) {
    write(QStringLiteral("morrow.xml"), kBook);
    write(QStringLiteral("other.xml"), "<books><page name=\"E\" path=\"e.html\"/></books>");
    // The broken file makes no entry with a name of its own.
    write(QStringLiteral("broken.xml"), "<books>");
    HelpWidget& widget = make();
    QStringList shown = texts();
    shown.sort();  // the folder's order of its book files is its own
    EXPECT_EQ(shown, (QStringList{"A", "B", "C", "D", "E", "Help Documents", "Morrow", "X"}));
    // "C" stands under the entry before its unnamed element.
    EXPECT_EQ(item(QStringLiteral("C"))->parent(), item(QStringLiteral("X")));
    // No index file exists yet, so the widget warns; the first search builds one.
    EXPECT_TRUE(warnings().contains(QStringLiteral("Couldn't open help index")));

    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    // Clicking the book-file entry and the book opens nothing; only page "B" sends openHelp, its
    // path joined to the help folder.
    for (const char* name : {"Morrow", "X", "B"})
        emit tree()->itemClicked(item(QLatin1String(name)), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().at(0).toString(), path(QStringLiteral("html/b.html")));
}

// The page order is A, C, B, D: the book file's entry, then A, then X holding C first and B after
// it, then D.
TEST_F(HelpWidgetTest, WalksThePagesInTreeOrderAndFollowsTheShownPage) {
    write(QStringLiteral("morrow.xml"), kBook);
    HelpWidget& widget = make();
    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    QSignalSpy previous(&widget, &HelpWidget::previousAvailable);
    QSignalSpy next(&widget, &HelpWidget::nextAvailable);

    widget.helpSourceChanged(path(QStringLiteral("html/a.html")));
    // A is the first page, so previous is off and next is on.
    EXPECT_FALSE(previous.last().at(0).toBool());
    EXPECT_TRUE(next.last().at(0).toBool());
    widget.previous();
    // previous() at the first page emits nothing.
    EXPECT_TRUE(opened.isEmpty());
    // X has no page of its own; C, read from the element after X, stands
    // first under it.
    widget.next();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last().at(0).toString(), path(QStringLiteral("html/c.html")));

    // The view reports its page as a URL with an anchor.
    widget.helpSourceChanged(QUrl::fromLocalFile(path(QStringLiteral("html/d.html"))).toString() + "#part");
    EXPECT_EQ(tree()->currentItem(), item(QStringLiteral("D")));
    EXPECT_FALSE(next.last().at(0).toBool());
    // From D, previous() reaches B, the last page under X, and makes it current.
    widget.previous();
    EXPECT_EQ(opened.last().at(0).toString(), path(QStringLiteral("html/b.html")));
    EXPECT_EQ(tree()->currentItem(), item(QStringLiteral("B")));

    // A page outside the books matches no entry, so both directions are off.
    widget.helpSourceChanged(QStringLiteral("/elsewhere/page.html"));
    EXPECT_FALSE(previous.last().at(0).toBool());
    EXPECT_FALSE(next.last().at(0).toBool());
}

TEST_F(HelpWidgetTest, HomeOpensTheIndexPageWhenThereIsOne) {
    HelpWidget& widget = make();
    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    // home() opens "html/index.html" only when it exists, and checks at each call: the file is
    // written after the widget was made.
    widget.home();
    EXPECT_TRUE(opened.isEmpty());
    const QString index = write(QStringLiteral("html/index.html"), "<p>home</p>");
    widget.home();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().at(0).toString(), index);
}

TEST_F(HelpWidgetTest, UnpacksCompressedBooksOnce) {
    // "html" exists beforehand; "newdir" does not, but it lies one level below the help folder,
    // which exists.
    QDir().mkpath(path(QStringLiteral("html")));
    // "good.zip" unpacks and is removed: "LICENSE" has no suffix and "empty/" is a folder, so both
    // are skipped. "deep.zip" needs two missing folder levels, "escape.zip" names the parent
    // folder and "fake.zip" is not an archive, so those three stay and each gets a box.
    zip({{"good.zip", {"book.xml", "html/p.html", "newdir/q.html", "LICENSE", "empty/"}},
         {"deep.zip", {"one/two/p.html"}},
         {"escape.zip", {"../outside.html"}}});
    write(QStringLiteral("fake.zip"), "not an archive");
    make();

    EXPECT_FALSE(QFile::exists(path(QStringLiteral("good.zip"))));
    for (const char* name : {"book.xml", "html/p.html", "newdir/q.html"})
        EXPECT_TRUE(QFile::exists(path(QLatin1String(name)))) << name;
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("LICENSE"))));
    for (const char* kept : {"deep.zip", "escape.zip", "fake.zip"})
        EXPECT_TRUE(QFile::exists(path(QLatin1String(kept)))) << kept;
    // Nothing was written beside the help folder.
    EXPECT_FALSE(QFile::exists(folder().absoluteFilePath(QStringLiteral("../outside.html"))));
    QStringList boxes = boxTexts();
    // Boxes come in the folder's order of its archives, so they are sorted first.
    boxes.sort();
    EXPECT_EQ(boxes, (QStringList{"Morrow|Could not uncompress help file:\n\n" + path(QStringLiteral("deep.zip")),
                                  "Morrow|Could not uncompress help file:\n\n" + path(QStringLiteral("escape.zip")),
                                  "Morrow|Could not uncompress help file:\n\n" + path(QStringLiteral("fake.zip"))}));
}

// Hostile books: each is unpacked into a help folder of its own beside a
// folder "outside" that nothing may write into.  A refused book leaves
// nothing behind, its book file included, and keeps its archive.
TEST_F(HelpWidgetTest, UnpacksAHostileBookWholeOrNotAtAll) {
    struct Case {
        const char* name;
        // Made before unpacking: "link=target" a symbolic link (the target
        // relative to the help folder), "folder/" a folder.
        QStringList before;
        QStringList entries;
        bool unpacked;
        // What the help folder holds afterwards ("name=text") or lacks
        // ("!name"), and the warning the refusal prints.
        QStringList after;
        const char* warning;
    };
    // A link in a file's own place is replaced by a plain file holding "x", and its target outside
    // is left alone. Every other case is refused whole. In the last one, 2 MiB of zeros deflates
    // to a small archive, so it exceeds both kMaxExpansion (100) times the archive's size and the
    // 1 MiB of kAlwaysAllowedBytes.
    const Case cases[] = {
        {"a link in a page's place is replaced", {"p.html=../outside/page.html"}, {"p.html"}, true, {"p.html=x"}, ""},
        {"a link to a folder is not followed",
         {"html=../outside"},
         {"a.html", "html/q.html"},
         false,
         {"!a.html"},
         "meets the symbolic link"},
        {"nor a link deeper down",
         {"html/", "html/sub=../../outside"},
         {"html/sub/q.html"},
         false,
         {},
         "meets the symbolic link"},
        {"nor a link that leads nowhere",
         {"html=../outside/missing"},
         {"html/q.html"},
         false,
         {},
         "meets the symbolic link"},
        {"an entry outside refuses the ones before it",
         {},
         {"a.html", "../escape.html"},
         false,
         {"!a.html"},
         "would be written outside"},
        {"a book file before a page that cannot be placed",
         {},
         {"book.xml=b'<help><page name=\"P\" path=\"one/two/p.html\"/></help>'", "one/two/p.html"},
         false,
         {"!book.xml", "!one"},
         "whose parent"},
        {"a page in a folder's place",
         {"d.html/"},
         {"a.html", "d.html"},
         false,
         {"!a.html"},
         "would replace the folder"},
        {"a page far larger than its archive",
         {},
         {"a.html", "big.html=bytes(2 << 20)"},
         false,
         {"!a.html", "!big.html"},
         "unpacks to more than"},
    };
    QList<QPair<QString, QStringList>> archives;
    // Each case gets its own pair, "caseN/help" and "caseN/outside", and all the archives are made
    // in a single python3 run.
    for (size_t i = 0; i < std::size(cases); ++i)
        archives.append({QStringLiteral("case%1/help/book.zip").arg(i), cases[i].entries});
    // The folders must exist before zip() runs, because Python cannot open an archive in a folder
    // that is missing.
    for (size_t i = 0; i < std::size(cases); ++i)
        for (const char* made : {"help", "outside"})
            QDir().mkpath(path(QStringLiteral("case%1/%2").arg(i).arg(QLatin1String(made))));
    zip(archives);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QDir help(path(QStringLiteral("case%1/help").arg(i)));
        const QDir outside(path(QStringLiteral("case%1/outside").arg(i)));
        // The outside folder holds one page whose content must stay "outside"; the link of the
        // first case targets it.
        QFile page(outside.filePath(QStringLiteral("page.html")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("outside");
        page.close();
        for (const QString& made : c.before) {
            if (made.endsWith(QLatin1Char('/'))) {
                ASSERT_TRUE(help.mkpath(made));
                continue;
            }
            const QStringList link = made.split(QLatin1Char('='));
            // A relative target is resolved from the link's own folder: "html/sub" pointing to
            // "../../outside" reaches "caseN/outside".
            ASSERT_TRUE(QFile::link(link.at(1), help.filePath(link.at(0)))) << c.name;
        }
        // Boxes and warnings are cleared, so each case sees only its own.
        prompter_.clear();
        warnings().clear();
        // Constructing the widget is what unpacks the archive.
        widget_ = std::make_unique<HelpWidget>(help.path(), nullptr, QStringLiteral("HelpWidget"));

        const QString archive = help.filePath(QStringLiteral("book.zip"));
        // An unpacked archive is removed and a refused one kept; a box appears only on refusal.
        EXPECT_EQ(!QFile::exists(archive), c.unpacked) << c.name;
        EXPECT_EQ(boxTexts().isEmpty(), c.unpacked) << c.name << ": " << boxTexts().join(" / ").toStdString();
        // Nothing outside the help folder was written, nor anything left
        // from unpacking.
        EXPECT_EQ(outside.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("page.html")})
            << c.name;
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        EXPECT_EQ(page.readAll(), QByteArray("outside")) << c.name;
        page.close();
        // No ".unpacking-*" entry may remain, whatever the outcome; QDir::Hidden is needed because
        // those names start with a dot.
        EXPECT_TRUE(help.entryList({QStringLiteral(".unpacking-*")}, QDir::AllEntries | QDir::Hidden).isEmpty())
            << c.name;
        for (const QString& expected : c.after) {
            if (expected.startsWith(QLatin1Char('!'))) {
                EXPECT_FALSE(QFileInfo(help.filePath(expected.mid(1))).exists())
                    << c.name << ": " << expected.toStdString();
                continue;
            }
            const QStringList file = expected.split(QLatin1Char('='));
            const QFileInfo info(help.filePath(file.at(0)));
            // A file expected present must be a plain file now, not the link that stood there
            // before.
            EXPECT_FALSE(info.isSymLink()) << c.name;
            QFile written(info.filePath());
            ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(written.readAll(), file.at(1).toUtf8()) << c.name;
        }
        // No case leaves a book: the accepted archive holds no book file, and refused ones leave
        // nothing.
        EXPECT_TRUE(texts().isEmpty()) << c.name;  // no book without its pages
        if (!c.unpacked) {
            // Exactly one warning names this archive and gives the case's reason.
            EXPECT_TRUE(warnings().filter(archive).filter(QLatin1String(c.warning)).size() == 1)
                << c.name << ": " << warnings().join(" / ").toStdString();
        }
    }
}

TEST_F(HelpWidgetTest, SearchBuildsTheIndexAndShowsTheResults) {
    const QString page = write(QStringLiteral("html/flash.html"),
                               "<html><head><title>Flashing</title></head><body>flash the chip</body></html>");
    write(QStringLiteral("html/other.html"), "<p>nothing here</p>");
    HelpWidget& widget = make();
    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    // With the line empty, a click opens nothing.
    widget.findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();  // an empty line does nothing
    EXPECT_TRUE(opened.isEmpty());

    // "FLASH*" matches both "flash" in the body and "flashing" from the title, yet the page must
    // be listed once.
    widget.findChild<QLineEdit*>(QStringLiteral("SearchEdit"))->setText(QStringLiteral("FLASH*"));
    widget.findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();
    ASSERT_EQ(opened.size(), 1);
    // The index is written into the help folder, and the results page into the home folder.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("index"))));
    const QString results = opened.first().at(0).toString();
    EXPECT_EQ(QFileInfo(results).path(), QDir::homePath());
    QFile file(results);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Listed once, though it holds both "flash" and "flashing" (its title).
    EXPECT_EQ(text.count(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded)), 1) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("<p>1 matches.</p>")));
    file.close();

    // Destroying the widget deletes the results pages it wrote.
    widget_.reset();  // the results pages go with the widget
    EXPECT_FALSE(QFile::exists(results));
}

// A damaged or foreign index file is refused, so that the first search
// builds the index again and finds the page; none of them makes the search
// walk a folder other than the help folder, or walk for ever.
TEST_F(HelpWidgetTest, SearchRebuildsAnIndexItCannotTrust) {
    // Reads the old root only to find where it ends, writes the new root in the same Qt 4.3
    // format, and appends the rest of the file unchanged.
    auto withRoot = [](const QByteArray& index, const QString& root) {
        QDataStream in(index);
        in.setVersion(QDataStream::Qt_4_3);
        QString old;
        in >> old;
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_3);
        out << root;
        return bytes + index.mid(in.device()->pos());
    };
    auto withCount = [](QByteArray index, qsizetype at, qint32 count) {
        // Writes a 32-bit count big-endian at a byte offset, the order in which QDataStream writes
        // it.
        qToBigEndian(count, index.data() + at);
        return index;
    };
    // The page's words, "zeta" last among them, sorted so that a cut file
    // holds the earlier ones only.
    QByteArray page = "<html><head><title>Zeta</title></head><body>";
    // Adding 1000 keeps every number four digits long, so the words sort in the order written, all
    // before "zeta"; the title's "Zeta" is the same word, so "zeta" has one posting.
    for (int i = 0; i < 200; ++i)
        page += QByteArray("word") + QByteArray::number(1000 + i) + ' ';
    page += "zeta</body></html>";
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray& good, const QString& help)> index;
        bool linkLoop = false;
    };
    // The last word record is "zeta" with one posting: its count is 8 bytes
    // before the end.
    const Case cases[] = {
        {"cut at half", [](const QByteArray& good, const QString&) { return good.left(good.size() / 2); }},
        {"cut after its last word", [](const QByteArray& good, const QString&) { return good.left(good.size() - 8); }},
        {"more documents than it holds",
         [&](const QByteArray& good, const QString& help) {
             // The document count follows the root string: 4 length bytes plus 2 per character. It
             // announces 1000 documents where the file holds one.
             return withCount(good, 4 + 2 * help.size(), 1000);  // the count after the root
         }},
        {"more postings than it holds",
         [&](const QByteArray& good, const QString&) {
             // The first word's count: the words after it would be read as
             // its postings.
             QDataStream in(good);
             in.setVersion(QDataStream::Qt_4_3);
             QString text;
             qint32 documents = 0;
             in >> text >> documents;
             // Reads the document paths and then the first word, one string more than the count,
             // so the position lands on that word's posting count.
             for (qint32 d = 0; d <= documents; ++d)
                 in >> text;
             return withCount(good, in.device()->pos(), 100000);
         }},
        {"a negative posting count",
         [&](const QByteArray& good, const QString&) { return withCount(good, good.size() - 8, -1); }},
        {"the root of the disk", [&](const QByteArray& good, const QString&) { return withRoot(good, "/"); }},
        {"no root", [&](const QByteArray& good, const QString&) { return withRoot(good, QString()); }},
        {"a folder of endless links",
         [&](const QByteArray& good, const QString& help) { return withRoot(good, help + "/../loop"); }},
        {"none, and endless links in the help folder", nullptr, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QDir help(path(QStringLiteral("case%1/help").arg(i)));
        ASSERT_TRUE(help.mkpath(QStringLiteral("html")));
        const QDir loop(path(QStringLiteral("case%1/loop").arg(i)));
        ASSERT_TRUE(loop.mkpath(QStringLiteral(".")));
        for (const char* name : {"a", "b"}) {
            // Links "a" and "b" point to "." in their own folder, that is, to the loop folder
            // itself.
            ASSERT_TRUE(QFile::link(QStringLiteral("."), loop.filePath(QLatin1String(name))));
            if (c.linkLoop) {
                ASSERT_TRUE(QFile::link(QStringLiteral("."), help.filePath(QLatin1String(name))));
            }
        }
        // The page is written before the index, so the index is newer.
        QFile file(help.filePath(QStringLiteral("html/zeta.html")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(page);
        file.close();
        const QString indexFile = help.filePath(QStringLiteral("index"));
        if (c.index) {
            FullTextIndex good;
            good.build(help.path());
            ASSERT_TRUE(good.save(indexFile));
            QFile saved(indexFile);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            const QByteArray bytes = c.index(saved.readAll(), help.path());
            saved.close();
            ASSERT_TRUE(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
            saved.write(bytes);
            saved.close();
            // Written a moment after the page, as a file saved later is.
            ASSERT_TRUE(saved.open(QIODevice::ReadWrite));
            // The index is dated five seconds ahead, so only its damage, not its time, can make a
            // load refuse it.
            saved.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
            saved.close();
        }

        widget_ = std::make_unique<HelpWidget>(help.path(), nullptr, QStringLiteral("HelpWidget"));
        QSignalSpy opened(widget_.get(), &HelpWidget::openHelp);
        widget_->findChild<QLineEdit*>(QStringLiteral("SearchEdit"))->setText(QStringLiteral("zeta"));
        widget_->findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();
        // The first search must rebuild the index and open one results page that lists the page.
        ASSERT_EQ(opened.size(), 1) << c.name;
        QFile results(opened.first().at(0).toString());
        ASSERT_TRUE(results.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_TRUE(results.readAll().contains("<p>1 matches.</p>")) << c.name;
        // The index written again is one the next start takes.
        FullTextIndex reloaded;
        // The search wrote the index again; the new file loads against the help folder and finds
        // the page.
        EXPECT_TRUE(reloaded.load(indexFile, help.path())) << c.name;
        EXPECT_EQ(reloaded.search(QStringLiteral("zeta")).size(), 1) << c.name;
        widget_.reset();
    }
}

}  // namespace
