#include "helpfixture.h"
#include "morrow/help/helpwidget.h"

#include <QProcess>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QSignalSpy>

#include <memory>

namespace {

class HelpWidgetTest : public HelpTest {
protected:
    HelpWidget& make() {
        widget_ = std::make_unique<HelpWidget>(folder().path(), nullptr, QStringLiteral("HelpWidget"));
        return *widget_;
    }
    // ZIP archives made by Python's zipfile, in one run (Python starts
    // slowly): each archive by name with the names of its entries.
    void zip(const QList<QPair<QString, QStringList>>& archives) {
        QString script = QStringLiteral("import sys, zipfile\n");
        int argument = 1;
        for (const auto& [name, entries] : archives) {
            script += QStringLiteral("z = zipfile.ZipFile(sys.argv[%1], 'w')\n").arg(argument++);
            for (const QString& entry : entries)
                script += QStringLiteral("z.writestr('%1', 'x')\n").arg(entry);
            script += QStringLiteral("z.close()\n");
        }
        QStringList arguments{QStringLiteral("-c"), script};
        for (const auto& archive : archives)
            arguments.append(path(archive.first));
        QProcess python;
        python.start(QStringLiteral("python3"), arguments);
        ASSERT_TRUE(python.waitForFinished()) << "python3 did not run";
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    }
    QTreeWidget* tree() const { return widget_->findChild<QTreeWidget*>(QStringLiteral("HelpListView")); }
    QStringList texts() const {
        QStringList shown;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            shown.append((*it)->text(0));
        return shown;
    }
    QTreeWidgetItem* item(const QString& text) const {
        const auto found = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    QStringList boxTexts() const {
        QStringList shown;
        for (const prompter::Box& box : prompter_.boxes())
            shown.append(box.title + QLatin1Char('|') + box.text);
        return shown;
    }

    std::unique_ptr<HelpWidget> widget_;
};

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
    write(QStringLiteral("broken.xml"), "<books>");
    HelpWidget& widget = make();
    QStringList shown = texts();
    shown.sort();  // the folder's order of its book files is its own
    EXPECT_EQ(shown, (QStringList{"A", "B", "C", "D", "E", "Help Documents", "Morrow", "X"}));
    // "C" stands under the entry before its unnamed element.
    EXPECT_EQ(item(QStringLiteral("C"))->parent(), item(QStringLiteral("X")));
    EXPECT_TRUE(warnings().contains(QStringLiteral("Couldn't open help index")));

    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    for (const char* name : {"Morrow", "X", "B"})
        emit tree()->itemClicked(item(QLatin1String(name)), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().at(0).toString(), path(QStringLiteral("html/b.html")));
}

TEST_F(HelpWidgetTest, WalksThePagesInTreeOrderAndFollowsTheShownPage) {
    write(QStringLiteral("morrow.xml"), kBook);
    HelpWidget& widget = make();
    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    QSignalSpy previous(&widget, &HelpWidget::previousAvailable);
    QSignalSpy next(&widget, &HelpWidget::nextAvailable);

    widget.helpSourceChanged(path(QStringLiteral("html/a.html")));
    EXPECT_FALSE(previous.last().at(0).toBool());
    EXPECT_TRUE(next.last().at(0).toBool());
    widget.previous();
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
    widget.previous();
    EXPECT_EQ(opened.last().at(0).toString(), path(QStringLiteral("html/b.html")));
    EXPECT_EQ(tree()->currentItem(), item(QStringLiteral("B")));

    widget.helpSourceChanged(QStringLiteral("/elsewhere/page.html"));
    EXPECT_FALSE(previous.last().at(0).toBool());
    EXPECT_FALSE(next.last().at(0).toBool());
}

TEST_F(HelpWidgetTest, HomeOpensTheIndexPageWhenThereIsOne) {
    HelpWidget& widget = make();
    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    widget.home();
    EXPECT_TRUE(opened.isEmpty());
    const QString index = write(QStringLiteral("html/index.html"), "<p>home</p>");
    widget.home();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().at(0).toString(), index);
}

TEST_F(HelpWidgetTest, UnpacksCompressedBooksOnce) {
    QDir().mkpath(path(QStringLiteral("html")));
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
    EXPECT_FALSE(QFile::exists(folder().absoluteFilePath(QStringLiteral("../outside.html"))));
    QStringList boxes = boxTexts();
    boxes.sort();
    EXPECT_EQ(boxes, (QStringList{"Morrow|Could not uncompress help file:\n\n" + path(QStringLiteral("deep.zip")),
                                  "Morrow|Could not uncompress help file:\n\n" + path(QStringLiteral("escape.zip")),
                                  "Morrow|Could not uncompress help file:\n\n" + path(QStringLiteral("fake.zip"))}));
}

TEST_F(HelpWidgetTest, SearchBuildsTheIndexAndShowsTheResults) {
    const QString page = write(QStringLiteral("html/flash.html"),
                               "<html><head><title>Flashing</title></head><body>flash the chip</body></html>");
    write(QStringLiteral("html/other.html"), "<p>nothing here</p>");
    HelpWidget& widget = make();
    QSignalSpy opened(&widget, &HelpWidget::openHelp);
    widget.findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();  // an empty line does nothing
    EXPECT_TRUE(opened.isEmpty());

    widget.findChild<QLineEdit*>(QStringLiteral("SearchEdit"))->setText(QStringLiteral("FLASH*"));
    widget.findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("index"))));
    const QString results = opened.first().at(0).toString();
    EXPECT_EQ(QFileInfo(results).path(), QDir::homePath());
    QFile file(results);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded))) << qPrintable(text);
    // Listed once for "flash" and once for "flashing" (its title).
    EXPECT_TRUE(text.contains(QStringLiteral("<p>2 matches.</p>")));
    file.close();

    widget_.reset();  // the results pages go with the widget
    EXPECT_FALSE(QFile::exists(results));
}

}  // namespace
