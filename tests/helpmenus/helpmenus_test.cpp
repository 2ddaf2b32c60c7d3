// Every menu path that a page of the installed help names is one that the
// IDE's menus have.  A path is written as the menu bar shows it: a
// top-level menu's title, " > " and an entry's text, going on with " > "
// below a sub-menu ("Project > New Project...", "Debug > Windows").  The
// menus are the staged IDE's own, built from the UI configuration it
// loads, each brought up to date as it opens, with a project of the DSP
// template open so that its plug-in's commands and windows are there too.
#include "morrow/app/commands/commands.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One entry of a menu as a user sees it, and the entries below it when it
// is a sub-menu.
struct MenuEntry {
    QString text;
    bool isMenu = false;
    std::vector<MenuEntry> below;
};

// The entries a user sees on opening the menu (and each sub-menu in it).
std::vector<MenuEntry> entriesOf(QMenu* menu) {
    emit menu->aboutToShow();
    std::vector<MenuEntry> entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        MenuEntry entry;
        entry.text = MainWindow::shownMenuText(action->text());
        if (QMenu* sub = action->menu()) {
            entry.isMenu = true;
            entry.below = entriesOf(sub);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The longest entry whose text `text` has at `at`, as a whole (not the
// start of a longer word); null when none.
const MenuEntry* entryAt(const std::vector<MenuEntry>& entries, const QString& text, qsizetype at) {
    const MenuEntry* found = nullptr;
    for (const MenuEntry& entry : entries) {
        const qsizetype end = at + entry.text.size();
        if (QStringView(text).mid(at).startsWith(entry.text) &&
            (end == text.size() || !text.at(end).isLetterOrNumber()) &&
            (!found || entry.text.size() > found->text.size()))
            found = &entry;
    }
    return found;
}

// The text of a page as the help browser shows it.
QString pageText(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QTextDocument document;
    document.setHtml(QString::fromUtf8(file.readAll()));
    return document.toPlainText();
}

// The menu paths of `text` that no menu has, each as far as the menus go
// and then what the text says in place of the missing entry.
QStringList missingPaths(const QString& text, const MenuEntry& bar) {
    QStringList titles;
    for (const MenuEntry& menu : bar.below)
        titles << QRegularExpression::escape(menu.text);
    const QRegularExpression start(QStringLiteral("(?<!\\w)(%1) > ").arg(titles.join(QLatin1Char('|'))));
    QStringList missing;
    qsizetype read = 0;
    for (QRegularExpressionMatchIterator found = start.globalMatch(text); found.hasNext();) {
        const QRegularExpressionMatch match = found.next();
        if (match.capturedStart() < read)
            continue;
        const MenuEntry* menu = entryAt(bar.below, text, match.capturedStart());
        QString path = menu->text;
        qsizetype at = match.capturedEnd();
        for (;;) {
            const MenuEntry* entry = entryAt(menu->below, text, at);
            if (!entry) {
                missing << path + QStringLiteral(" > ") + text.mid(at, 30).section(QLatin1Char('\n'), 0, 0);
                break;
            }
            path += QStringLiteral(" > ") + entry->text;
            at += entry->text.size();
            if (!entry->isMenu || !QStringView(text).mid(at).startsWith(QLatin1String(" > ")))
                break;
            at += 3;
            menu = entry;
        }
        read = at;
    }
    return missing;
}

class HelpMenusTest : public ::testing::Test {
protected:
    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    testsupport::TempDir dir_;
};

TEST_F(HelpMenusTest, EveryMenuPathThePagesNameIsInTheMenus) {
    const QString stage = QString::fromStdString(testsupport::stageDir().string());
    int argc = 1;
    char program[] = "morrow";
    char* argv[] = {program, nullptr};
    IDEApplication application(argc, argv, stage + QStringLiteral("/bin"));
    MainWindow window(nullptr, QStringLiteral("mainWindow"), Qt::Window);
    ASSERT_TRUE(window.commands().project->createProjectFromTemplate(
        QStringLiteral("first"), stage + QStringLiteral("/templates/Tarnkit/DspApplication"),
        QString::fromStdString((dir_.path() / "first").string()), false));

    MenuEntry bar;
    for (QAction* action : window.menuBar()->actions())
        if (QMenu* menu = action->menu())
            bar.below.push_back({MainWindow::shownMenuText(menu->title()), true, entriesOf(menu)});
    ASSERT_FALSE(bar.below.empty());

    QStringList pages;
    for (QDirIterator page(stage + QStringLiteral("/help"), {QStringLiteral("*.html")}, QDir::Files,
                           QDirIterator::Subdirectories);
         page.hasNext();)
        pages << page.next();
    ASSERT_FALSE(pages.isEmpty());
    QStringList missing;
    for (const QString& page : std::as_const(pages))
        for (const QString& path : missingPaths(pageText(page), bar))
            missing << QDir(stage).relativeFilePath(page) + QStringLiteral(": ") + path;
    EXPECT_EQ(missing, QStringList{});
    ASSERT_TRUE(window.closeWorkspace());
}

}  // namespace
