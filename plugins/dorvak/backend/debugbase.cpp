#include "dorvak/debugbase.h"

DorDebugBase::DorDebugBase(QObject* parent) : QObject(parent) {}

DorDebugBase::~DorDebugBase() = default;
