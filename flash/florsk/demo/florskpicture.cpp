// The wizard headless for the demo: runs it on a command line in automatic
// mode (without -exit, so that it stops on the summary), saves the summary
// page, starts the upgrade and saves the results page once it shows:
//   florskpicture <folder> [florsk arguments...]
// writes <folder>/florsk-summary.png and <folder>/florsk-results.png and
// prints both pages' texts; the exit status is the wizard's.
#include "florsk/app.h"
#include "florsk/pages.h"
#include "florsk/sheet.h"

#include "florskmot/florskmot.h"
#include "prompter/guitestenvironment.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: florskpicture <folder> [florsk arguments...]\n");
        return 2;
    }
    QApplication application(argc, argv);
    Florskmot::InitDLL();
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QStringList arguments = application.arguments().mid(2);
    arguments << QStringLiteral("-auto");
    florsk::FlorskApp app(florsk::VersionValues::ofProgram());
    florsk::DFUSheet& sheet = app.prepare(arguments);
    sheet.show();
    auto active = [&] { return sheet.activePage() ? sheet.activePage()->id() : 0; };
    if (!prompter::waitWithEvents([&] { return active() == florsk::kSummary; }, 20000)) {
        std::fprintf(stderr, "florskpicture: the wizard stopped on page %d\n", active());
        return 1;
    }
    std::printf("summary:\n%s\n\n", qPrintable(sheet.summary().summary()->toPlainText()));
    bool saved = sheet.grab().save(folder.filePath(QStringLiteral("florsk-summary.png")), "PNG");
    sheet.pressNext();
    if (!prompter::waitWithEvents([&] { return active() == florsk::kResults; }, 120000)) {
        std::fprintf(stderr, "florskpicture: no results (page %d)\n", active());
        return 1;
    }
    prompter::waitWithEvents([] { return false; }, 200);
    std::printf("%s:\n%s\n", qPrintable(sheet.results().title), qPrintable(sheet.results().textBox()->toPlainText()));
    saved = sheet.grab().save(folder.filePath(QStringLiteral("florsk-results.png")), "PNG") && saved;
    sheet.pressFinish();
    const int status = app.finish(sheet.finished());
    return saved ? status : 1;
}
