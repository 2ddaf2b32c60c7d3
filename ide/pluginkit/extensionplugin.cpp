/*
 * Pairs a plugin with a reference-counted private object that answers interface queries on its
 * behalf. Destroying that private object also deletes the plugin.
 */
#include "morrow/extensionplugin.h"

ExtensionPlugin::ExtensionPlugin() : d_(new ExtensionPluginPrivate(this)) {
    setIface(static_cast<IExtensionPlugin*>(d_));
}

ExtensionPlugin::~ExtensionPlugin() {
    if (d_)
        d_->forget();
}

ExtensionPluginPrivate::~ExtensionPluginPrivate() {
    ExtensionPlugin* plugin = plugin_;
    plugin_ = nullptr;
    delete plugin;
}

QRESULT ExtensionPluginPrivate::queryInterface(const QUuid& id, QUnknownInterface** out) {
    // A null out gives QE_NOINTERFACE. Otherwise *out is cleared first, so a failed query leaves
    // it null.
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || id == IID_QFeatureList || id == IID_IExtensionPlugin)
        *out = static_cast<IExtensionPlugin*>(this);
    else if (id == IID_QLibrary)
        *out = static_cast<QLibraryInterface*>(this);
    else
        return QE_NOINTERFACE;
    // Each successful query adds a reference that the caller must release.
    addRef();
    return QS_OK;
}

unsigned long ExtensionPluginPrivate::release() {
    unsigned long remaining = 0;
    if (count_.drop(remaining))
        delete this;
    // remaining is a local variable, so it can still be returned after delete this.
    return remaining;
}
