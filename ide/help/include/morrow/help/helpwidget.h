// The help contents, the navigator's "Help" tab: a search line over a tree
// of the help books.  Every book file (*.xml) of the help folder adds one
// top-level entry whose books and pages open HTML pages of the folder;
// compressed books (*.zip) are unpacked there the first time.  The widget
// also walks the pages in tree order (home, previous, next) and follows the
// page the help view shows.
#pragma once

#include "morrow/help/fulltextindex.h"

#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

class QDomElement;
class Ui_HelpWidgetBase;

class HelpTreeItemPrivate : public QTreeWidgetItem {
public:
    enum Kind { BookFile = 1000, Book = 1001, Page = 1002 };
    HelpTreeItemPrivate(QTreeWidget* tree, QTreeWidgetItem* after, const QString& text, const QString& path, int kind,
                        const QPixmap& closedIcon, const QPixmap& openIcon);
    HelpTreeItemPrivate(QTreeWidgetItem* parent, QTreeWidgetItem* after, const QString& text, const QString& path,
                        int kind, const QPixmap& closedIcon, const QPixmap& openIcon);

    QString path;
    int kind;
    QPixmap closedIcon;
    QPixmap openIcon;
};

// Unpacks one ZIP archive.  Entries without a suffix (folders among them)
// are skipped; an entry's folder may be one level below one that exists.
// The archive is unpacked whole or not at all: every entry is checked before
// anything is written, and the files are moved in only once all of them
// were read.  An entry naming a place outside the destination, or whose
// path meets a symbolic link to a folder, fails the whole archive; a link
// in a file's own place is replaced, never written through.
class Unziper {
public:
    // A book unpacks to at most this much in all, and to no more than so
    // many times its archive's size (small books excepted): an archive
    // crafted to fill the disk is refused before it is unpacked.
    static constexpr quint64 kMaxUnpackedBytes = quint64(256) << 20;
    static constexpr quint64 kMaxExpansion = 100;
    static constexpr quint64 kAlwaysAllowedBytes = quint64(1) << 20;

    explicit Unziper(const QString& archive) : archive_(archive) {}
    virtual ~Unziper() = default;
    bool extract(const QString& destination);
    // Why the last extraction failed, naming the archive.
    QString problem() const { return problem_; }

private:
    QString archive_;
    QString problem_;
};

// Its controls are the form's, found by their names: "SearchEdit",
// "SearchButton" and the tree "HelpListView".
class HelpWidget : public QWidget {
    Q_OBJECT
public:
    // `folder` holds the books and pages.  When it cannot be written (a
    // read-only installation), unpacked books and the index go to the
    // user's data folder and are read from there.
    HelpWidget(const QString& folder, QWidget* parent = nullptr, const QString& name = QString());
    ~HelpWidget() override;

    QString folder() const { return folder_; }
    QString writableFolder() const { return writableFolder_; }
    FullTextIndex& index() { return index_; }
    QStringList resultFiles() const { return resultFiles_; }

signals:
    void openHelp(const QString& path);
    void previousAvailable(bool yes);
    void nextAvailable(bool yes);

public slots:
    void helpSourceChanged(const QString& filename);
    void home();
    void previous();
    void next();

private slots:
    void onItemCollapsed(QTreeWidgetItem* item);
    void onItemExpanded(QTreeWidgetItem* item);
    void onItemActivated(QTreeWidgetItem* item);
    void slotSearch();

private:
    void buildContents();
    void unpackArchives();
    void readBooks(const QString& bookFolder, QTreeWidgetItem*& lastTopLevel);
    void readLevel(const QDomElement& parentElement, QTreeWidgetItem* parentEntry, const QString& bookFolder);
    HelpTreeItemPrivate* findPage(const QString& page) const;
    HelpTreeItemPrivate* neighbour(HelpTreeItemPrivate* entry, bool after) const;
    void showEntry(HelpTreeItemPrivate* entry);

    Ui_HelpWidgetBase* ui_;
    QString folder_;
    QString writableFolder_;
    FullTextIndex index_;
    QStringList resultFiles_;
    QMap<QString, HelpTreeItemPrivate*> pageItems_;
    QString currentPage_;
};
