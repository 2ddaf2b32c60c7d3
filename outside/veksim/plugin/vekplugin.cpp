// The Vek simulator and emulator plug-in library: one feature per Vek
// variant and kind, each an execution environment over the Vek core.
#include "morrow/extensionplugin.h"
#include "vekenvironment.h"

#include <QtDebug>

namespace {

// One row of the table: the key the host asks for, the variant passed to the core, and whether the
// environment calls itself an emulator.
struct Feature {
    const char* key;
    const char* variant;
    bool emulator;
};

// The feature ids that vekrun selects, simulators first.
constexpr Feature kFeatures[] = {
    {"{13b627ba-cd6f-462f-98c6-a59a4e2de820}", "vek1", false},
    {"{2f66d08c-2158-42e7-b41a-e02cca3411c7}", "vek2", false},
    {"{6252762a-8117-4729-8389-c73e8de4a6e5}", "vek2b", false},
    {"{9794fe90-f400-11d7-be00-0050dadfe87d}", "vek3", false},
    {"{42395cfa-ec5d-4e36-86f2-f0f245916d1e}", "vek4", false},
    {"{5e032c85-9f61-40b1-befb-5a85501950fc}", "vek5", false},
    {"{604b6d29-38d8-4e88-8531-c3ebd497458d}", "vek6", false},
    {"{9623c296-def0-43e1-ad89-bfb815237445}", "vek1", true},
    {"{fc6de492-e865-48c2-8b4b-99933b0bd601}", "vek2", true},
    {"{b800576b-c853-409b-8864-a765706e8aba}", "vek2b", true},
    {"{9794fe9d-f400-11d7-be00-0050dadfe87d}", "vek3", true},
    {"{7fa8813d-930d-43b6-8416-b96779c321b3}", "vek4", true},
    {"{500cfdf2-30b7-42c0-b294-4bc6d5a97b72}", "vek5", true},
    {"{6d284309-6732-40ed-a426-85860ebac1fd}", "vek6", true},
};

class VekPlugin : public ExtensionPlugin {
public:
    // Keys come in table order, simulators first.
    QStringList featureList() const override {
        QStringList keys;
        for (const Feature& feature : kFeatures)
            keys << QLatin1String(feature.key);
        return keys;
    }

    // Linear search by key. A new environment starts with no references, and the query below
    // raises that to one, which belongs to the caller; its release frees the object.
    IExtension* create(const QString& key) override {
        for (const Feature& feature : kFeatures) {
            if (key != QLatin1String(feature.key))
                continue;
            auto* environment = new veksim::VekEnvironment(QLatin1String(feature.variant), feature.emulator);
            QUnknownInterface* out = nullptr;
            environment->queryInterface(IID_IExtension, &out);
            return static_cast<IExtension*>(out);
        }
        // An unknown key is logged and answered with nullptr.
        qDebug() << "VekPlugin::create: don't know how to create" << key;
        return nullptr;
    }

    QString name() const override { return QStringLiteral("Veksim"); }
    QString version() const override { return QStringLiteral("1.0"); }
    QPixmap icon() const override { return QPixmap(); }
};

}  // namespace

// Registers the plug-in with the host under this component string.
Q_EXPORT_COMPONENT_PLUGIN(VekPlugin, "Morrow-Plugin/Veksim/1/0")
