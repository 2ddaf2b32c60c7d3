// The debugger's part of the IDE session: the events a debug command hands
// to the processors, the refreshes of what shows the target, and what each
// execution environment last reported (its status text, its program's and
// its processor's status) with the run id that names its disassembly.
#pragma once

#include "morrow/interfaces.h"

#include <QFlags>
#include <QHash>
#include <QPair>
#include <QString>

#include <optional>

// A debug command's event, numbered as the debug options store them.
enum class DebugEvent { Run = 0, Pause = 1, Restart = 2, Wakeup = 3 };

// The processors an event goes to, numbered as the debug options store the
// choice: the current one, all of the group, ask the user, or none (the
// question was dismissed).
enum class ProcessorChoice { Current = 0, All = 1, Ask = 2, None = 3 };

// What a refresh reads from the target again, as the plug-ins and scripts
// number it: the memory, peripheral and watch windows, the registers, the
// next statement; the plug-in's alternate program location comes only with
// a plug-in's feedback.
enum class DebugRefresh { Memory = 0x1, Registers = 0x2, NextStatement = 0x4, AlternateLocation = 0x80 };
Q_DECLARE_FLAGS(DebugRefreshes, DebugRefresh)
Q_DECLARE_OPERATORS_FOR_FLAGS(DebugRefreshes)

// How a processor group takes an event, as the plug-ins and the debug
// options number it: the current processor alone, all processors one by
// one, or all at once through one environment.
enum class GroupSupport { CurrentAlone = 0x1, OneByOne = 0x2, AllAtOnce = 0x4 };
Q_DECLARE_FLAGS(GroupSupports, GroupSupport)
Q_DECLARE_OPERATORS_FOR_FLAGS(GroupSupports)

// Every debug window and the next statement.
inline constexpr DebugRefreshes kEveryDebugWindow = DebugRefresh::Memory | DebugRefresh::Registers |
                                                    DebugRefresh::NextStatement;

class DebugSession {
public:
    // A status text at a position of the status bar (0 to 3 show).
    struct StatusText {
        QString text;
        int position = 0;
    };

    void reportStatusText(IExecutionEnvironment* environment, const QString& text, int position) {
        statusTexts_.insert(environment, {text, position});
    }
    std::optional<StatusText> statusText(IExecutionEnvironment* environment) const;
    void reportProgramStatus(IExecutionEnvironment* environment, IExecutionEnvironment::ProgramStatus status) {
        programStatus_.insert(environment, status);
    }
    std::optional<IExecutionEnvironment::ProgramStatus> programStatus(IExecutionEnvironment* environment) const;
    void reportProcessorStatus(IExecutionEnvironment* environment, IExecutionEnvironment::ProcessorStatus status) {
        processorStatus_.insert(environment, status);
    }
    std::optional<IExecutionEnvironment::ProcessorStatus> processorStatus(IExecutionEnvironment* environment) const;
    // The debugger stopped: nothing reported is kept.
    void forgetReports();

    // An environment's number in this run, given on first asking and never
    // reused (0 for none), and the environment that holds a number.
    unsigned environmentId(IExecutionEnvironment* environment);
    bool holdsId(IExecutionEnvironment* environment, unsigned id) const {
        return id != 0 && environmentIds_.value(environment) == id;
    }
    // The workspace closed: its environments' reports and numbers go (the
    // numbers are not given out again, so a stale name finds nothing).
    void forgetEnvironments();

private:
    QHash<IExecutionEnvironment*, StatusText> statusTexts_;
    QHash<IExecutionEnvironment*, IExecutionEnvironment::ProgramStatus> programStatus_;
    QHash<IExecutionEnvironment*, IExecutionEnvironment::ProcessorStatus> processorStatus_;
    QHash<IExecutionEnvironment*, unsigned> environmentIds_;
    unsigned lastEnvironmentId_ = 0;
};
