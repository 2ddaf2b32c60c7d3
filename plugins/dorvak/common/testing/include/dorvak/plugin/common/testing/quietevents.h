// A host's execution events that hear nothing, for tests and demos that drive
// the plug-in without the IDE.  A host may still offer its main window, as
// the IDE's events do; the command-line tools offer none.
#pragma once

#include "morrow/component.h"
#include "morrow/interfaces.h"

class QWidget;

class QuietEvents : public SingleComponent<IExecutionEvents> {
public:
    QWidget* window = nullptr;  // the main window offered to the plug-in

    void feedback(const QString&, const QString&, bool) override {}
    void feedbackHtml(const QString&, const QString&, bool) override {}
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus) override {}
    void programStatusChanged(IExecutionEnvironment::ProgramStatus) override {}
    void statusInfo(const QString&, int) override {}
    void breakpointsChanged() override {}
    void breakpointHit() override {}
    void anotherProcessorStopped() override {}
    void editorGotoLine(const QString&, int) override {}
    void updateDebugFeedback(int) override {}
    QWidget* mainWindow() override { return window; }
};
