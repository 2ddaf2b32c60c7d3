/*
 * Drives the help document type and its view: which file names the template accepts, showing a
 * page and scrolling to its anchor, keeping the shown page when a missing one is opened, sending
 * clicked links either to the browser or to the desktop, and turning reported URLs into plain
 * paths. Each view is made by the template from a document that the fixture opens first.
 */
#include "helpfixture.h"
#include "morrow/help/helpdocument.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Receives the links handed to the desktop.
class DesktopRecorder : public QObject {
    Q_OBJECT
public:
    // The URLs received, in the order they arrived.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this method by the name given to setUrlHandler, so it must be a slot
    // named "open".
    void open(const QUrl& url) { opened.append(url); }
};

class HelpViewTest : public HelpTest {
protected:
    HelpView* show(const QString& page) {
        // The document must hold the page before the template makes the view from it.
        document_ = std::make_unique<HelpDocument>(&template_);
        document_->open(page);
        // createView answers a View*; the cast relies on the help template making HelpViews.
        view_.reset(static_cast<HelpView*>(template_.createView(document_.get())));
        view_->resize(300, 150);
        view_->show();
        return view_.get();
    }
    // Emits the browser's anchorClicked signal directly, as a click on a link would, without any
    // mouse event.
    void click(const QUrl& url) { emit view_->browser()->anchorClicked(url); }

    // Declared before the document and the view, the template is built first and destroyed last,
    // so it outlives the document that points to it.
    HelpDocumentTemplate template_;
    std::unique_ptr<HelpDocument> document_;
    std::unique_ptr<HelpView> view_;
};

TEST_F(HelpViewTest, OpensHtmlPagesOnly) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"page.html", true},   {"page.HTM", true},  {"/a/page.Html#top", true},
        {"page.html5", false}, {"page.txt", false}, {"html", false},
    };
    for (const auto& [name, accepted] : cases)
        EXPECT_EQ(template_.canOpen(QLatin1String(name)), accepted) << name;
    EXPECT_FALSE(template_.canCreate());
    EXPECT_EQ(template_.defaultExtension(), QStringLiteral("html"));
}

TEST_F(HelpViewTest, ShowsThePageAndScrollsToItsAnchor) {
    QByteArray page = "<html><body>";
    // 200 paragraphs make the page taller than the 150-pixel view, so scrolling to "end" moves the
    // scroll bar above zero; source() holds the file without its anchor.
    for (int i = 0; i < 200; ++i)
        page += "<p>line</p>";
    page += "<p><a name=\"end\">End</a></p></body></html>";
    const QString file = write(QStringLiteral("page.html"), page);
    HelpView* view = show(file + QStringLiteral("#end"));
    EXPECT_EQ(view->browser()->source(), QUrl::fromLocalFile(file));
    EXPECT_GT(view->browser()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(document_->title(), QStringLiteral("Help"));
    EXPECT_FALSE(document_->save());

    // Both start at 7 so the test sees cursorPosition set them to 0.
    int line = 7;
    int column = 7;
    view->cursorPosition(line, column);
    EXPECT_EQ(std::make_pair(line, column), std::make_pair(0, 0));
    void* out = nullptr;
    EXPECT_TRUE(view->queryViewInterface(QStringLiteral("ITextNavigation"), &out));
    EXPECT_FALSE(view->queryViewInterface(QStringLiteral("ISourceView"), &out));
    // A refused name leaves out null, even after the accepted query before it.
    EXPECT_EQ(out, nullptr);
}

TEST_F(HelpViewTest, AMissingPageKeepsTheShownOne) {
    const QString file = write(QStringLiteral("page.html"), "<p>shown</p>");
    HelpView* view = show(file);
    // The document now names a page that does not exist; refreshing must keep the old page and
    // print a warning.
    document_->open(path(QStringLiteral("gone.html")));
    document_->refreshViews(nullptr, false);
    EXPECT_EQ(view->browser()->source(), QUrl::fromLocalFile(file));
    EXPECT_TRUE(warnings().join('\n').contains(QStringLiteral("HelpView::update - Cannot handle URL")));
}

TEST_F(HelpViewTest, FollowsHelpLinksAndHandsDocumentsToTheDesktop) {
    DesktopRecorder desktop;
    // File and mailto links go to the recorder rather than the desktop, so the test sees what
    // would be handed out.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &desktop, "open");
    const QString file = write(QStringLiteral("page.html"), "<p>first</p>");
    const QString other = write(QStringLiteral("other.html"), "<p>second</p>");
    // The file is written with an upper-case suffix, while the link clicked first names it in
    // lower case.
    const QString upper = write(QStringLiteral("manual.PDF"), "%PDF");
    HelpView* view = show(file);
    QSignalSpy reported(view, &View::sourceChanged);

    click(QUrl::fromLocalFile(path(QStringLiteral("manual.pdf"))));
    click(QUrl(QStringLiteral("mailto:support@example.com")));
    EXPECT_EQ(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(path(QStringLiteral("manual.pdf"))),
                                           QUrl(QStringLiteral("mailto:support@example.com"))}));
    EXPECT_EQ(view->browser()->source(), QUrl::fromLocalFile(file));

    // A link to another help page stays in the browser; the document's path follows it, and the
    // view reports the new URL.
    click(QUrl::fromLocalFile(other));
    EXPECT_EQ(view->browser()->source(), QUrl::fromLocalFile(other));
    EXPECT_EQ(document_->path(), other);
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.last().at(0).toString(), QUrl::fromLocalFile(other).toString());
    // back() returns through the browser's history.
    view->back();
    EXPECT_EQ(view->browser()->source(), QUrl::fromLocalFile(file));

    click(QUrl::fromLocalFile(upper));  // upper case stays in the browser
    EXPECT_EQ(view->browser()->source(), QUrl::fromLocalFile(upper));
    EXPECT_EQ(desktop.opened.size(), 2);
    // URL handlers belong to the whole process, so they are removed for the tests that follow.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

TEST_F(HelpViewTest, ReportedPagesBecomePlainPaths) {
    using morrow::help::pagePath;
    // The percent-encoded space is decoded and the anchor kept; a plain path is answered
    // unchanged.
    EXPECT_EQ(pagePath(QStringLiteral("file:///help/a%20b.html#top")), QStringLiteral("/help/a b.html#top"));
    EXPECT_EQ(pagePath(QStringLiteral("/help/a.html#top")), QStringLiteral("/help/a.html#top"));
    EXPECT_EQ(morrow::help::splitPageName(QStringLiteral("/h/a.html#x")).anchor, QStringLiteral("x"));
}

}  // namespace

#include "helpview_test.moc"
