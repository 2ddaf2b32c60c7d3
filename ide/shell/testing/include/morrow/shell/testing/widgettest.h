// A fixture for headless tests of the IDE's widgets: a home and settings
// folder of the test's own, an application object, the warnings the code
// prints, the boxes it shows, and an action table standing in for the main
// window's.
#pragma once

#include "morrow/shell/applicationhooks.h"
#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/qtprint.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

class WidgetTest : public ::testing::Test {
protected:
    WidgetTest() {
        static int argc = 1;
        static char name[] = "widget_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            app_ = std::make_unique<QApplication>(argc, argv);
        warnings().clear();
        previousHandler_ = qInstallMessageHandler(&WidgetTest::record);
    }
    ~WidgetTest() override {
        morrow::setActionTable(nullptr);
        morrow::setMainWindow(nullptr);
        morrow::setFolderSource(nullptr);
        morrow::setBreakpointStatusSource(nullptr);
        qDeleteAll(actions_);
        qInstallMessageHandler(previousHandler_);
    }

    // Actions of these names stand for the main window's.
    void provideActions(const QStringList& names) {
        for (const QString& name : names) {
            auto* action = new QAction(name);
            action->setObjectName(name);
            actions_.insert(name, action);
        }
        morrow::setActionTable([this](const QString& name) { return actions_.value(name, nullptr); });
    }
    QAction* action(const QString& name) const { return actions_.value(name, nullptr); }

    static QStringList& warnings() {
        static QStringList list;
        return list;
    }

    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    std::unique_ptr<QApplication> app_;

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg || type == QtCriticalMsg)
            warnings().append(message);
    }
    QtMessageHandler previousHandler_ = nullptr;
    QHash<QString, QAction*> actions_;
};
