// The memory window paging from 0 to 0xFFFF through the test environment's
// 64k-word "DM" with 1 ms a call, by Page Down and by the wheel, against the
// bound of each step: one bare readMemoryBlock of the same cells and the
// same text rendered in a text area of the same size.  The window and the
// bound run alternately for several rounds; each way of paging prints the
// calls a step makes and the median and best times of a step beside the
// bound's, with the median and best ratio (above 1: the window is slower).
//   memory_window_bench [rounds]
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/testing/testenvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using debugtest::TestEnvironment;

namespace {

constexpr int kDM = 1;

struct Step {
    quint32 top = 0;
    int count = 0;
    QString html;
};

struct Pass {
    std::vector<double> times;  // ms a step
    std::vector<Step> steps;
    int blockReads = 0;
    int singleReads = 0;
};

double milliseconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

void fill(TestEnvironment& environment) {
    environment.offered << IID_IMemory;
    environment.regions = TestEnvironment::dspRegions();
    QRandomGenerator random(31);
    for (quint32 address = 0; address <= 0xFFFF; ++address)
        environment.setUnit(kDM, address, random.generate() & 0xFFFFFF);
}

// Pages the window to the end of DM by Page Down or by the wheel.
Pass window(TestEnvironment& environment, bool wheel) {
    MemoryWindow window;
    window.resize(1280, 800);
    window.show();
    window.setMemory(&environment);
    window.regionBox()->setCurrentIndex(kDM);
    window.selectRegion();
    window.setAutoRead(true);
    QCoreApplication::processEvents();
    Pass pass;
    environment.blockReads = environment.singleReads = 0;
    const int last = window.scrollBar()->maximum();
    while (window.scrollBar()->value() < last) {
        QElapsedTimer timer;
        timer.start();
        if (wheel) {
            QWheelEvent event(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&window, &event);
        } else {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(window.editor(), &event);
        }
        QCoreApplication::processEvents();
        pass.times.push_back(milliseconds(timer));
        pass.steps.push_back({window.topAddress(), window.cellsPerLine() * window.linesShown(), window.html()});
    }
    pass.blockReads = environment.blockReads;
    pass.singleReads = environment.singleReads;
    return pass;
}

std::vector<double> bound(TestEnvironment& environment, const Pass& pass, const QSize& size, const QFont& font) {
    QTextEdit text;
    text.setLineWrapMode(QTextEdit::NoWrap);
    text.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text.document()->setDocumentMargin(0);
    text.setFont(font);
    text.resize(size);
    text.show();
    std::vector<double> times;
    MemoryBuffer buffer;
    for (const Step& step : pass.steps) {
        QElapsedTimer timer;
        timer.start();
        buffer.resize(step.count);
        environment.readMemoryBlock(kDM, AccessWord24, step.top, step.count, buffer);
        text.setHtml(step.html);
        QCoreApplication::processEvents();
        times.push_back(milliseconds(timer));
    }
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestEnvironment environment;
    fill(environment);
    environment.callDelayMs = 1;
    QSize editorSize;
    QFont font;
    {
        MemoryWindow probe;
        probe.resize(1280, 800);
        probe.show();
        QCoreApplication::processEvents();
        editorSize = probe.editor()->size();
        font = probe.editor()->font();
    }
    for (const bool wheel : {false, true}) {
        std::vector<double> steps;
        std::vector<double> bounds;
        std::vector<double> ratios;
        int pages = 0;
        Pass last;
        for (int round = 0; round < rounds; ++round) {
            last = window(environment, wheel);
            const std::vector<double> limit = bound(environment, last, editorSize, font);
            const double stepMedian = median(last.times);
            const double boundMedian = median(limit);
            steps.push_back(stepMedian);
            bounds.push_back(boundMedian);
            ratios.push_back(stepMedian / boundMedian);
            pages = int(last.steps.size());
        }
        std::printf(
            "%-10s %d steps; per page: %.2f block reads, %.2f single reads, median %.2f ms (bound %.2f ms); "
            "best %.2f ms (bound %.2f ms); ratio %.2f (best %.2f)\n",
            wheel ? "wheel" : "page down", pages, double(last.blockReads) / pages, double(last.singleReads) / pages,
            median(steps), median(bounds), *std::min_element(steps.begin(), steps.end()),
            *std::min_element(bounds.begin(), bounds.end()), median(ratios),
            *std::min_element(ratios.begin(), ratios.end()));
    }
    return 0;
}
