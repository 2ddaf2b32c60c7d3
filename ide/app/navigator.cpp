/*
 * Builds the IDE's side panel as a tab widget with its tabs along the bottom: a help tab made at
 * construction, and a files tab that appears with a workspace and is deleted when the workspace is
 * cleared. Signals from the help widget and the project tree are re-emitted as the navigator's
 * own, so callers connect to the navigator alone. Edit commands reach the tree only while it holds
 * keyboard focus. Help navigation goes straight to the help widget, which is set here and never
 * replaced.
 */
#include "morrow/app/navigator.h"

#include "morrow/app/ideapplication.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTabWidget>

Navigator::Navigator(QWidget* parent, const char* name) : QWidget(parent) {
    setObjectName(QLatin1String(name));
    setMinimumSize(100, 200);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(6);
    tabs_ = new QTabWidget(this);
    tabs_->setTabPosition(QTabWidget::South);
    layout->addWidget(tabs_);

    // Without an application object the help widget gets an empty folder path. Inserting it as a
    // tab makes the tab widget its parent.
    help_ = new HelpWidget(ideApp() ? ideApp()->folder(PathList::Help).path() : QString(), nullptr,
                           QStringLiteral("HelpWidget"));
    insertTab(tabs_->count(), help_, tr("Help"));
    help_->show();
    connect(help_, &HelpWidget::openHelp, this, &Navigator::openHelp);
    connect(help_, &HelpWidget::previousAvailable, this, &Navigator::previousAvailable);
    connect(help_, &HelpWidget::nextAvailable, this, &Navigator::nextAvailable);
}

Navigator::~Navigator() = default;

// Painting is held off while the tab is added, so the panel is not redrawn halfway through the
// change.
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
    // The tree is made once and kept for later workspaces. Its signals are forwarded, and it goes
    // in at index 0, ahead of Help.
    if (!projectTree_) {
        projectTree_ = new ProjectTree(nullptr, QStringLiteral("projectTree"));
        connect(projectTree_, qOverload<QString>(&ProjectTree::openFile), this, &Navigator::openFile);
        connect(projectTree_, qOverload<QString>(&ProjectTree::runPyFile), this, &Navigator::runPyFile);
        connect(projectTree_, &ProjectTree::cutAvailable, this, &Navigator::cutAvailable);
        connect(projectTree_, &ProjectTree::pasteAvailable, this, &Navigator::pasteAvailable);
        connect(projectTree_, &ProjectTree::fileSelected, this, &Navigator::fileSelected);
        connect(projectTree_, &ProjectTree::displayFileProperties, this, &Navigator::displayFileProperties);
        insertTab(0, projectTree_, tr("Files"));
    }
    // Every non-null workspace, whether new or the same one again, brings the Files tab to the
    // front.
    projectTree_->setWorkspace(workspace);
    tabs_->setCurrentWidget(projectTree_);
}

// Null until a workspace has created the tree, and again after a null workspace deletes it.
Project* Navigator::currentProject() const { return projectTree_ ? projectTree_->currentProject() : nullptr; }

namespace {

// The tree takes the edit commands only while the user works in it.
bool hasKeyboardFocus(const QWidget* widget) { return widget && QApplication::focusWidget() == widget; }

}  // namespace

void Navigator::cut() {
    if (hasKeyboardFocus(projectTree_))
        projectTree_->cut();
}

void Navigator::paste() {
    if (hasKeyboardFocus(projectTree_))
        projectTree_->paste();
}

void Navigator::remove() {
    if (hasKeyboardFocus(projectTree_))
        projectTree_->remove();
}

// Without a workspace there is no file to show the properties of.
void Navigator::showFileProperties() {
    if (projectTree_)
        projectTree_->showFileProperties();
}

void Navigator::next() { help_->next(); }
void Navigator::previous() { help_->previous(); }
void Navigator::helpHome() { help_->home(); }
void Navigator::helpSourceChanged(const QString& filename) { help_->helpSourceChanged(filename); }
