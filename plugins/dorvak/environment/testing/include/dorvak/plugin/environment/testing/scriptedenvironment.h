// The DSP execution environment over a scripted DSP in place of the chip,
// and a host side that hears nothing: what a test or a demo needs to drive
// the plug-in's views without a chip.
#pragma once

#include "dorvak/plugin/backend/testing/scripteddsp.h"
#include "dorvak/plugin/environment/dorenvironment.h"

#include "morrow/component.h"
#include "morrow/interfaces.h"

class QuietEvents : public SingleComponent<IExecutionEvents> {
public:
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
};

class ScriptedEnvironment : public DorEnvironment {
public:
    ScriptedDsp* dsp = nullptr;  // owned by the environment

protected:
    DorDebugBase* createBackEnd(int, const QString&) override;
};
