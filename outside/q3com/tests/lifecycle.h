// The test library of the plug-in manager's tests.
#pragma once

#include "q3com/qcom.h"

// {6F1D2C3B-4A59-4E87-9D6C-5B4A3F2E1D0C}
inline constexpr QUuid kLifecycleId = QUuid(0x6F1D2C3B, 0x4A59, 0x4E87, 0x9D, 0x6C, 0x5B, 0x4A, 0x3F, 0x2E, 0x1D, 0x0C);
