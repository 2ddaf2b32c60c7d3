// The project's debugging transport: the saved answers of the transport
// questions, "[" answers separated by "|" "]".
#pragma once

#include "morrow/interfaces.h"

#include <QString>

// The transport text of an active transport provider among the workspace's
// other projects, else the project's property "debugtransport" in its
// current configuration.
QString debugTransportSetting(IQueryPluginInterface* query, IProject* project);
