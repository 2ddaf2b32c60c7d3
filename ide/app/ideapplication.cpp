#include "morrow/app/ideapplication.h"

#include "morrow/app/mainwindow.h"
#include "morrow/app/splashscreen.h"
#include "morrow/interfaces.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/ccsettings.h"
#include "q3com/qgpluginmanager.h"

#include <QFile>
#include <QLibrary>
#include <QMap>
#include <QXmlStreamReader>
#include <QtDebug>

namespace {

IDEApplication* theApplication = nullptr;

// The maker's support address, shown when neither configuration file names one.
const char* const kSupportAddress = "morrow-support@tessaly.example";

// The branding library's picture maker, looked up by name.
using SplashScreenPixmapFunction = QPixmap* (*)(QMap<int, QString>);

// The folder of the program file, with the running program's as default.
QString programFolderOr(const QString& given) {
    return given.isEmpty() ? QCoreApplication::applicationDirPath() : given;
}

// The root element's attributes of a configuration file, read without
// building its tree (the main window parses uiconfig.xml itself): none, with
// the warnings IDEApplication::readConfigDocument gives, when the file cannot
// be opened or is not well-formed to its end.
QXmlStreamAttributes rootAttributesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("IDEApplication::getUIConfigDocument: Cannot open ui config file (%s)", qPrintable(path));
        qWarning("IDEApplication::getUIConfigDocument: Cannot parse ui config file (%s)", qPrintable(path));
        return {};
    }
    QXmlStreamReader xml(&file);
    QXmlStreamAttributes root;
    bool seenRoot = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && !seenRoot) {
            root = xml.attributes();
            seenRoot = true;
        }
    }
    if (xml.hasError() || !seenRoot) {
        qWarning("IDEApplication::getUIConfigDocument: Cannot parse ui config file (%s)", qPrintable(path));
        return {};
    }
    return root;
}

// An attribute of the configuration's root: the product file's over the
// uiconfig file's, over the default.
QString chooseRootAttribute(const QXmlStreamAttributes& ui, const QXmlStreamAttributes& product, const QString& name,
                            const QString& defaultValue) {
    if (product.hasAttribute(name))
        return product.value(name).toString();
    return ui.hasAttribute(name) ? ui.value(name).toString() : defaultValue;
}

}  // namespace

IDEApplication* ideApp() { return theApplication; }

// The pictures compiled into the program (":/images/..."); the library that
// holds them is linked statically, so they are registered by hand.
static void initialiseResources() { Q_INIT_RESOURCE(morrow); }

IDEApplication::IDEApplication(int& argc, char** argv, const QString& programFolder)
    : QApplication(argc, argv),
      settings_(createSettings()),
      programFolder_(programFolderOr(programFolder)),
      folders_(programFolder_) {
    theApplication = this;
    morrow::setApplicationSettings(settings_);
    morrow::setPixmapLoader([this](const QString& name) { return loadPixmap(name); });
    morrow::setComponentFactory([this](const QString& key) { return createComponent(key); });
    morrow::setFolderSource([this](int index) { return folder(index); });
    morrow::setFeatureList([this] { return features(); });
    initialiseResources();

    // Qt (and with it the form loader) looks for plug-ins in the
    // installation only.
    setLibraryPaths(QStringList{folder(PathList::Root).filePath(QStringLiteral("plugins"))});

    uiConfigPath_ = folder(PathList::Config).filePath(QStringLiteral("uiconfig.xml"));
    productPath_ = folder(PathList::Config).filePath(QStringLiteral("product.xml"));
    // Both texts from one reading of each file, as rootAttribute gives them.
    const QXmlStreamAttributes ui = rootAttributesOf(uiConfigPath_);
    const QXmlStreamAttributes product = productExists() ? rootAttributesOf(productPath_) : QXmlStreamAttributes();
    title_ = chooseRootAttribute(ui, product, QStringLiteral("title"), QLatin1String(morrow::kApplication));
    email_ = chooseRootAttribute(ui, product, QStringLiteral("email"), QLatin1String(kSupportAddress));

    settings_->beginGroup(QStringLiteral("/Startup"));
    const bool noSplash = settings_->value(QStringLiteral("DisableSplashScreen"), false).toBool();
    settings_->endGroup();
    if (!noSplash)
        showSplash();

    loadPlugins();
}

IDEApplication::~IDEApplication() {
    delete splash_;
    delete splashPixmap_;
    delete pluginManager_;
    if (morrow::applicationSettings() == settings_)
        morrow::setApplicationSettings(nullptr);
    morrow::setPixmapLoader(nullptr);
    morrow::setComponentFactory(nullptr);
    morrow::setFolderSource(nullptr);
    morrow::setFeatureList(nullptr);
    delete settings_;
    if (theApplication == this)
        theApplication = nullptr;
}

QSettings* IDEApplication::settings() const { return settings_; }

QString IDEApplication::version() { return morrow::versionText(); }

bool IDEApplication::uiConfigExists() const { return QFile::exists(uiConfigPath_); }

bool IDEApplication::productExists() const { return QFile::exists(productPath_); }

QDomDocument IDEApplication::getUIConfigDocument() const { return readConfigDocument(uiConfigPath_); }

QDomDocument IDEApplication::productDocument() const { return readConfigDocument(productPath_); }

QDomDocument IDEApplication::readConfigDocument(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qWarning("IDEApplication::getUIConfigDocument: Cannot open ui config file (%s)", qPrintable(path));
    QDomDocument document;
    // Parsed whatever the open gave, so a missing file warns twice.
    if (!document.setContent(&file)) {
        qWarning("IDEApplication::getUIConfigDocument: Cannot parse ui config file (%s)", qPrintable(path));
        document = QDomDocument();
    }
    file.close();
    return document;
}

QString IDEApplication::rootAttribute(const QString& name, const QString& defaultValue) const {
    return chooseRootAttribute(rootAttributesOf(uiConfigPath_),
                               productExists() ? rootAttributesOf(productPath_) : QXmlStreamAttributes(), name,
                               defaultValue);
}

QPixmap IDEApplication::loadPixmap(const QString& name) {
    const auto cached = pixmapCache_.constFind(name);
    if (cached != pixmapCache_.cend())
        return *cached;
    QPixmap pixmap(name);
    if (pixmap.isNull())
        pixmap = QPixmap(QStringLiteral(":/images/") + name);
    if (pixmap.isNull())
        qWarning("IDEApplication::loadPixmap: cannot find pixmap (%s)", qPrintable(name));
    pixmapCache_.insert(name, pixmap);
    return pixmap;
}

QString IDEApplication::brandingLibrary() const {
    return folder(PathList::Installation).filePath(QStringLiteral("bin/branding"));
}

void IDEApplication::showSplash() {
    if (splash_)
        return;
    // Not unloaded afterwards: the About box asks the same library again.
    QLibrary library(brandingLibrary());
    auto makePixmap = reinterpret_cast<SplashScreenPixmapFunction>(library.resolve("splashScreenPixmap"));
    if (!makePixmap)
        return;
    QMap<int, QString> texts;
    texts.insert(0, QLatin1String(morrow::kApplication));
    texts.insert(1, version());
    texts.insert(6, title());
    texts.insert(7, email());
    splashPixmap_ = makePixmap(texts);
    if (!splashPixmap_)
        return;
    splash_ = new MORROWSplashScreen(*splashPixmap_);
    splash_->show();
}

void IDEApplication::finishSplash() {
    if (splash_ && mainWindow_)
        splash_->finish(mainWindow_);
    else if (splash_)
        splash_->close();
}

namespace {

// The plug-in interface of the library that offers a feature, with one
// reference for the caller; null when none does.
IExtensionPlugin* pluginOf(const QGPluginManager& manager, const QString& feature) {
    QUnknownInterface* unknown = nullptr;
    manager.queryUnknownInterface(feature, &unknown);
    // The manager answers the interface it was made for: IExtensionPlugin.
    return static_cast<IExtensionPlugin*>(unknown);
}

}  // namespace

void IDEApplication::loadPlugins() {
    // Plug-in code comes from the installation's plugins folder alone, never
    // from a folder that the environment or a setting adds to Qt's list.
    const QString pluginFolder = folder(PathList::Root).filePath(QStringLiteral("plugins"));
    delete pluginManager_;
    pluginManager_ = new QGPluginManager(IID_IExtensionPlugin, QStringList{pluginFolder}, QString(), true);

    pluginNames_.clear();
    pluginVersions_.clear();
    pluginDisplayNames_.clear();
    for (const QString& feature : pluginManager_->featureList()) {
        IExtensionPlugin* plugin = pluginOf(*pluginManager_, feature);
        if (!plugin)
            continue;
        const QString name = plugin->name();
        const QString version = plugin->version();
        const QString display = name + QStringLiteral(", ") + version;
        if (!pluginNames_.contains(name, Qt::CaseSensitive)) {
            pluginNames_.append(name);
            pluginVersions_.append(version);
            pluginDisplayNames_.append(display);
            if (splash_)
                splash_->addPlugin(plugin->icon(), display);
        }
        plugin->release();
    }
}

QStringList IDEApplication::features() const { return pluginManager_ ? pluginManager_->featureList() : QStringList(); }

QStringList IDEApplication::featuresOfPlugin(const QString& name) const {
    QStringList keys;
    if (!pluginManager_)
        return keys;
    for (const QString& feature : pluginManager_->featureList()) {
        IExtensionPlugin* plugin = pluginOf(*pluginManager_, feature);
        if (!plugin)
            continue;
        if (plugin->name() == name)
            keys.append(feature);
        plugin->release();
    }
    return keys;
}

QString IDEApplication::pluginVersion(const QString& name) const {
    const qsizetype at = pluginNames_.indexOf(name);
    return at < 0 ? QString() : pluginVersions_.at(at);
}

IExtension* IDEApplication::createComponent(const QString& key) const {
    if (!pluginManager_)
        return nullptr;
    IExtensionPlugin* plugin = pluginOf(*pluginManager_, key);
    if (!plugin)
        return nullptr;
    IExtension* feature = plugin->create(key);
    plugin->release();
    return feature;
}
