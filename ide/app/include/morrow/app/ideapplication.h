// The IDE's single application object: settings, installation folders, the
// two configuration files and what they name, the splash screen, the plug-in
// registry and a cache of pixmaps.  Everything that exists before and
// outside the main window lives here; the rest of the IDE reaches it through
// ideApp().
#pragma once

#include "morrow/app/pathlist.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>

class CCSettings;
class MainWindow;
class MORROWSplashScreen;
class QGPluginManager;
class QSettings;
struct IExtension;

class IDEApplication : public QApplication {
    Q_OBJECT
public:
    // programFolder stands for the folder of the program file, from which
    // the installation is found; empty: the running program's own folder.
    IDEApplication(int& argc, char** argv, const QString& programFolder = QString());
    ~IDEApplication() override;

    QSettings* settings() const;
    void setMainWindow(MainWindow* window) { mainWindow_ = window; }
    MainWindow* mainWindow() const { return mainWindow_; }

    static QString version();
    QString title() const { return title_; }
    QString email() const { return email_; }
    QDir folder(int index) const { return folders_.folder(index); }
    // The installation's optional branding library, "bin/branding" (the
    // loader adds the platform's suffix): splash picture and About box.
    QString brandingLibrary() const;

    QString uiConfigPath() const { return uiConfigPath_; }
    QString productPath() const { return productPath_; }
    bool uiConfigExists() const;
    bool productExists() const;
    // The configuration files, read and parsed afresh on every call; an
    // empty document when they cannot be.
    QDomDocument getUIConfigDocument() const;
    QDomDocument productDocument() const;
    // An attribute of the root element: product.xml over uiconfig.xml over
    // the given default.
    QString rootAttribute(const QString& name, const QString& defaultValue) const;

    // A picture by file name, else from the resources under ":/images/";
    // null ones are warned about once and remembered too.
    QPixmap loadPixmap(const QString& name);

    // The splash screen with the branding library's picture, when the
    // installation has that library.
    void showSplash();
    // Lets the splash close once the main window shows.
    void finishSplash();

    // The plug-in registry.
    void loadPlugins();
    QStringList features() const;
    QStringList featuresOfPlugin(const QString& name) const;
    QStringList pluginNames() const { return pluginNames_; }
    QString pluginVersion(const QString& name) const;
    QStringList pluginDisplayNames() const { return pluginDisplayNames_; }
    // A new feature object with one reference for the caller; null when no
    // plug-in offers the key.
    IExtension* createComponent(const QString& key) const;

private:
    QDomDocument readConfigDocument(const QString& path) const;

    QHash<QString, QPixmap> pixmapCache_;
    MainWindow* mainWindow_ = nullptr;
    CCSettings* settings_ = nullptr;
    MORROWSplashScreen* splash_ = nullptr;
    QPixmap* splashPixmap_ = nullptr;
    QString programFolder_;
    PathList folders_;
    QGPluginManager* pluginManager_ = nullptr;
    QStringList pluginNames_;
    QStringList pluginVersions_;
    QStringList pluginDisplayNames_;
    QString uiConfigPath_;
    QString productPath_;
    QString title_;
    QString email_;
};

// The one application object; null before it exists and after it is gone.
IDEApplication* ideApp();
