// The source editor and the large text view on a big C file, beside a plain
// QPlainTextEdit on the same file, in one process so that each step is timed
// on its own: opening and showing the file, paging through it, and one
// keystroke in its middle and one at its end (a typed letter in the editor
// and the plain edit, a cursor key in the read-only large view), each until
// the window has repainted.  The three are run alternately for several
// rounds; each step prints its median and best per program and the median
// ratio against the plain edit (above 1: slower by that factor).
//   editor_bench <file.c> [rounds]
#include "morrow/editor/largetextview.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 100;
constexpr int kKeystrokes = 5;

double milliseconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Step name -> time in ms of one round.
using Figures = std::map<std::string, double>;

void settle() { QApplication::processEvents(); }

// The median time of a few keys sent to `target`, each until repainted.
double keystrokes(QWidget* target, Qt::Key key, const QString& text) {
    std::vector<double> times;
    for (int i = 0; i < kKeystrokes; ++i) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
        target->repaint();
        settle();
        times.push_back(milliseconds(timer));
    }
    return median(times);
}

void pageThrough(QWidget* target, Figures& figures) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kPages; ++i) {
        QTest::keyClick(target, Qt::Key_PageDown);
        target->repaint();
        settle();
    }
    figures["page"] = milliseconds(timer) / kPages;
}

Figures editor(const QString& path) {
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    CDocumentTemplate type(QStringLiteral("C Source File"), QString(), QPixmap(), QStringList{QStringLiteral("c")});
    std::unique_ptr<TextDocument> document(static_cast<TextDocument*>(type.createDocument()));
    if (!document->open(path))
        std::exit(1);
    std::unique_ptr<TextView> view(static_cast<TextView*>(type.createView(document.get())));
    view->setShowLineNumbers(true);
    view->resize(900, 700);
    view->show();
    settle();
    figures["open"] = milliseconds(timer);
    // The steps below time the editor on its own, not the background
    // highlighting of the rest of the file (open_bench times that).
    while (document->highlighter()->highlightingBehind())
        settle();
    QWidget* edit = view->activePane()->editPart();
    pageThrough(edit, figures);
    view->gotoLine(document->textDocument()->blockCount() / 2);
    settle();
    figures["key, middle"] = keystrokes(edit, Qt::Key_X, QStringLiteral("x"));
    view->moveCursor(QTextCursor::End, false);
    settle();
    figures["key, end"] = keystrokes(edit, Qt::Key_X, QStringLiteral("x"));
    return figures;
}

Figures large(const QString& path) {
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    LargeTextDocTemplate type;
    std::unique_ptr<LargeTextDocument> document(static_cast<LargeTextDocument*>(type.createDocument()));
    if (!document->open(path))
        std::exit(1);
    std::unique_ptr<LargeTextView> view(static_cast<LargeTextView*>(type.createView(document.get())));
    view->setShowLineNumbers(true);
    view->resize(900, 700);
    view->show();
    settle();
    figures["open"] = milliseconds(timer);
    QWidget* lines = view->lineView();
    pageThrough(lines, figures);
    view->gotoLine(document->lineCount() / 2);
    settle();
    figures["key, middle"] = keystrokes(lines, Qt::Key_Right, QString());
    view->gotoLine(document->lineCount());
    settle();
    figures["key, end"] = keystrokes(lines, Qt::Key_Left, QString());
    return figures;
}

Figures plain(const QString& path) {
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::exit(1);
    QPlainTextEdit edit;
    edit.setPlainText(QString::fromUtf8(file.readAll()));
    edit.resize(900, 700);
    edit.show();
    settle();
    figures["open"] = milliseconds(timer);
    pageThrough(&edit, figures);
    QTextCursor cursor(edit.document()->findBlockByNumber(edit.document()->blockCount() / 2));
    edit.setTextCursor(cursor);
    settle();
    figures["key, middle"] = keystrokes(&edit, Qt::Key_X, QStringLiteral("x"));
    edit.moveCursor(QTextCursor::End);
    settle();
    figures["key, end"] = keystrokes(&edit, Qt::Key_X, QStringLiteral("x"));
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: editor_bench <file.c> [rounds]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<std::pair<std::string, std::function<Figures(const QString&)>>> programs = {
        {"editor", editor}, {"large view", large}, {"QPlainTextEdit", plain}};
    std::map<std::string, std::map<std::string, std::vector<double>>> times;  // program -> step -> rounds
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, run] : programs) {
            for (const auto& [step, ms] : run(path))
                times[name][step].push_back(ms);
        }
    }
    for (const char* step : {"open", "page", "key, middle", "key, end"}) {
        std::printf("%-12s", step);
        const std::vector<double>& peer = times["QPlainTextEdit"][step];
        for (const auto& [name, run] : programs) {
            const std::vector<double>& own = times[name][step];
            std::vector<double> ratios;
            for (size_t i = 0; i < own.size(); ++i)
                ratios.push_back(peer[i] > 0 ? own[i] / peer[i] : 0);
            std::printf("  %s %.2f ms (best %.2f, ratio %.2f)", name.c_str(), median(own),
                        *std::min_element(own.begin(), own.end()), median(ratios));
        }
        std::printf("\n");
    }
    return 0;
}
