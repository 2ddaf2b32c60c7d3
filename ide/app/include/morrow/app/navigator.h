// The side panel of the main window: a tab widget holding the workspace's
// project tree as the "Files" tab while a workspace is open, and the help
// contents as the "Help" tab.  It only contains: it makes and drops the
// project tree, relays both widgets' signals as its own, and passes the
// window's edit and help-navigation commands to the right one.
#pragma once

#include "morrow/help/helpwidget.h"
#include "morrow/projectui/projecttree.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class Project;
class ProjectFile;
class ProjectWorkspace;
class QTabWidget;

class Navigator : public QWidget {
    Q_OBJECT
public:
    Navigator(QWidget* parent, const char* name);
    ~Navigator() override;

    // With a workspace: the "Files" tab in front, showing it (the tree is
    // made once and kept for later workspaces); with null: the tab and the
    // tree go.
    void setWorkspace(ProjectWorkspace* workspace);
    // The project of the tree's current item; null without a tree.
    Project* currentProject() const;

    QTabWidget* tabs() const { return tabs_; }
    // The project tree while a workspace is open, else null.
    ProjectTree* projectTree() const { return projectTree_; }
    HelpWidget* help() const { return help_; }

signals:
    void fileSelected(const QString& path);
    void openFile(const QString& path);
    void runPyFile(const QString& path);
    void openHelp(const QString& path);
    void cutAvailable(bool yes);
    void pasteAvailable(bool yes);
    void previousAvailable(bool yes);
    void nextAvailable(bool yes);
    void displayFileProperties(ProjectFile* projectFile);

public slots:
    // Reach the tree only while it has the keyboard focus.
    void cut();
    void paste();
    void remove();
    void next();
    void previous();
    void showFileProperties();
    void helpHome();
    void helpSourceChanged(const QString& filename);

private:
    // Adds a tab with updates switched off meanwhile.
    void insertTab(int index, QWidget* widget, const QString& title);

    QTabWidget* tabs_ = nullptr;
    QPointer<ProjectTree> projectTree_;
    HelpWidget* help_ = nullptr;
};
