// A fixture for tests of documents in their views: a shown main window whose
// central widget is a tabbed view manager, the registry of open documents
// over it, and a folder of the test's own for files.
#pragma once

#include "closeall.h"
#include "morrow/shell/testing/widgettest.h"
#include "morrow/tabbedviewmanager.h"
#include "morrow/workspace.h"

#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>

#include <memory>

class EditingAreaTest : public WidgetTest {
protected:
    EditingAreaTest() : folder_(QDir(dir_.path()).canonicalPath()) {}
    ~EditingAreaTest() override {
        closeAllWithoutQuestions(manager_, workspace_.get());
        workspace_.reset();
        window_.reset();
    }

    void makeWindow() {
        window_ = std::make_unique<QMainWindow>();
        manager_ = new TabbedViewManager(window_.get(), QStringLiteral("viewManager"));
        window_->setCentralWidget(manager_);
        window_->resize(800, 600);
        window_->show();
        workspace_ = std::make_unique<Workspace>(nullptr, QStringLiteral("workspace"));
        workspace_->setViewManager(manager_);
    }

    QTemporaryDir dir_;
    QDir folder_;
    std::unique_ptr<QMainWindow> window_;
    ViewManager* manager_ = nullptr;
    std::unique_ptr<Workspace> workspace_;
};
