// The demo's camera on find in files: a search of a folder on the
// FileSearcher thread, each match written on the output window's "Find In
// Files" page as the main window writes it, and a picture of the page.
//   findinfilespicture <picture.png> <folder> <text> <mask>
#include "morrow/editor/filesearcher.h"
#include "morrow/output/outputwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: findinfilespicture <picture.png> <folder> <text> <mask>\n");
        return 2;
    }
    QApplication app(argc, argv);
    OutputWindow output(nullptr, "outputWindow");
    output.resize(900, 320);
    output.show();
    output.displayPage(2);
    FileSearcher searcher;
    int matches = 0;
    QObject::connect(
        &searcher, &FileSearcher::matchFound, [&](const QString& filename, int lineNumber, const QString& line) {
            ++matches;
            output.outputLine(2, QStringLiteral("%1(%2):%3\n").arg(filename).arg(lineNumber).arg(line), false);
        });
    QObject::connect(&searcher, &FileSearcher::finished, &app, [&] {
        output.outputLine(2,
                          matches == 1 ? QStringLiteral("1 occurrence has been found.\n")
                                       : QStringLiteral("%1 occurrences have been found.\n").arg(matches),
                          false);
        app.quit();
    });
    searcher.start(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[2]),
                   false, false, true, false);
    app.exec();
    std::printf("%d matches\n", matches);
    // The page shows what it was given at its next print tick: the picture
    // waits until the last line is on screen.
    QElapsedTimer shown;
    shown.start();
    while (!output.page(2)->toPlainText().contains(QLatin1String("been found.")) && shown.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return output.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
