/*
 * Shows help pages as documents of the editor's document framework. HelpDocumentTemplate accepts
 * .html and .htm paths, with or without a '#' anchor, and pairs a HelpDocument with a HelpView.
 * HelpDocument only records a path and never saves. HelpView loads that path into a QTextBrowser,
 * routes clicked links, and reports browser moves to the document so its path follows the page
 * shown. splitPageName and pagePath convert between a path with "#anchor" and the URL the browser
 * reports.
 */
#include "morrow/help/helpdocument.h"

#include "morrow/shell/applicationhooks.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QtDebug>

HelpDocumentTemplate::HelpDocumentTemplate()
    : DocumentTemplate(QObject::tr("Help File"), QObject::tr("View Online Help file"),
                       QIcon(morrow::loadPixmap(QStringLiteral("textfile.png")))) {}

bool HelpDocumentTemplate::canCreate() const { return false; }

bool HelpDocumentTemplate::canOpen(const QString& path) const {
    // The suffix is taken from the part before any '#' and lower-cased, so "guide.HTML#top" is
    // accepted.
    const QString suffix = QFileInfo(morrow::help::splitPageName(path).file).suffix().toLower();
    return suffix == QObject::tr("html") || suffix == QObject::tr("htm");
}

Document* HelpDocumentTemplate::createDocument() { return new HelpDocument(this); }

View* HelpDocumentTemplate::createView(Document* document) {
    auto* view = new HelpView(document);
    // The window icon is the template's icon cut to the style's small-icon size.
    const int size = view->style()->pixelMetric(QStyle::PM_SmallIconSize);
    view->setWindowIcon(QIcon(icon().pixmap(size, size)));
    return view;
}

QString HelpDocumentTemplate::defaultExtension() const { return QObject::tr("html"); }

SyntaxHighlighter* HelpDocumentTemplate::createSyntaxHighlighter() { return nullptr; }

HelpDocument::HelpDocument(DocumentTemplate* documentTemplate) : Document(documentTemplate) {}

// Nothing is read here; the view loads the page. The time of opening stands as the document's
// modification time.
bool HelpDocument::open(const QString& path) {
    path_ = path;
    setModified(false);
    openedAt_ = QDateTime::currentDateTime();
    return true;
}

bool HelpDocument::newDocument(const QString&) { return false; }
// Help pages are read-only, so creating and saving always fail.
bool HelpDocument::save() { return false; }
bool HelpDocument::saveAs(const QString&) { return false; }
QDateTime HelpDocument::lastModified() { return openedAt_; }
QString HelpDocument::path() const { return path_; }
QString HelpDocument::title() const { return tr("Help"); }
bool HelpDocument::isModifiedOutside() { return false; }

// The browser's URL keeps a page's anchor apart; the document keeps it in
// its path, so that showing the document again lands on the same place.
void HelpDocument::sourceChanged(const QUrl& url) { path_ = morrow::help::pagePath(url.toString()); }

HelpView::HelpView(Document* document, QWidget* parent, const QString& name)
    : View(document, parent, name), browser_(new QTextBrowser(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(browser_);
    browser_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Links are followed here, not by the browser, so that a link handed to
    // the desktop never leaves the page for one the browser cannot show.
    browser_->setOpenLinks(false);
    // The filter passes the browser's Show events to eventFilter.
    browser_->installEventFilter(this);

    connect(browser_, &QTextBrowser::backwardAvailable, this, &View::backAvailable);
    connect(browser_, &QTextBrowser::backwardAvailable, this, &HelpView::backAvailableState);
    connect(browser_, &QTextBrowser::forwardAvailable, this, &View::forwardAvailable);
    connect(browser_, &QTextBrowser::forwardAvailable, this, &HelpView::forwardAvailableState);
    connect(browser_, &QTextBrowser::copyAvailable, this, &View::copyAvailable);
    // Connected before the view's own slot: Qt calls slots in connection order, so the document's
    // path is already updated when the view re-emits sourceChanged.
    if (auto* help = qobject_cast<HelpDocument*>(document))
        connect(browser_, &QTextBrowser::sourceChanged, help, &HelpDocument::sourceChanged);
    connect(browser_, &QTextBrowser::sourceChanged, this, &HelpView::sourceChangedSlot);
    connect(browser_, &QTextBrowser::anchorClicked, this, &HelpView::linkClicked);

    // Loads the document's path as the first page.
    update(nullptr, false);
    browser_->show();
}

void HelpView::print() {
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr("Print Document"));
    if (dialog.exec() == QDialog::Accepted)
        browser_->document()->print(&printer);
}

// Only ITextNavigation is offered; for any other name out is set to null and false is returned.
bool HelpView::queryViewInterface(const QString& name, void** out) {
    if (name == QLatin1String("ITextNavigation")) {
        *out = static_cast<ITextNavigation*>(this);
        return true;
    }
    *out = nullptr;
    return false;
}

// Help pages keep their own fonts and colours.
void HelpView::setTextFormats(const MORROWTextFormats&) {}

void HelpView::back() { browser_->backward(); }
void HelpView::forward() { browser_->forward(); }
void HelpView::previous() {}
void HelpView::next() {}

void HelpView::gotoLine(int line) {
    QTextCursor cursor = browser_->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, line - 1);
    browser_->setTextCursor(cursor);
    browser_->ensureCursorVisible();
}

bool HelpView::find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor) {
    QTextDocument::FindFlags flags;
    if (matchCase)
        flags |= QTextDocument::FindCaseSensitively;
    if (matchWord)
        flags |= QTextDocument::FindWholeWords;
    if (!forward)
        flags |= QTextDocument::FindBackward;
    // A search continues from the current selection only when asked to and a selection exists;
    // otherwise it restarts at the top of the page.
    if (!(startAtCursor && browser_->textCursor().hasSelection()))
        browser_->moveCursor(QTextCursor::Start);
    return browser_->find(text, flags);
}

QString HelpView::selectedText() { return browser_->textCursor().selectedText(); }

// Line and column are not tracked for help pages; both are always reported as 0.
void HelpView::cursorPosition(int& line, int& column) {
    line = 0;
    column = 0;
}

// The arguments are ignored. A path that is not a readable regular file only logs a warning and
// leaves the current page shown. The absolute path gives the browser a base for the page's
// relative links.
void HelpView::update(View*, bool) {
    const morrow::help::PageName page = morrow::help::splitPageName(document()->path());
    const QFileInfo file(page.file);
    if (!file.isFile() || !file.isReadable()) {
        qWarning("HelpView::update - Cannot handle URL %s\n", qPrintable(document()->path()));
        return;
    }
    browser_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    // The anchor is scrolled to after the page is set, so "/help/a.html#intro" opens a.html at
    // intro.
    if (!page.anchor.isEmpty())
        browser_->scrollToAnchor(page.anchor);
}

void HelpView::backAvailableState(bool yes) { backAvailable_ = yes; }
void HelpView::forwardAvailableState(bool yes) { forwardAvailable_ = yes; }

void HelpView::sourceChangedSlot(const QUrl& url) {
    currentUrl_ = url;
    emit sourceChanged(url.toString());
}

// qrc links stay in the browser. File links also stay unless they end in one of the listed
// suffixes; those, like links of every other scheme, go to the desktop.
void HelpView::linkClicked(const QUrl& href) {
    const QString scheme = href.scheme();
    if (scheme == QLatin1String("qrc")) {
        browser_->setSource(href);
        return;
    }
    if (scheme == QLatin1String("file")) {
        // Compared as written: "page.PDF" stays in the browser.
        static const QStringList documents{QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("ppt"),
                                           QStringLiteral("xls")};
        if (!documents.contains(QFileInfo(href.path()).suffix())) {
            browser_->setSource(href);
            return;
        }
    }
    if (!QDesktopServices::openUrl(href))
        qWarning("HelpView::linkClicked: Cannot not open external link %s\n", qPrintable(href.toString()));
}

// Any Show reports this view as active. When the browser itself is shown, every action state is
// sent again so shared actions reflect this view. Back and forward come from the values cached by
// the state slots; previous and next are always off.
bool HelpView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        emit viewActivated(this);
        if (watched == browser_) {
            emit undoAvailable(browser_->document()->isUndoAvailable());
            emit redoAvailable(browser_->document()->isRedoAvailable());
            emit copyAvailable(browser_->textCursor().hasSelection());
            const QMimeData* clipboard = QApplication::clipboard()->mimeData();
            emit pasteAvailable(clipboard && clipboard->hasText());
            emit backAvailable(backAvailable_);
            emit forwardAvailable(forwardAvailable_);
            emit previousAvailable(false);
            emit nextAvailable(false);
        }
    }
    return View::eventFilter(watched, event);
}

// Splits at the last '#': "/help/a.html#intro" gives file "/help/a.html" and anchor "intro"; with
// no '#' the anchor is a null string.
morrow::help::PageName morrow::help::splitPageName(const QString& path) {
    const int hash = path.lastIndexOf(QLatin1Char('#'));
    if (hash < 0)
        return {path, QString()};
    return {path.left(hash), path.mid(hash + 1)};
}

// A local-file URL becomes a local path with its fragment added back after a '#'; any other text
// is returned unchanged.
QString morrow::help::pagePath(const QString& reported) {
    const QUrl url(reported);
    if (!url.isLocalFile())
        return reported;
    QString path = url.toLocalFile();
    if (url.hasFragment())
        path += QLatin1Char('#') + url.fragment();
    return path;
}
