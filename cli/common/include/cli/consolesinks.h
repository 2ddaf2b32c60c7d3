// The event sinks of the command-line tools: they print an environment's text
// output on the stream they are given (the tool's standard output) and keep
// the one fact that ends the tool's wait.
#pragma once

#include "morrow/component.h"

#include <ostream>

// Writes a text as Latin-1 to the stream, as it comes, and flushes.
void printLatin1(std::ostream& out, const QString& text);

class IBuildEventsImpl : public SingleComponent<IBuildEvents> {
public:
    // The stream outlives the sink.
    explicit IBuildEventsImpl(std::ostream& out) : out_(out) {}
    void buildFinished(bool ok) override;
    void feedback(const QString& text) override;
    void feedbackHtml(const QString& text) override;
    void debugFeedback(const QString& text) override;
    void debugFeedbackHtml(const QString& text) override;
    void xmlFeedback(const QString& text) override;

    void setRunning(bool running) { running_ = running; }
    bool isRunning() const { return running_; }
    bool succeeded() const { return success_; }
    // Reports received so far (any kind): the wait watches for silence.
    int reports() const { return reports_; }

private:
    std::ostream& out_;
    bool running_ = false;
    bool success_ = false;
    int reports_ = 0;
};

class IExecutionEventsImpl : public SingleComponent<IExecutionEvents> {
public:
    // The stream outlives the sink.
    explicit IExecutionEventsImpl(std::ostream& out) : out_(out) {}
    void feedback(const QString& text, const QString& page, bool serious) override;
    void feedbackHtml(const QString& text, const QString& page, bool serious) override;
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status) override;
    void programStatusChanged(IExecutionEnvironment::ProgramStatus status) override;
    void statusInfo(const QString& text, int position) override;
    void breakpointsChanged() override;
    void breakpointHit() override;
    void anotherProcessorStopped() override;
    void editorGotoLine(const QString& file, int line) override;
    void updateDebugFeedback(int flags) override;

    bool isRunning() const { return running_; }

private:
    std::ostream& out_;
    bool running_ = false;
};
