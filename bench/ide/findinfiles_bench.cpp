// One find-in-files search as the IDE runs it: FileSearcher over a tree,
// every match written on the output window's "Find In Files" page.  It
// prints the matches the searcher reported and the time from the start of
// the search until finished has come and the page shows the last match (the
// IDE is up already when a user searches, so its start-up is not counted);
// the run script sets it beside grep -rn.  The page keeps only its last
// lines, so its line count says nothing about how many matches it took.
//   findinfiles_bench <folder> <text> <mask>
#include "morrow/editor/filesearcher.h"
#include "morrow/output/outputwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdio>

namespace {

constexpr int kFindInFilesPage = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: findinfiles_bench <folder> <text> <mask>\n");
        return 2;
    }
    QApplication app(argc, argv);
    OutputWindow output(nullptr, "outputWindow");
    output.show();
    QApplication::processEvents();
    const QTextDocument* page = output.page(kFindInFilesPage)->document();
    FileSearcher searcher;
    int matches = 0;
    QString lastMatch;
    bool finished = false;
    QObject::connect(&searcher, &FileSearcher::matchFound,
                     [&](const QString& filename, int lineNumber, const QString& line) {
                         ++matches;
                         lastMatch = QStringLiteral("%1(%2):%3").arg(filename).arg(lineNumber).arg(line);
                         output.outputLine(kFindInFilesPage, lastMatch + QLatin1Char('\n'), false);
                     });
    QObject::connect(&searcher, &FileSearcher::finished, [&] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    searcher.start(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[1]),
                   true, false, true, false);
    // Each match ends its line, so the page's last line is empty and the one
    // before it ends the last match shown (a carriage return in a matched
    // line starts a line of its own there too).
    const auto lastShown = [&] { return page->lastBlock().previous().text(); };
    const auto lastLine = [&] { return lastMatch.section(QRegularExpression(QStringLiteral("[\\r\\x{2029}]")), -1); };
    while (!finished || (matches > 0 && lastShown() != lastLine()))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("%d matches in %.6f s\n", matches, seconds);
    return 0;
}
