// The plug-in side of the component library: the base of a plug-in
// library's object and the macro that exports the library's two entry points.
#pragma once

#include "q3com/qcom.h"

#include <QObject>

// A plug-in library's object.  It hands its loader one interface (usually a
// private object that answers the feature list and the host's plug-in
// interface) and lives as long as that interface does.
class QGPlugin : public QObject {
    Q_OBJECT
public:
    explicit QGPlugin(QUnknownInterface* iface = nullptr);
    ~QGPlugin() override;

    // The interface the loader sees, with one reference added for it.
    QUnknownInterface* iface();
    void setIface(QUnknownInterface* iface);

private:
    QUnknownInterface* iface_;
};

// Exports the library's two entry points:
//   ucm_instantiate                 creates the plug-in object and answers its
//                                   interface with one reference;
//   qt_ucm_query_verification_data  the identification text
//                                   "<kind>/<name>/<major>/<minor>" that the
//                                   loader checks before it uses the library.
#define Q_EXPORT_COMPONENT_PLUGIN(PluginClass, verificationText)                                     \
    extern "C" __attribute__((visibility("default"))) QUnknownInterface* ucm_instantiate() {         \
        PluginClass* plugin = new PluginClass;                                                       \
        return plugin->iface();                                                                      \
    }                                                                                                \
    extern "C" __attribute__((visibility("default"))) const char* qt_ucm_query_verification_data() { \
        return verificationText;                                                                     \
    }
