// One find-in-files search as the IDE runs it: FileSearcher over a tree,
// every match written on the output window's "Find In Files" page.  It
// prints the time from the start of the search until finished has come and
// every match stands on the page (the IDE is up already when a user
// searches, so its start-up is not counted); the run script sets it beside
// grep -rn.
//   findinfiles_bench <folder> <text> <mask>
#include "morrow/editor/filesearcher.h"
#include "morrow/output/outputwindow.h"

#include <QApplication>
#include <QElapsedTimer>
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
    const int linesBefore = page->blockCount();
    FileSearcher searcher;
    int matches = 0;
    bool finished = false;
    QObject::connect(
        &searcher, &FileSearcher::matchFound, [&](const QString& filename, int lineNumber, const QString& line) {
            ++matches;
            output.outputLine(kFindInFilesPage, QStringLiteral("%1(%2):%3\n").arg(filename).arg(lineNumber).arg(line),
                              false);
        });
    QObject::connect(&searcher, &FileSearcher::finished, [&] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    searcher.start(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[1]),
                   true, false, true, false);
    while (!finished || page->blockCount() - linesBefore < matches)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("%d matches in %.6f s\n", matches, seconds);
    return 0;
}
