/*
 * Starts the IDE application against a temporary installation that the fixture fills with config
 * files, plug-in libraries and branding, then checks what it derives from them. The derived values
 * are folder paths, the settings file, the title and address, warnings for bad config, the plug-in
 * registry, the library search path and the splash picture. Each test arranges its files before
 * start(), and tests that start more than once reset app_ in between so every start reads its
 * inputs afresh. The splash checks read pixels from a grab of the visible splash screen, and a
 * fixture subclass inspects what the branding library recorded.
 */
#include "morrow/app/splashscreen.h"
#include "morrow/interfaces.h"
#include "morrow/shell/ccsettings.h"
#include "morrowfixture.h"

#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QMap>
#include <QSplashScreen>

namespace {

// Returns the first visible splash screen among the top-level widgets, or null when none is
// showing.
QSplashScreen* shownSplash() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* splash = qobject_cast<QSplashScreen*>(widget); splash && splash->isVisible())
            return splash;
    return nullptr;
}

// Whether the process has this library file mapped.
bool libraryIsLoaded(const QString& path) {
    // Reads the Linux process map; if it cannot be opened, the library counts as not loaded.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // Compares against the canonical path, since the map lists resolved file names.
    return QString::fromLocal8Bit(maps.readAll()).contains(QFileInfo(path).canonicalFilePath());
}

// Feature identifiers of the alpha plug-in, in the order the registry is expected to list them,
// ahead of the twin's and beta's.
const char* kAlphaKeys[] = {"{a1000000-0000-0000-0000-000000000001}", "{a1000000-0000-0000-0000-000000000002}",
                            "{a1000000-0000-0000-0000-000000000003}", "{a1000000-0000-0000-0000-000000000004}",
                            "{a1000000-0000-0000-0000-000000000005}"};
const char* kTwinKey = "{a2000000-0000-0000-0000-000000000001}";
const char* kBetaKey = "{b1000000-0000-0000-0000-000000000001}";

}  // namespace

TEST_F(MorrowTest, FoldersAreFoundFromTheProgramsOwnFolder) {
    IDEApplication& app = start();
    const QString rootPath = QDir(root()).canonicalPath();
    // Canonical paths, so that symbolic links in the temporary root do not break the comparisons.
    auto path = [&](int index) { return app.folder(index).canonicalPath(); };
    EXPECT_EQ(path(PathList::Root), rootPath);
    EXPECT_EQ(path(PathList::Installation), rootPath);
    EXPECT_EQ(path(PathList::Config), rootPath + "/config");
    EXPECT_EQ(path(PathList::Python), rootPath + "/python");
    // No help or data folder in this installation: the root stands in.
    EXPECT_EQ(path(PathList::Help), rootPath);
    EXPECT_EQ(path(PathList::Data), rootPath);
    // Per-user folders, created on the first run.
    EXPECT_EQ(app.folder(PathList::UserData).absolutePath(), environment_.dataHome() + "/Tessaly/Morrow");
    EXPECT_TRUE(QDir(environment_.dataHome() + "/Tessaly/Morrow").exists());
    EXPECT_TRUE(app.folder(PathList::Documents).exists());
    // An index outside the table is the current folder.
    EXPECT_EQ(app.folder(8).path(), QStringLiteral("."));
    EXPECT_EQ(app.folder(-1).path(), QStringLiteral("."));
}

TEST_F(MorrowTest, SettingsAreAnIniFileInsideTheMajorVersionGroup) {
    IDEApplication& app = start();
    // Written with a leading slash, then synced so the INI file on disk already holds it.
    app.settings()->setValue(QStringLiteral("/Startup/Probe"), 42);
    app.settings()->sync();
    QSettings file(environment_.configHome() + "/Tessaly/Morrow.ini", QSettings::IniFormat);
    // The key is stored under the group 3, the major part of the version checked below.
    EXPECT_EQ(file.value(QStringLiteral("3/Startup/Probe")).toInt(), 42);
    // A separately created settings object sees the same value without the group prefix. The
    // unique_ptr owns and deletes it.
    std::unique_ptr<CCSettings> own(createSettings());
    EXPECT_EQ(own->value(QStringLiteral("Startup/Probe")).toInt(), 42);
    EXPECT_EQ(IDEApplication::version(), QStringLiteral("3.37.5"));
}

TEST_F(MorrowTest, ProductFileWinsOverUiConfigAttributeByAttribute) {
    struct Case {
        const char* uiconfig;  // null: no file
        const char* product;  // null: no file
        const char* title;
        const char* email;
    };
    // Attribute by attribute, product.xml wins when it has the attribute. Otherwise uiconfig.xml
    // is used, then the built-in default. A truncated uiconfig.xml counts as having no attributes.
    const Case cases[] = {
        {R"(<ui title="Studio" email="a@b"/>)", nullptr, "Studio", "a@b"},
        {R"(<ui title="Studio" email="a@b"/>)", R"(<product title="Veltrix Studio"/>)", "Veltrix Studio", "a@b"},
        {R"(<ui title="Studio"/>)", R"(<product email="c@d"/>)", "Studio", "c@d"},
        {R"(<ui/>)", nullptr, "Morrow", "morrow-support@tessaly.example"},
        {nullptr, R"(<product title="Only Product"/>)", "Only Product", "morrow-support@tessaly.example"},
        {"<ui title=", nullptr, "Morrow", "morrow-support@tessaly.example"},
    };
    for (const Case& c : cases) {
        // Both files are removed first so a previous case's files do not carry over.
        QFile::remove(root_.filePath("config/uiconfig.xml"));
        QFile::remove(root_.filePath("config/product.xml"));
        if (c.uiconfig)
            writeConfig("uiconfig.xml", c.uiconfig);
        if (c.product)
            writeConfig("product.xml", c.product);
        IDEApplication& app = start();
        EXPECT_EQ(app.title(), QString::fromUtf8(c.title)) << c.uiconfig;
        EXPECT_EQ(app.email(), QString::fromUtf8(c.email)) << c.uiconfig;
        app_.reset();
    }
}

TEST_F(MorrowTest, UnreadableConfigurationWarnsAndGivesAnEmptyDocument) {
    // At first start there is no uiconfig.xml, so one call warns twice: it can neither open nor
    // parse the file.
    IDEApplication& app = start();
    warnings().clear();
    const QString path = app.uiConfigPath();
    EXPECT_TRUE(app.getUIConfigDocument().isNull());
    EXPECT_EQ(countWarnings("IDEApplication::getUIConfigDocument: Cannot open ui config file (" + path + ")"), 1);
    EXPECT_EQ(countWarnings("IDEApplication::getUIConfigDocument: Cannot parse ui config file (" + path + ")"), 1);

    // A file that opens but does not parse warns only about parsing.
    writeConfig("uiconfig.xml", "<ui><actions></ui>");
    warnings().clear();
    EXPECT_TRUE(app.getUIConfigDocument().isNull());
    EXPECT_EQ(warnings(),
              QStringList{"IDEApplication::getUIConfigDocument: Cannot parse ui config file (" + path + ")"});

    // Read afresh on every call.
    writeConfig("uiconfig.xml", "<ui title='Fixed'/>");
    EXPECT_EQ(app.getUIConfigDocument().documentElement().attribute("title"), "Fixed");
}

TEST_F(MorrowTest, MissingPixmapIsWarnedAboutOnce) {
    IDEApplication& app = start();
    warnings().clear();
    // The second failed load adds no second warning.
    EXPECT_TRUE(app.loadPixmap("nowhere.png").isNull());
    EXPECT_TRUE(app.loadPixmap("nowhere.png").isNull());
    EXPECT_EQ(warnings(), QStringList{"IDEApplication::loadPixmap: cannot find pixmap (nowhere.png)"});

    // A real 4 by 3 image loaded by its absolute path keeps its size.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString file = root_.filePath("icon.png");
    ASSERT_TRUE(image.save(file));
    EXPECT_EQ(app.loadPixmap(file).size(), QSize(4, 3));
}

TEST_F(MorrowTest, RegistryListsEachPluginOnceAndCreatesFeatures) {
    installPlugin("alpha");
    installPlugin("alphatwin");
    installPlugin("beta");
    IDEApplication& app = start();

    // Five alpha identifiers, then the twin's, then beta's: seven in all.
    QStringList all;
    for (const char* key : kAlphaKeys)
        all << key;
    all << kTwinKey << kBetaKey;
    EXPECT_EQ(app.features(), all);
    // The twin reports the same name: only the first library is listed.
    EXPECT_EQ(app.pluginNames(), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(app.pluginDisplayNames(), (QStringList{"Alpha, 2.0", "Beta, 1.5"}));
    EXPECT_EQ(app.pluginVersion("Alpha"), "2.0");
    EXPECT_EQ(app.pluginVersion("Beta"), "1.5");
    // Name lookups are case-sensitive, so lower case finds no version.
    EXPECT_TRUE(app.pluginVersion("alpha").isNull());
    EXPECT_TRUE(app.pluginVersion("Delta").isNull());
    // ...but asking by name finds the features of both.
    QStringList alphaFeatures = all.mid(0, 6);
    EXPECT_EQ(app.featuresOfPlugin("Alpha"), alphaFeatures);
    EXPECT_EQ(app.featuresOfPlugin("Beta"), QStringList{kBetaKey});
    EXPECT_TRUE(app.featuresOfPlugin("ALPHA").isEmpty());

    // The third alpha feature reports type 2 and its own identifier as its name.
    IExtension* feature = app.createComponent(kAlphaKeys[2]);
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(feature->type(), 2);
    EXPECT_EQ(feature->name(), kAlphaKeys[2]);
    EXPECT_EQ(feature->release(), 0u);
    // An identifier no plug-in offers creates nothing.
    EXPECT_EQ(app.createComponent("{00000000-0000-0000-0000-000000000000}"), nullptr);
}

TEST_F(MorrowTest, NoPluginsGiveEmptyLists) {
    // Without the plugins folder, every list is empty and nothing can be created.
    root_.rmdir("plugins");
    IDEApplication& app = start();
    EXPECT_TRUE(app.features().isEmpty());
    EXPECT_TRUE(app.pluginNames().isEmpty());
    EXPECT_EQ(app.createComponent(kBetaKey), nullptr);
}

TEST_F(MorrowTest, PluginCodeComesOnlyFromTheInstallationsPluginsFolder) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MORROW_TEST_PLUGINS "/gamma.so"), elsewhere.filePath("gamma.so")));
    // gamma is reachable only through QT_PLUGIN_PATH; it is unset after starting so later tests
    // are not affected.
    qputenv("QT_PLUGIN_PATH", elsewhere.path().toLocal8Bit());
    installPlugin("beta");
    IDEApplication& app = start();
    qunsetenv("QT_PLUGIN_PATH");
    EXPECT_EQ(app.pluginNames(), QStringList{"Beta"});
    // The library path is narrowed to the installation's plugins folder alone, so gamma is never
    // listed.
    EXPECT_EQ(QCoreApplication::libraryPaths(), QStringList{root_.filePath("plugins")});
}

TEST_F(MorrowTest, SplashShowsBrandingPictureWithEachPluginAlongTheBottom) {
    installBranding();
    installPlugin("alpha");
    installPlugin("beta");
    installPlugin("gamma");
    // gamma's icon is 48 wide: its own x is 159 whatever its width.
    IDEApplication& app = start();
    QSplashScreen* splash = shownSplash();
    ASSERT_NE(splash, nullptr);
    const QImage picture = splash->grab().toImage();
    const int h = picture.height();
    EXPECT_EQ(picture.width(), 400);
    // Icons: top-left corners at x = 15, 87 and 159, 50 pixels above the bottom.
    EXPECT_EQ(picture.pixelColor(15, h - 50), QColor(Qt::red));
    // The red icon spans 32 pixels each way, from 15 to 46 across and from h - 50 to h - 19 down.
    EXPECT_EQ(picture.pixelColor(46, h - 19), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(14, h - 50), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(15, h - 51), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(47, h - 50), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(87, h - 50), QColor(Qt::blue));
    EXPECT_EQ(picture.pixelColor(86, h - 50), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(159, h - 50), QColor(Qt::magenta));
    EXPECT_EQ(picture.pixelColor(158, h - 50), QColor(Qt::white));
    // Texts start 10 pixels left of their icon, on the line 5 pixels above
    // the bottom: the first ink of "Alpha, 2.0" lies at x 5 or just after.
    int firstInk = -1;
    // Scans the columns left to right over the text rows. The break leaves only the row loop; the
    // outer condition stops the column scan once ink is found.
    for (int x = 0; x < 40 && firstInk < 0; ++x)
        for (int y = h - 18; y < h - 4; ++y)
            if (picture.pixelColor(x, y) != QColor(Qt::white)) {
                firstInk = x;
                break;
            }
    // The icon's x of 15 minus 10 gives 5; the upper bound of 8 allows for the glyph's left
    // bearing.
    EXPECT_GE(firstInk, 5);
    EXPECT_LE(firstInk, 8);
    EXPECT_EQ(app.pluginDisplayNames(), (QStringList{"Alpha, 2.0", "Beta, 1.5", "Gamma, 0.9"}));
}

TEST_F(MorrowTest, APluginWithoutAnIconStillMovesTheNextOneOnByForty) {
    installBranding();
    installPlugin("aurora");
    installPlugin("beta");
    IDEApplication& app = start();
    ASSERT_EQ(app.pluginNames(), (QStringList{"Aurora", "Beta"}));
    QSplashScreen* splash = shownSplash();
    ASSERT_NE(splash, nullptr);
    const QImage picture = splash->grab().toImage();
    const int h = picture.height();
    // Nothing is drawn for the missing icon; Beta's icon starts at 15 + 0 + 40.
    for (int x = 0; x < 55; ++x)
        EXPECT_EQ(picture.pixelColor(x, h - 40), QColor(Qt::white)) << x;
    // With no icon, the step is 15 + 0 + 40 = 55, and Beta's 32-pixel icon spans 55 to 86.
    EXPECT_EQ(picture.pixelColor(55, h - 50), QColor(Qt::blue));
    EXPECT_EQ(picture.pixelColor(86, h - 19), QColor(Qt::blue));
    EXPECT_EQ(picture.pixelColor(87, h - 50), QColor(Qt::white));
}

TEST_F(MorrowTest, NoSplashWhenDisabledOrWithoutBranding) {
    installPlugin("beta");
    start();
    EXPECT_EQ(shownSplash(), nullptr);
    // With no branding library installed, there is no splash and no warning about branding.
    EXPECT_TRUE(warnings().filter("branding").isEmpty());
    app_.reset();

    installBranding();
    // Branding installed but the splash disabled by setting also gives no splash.
    setSetting("Startup/DisableSplashScreen", true);
    start();
    EXPECT_EQ(shownSplash(), nullptr);
}

class SplashTextsTest : public MorrowTest {
protected:
    // Every test of this fixture installs the recording branding library. The destructor clears
    // the variable one test sets, so it cannot leak into other tests.
    SplashTextsTest() { copyFile(QStringLiteral(MORROW_RECORDING_BRANDING), QStringLiteral("bin/branding.so")); }
    ~SplashTextsTest() override { qunsetenv("RECORDING_BRANDING_NO_PICTURE"); }
    QString library() const { return root_.filePath(QStringLiteral("bin/branding.so")); }
    // What the installation's branding library was handed, read from the
    // library the IDE loaded.
    QMap<int, QString> recordedTexts(int* calls) {
        QLibrary branding(library());
        auto texts = reinterpret_cast<void (*)(QMap<int, QString>*)>(branding.resolve("recordedSplashTexts"));
        auto count = reinterpret_cast<int (*)()>(branding.resolve("recordedPictureCalls"));
        QMap<int, QString> seen;
        // Both symbols must resolve; otherwise an expectation fails with the loader's error, an
        // empty map is returned and *calls is left unchanged.
        EXPECT_TRUE(texts && count) << branding.errorString().toStdString();
        if (texts && count) {
            texts(&seen);
            *calls = count();
        }
        return seen;
    }
};

TEST_F(SplashTextsTest, PictureIsAskedWithTheNameVersionTitleAndAddress) {
    writeConfig("uiconfig.xml", R"(<ui title="Studio" email="help@studio.example"/>)");
    start();
    EXPECT_NE(shownSplash(), nullptr);
    int calls = 0;
    // The recorded texts keyed by the indexes the library was handed, and exactly one picture
    // request.
    const QMap<int, QString> expected{{0, "Morrow"}, {1, "3.37.5"}, {6, "Studio"}, {7, "help@studio.example"}};
    EXPECT_EQ(recordedTexts(&calls), expected);
    EXPECT_EQ(calls, 1);
}

TEST_F(SplashTextsTest, NoPictureFromTheLibraryMeansNoSplashAndNoMessage) {
    // Makes the library return no picture: it is still asked once, but no splash shows and no
    // warning is logged.
    qputenv("RECORDING_BRANDING_NO_PICTURE", "1");
    start();
    EXPECT_EQ(shownSplash(), nullptr);
    int calls = 0;
    recordedTexts(&calls);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(warnings().filter("branding", Qt::CaseInsensitive).isEmpty()) << warnings().join('\n').toStdString();
}

TEST_F(SplashTextsTest, DisabledSplashNeverLoadsTheBrandingLibrary) {
    setSetting("Startup/DisableSplashScreen", true);
    start();
    // With the splash disabled, the library is never mapped; re-enabled and restarted, it is.
    EXPECT_FALSE(libraryIsLoaded(library()));
    app_.reset();

    setSetting("Startup/DisableSplashScreen", false);
    start();
    EXPECT_TRUE(libraryIsLoaded(library()));
}
