/*
 * Loads a plug-in manager over the installation's plugins folder alone, turns a key into a
 * feature, and hands back one interface of that feature. RunObjects keeps the manager so that
 * letGo can release things in order: the environment first, then the project, then the manager,
 * and last the event reference.
 */
#include "cli/binding.h"

#include "morrow/project/project.h"
#include "q3com/qgpluginmanager.h"

#include <QCoreApplication>
#include <QDir>

QString pluginFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../plugins"));
}

QUnknownInterface* RunObjects::bindEnvironment(const QString& key, const QUuid& interfaceId) {
    // Only the installation's own folder: Qt's library path list would also
    // bring in folders that the environment (QT_PLUGIN_PATH) names.
    pluginManager_ = new QGPluginManager(IID_IExtensionPlugin, QStringList{pluginFolder()}, QString(), true);
    (void)pluginManager_->featureList();

    QUnknownInterface* unknown = nullptr;
    pluginManager_->queryUnknownInterface(key, &unknown);
    if (!unknown)
        return nullptr;
    auto* plugin = static_cast<IExtensionPlugin*>(unknown);
    IExtension* feature = plugin->create(key);
    // The library's reference is dropped once the feature exists, and the feature's reference is
    // dropped after the query. The caller then holds only the reference that comes with the
    // interface.
    plugin->release();
    if (!feature)
        return nullptr;
    QUnknownInterface* environment = nullptr;
    feature->queryInterface(interfaceId, &environment);
    feature->release();
    return environment;
}

void RunObjects::letGo() {
    if (environment)
        environment->release();
    environment = nullptr;
    delete project;
    project = nullptr;
    delete pluginManager_;
    pluginManager_ = nullptr;
    if (events)
        events->release();
    events = nullptr;
}
