// One find-in-files search as the IDE runs it: FileSearcher over a tree,
// every match written on the output window's "Find In Files" page, from the
// start until finished.  The run script times it beside grep -rn.
//   findinfiles_bench <folder> <text> <mask>
#include "morrow/editor/filesearcher.h"
#include "morrow/output/outputwindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: findinfiles_bench <folder> <text> <mask>\n");
        return 2;
    }
    QApplication app(argc, argv);
    OutputWindow output(nullptr, "outputWindow");
    output.show();
    FileSearcher searcher;
    int matches = 0;
    QObject::connect(
        &searcher, &FileSearcher::matchFound, [&](const QString& filename, int lineNumber, const QString& line) {
            ++matches;
            output.outputLine(2, QStringLiteral("%1(%2):%3\n").arg(filename).arg(lineNumber).arg(line), false);
        });
    QObject::connect(&searcher, &FileSearcher::finished, &app, &QApplication::quit);
    searcher.start(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[1]),
                   true, false, true, false);
    app.exec();
    std::printf("%d matches\n", matches);
    return 0;
}
