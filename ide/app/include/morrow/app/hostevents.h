// The IDE's event sinks handed to plug-ins: each turns an environment's
// callbacks into Qt signals on the GUI thread, which project activation
// connects to the main window and the output window.  They live as long as
// the environment holds them (reference counted), and point at the
// environment they were made for without holding it.
//
// The command-line tools have console sinks of the same names (printing
// instead of signalling); these are the IDE's, in its own namespace.
#pragma once

#include "morrow/component.h"
#include "morrow/shell/applicationhooks.h"

#include <QObject>
#include <QString>

Q_DECLARE_INTERFACE(IBuildEvents, "IBuildEvents")
Q_DECLARE_INTERFACE(IExecutionEvents, "IExecutionEvents")

namespace morrow {

class IBuildEventsImpl : public QObject, public SingleComponent<IBuildEvents> {
    Q_OBJECT
    Q_INTERFACES(IBuildEvents)
public:
    explicit IBuildEventsImpl(IBuildEnvironment* environment) : environment_(environment) {}

    void buildFinished(bool ok) override { emit sigBuildFinished(ok); }
    void feedback(const QString& text) override { emit sigFeedback(text); }
    void feedbackHtml(const QString& text) override { emit sigFeedbackHtml(text); }
    void debugFeedback(const QString& text) override { emit sigDebugFeedback(text); }
    void debugFeedbackHtml(const QString& text) override { emit sigDebugFeedbackHtml(text); }
    void xmlFeedback(const QString& text) override { emit sigXmlFeedback(text); }

    IBuildEnvironment* environment() const { return environment_; }

signals:
    void sigBuildFinished(bool ok);
    void sigFeedback(const QString& text);
    void sigDebugFeedback(const QString& text);
    void sigFeedbackHtml(const QString& text);
    void sigDebugFeedbackHtml(const QString& text);
    void sigXmlFeedback(const QString& text);

private:
    IBuildEnvironment* environment_;
};

class IExecutionEventsImpl : public QObject, public SingleComponent<IExecutionEvents> {
    Q_OBJECT
    Q_INTERFACES(IExecutionEvents)
public:
    explicit IExecutionEventsImpl(IExecutionEnvironment* environment) : environment_(environment) {}

    // Lines without a page name go to the "Debug" page.
    void feedback(const QString& text, const QString& page, bool serious) override;
    void feedbackHtml(const QString& text, const QString& page, bool serious) override;
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status) override {
        emit sigProcessorStatusChanged(status, environment_);
    }
    void programStatusChanged(IExecutionEnvironment::ProgramStatus status) override {
        emit sigProgramStatusChanged(status, environment_);
    }
    void statusInfo(const QString& text, int position) override { emit sigStatusInfo(text, position, environment_); }
    void breakpointsChanged() override { emit sigBreakpointsChanged(environment_); }
    void breakpointHit() override { emit sigBreakpointHit(environment_); }
    void anotherProcessorStopped() override { emit sigAnotherProcessorStopped(environment_); }
    void editorGotoLine(const QString& file, int line) override { emit sigEditorGotoLine(file, line); }
    void updateDebugFeedback(int flags) override { emit sigUpdateDebugFeedback(flags); }
    // The window registered with the IDE's hooks, which a plug-in's own copy
    // of those hooks cannot see.
    QWidget* mainWindow() override { return morrow::mainWindow(); }

    IExecutionEnvironment* environment() const { return environment_; }

signals:
    // The page name first, then the line.
    void sigFeedback(const QString& page, const QString& text, bool serious);
    void sigFeedbackHtml(const QString& page, const QString& text, bool serious);
    void sigProcessorStatusChanged(IExecutionEnvironment::ProcessorStatus status, IExecutionEnvironment* environment);
    void sigProgramStatusChanged(IExecutionEnvironment::ProgramStatus status, IExecutionEnvironment* environment);
    void sigStatusInfo(const QString& text, int position, IExecutionEnvironment* environment);
    void sigBreakpointsChanged(IExecutionEnvironment* environment);
    void sigBreakpointHit(IExecutionEnvironment* environment);
    void sigAnotherProcessorStopped(IExecutionEnvironment* environment);
    void sigUpdateDebugFeedback(int flags);
    void sigEditorGotoLine(const QString& file, int line);

private:
    IExecutionEnvironment* environment_;
};

}  // namespace morrow
