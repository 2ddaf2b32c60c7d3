#include "morrow/app/navigator.h"

#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindowparts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTabWidget>

using morrow::parts::connectWhereBothExist;

Navigator::Navigator(QWidget* parent, const char* name) : QWidget(parent) {
    setObjectName(QLatin1String(name));
    setMinimumSize(100, 200);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(6);
    tabs_ = new QTabWidget(this);
    tabs_->setTabPosition(QTabWidget::South);
    layout->addWidget(tabs_);

    help_ = morrow::parts::createHelpWidget(ideApp() ? ideApp()->folder(PathList::Help).path() : QString());
    insertTab(tabs_->count(), help_, tr("Help"));
    help_->show();
    QObject* contents = morrow::parts::isPlaceholder(help_) ? nullptr : help_;
    connectWhereBothExist(contents, SIGNAL(openHelp(QString)), this, SIGNAL(openHelp(QString)));
    connectWhereBothExist(contents, SIGNAL(previousAvailable(bool)), this, SIGNAL(previousAvailable(bool)));
    connectWhereBothExist(contents, SIGNAL(nextAvailable(bool)), this, SIGNAL(nextAvailable(bool)));
}

Navigator::~Navigator() = default;

void Navigator::insertTab(int index, QWidget* widget, const QString& title) {
    setUpdatesEnabled(false);
    tabs_->insertTab(index, widget, title);
    setUpdatesEnabled(true);
}

void Navigator::setWorkspace(ProjectWorkspace* workspace) {
    if (!workspace) {
        delete projectTree_.data();  // its tab goes with it
        return;
    }
    if (!projectTree_) {
        projectTree_ = morrow::parts::createProjectTree();
        QObject* tree = morrow::parts::isPlaceholder(projectTree_) ? nullptr : projectTree_.data();
        connectWhereBothExist(tree, SIGNAL(openFile(QString)), this, SIGNAL(openFile(QString)));
        connectWhereBothExist(tree, SIGNAL(runPyFile(QString)), this, SIGNAL(runPyFile(QString)));
        connectWhereBothExist(tree, SIGNAL(cutAvailable(bool)), this, SIGNAL(cutAvailable(bool)));
        connectWhereBothExist(tree, SIGNAL(pasteAvailable(bool)), this, SIGNAL(pasteAvailable(bool)));
        connectWhereBothExist(tree, SIGNAL(fileSelected(QString)), this, SIGNAL(fileSelected(QString)));
        connectWhereBothExist(tree, SIGNAL(displayFileProperties(ProjectFile*)), this,
                              SIGNAL(displayFileProperties(ProjectFile*)));
        insertTab(0, projectTree_, tr("Files"));
    }
    morrow::parts::setProjectTreeWorkspace(projectTree_, workspace);
    tabs_->setCurrentWidget(projectTree_);
}

Project* Navigator::currentProject() const {
    return projectTree_ ? morrow::parts::projectTreeCurrentProject(projectTree_) : nullptr;
}

namespace {

// The tree takes the edit commands only while the user works in it.
bool hasKeyboardFocus(const QWidget* widget) { return widget && QApplication::focusWidget() == widget; }

}  // namespace

void Navigator::cut() {
    if (hasKeyboardFocus(projectTree_))
        morrow::parts::runProjectTreeCommand(projectTree_, "cut");
}

void Navigator::paste() {
    if (hasKeyboardFocus(projectTree_))
        morrow::parts::runProjectTreeCommand(projectTree_, "paste");
}

void Navigator::remove() {
    if (hasKeyboardFocus(projectTree_))
        morrow::parts::runProjectTreeCommand(projectTree_, "remove");
}

// Without a workspace there is no file to show the properties of.
void Navigator::showFileProperties() {
    if (projectTree_)
        morrow::parts::runProjectTreeCommand(projectTree_, "showFileProperties");
}

void Navigator::next() { morrow::parts::runHelpCommand(help_, "next"); }
void Navigator::previous() { morrow::parts::runHelpCommand(help_, "previous"); }
void Navigator::helpHome() { morrow::parts::runHelpCommand(help_, "home"); }
void Navigator::helpSourceChanged(const QString& filename) {
    morrow::parts::runHelpCommand(help_, "helpSourceChanged", filename);
}
