/*
 * Builds the help contents tree from XML book files and drives navigation and full-text search
 * over it. At construction, zip archives in the help folder are unpacked. Every .xml book in the
 * help folder, and in the writable folder if that differs, is then read into HelpTreeItemPrivate
 * entries, and each page is also entered in pageItems_ under a canonical path. helpSourceChanged
 * keeps the tree's selection and the previous/next states in step with the page shown, and
 * previous and next step through the entries that have a path, in tree order. Searches load or
 * build a FullTextIndex kept in the writable folder and write each results page to a new file in
 * the home folder; these files are removed when the widget is destroyed.
 */
#include "morrow/help/helpwidget.h"

#include "morrow/core/canonicalfile.h"
#include "morrow/help/helpdocument.h"
#include "morrow/shell/applicationhooks.h"
#include "prompter/prompter.h"
#include "ui_helpwidgetbase.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QProgressDialog>
#include <QTreeWidgetItemIterator>
#include <QtDebug>

namespace {

constexpr int kUserDataFolder = 4;

// Pages are compared by one form of their path: cleaned, absolute, with the
// folder's links resolved, as the main window opens them.
QString pageKey(const QString& path) { return CanonicalFile(path).path(); }

QPixmap icon(const char* name) { return morrow::loadPixmap(QLatin1String(name)); }

// Every item this widget puts in the tree is a HelpTreeItemPrivate, which is what lets the items
// the tree hands back be cast.
HelpTreeItemPrivate* entryOf(QTreeWidgetItem* item) { return static_cast<HelpTreeItemPrivate*>(item); }

}  // namespace

HelpTreeItemPrivate::HelpTreeItemPrivate(QTreeWidget* tree, QTreeWidgetItem* after, const QString& text,
                                         const QString& path, int kind, const QPixmap& closedIcon,
                                         const QPixmap& openIcon)
    : QTreeWidgetItem(tree, after), path(path), kind(kind), closedIcon(closedIcon), openIcon(openIcon) {
    setText(0, text);
    setIcon(0, QIcon(closedIcon));
}

HelpTreeItemPrivate::HelpTreeItemPrivate(QTreeWidgetItem* parent, QTreeWidgetItem* after, const QString& text,
                                         const QString& path, int kind, const QPixmap& closedIcon,
                                         const QPixmap& openIcon)
    : QTreeWidgetItem(parent, after), path(path), kind(kind), closedIcon(closedIcon), openIcon(openIcon) {
    setText(0, text);
    setIcon(0, QIcon(closedIcon));
}

HelpWidget::HelpWidget(const QString& folder, QWidget* parent, const QString& name)
    : QWidget(parent), ui_(new Ui_HelpWidgetBase), folder_(folder), writableFolder_(folder) {
    ui_->setupUi(this);
    setObjectName(name);
    const QDir userData = morrow::applicationFolder(kUserDataFolder);
    // When the help folder exists but cannot be written, unpacked files, marks and the index go to
    // a "help" folder under the user-data folder, provided that path is absolute. Otherwise
    // everything is written beside the help files.
    if (QFileInfo(folder).isDir() && !QFileInfo(folder).isWritable() && QDir::isAbsolutePath(userData.path())) {
        writableFolder_ = userData.filePath(QStringLiteral("help"));
        QDir().mkpath(writableFolder_);
    }
    ui_->HelpListView->header()->hide();
    ui_->HelpListView->setSortingEnabled(false);
    ui_->SearchButton->setIcon(QIcon(QStringLiteral(":/images/editfind.png")));

    connect(ui_->HelpListView, &QTreeWidget::itemClicked, this, &HelpWidget::onItemActivated);
    connect(ui_->SearchButton, &QPushButton::clicked, this, &HelpWidget::slotSearch);
    connect(ui_->SearchEdit, &QLineEdit::returnPressed, this, &HelpWidget::slotSearch);
    connect(ui_->HelpListView, &QTreeWidget::itemCollapsed, this, &HelpWidget::onItemCollapsed);
    connect(ui_->HelpListView, &QTreeWidget::itemExpanded, this, &HelpWidget::onItemExpanded);

    buildContents();
}

HelpWidget::~HelpWidget() {
    // Each results page written by slotSearch is deleted with the widget.
    for (const QString& file : std::as_const(resultFiles_))
        QFile::remove(file);
    delete ui_;
}

void HelpWidget::buildContents() {
    ui_->HelpListView->clear();
    pageItems_.clear();
    // Archives are unpacked before the books are read, so books they hold appear in the tree.
    unpackArchives();
    QTreeWidgetItem* lastTopLevel = nullptr;
    // Books of both folders are chained through lastTopLevel, so each is added after the previous
    // one and the tree keeps the order in which they were read.
    readBooks(folder_, lastTopLevel);
    if (writableFolder_ != folder_)
        readBooks(writableFolder_, lastTopLevel);
}

void HelpWidget::unpackArchives() {
    const QDir dir(folder_);
    const QStringList archives = dir.entryList(QStringList{QStringLiteral("*.zip")},
                                               QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    // inPlace means the help folder is writable, so an archive is removed after it is unpacked; if
    // that fails, the user is told to remove it.
    const bool inPlace = writableFolder_ == folder_;
    for (const QString& name : archives) {
        const QString archive = dir.filePath(name);
        // In a read-only folder the archive stays; it is unpacked again only
        // when it is newer than what was unpacked from it.
        const QString mark = QDir(writableFolder_).filePath(name + QStringLiteral(".unpacked"));
        if (!inPlace && QFileInfo::exists(mark) && QFileInfo(mark).lastModified() >= QFileInfo(archive).lastModified())
            continue;
        Unziper unziper(archive);
        // A failed archive leaves no mark and is tried again at the next build.
        if (!unziper.extract(writableFolder_)) {
            qWarning().noquote() << unziper.problem();
            prompter::warning(this, QStringLiteral("Morrow"), tr("Could not uncompress help file:\n\n%1").arg(archive));
            continue;
        }
        if (!inPlace) {
            // Opening the mark for writing creates it; its time is what the check above compares
            // with the archive's.
            QFile(mark).open(QIODevice::WriteOnly);
        } else if (!QFile::remove(archive)) {
            prompter::warning(this, QStringLiteral("Morrow"),
                              tr("Could not remove compressed help file:\n\n%1\n\nThis file is read-only but has "
                                 "been successfully unpacked and you may remove it.")
                                  .arg(archive));
        }
    }
}

void HelpWidget::readBooks(const QString& bookFolder, QTreeWidgetItem*& lastTopLevel) {
    const QDir dir(bookFolder);
    const QStringList books = dir.entryList(QStringList{QStringLiteral("*.xml")},
                                            QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : books) {
        QFile file(dir.filePath(name));
        QDomDocument document;
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file)) {
            qWarning("Couldn't open help index");
            continue;
        }
        const QDomElement root = document.documentElement();
        // Each book file becomes one top-level entry with no path, so clicking it opens nothing;
        // it is shown expanded.
        const QString text = root.hasAttribute(QStringLiteral("name")) ? root.attribute(QStringLiteral("name"))
                                                                       : tr("Help Documents");
        auto* top = new HelpTreeItemPrivate(ui_->HelpListView, lastTopLevel, text, QString(),
                                            HelpTreeItemPrivate::BookFile, icon("treebook.png"),
                                            icon("treebookopen.png"));
        lastTopLevel = top;
        readLevel(root, top, bookFolder);
        top->setExpanded(true);
    }
}

// A "book" or "page" element makes an entry; the children of any element
// are read under the entry made last on its level.  Comments and text
// between elements are passed over.
void HelpWidget::readLevel(const QDomElement& parentElement, QTreeWidgetItem* parentEntry, const QString& bookFolder) {
    QTreeWidgetItem* previous = nullptr;
    for (QDomElement element = parentElement.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        const bool book = tag == QLatin1String("book");
        if (book || tag == QLatin1String("page")) {
            const QString relative = element.attribute(QStringLiteral("path"));
            // Paths in a book are relative to the folder it was read from; an entry without a path
            // only groups others.
            const QString path = relative.isEmpty() ? QString() : QDir(bookFolder).filePath(relative);
            auto* entry = new HelpTreeItemPrivate(parentEntry, previous, element.attribute(QStringLiteral("name")),
                                                  path, book ? HelpTreeItemPrivate::Book : HelpTreeItemPrivate::Page,
                                                  icon(book ? "treebook.png" : "treepage.png"),
                                                  book ? icon("treebookopen.png") : QPixmap());
            previous = entry;
            // Pages are keyed by canonical path; a page listed twice maps to the entry read last.
            if (!path.isEmpty())
                pageItems_.insert(pageKey(path), entry);
        }
        // Children with no entry to stand under are not shown.
        if (previous)
            readLevel(element, previous, bookFolder);
    }
}

// Looks the page up as given, anchor included. If that finds nothing and the page had a '#', it
// tries again without the anchor, so "/help/a.html#sec2" finds the entry for "/help/a.html" when
// no entry names that section.
HelpTreeItemPrivate* HelpWidget::findPage(const QString& page) const {
    const QString path = morrow::help::pagePath(page);
    if (path.isEmpty())
        return nullptr;
    if (HelpTreeItemPrivate* entry = pageItems_.value(pageKey(path), nullptr))
        return entry;
    const morrow::help::PageName name = morrow::help::splitPageName(path);
    if (name.anchor.isNull())
        return nullptr;
    return pageItems_.value(pageKey(name.file), nullptr);
}

// Walks the whole tree depth-first, collapsed branches included, and skips entries without a path.
// Going back, it returns the last such entry seen before entry; going forward, the first one after
// it. It returns null when there is none or when entry is not in the tree.
HelpTreeItemPrivate* HelpWidget::neighbour(HelpTreeItemPrivate* entry, bool after) const {
    HelpTreeItemPrivate* found = nullptr;
    bool passed = false;
    for (QTreeWidgetItemIterator it(ui_->HelpListView); *it; ++it) {
        auto* item = entryOf(*it);
        if (item == entry) {
            if (!after)
                return found;
            passed = true;
            continue;
        }
        if (item->path.isEmpty())
            continue;
        if (passed)
            return item;
        found = item;
    }
    return nullptr;
}

void HelpWidget::showEntry(HelpTreeItemPrivate* entry) {
    ui_->HelpListView->setCurrentItem(entry);
    ui_->HelpListView->scrollToItem(entry);
}

// Called with the page the view now shows. A page absent from the contents leaves the selection as
// it is and turns both previous and next off.
void HelpWidget::helpSourceChanged(const QString& filename) {
    currentPage_ = filename;
    HelpTreeItemPrivate* entry = findPage(filename);
    if (entry)
        showEntry(entry);
    emit previousAvailable(entry && neighbour(entry, false));
    emit nextAvailable(entry && neighbour(entry, true));
}

void HelpWidget::home() {
    // Home is always html/index.html in the help folder itself; if that file is missing, nothing
    // happens.
    const QString page = QDir(folder_).filePath(QStringLiteral("html/index.html"));
    if (QFileInfo::exists(page))
        emit openHelp(page);
}

void HelpWidget::previous() {
    // Steps from the page last reported to helpSourceChanged, not from the selected entry.
    HelpTreeItemPrivate* entry = findPage(currentPage_);
    if (HelpTreeItemPrivate* before = entry ? neighbour(entry, false) : nullptr) {
        emit openHelp(before->path);
        showEntry(before);
    }
}

void HelpWidget::next() {
    HelpTreeItemPrivate* entry = findPage(currentPage_);
    if (HelpTreeItemPrivate* after = entry ? neighbour(entry, true) : nullptr) {
        emit openHelp(after->path);
        showEntry(after);
    }
}

void HelpWidget::onItemCollapsed(QTreeWidgetItem* item) { item->setIcon(0, QIcon(entryOf(item)->closedIcon)); }

void HelpWidget::onItemExpanded(QTreeWidgetItem* item) {
    // Pages have no open icon and keep their closed one.
    if (!entryOf(item)->openIcon.isNull())
        item->setIcon(0, QIcon(entryOf(item)->openIcon));
}

void HelpWidget::onItemActivated(QTreeWidgetItem* item) {
    auto* entry = entryOf(item);
    // Only books and pages with a path open a page; top-level book entries have none.
    if (entry && (entry->kind == HelpTreeItemPrivate::Book || entry->kind == HelpTreeItemPrivate::Page) &&
        !entry->path.isEmpty())
        emit openHelp(entry->path);
}

void HelpWidget::slotSearch() {
    const QString query = ui_->SearchEdit->text();
    if (query.isEmpty())
        return;
    setCursor(Qt::WaitCursor);
    const QString indexFile = QDir(writableFolder_).filePath(QStringLiteral("index"));
    // An index already loaded is reused; otherwise the saved one is tried. The index is rebuilt
    // and saved when load rejects it as missing, damaged, of another folder or out of date.
    if (!index_.isLoaded() && !index_.load(indexFile, folder_)) {
        QProgressDialog progress(tr("Building full-text index. Please wait..."), QString(), 0, 100, this);
        progress.setObjectName(QStringLiteral("SearchProgressDlg"));
        progress.setWindowTitle(QStringLiteral("Morrow"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        // The index's indexing signal sets the dialog's value directly; the empty button text
        // leaves the dialog without a cancel button.
        connect(&index_, &FullTextIndex::indexing, &progress, &QProgressDialog::setValue);
        progress.show();
        // A build counts as done only if the index could also be saved.
        const bool built = index_.build(folder_) && index_.save(indexFile);
        progress.close();
        if (!built) {
            prompter::warning(this, QStringLiteral("Morrow"), tr("The index file could not be generated."));
            unsetCursor();
            return;
        }
    }
    // The name carries the current time to the millisecond so successive searches get new files;
    // the path is listed for deletion before the file is written.
    const QString results = QDir::home().filePath(QStringLiteral("morrow") +
                                                  QTime::currentTime().toString(QStringLiteral("hhmmsszzz")) +
                                                  QStringLiteral(".html"));
    resultFiles_.append(results);
    QFile file(results);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        prompter::warning(this, QStringLiteral("Morrow"),
                          tr("The search results file could not be written:\n\n%1").arg(results));
        unsetCursor();
        return;
    }
    file.write(index_.resultsPage(query).toUtf8());
    file.close();
    emit openHelp(results);
    unsetCursor();
}
