// A headless application with a window holding one view manager and the
// registry over it, and a folder of files to open.
#pragma once

#include "closeall.h"
#include "fakes.h"
#include "morrow/mdiviewmanager.h"
#include "morrow/tabbedviewmanager.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/qtprint.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Documents and types that the registry and the views know by class name.
// A read-only document of any size, as the large text view shows it.
class LargeTextDocument : public FakeDocument {
    Q_OBJECT
public:
    using FakeDocument::FakeDocument;
};

class HelpDocument : public FakeDocument {
    Q_OBJECT
public:
    using FakeDocument::FakeDocument;
};

class LargeTextTemplate : public FakeTemplate {
    Q_OBJECT
public:
    // The "*" suffix makes canOpen accept any path, so this template opens files that templates
    // added before it turn down, such as huge.log.
    LargeTextTemplate() : FakeTemplate(QStringLiteral("Large"), {QStringLiteral("*")}) {}

protected:
    FakeDocument* makeDocument() override { return new LargeTextDocument; }
};

class HelpDocumentTemplate : public FakeTemplate {
    Q_OBJECT
public:
    // Accepts only paths whose suffix is exactly "html".
    HelpDocumentTemplate() : FakeTemplate(QStringLiteral("Help File"), {QStringLiteral("html")}) {}

protected:
    FakeDocument* makeDocument() override { return new HelpDocument; }
};

class DocViewTest : public ::testing::Test {
protected:
    // Members start in declaration order, so argc_ and argv_ hold their values before app_ is
    // built from them, and dir_ exists before folder_ reads its path. folder_ holds the canonical
    // path so that paths made by file() match the resolved paths documents report.
    DocViewTest() : app_(argc_, argv_), folder_(QDir(dir_.path()).canonicalPath()) {
        // The old handler is saved so that the destructor can put it back.
        previousHandler_ = qInstallMessageHandler(&DocViewTest::record);
        // warnings() is a static list that outlives each test, so it starts every test empty.
        warnings().clear();
    }
    ~DocViewTest() override {
        // Views and documents close before the workspace goes, because a workspace destroyed with
        // documents left logs a warning; a test that has cleared manager_ skips this step.
        closeAllWithoutQuestions(manager_, workspace_.get());
        workspace_.reset();
        window_.reset();
        // The handler is restored last, so warnings raised during teardown are still recorded.
        qInstallMessageHandler(previousHandler_);
    }

    // The window with a tabbed or a windowed manager, shown.
    void makeWindow(bool windowed) {
        window_ = std::make_unique<QMainWindow>();
        window_->setWindowTitle(QStringLiteral("Morrow Test"));
        if (windowed)
            manager_ = new MDIViewManager(window_.get(), QStringLiteral("viewManager"));
        else
            manager_ = new TabbedViewManager(window_.get(), QStringLiteral("viewManager"));
        // The window becomes the manager's parent and deletes it along with itself.
        window_->setCentralWidget(manager_);
        window_->resize(1000, 700);
        window_->show();
        window_->activateWindow();
        // Waits until the window is active so that focus checks in tests have a window that can
        // hold focus.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        workspace_ = std::make_unique<Workspace>(nullptr, QStringLiteral("workspace"));
        workspace_->setViewManager(manager_);
    }
    FakeTemplate* addTemplate(const QString& name, const QStringList& suffixes) {
        // The workspace owns the template once added and deletes it when the workspace is
        // destroyed.
        auto* added = new FakeTemplate(name, suffixes);
        workspace_->addTemplate(added);
        return added;
    }

    // A file with some text, relative to the folder.
    QString file(const QString& relative) {
        const QString path = folder_.filePath(relative);
        // Creates missing folders, so names such as "help/index.html" work.
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("text\n");
        return path;
    }
    // Null when there is no active view or when the active view is not a FakeView, such as a
    // MarkerView.
    FakeView* activeFake() const { return qobject_cast<FakeView*>(manager_->activeView()); }

    static QStringList& warnings() {
        // A function-local static, because record is a plain function pointer and cannot reach the
        // fixture instance.
        static QStringList list;
        return list;
    }
    static void record(QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Only warnings are kept; other messages are dropped and not passed to the old handler.
        if (type == QtWarningMsg)
            warnings().append(text);
    }

    prompter::GuiTestEnvironment environment_;
    int argc_ = 1;
    // argv_ points into name_, and both live as long as app_, which keeps a reference to argc_ and
    // uses argv_.
    char name_[16] = "docview_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication app_;
    QTemporaryDir dir_;
    QDir folder_;
    std::unique_ptr<QMainWindow> window_;
    // Not owned here: the window deletes the manager.
    ViewManager* manager_ = nullptr;
    std::unique_ptr<Workspace> workspace_;
    QtMessageHandler previousHandler_ = nullptr;
};
