/*
 * DebugSession keeps the latest status text, program status and processor status reported by each
 * execution environment, keyed by the environment pointer, together with small numeric ids for
 * environments. The shared helper reported returns an empty optional for an environment that never
 * reported. forgetReports clears only the reports, so ids survive it; forgetEnvironments clears
 * both.
 */
#include "morrow/app/debugsession.h"

namespace {

template <typename Value>
std::optional<Value> reported(const QHash<IExecutionEnvironment*, Value>& table, IExecutionEnvironment* environment) {
    const auto found = table.constFind(environment);
    // The found value is returned inside the optional, so the caller holds it, not a reference
    // into the table.
    return found == table.constEnd() ? std::nullopt : std::optional<Value>(found.value());
}

}  // namespace

std::optional<DebugSession::StatusText> DebugSession::statusText(IExecutionEnvironment* environment) const {
    return reported(statusTexts_, environment);
}

std::optional<IExecutionEnvironment::ProgramStatus> DebugSession::programStatus(
    IExecutionEnvironment* environment) const {
    return reported(programStatus_, environment);
}

std::optional<IExecutionEnvironment::ProcessorStatus> DebugSession::processorStatus(
    IExecutionEnvironment* environment) const {
    return reported(processorStatus_, environment);
}

void DebugSession::forgetReports() {
    programStatus_.clear();
    processorStatus_.clear();
    statusTexts_.clear();
}

unsigned DebugSession::environmentId(IExecutionEnvironment* environment) {
    // A null environment always gets 0 and is never stored.
    if (!environment)
        return 0;
    const auto found = environmentIds_.constFind(environment);
    if (found != environmentIds_.constEnd())
        return found.value();
    // Pre-increment: with the counter at 4, a new environment gets 5, and the same pointer later
    // gets the stored 5 back.
    const unsigned id = ++lastEnvironmentId_;
    environmentIds_.insert(environment, id);
    return id;
}

void DebugSession::forgetEnvironments() {
    // The counter is not reset, so ids handed out after this do not repeat earlier ones.
    environmentIds_.clear();
    forgetReports();
}
