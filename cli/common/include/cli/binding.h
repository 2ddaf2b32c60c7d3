// How the command-line tools reach one component of the IDE's plug-ins: the
// plug-in manager over the installation's plugins folder, and the feature
// object that a key names, asked for one environment interface.
#pragma once

#include "morrow/interfaces.h"

#include <QString>
#include <QUuid>

class Project;
class QGPluginManager;

// <program folder>/../plugins.
QString pluginFolder();

// What one run of a tool holds, let go of in order however the run ends:
// the environment first, then the project, the plug-in manager (and with it
// the plug-ins' code), and last the tool's own reference on the event sink.
class RunObjects {
public:
    RunObjects() = default;
    RunObjects(const RunObjects&) = delete;
    RunObjects& operator=(const RunObjects&) = delete;
    ~RunObjects() { letGo(); }

    // Creates the plug-in manager over the plugins folder alone, asks it for
    // the library that offers `key`, creates the feature and queries it for
    // `interfaceId`.  The answer carries one reference for the caller; null
    // when no library offers the key, the plug-in creates nothing, or the
    // feature does not offer the interface.  Prints nothing.
    QUnknownInterface* bindEnvironment(const QString& key, const QUuid& interfaceId);

    // Lets go of everything now; nothing is left for the destructor.
    void letGo();

    QUnknownInterface* environment = nullptr;
    Project* project = nullptr;
    QUnknownInterface* events = nullptr;

private:
    QGPluginManager* pluginManager_ = nullptr;
};
