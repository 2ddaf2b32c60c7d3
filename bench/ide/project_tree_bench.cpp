// The workspace tree against a bare QTreeWidget, in one process so that each
// step is timed on its own: showing a workspace whose project holds 5,000
// files in 50 folders, then adding 1,000 files to it at once.  The two are
// run alternately for several rounds; each step prints its median and best
// times and the median and best ratio (above 1: the workspace tree is
// slower than the bare tree by that factor).
//   project_tree_bench [rounds]
#include "morrow/project/project.h"
#include "morrow/project/projectfolder.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/projectui/projecttree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Fifty folders of 100 files each make the 5,000 files the header names.
constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr int kAdded = 1000;

// Zero-pads both numbers so names sort in numeric order: fileName(3, 7) gives "module03_007.asm";
// folder 99 is beyond 0 to 49, so added names never repeat a built one.
QString fileName(int folder, int file) {
    return QStringLiteral("module%1_%2.asm").arg(folder, 2, 10, QLatin1Char('0')).arg(file, 3, 10, QLatin1Char('0'));
}

struct Times {
    double show = 0;
    double add = 0;
};

double seconds(QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

// The project is built before the timer starts, so "show" counts only attaching the workspace,
// expanding and the events that follow.
Times workspaceTree() {
    auto* project = new Project(QStringLiteral("big"), QStringLiteral("/tmp/big"));
    for (int folder = 0; folder < kFolders; ++folder) {
        auto* node = new ProjectFolder(QStringLiteral("Folder %1").arg(folder, 2, 10, QLatin1Char('0')));
        project->addFolder(node);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const QString name = fileName(folder, file);
            node->addFile(new ProjectFile(name, name));
        }
    }
    ProjectWorkspace workspace;
    workspace.addProject(project);
    ProjectTree tree;
    tree.resize(300, 600);
    tree.show();
    Times times;
    QElapsedTimer timer;
    timer.start();
    tree.setWorkspace(&workspace);
    tree.expandAll();
    // Flushes the layout and paint work queued by setWorkspace and expandAll so that it lands
    // inside the timed span.
    QCoreApplication::processEvents();
    times.show = seconds(timer);

    // The added paths are built before the restart so that only addFiles and its events are timed.
    QStringList added;
    for (int file = 0; file < kAdded; ++file)
        added << QStringLiteral("/tmp/big/added/") + fileName(99, file);
    timer.restart();
    // Adds to the first folder, as the bare tree adds to its first folder item, so both steps
    // touch one folder.
    project->addFiles(added, project->folders().first());
    QCoreApplication::processEvents();
    times.add = seconds(timer);
    return times;
}

// Here item creation falls inside the "show" timing, since a QTreeWidget has no model to fill
// beforehand.
Times bareTree() {
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    // With sorting on, each insertion keeps the children ordered, which the add step pays for.
    tree.setSortingEnabled(true);
    tree.resize(300, 600);
    tree.show();
    Times times;
    QElapsedTimer timer;
    timer.start();
    auto* project = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("big")});
    QTreeWidgetItem* first = nullptr;
    for (int folder = 0; folder < kFolders; ++folder) {
        auto* node = new QTreeWidgetItem(project, QStringList{QStringLiteral("Folder %1").arg(folder)});
        // Remembers only the first folder item, the target of the added files.
        first = first ? first : node;
        for (int file = 0; file < kFilesPerFolder; ++file)
            new QTreeWidgetItem(node, QStringList{fileName(folder, file)});
    }
    tree.expandAll();
    QCoreApplication::processEvents();
    times.show = seconds(timer);

    timer.restart();
    for (int file = 0; file < kAdded; ++file)
        new QTreeWidgetItem(first, QStringList{fileName(99, file)});
    QCoreApplication::processEvents();
    times.add = seconds(timer);
    return times;
}

// Sorts a copy and takes the upper middle: four values give index 2, the third smallest; callers
// pass at least one value because rounds is at least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* step, const std::vector<double>& tree, const std::vector<double>& bare) {
    std::vector<double> ratios;
    // Ratios pair the two trees' times from the same round before the median is taken.
    for (size_t i = 0; i < tree.size(); ++i)
        ratios.push_back(tree[i] / bare[i]);
    std::printf("%-34s workspace tree %.3f s (best %.3f)  bare tree %.3f s (best %.3f)  ratio %.2f (best %.2f)\n", step,
                median(tree), *std::min_element(tree.begin(), tree.end()), median(bare),
                *std::min_element(bare.begin(), bare.end()), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or zero argument makes atoi return 0, which is raised to 1; without an
    // argument there are 5 rounds.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Offscreen is set only when the variable is unset, so a real display can still be chosen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<double> treeShow, treeAdd, bareShow, bareAdd;
    // Running both trees each round exposes them to the same drift in machine load.
    for (int round = 0; round < rounds; ++round) {
        const Times tree = workspaceTree();
        const Times bare = bareTree();
        treeShow.push_back(tree.show);
        treeAdd.push_back(tree.add);
        bareShow.push_back(bare.show);
        bareAdd.push_back(bare.add);
    }
    std::printf("%d rounds, alternating\n", rounds);
    print("show 5,000 files in 50 folders", treeShow, bareShow);
    print("add 1,000 files at once", treeAdd, bareAdd);
    return 0;
}
