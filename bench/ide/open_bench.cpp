// Opening a large C file: the IDE's source editor beside a bare
// QPlainTextEdit with a QSyntaxHighlighter.  Each run is one process that
// opens the file, shows it in a 900 by 700 window and waits until the lines
// on screen are highlighted and painted ("shown"), types one letter on
// screen, then waits until the whole text is highlighted ("done").  It
// prints
//   shown <s> s key <ms> ms turn <ms> ms done <s> s cpu <s> s peak <KiB> KiB
// with the wall times from the start of the reading, the keystroke's time
// until repainted, the longest turn of the event loop after showing until
// done (the longest a keystroke could wait), the process's CPU time over
// the same span as the wall times and its peak resident memory.
//   open_bench <file.c>     the editor (line numbers on, as the IDE shows them)
//   open_peer <file.c>      this file built with OPEN_PEER: Qt alone
#ifndef OPEN_PEER
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Whether every line from the top of the view to its bottom has been
// highlighted (both highlighters give every line they colour a state).
bool screenHighlighted(const QTextCursor& top, const QTextCursor& bottom) {
    for (QTextBlock block = top.block(); block.isValid(); block = block.next()) {
        if (block.userState() < 0)
            return false;
        if (block == bottom.block())
            break;
    }
    return true;
}

#ifdef OPEN_PEER

// A C highlighter as one writes it with Qt alone: block comments carried
// from line to line, line comments, string and character literals,
// numbers, keywords and preprocessor lines.
class CHighlighter : public QSyntaxHighlighter {
public:
    explicit CHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
        comment_.setForeground(Qt::darkGreen);
        string_.setForeground(Qt::darkRed);
        number_.setForeground(Qt::darkMagenta);
        keyword_.setForeground(Qt::darkBlue);
        keyword_.setFontWeight(QFont::Bold);
        preprocessor_.setForeground(Qt::darkCyan);
        for (const char* word :
             {"auto",    "break",    "case",     "char",  "const",    "continue", "default", "do",     "double",
              "else",    "enum",     "extern",   "float", "for",      "goto",     "if",      "inline", "int",
              "long",    "register", "return",   "short", "signed",   "sizeof",   "static",  "struct", "switch",
              "typedef", "union",    "unsigned", "void",  "volatile", "while"})
            keywords_.insert(QString::fromLatin1(word));
    }

protected:
    void highlightBlock(const QString& text) override {
        const int size = static_cast<int>(text.size());
        int i = 0;
        bool inComment = previousBlockState() == 1;
        int first = 0;
        while (first < size && text.at(first).isSpace())
            ++first;
        if (!inComment && first < size && text.at(first) == QLatin1Char('#')) {
            int end = first + 1;
            while (end < size && text.at(end).isLetter())
                ++end;
            setFormat(first, end - first, preprocessor_);
            i = end;
        }
        while (i < size) {
            if (inComment) {
                const int end = static_cast<int>(text.indexOf(QLatin1String("*/"), i));
                const int stop = end < 0 ? size : end + 2;
                setFormat(i, stop - i, comment_);
                i = stop;
                inComment = end < 0;
                continue;
            }
            const QChar c = text.at(i);
            if (c == QLatin1Char('/') && i + 1 < size && text.at(i + 1) == QLatin1Char('*')) {
                inComment = true;
                setFormat(i, 2, comment_);
                i += 2;
            } else if (c == QLatin1Char('/') && i + 1 < size && text.at(i + 1) == QLatin1Char('/')) {
                setFormat(i, size - i, comment_);
                i = size;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                int end = i + 1;
                while (end < size && text.at(end) != c)
                    end += text.at(end) == QLatin1Char('\\') ? 2 : 1;
                end = std::min(end + 1, size);
                setFormat(i, end - i, string_);
                i = end;
            } else if (c.isDigit()) {
                int end = i + 1;
                while (end < size && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('.')))
                    ++end;
                setFormat(i, end - i, number_);
                i = end;
            } else if (c.isLetter() || c == QLatin1Char('_')) {
                int end = i + 1;
                while (end < size && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_')))
                    ++end;
                if (keywords_.contains(QStringView(text).mid(i, end - i).toString()))
                    setFormat(i, end - i, keyword_);
                i = end;
            } else {
                ++i;
            }
        }
        setCurrentBlockState(inComment ? 1 : 0);
    }

private:
    QTextCharFormat comment_, string_, number_, keyword_, preprocessor_;
    QSet<QString> keywords_;
};

struct Opened {
    std::unique_ptr<QPlainTextEdit> edit;
    CHighlighter* highlighter = nullptr;
    QAbstractScrollArea* area() const { return edit.get(); }
    QWidget* window() const { return edit.get(); }
    QTextCursor at(const QPoint& point) const { return edit->cursorForPosition(point); }
    bool done() const { return true; }
};

Opened open(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::exit(1);
    Opened opened;
    opened.edit = std::make_unique<QPlainTextEdit>();
    opened.edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    opened.edit->setPlainText(QString::fromUtf8(file.readAll()));
    opened.highlighter = new CHighlighter(opened.edit->document());
    return opened;
}

#else

struct Opened {
    std::unique_ptr<CDocumentTemplate> type;
    std::unique_ptr<TextDocument> document;
    std::unique_ptr<TextView> view;
    QAbstractScrollArea* area() const { return view->activePane()->editPart(); }
    QWidget* window() const { return view.get(); }
    QTextCursor at(const QPoint& point) const { return view->activePane()->editPart()->cursorForPosition(point); }
    bool done() const { return !document->highlighter()->highlightingBehind(); }
};

Opened open(const QString& path) {
    Opened opened;
    opened.type = std::make_unique<CDocumentTemplate>(QStringLiteral("C Source File"), QString(), QPixmap(),
                                                      QStringList{QStringLiteral("c")});
    opened.document.reset(static_cast<TextDocument*>(opened.type->createDocument()));
    if (!opened.document->open(path))
        std::exit(1);
    opened.view.reset(static_cast<TextView*>(opened.type->createView(opened.document.get())));
    opened.view->setShowLineNumbers(true);
    return opened;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.c>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    QElapsedTimer clock;
    const double cpuStart = cpuSeconds();
    clock.start();
    Opened opened = open(path);
    PaintCounter counter;
    opened.area()->viewport()->installEventFilter(&counter);
    opened.window()->resize(900, 700);
    opened.window()->show();
    QAbstractScrollArea* area = opened.area();
    // The longest turn of the event loop from showing until all is
    // highlighted: the longest a keystroke could wait.
    double longestTurn = 0;
    const auto turn = [&longestTurn] {
        QElapsedTimer one;
        one.start();
        QApplication::processEvents();
        longestTurn = std::max(longestTurn, double(one.nsecsElapsed()) / 1e6);
    };
    for (;;) {
        QApplication::processEvents();
        if (counter.paints > 0 &&
            screenHighlighted(opened.at(QPoint(0, 0)), opened.at(QPoint(0, area->viewport()->height()))))
            break;
    }
    area->viewport()->repaint();  // what shows is the highlighted text
    const double shown = double(clock.nsecsElapsed()) / 1e9;

    // One letter typed on screen, until repainted, while the rest may still
    // be highlighted.
    area->setFocus();
    QElapsedTimer key;
    key.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(area, &press);
    area->viewport()->repaint();
    const double keyMs = double(key.nsecsElapsed()) / 1e6;

    while (!opened.done())
        turn();
    const double done = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("shown %.4f s key %.3f ms turn %.3f ms done %.4f s cpu %.4f s peak %ld KiB\n", shown, keyMs,
                longestTurn, done, cpu, peakKiB());
    return 0;
}
