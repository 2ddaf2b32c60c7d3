// The plug-in side of a plug-in library: the object that lists the library's
// features and creates a feature object for a key.  A library derives one
// class from ExtensionPlugin and exports it with Q_EXPORT_COMPONENT_PLUGIN.
#pragma once

#include "morrow/interfaces.h"
#include "q3com/qgplugin.h"

#include <QPixmap>

class ExtensionPluginPrivate;

class ExtensionPlugin : public QGPlugin {
    Q_OBJECT
public:
    ExtensionPlugin();
    ~ExtensionPlugin() override;

    virtual QStringList featureList() const = 0;
    virtual IExtension* create(const QString& key) = 0;
    virtual QString name() const = 0;
    virtual QString version() const = 0;
    virtual QPixmap icon() const = 0;

private:
    ExtensionPluginPrivate* d_;
};

// What the loader sees: IExtensionPlugin (with the feature list and
// QUnknownInterface) and QLibraryInterface, one count for both.  Deleting it
// deletes its plug-in object.
class ExtensionPluginPrivate : public IExtensionPlugin, public QLibraryInterface {
public:
    explicit ExtensionPluginPrivate(ExtensionPlugin* plugin) : plugin_(plugin) {}
    ~ExtensionPluginPrivate() override;

    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override { return count_.add(); }
    unsigned long release() override;

    QStringList featureList() const override { return plugin_->featureList(); }
    IExtension* create(const QString& key) override { return plugin_->create(key); }
    QString name() const override { return plugin_->name(); }
    QString version() const override { return plugin_->version(); }
    QPixmap icon() const override { return plugin_->icon(); }

    bool init() override { return true; }
    void cleanup() override {}
    bool canUnload() const override { return true; }

    // Called by the plug-in object's destructor when it goes first.
    void forget() { plugin_ = nullptr; }

private:
    ExtensionPlugin* plugin_;
    QComponentCount count_;
};
