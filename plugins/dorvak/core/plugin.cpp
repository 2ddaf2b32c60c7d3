// The Dorvak DSP plug-in library plugins/dorvak.so: the object that lists
// the plug-in's features and creates a feature object for a key.
#include "dorvak/plugin/build/cmdlinebuildenvironment.h"
#include "dorvak/plugin/documents/documentextensions.h"
#include "dorvak/plugin/environment/dorenvironment.h"
#include "dorvak/plugin/build/dorbuildenvironment.h"
#include "morrow/extensionplugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QtDebug>

#include "dorvakicon.xpm"

namespace {

// The property definitions of the command-line environment, or a null text
// when the resource cannot be read.
QString commandLineDefinitions() {
    // The resource's name comes from the command-line environment's own constant. Text mode turns
    // CRLF line ends into LF while reading. A file that cannot be opened yields a null QString,
    // and that null text is what the environment is then built with.
    QFile resource(DorCmdLineBuildEnvironment::kDefinitionsResource);
    if (!resource.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(resource.readAll());
}

// The installation's folder: one level above the program's.
QString installationFolder() {
    // The program's folder with ".." appended is collapsed by cleanPath, so "/opt/ide/bin" becomes
    // "/opt/ide".
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("..")));
}

// The object has just been created with new. Only the pointer that queryInterface writes into
// `out` reaches the caller, and it stays null if the query writes nothing.
template <typename Object>
IExtension* extensionOf(Object* object) {
    QUnknownInterface* out = nullptr;
    object->queryInterface(IID_IExtension, &out);
    return static_cast<IExtension*>(out);
}

class DorExtensionPlugin : public ExtensionPlugin {
public:
    // The order of these keys is the order the loader sees. The tests take indices 0 and 1 as
    // build environments, 2 as the execution environment, and 3 and 4 as document templates.
    QStringList featureList() const override {
        return {DorBuildEnvironment::kFeatureKey, DorCmdLineBuildEnvironment::kFeatureKey, DorEnvironment::kFeatureKey,
                AsmDocumentExtension::kFeatureKey, MapDocumentExtension::kFeatureKey};
    }

    // Keys are matched with QString ==, which is exact and case-sensitive, so an upper-case
    // spelling of a known key falls through to the log line and returns null. The build
    // environment is given the program's own folder. The command-line environment is given its
    // resource text and the folder one level up.
    IExtension* create(const QString& key) override {
        if (key == DorBuildEnvironment::kFeatureKey)
            return extensionOf(new DorBuildEnvironment(QCoreApplication::applicationDirPath()));
        if (key == DorCmdLineBuildEnvironment::kFeatureKey)
            return extensionOf(new DorCmdLineBuildEnvironment(commandLineDefinitions(), installationFolder()));
        if (key == DorEnvironment::kFeatureKey)
            return extensionOf(new DorEnvironment);
        if (key == AsmDocumentExtension::kFeatureKey)
            return extensionOf(new AsmDocumentExtension);
        if (key == MapDocumentExtension::kFeatureKey)
            return extensionOf(new MapDocumentExtension);
        qDebug() << "DorExtensionPlugin::create: don't know how to create" << key;
        return nullptr;
    }

    QString name() const override { return QGPlugin::tr("Dorvak"); }
    // This must agree with the verification string passed to Q_EXPORT_COMPONENT_PLUGIN below,
    // since the test checks both.
    QString version() const override { return QGPlugin::tr("3.19"); }
    QPixmap icon() const override { return QPixmap(dorvak_icon_xpm); }
};

}  // namespace

// The string given here is what the library's exported qt_ucm_query_verification_data returns.
Q_EXPORT_COMPONENT_PLUGIN(DorExtensionPlugin, "Morrow-Plugin/Dorvak/3/19")
