/*
 * Every back end asked for is a new scripted DSP, whatever the kind or transport, and dsp points
 * at it.
 */
#include "dorvak/plugin/environment/testing/scriptedenvironment.h"

DorDebugBase* ScriptedEnvironment::createBackEnd(int, const QString&) { return dsp = new ScriptedDsp; }
