#include "dorvak/plugin/backend/debugbase.h"

DorDebugBase::DorDebugBase(QObject* parent) : QObject(parent) {}

DorDebugBase::~DorDebugBase() = default;

bool DorDebugBase::setBreakpointInSlot(unsigned slot, unsigned address) {
    return slot != 0 ? setNumberedBreakpoint(slot, address) : setBreakpoint(address);
}

bool DorDebugBase::clearBreakpointInSlot(unsigned slot) {
    return slot != 0 ? clearNumberedBreakpoint(slot) : clearBreakpoint();
}

QString DorDebugBase::sessionEndCause() const {
    QMutexLocker locker(&causeMutex_);
    return sessionEndCause_;
}

void DorDebugBase::setSessionEndCause(const QString& cause) {
    QMutexLocker locker(&causeMutex_);
    sessionEndCause_ = cause;
}
