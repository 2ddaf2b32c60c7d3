// The DSP execution environment over a scripted DSP in place of the chip,
// and a host side that hears nothing: what a test or a demo needs to drive
// the plug-in's views without a chip.
#pragma once

#include "dorvak/plugin/backend/testing/scripteddsp.h"
#include "dorvak/plugin/common/testing/quietevents.h"
#include "dorvak/plugin/environment/dorenvironment.h"

#include "morrow/component.h"
#include "morrow/interfaces.h"

class ScriptedEnvironment : public DorEnvironment {
public:
    ScriptedDsp* dsp = nullptr;  // owned by the environment

protected:
    DorDebugBase* createBackEnd(int, const QString&) override;
};
