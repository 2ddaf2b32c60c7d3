#include "morrow/debugger/debugoptions.h"
#include "morrow/shell/testing/widgettest.h"
#include "morrow/tools/externaltools.h"
#include "morrow/tools/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>
#include <tuple>
#include <vector>

namespace {

const char* const kFormats = R"(<textformats>
 <group name="Source Editor">
  <format name="Normal text" fontFamily="Courier" fontSize="10" fgColour="000000" bgColour="ffffff"/>
  <format name="Comments" fontFamily="Courier" fontSize="10" fgColour="008000"/>
 </group>
 <group name="Output Window">
  <format name="Normal text" fontFamily="Courier" fontSize="9" fgColour="000000" bgColour="ffffff"/>
 </group>
</textformats>)";

class OptionsDialogTest : public WidgetTest {
protected:
    OptionsDialogTest() {
        QFile file(dir_.filePath(QStringLiteral("textformats.xml")));
        file.open(QIODevice::WriteOnly);
        file.write(kFormats);
        file.close();
        reloadFormats();
    }
    // The caller's formats as the main window has them: with the editor
    // settings stored now.
    void reloadFormats() {
        MORROWTextFormats fresh(false);
        fresh.loadFromFile(dir_.filePath(QStringLiteral("textformats.xml")));
        formats_ = fresh;
    }
    void store(const QString& key, const QVariant& value) {
        morrow::withSettings([&](QSettings& settings) { settings.setValue(key, value); });
    }
    QVariant stored(const QString& key) {
        QVariant value;
        morrow::withSettings([&](QSettings& settings) { value = settings.value(key); });
        return value;
    }
    QByteArray settingsFile() const {
        QFile file(QDir(environment_.configHome()).filePath(QStringLiteral("Tessaly/Morrow.ini")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    OptionsDialog& open() {
        morrow::withSettings([this](QSettings& settings) {
            settings.beginGroup(QStringLiteral("Tools"));
            tools_.load(settings);
            settings.endGroup();
        });
        dialog_ = std::make_unique<OptionsDialog>(formats_, &tools_, &debugOptions_, QString(), nullptr,
                                                  QStringLiteral("optionsDialog"));
        return *dialog_;
    }
    template <class Widget>
    Widget* find(const char* name) const {
        Widget* widget = dialog_->findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir dir_;
    MORROWTextFormats formats_{false};
    ExternalTools tools_;
    DebugOptions debugOptions_;
    std::unique_ptr<OptionsDialog> dialog_;
};

TEST_F(OptionsDialogTest, ShowsTheFivePagesFromTheSettings) {
    store(QStringLiteral("/Build/RebuildOnRun"), 1);
    store(QStringLiteral("/Editor/IndentMode"), 3);
    store(QStringLiteral("/Editor/WorkspaceStyle"), 1);
    reloadFormats();
    OptionsDialog& dialog = open();
    QStringList tabs;
    for (int i = 0; i < find<QTabWidget>("TabWidget")->count(); ++i)
        tabs.append(find<QTabWidget>("TabWidget")->tabText(i));
    EXPECT_EQ(tabs, (QStringList{"Editor", "Format", "Application", "Tools", "Debug"}));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(find<QComboBox>("RebuildOnRunComboBox")->currentText(), QStringLiteral("Always Rebuild"));
    EXPECT_TRUE(find<QRadioButton>("MDIStyleRadio")->isChecked());
    EXPECT_EQ(find<QSpinBox>("NumCmdHistorySpin")->value(), 50);
    EXPECT_EQ(find<QComboBox>("SettingsCombo")->count(), 2);
    EXPECT_EQ(find<QListWidget>("ItemList")->count(), 2);
}

TEST_F(OptionsDialogTest, CancelChangesNothing) {
    store(QStringLiteral("/Editor/TabSize"), 8);
    store(QStringLiteral("Tools/tool0name"), QStringLiteral("Lister"));
    store(QStringLiteral("Tools/tool0command"), QStringLiteral("/bin/ls"));
    const QByteArray before = settingsFile();
    ASSERT_FALSE(before.isEmpty());

    open();
    find<QSpinBox>("TabSizeSpin")->setValue(2);
    find<QCheckBox>("DisableSplashCheck")->setChecked(true);
    find<QPushButton>("NewButton")->click();
    find<QLineEdit>("ToolNameEdit")->setText(QStringLiteral("Changed"));
    find<QPushButton>("CancelButton")->click();
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    dialog_.reset();

    EXPECT_EQ(settingsFile(), before);
    ASSERT_EQ(tools_.tools().size(), 1);
    EXPECT_EQ(tools_.tools().first()->name(), QStringLiteral("Lister"));
    EXPECT_EQ(formats_.fontFamily(QStringLiteral("Source Editor"), QStringLiteral("Comments")),
              QStringLiteral("Courier"));
}

TEST_F(OptionsDialogTest, OkStoresEveryPageAndTheFontReachesItsGroup) {
    store(QStringLiteral("/Editor/IndentMode"), 3);
    reloadFormats();
    open();
    EXPECT_FALSE(find<QRadioButton>("NoIndentRadio")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("SmartIndentRadio")->isChecked());

    // A font chosen on one format applies to its whole group once another
    // format is shown.
    auto* fonts = find<QComboBox>("FontCombo");
    fonts->addItem(QStringLiteral("TestMono"));
    fonts->setCurrentIndex(fonts->count() - 1);
    find<QListWidget>("ItemList")->setCurrentRow(1);
    EXPECT_EQ(fonts->currentText(), QStringLiteral("TestMono"));

    find<QSpinBox>("TabSizeSpin")->setValue(3);
    find<QRadioButton>("KeepTabsRadio")->setChecked(true);
    find<QSpinBox>("NumRecentFilesSpin")->setValue(9);
    find<QComboBox>("RebuildOnRunComboBox")->setCurrentIndex(2);
    find<QPushButton>("NewButton")->click();
    find<QLineEdit>("CommandEdit")->setText(QStringLiteral("/bin/true"));
    find<QPushButton>("OKButton")->click();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    dialog_.reset();

    for (const char* format : {"Normal text", "Comments"})
        EXPECT_EQ(formats_.fontFamily(QStringLiteral("Source Editor"), QLatin1String(format)),
                  QStringLiteral("TestMono"))
            << format;
    EXPECT_EQ(formats_.fontFamily(QStringLiteral("Output Window"), QStringLiteral("Normal text")),
              QStringLiteral("Courier"));
    EXPECT_EQ(formats_.tabSize(), 3);
    EXPECT_EQ(stored(QStringLiteral("/Editor/TabSize")).toInt(), 3);
    EXPECT_TRUE(stored(QStringLiteral("/Editor/KeepTabs")).toBool());
    EXPECT_EQ(stored(QStringLiteral("/Editor/IndentMode")).toInt(), 0);
    EXPECT_EQ(stored(QStringLiteral("/Editor/WorkspaceStyle")).toInt(), 0);
    EXPECT_EQ(stored(QStringLiteral("/RecentFiles/NumFiles")).toInt(), 9);
    EXPECT_EQ(stored(QStringLiteral("/Build/RebuildOnRun")).toInt(), 2);
    EXPECT_EQ(stored(QStringLiteral("Tools/tool0name")).toString(), QStringLiteral("New Tool"));
    EXPECT_EQ(stored(QStringLiteral("Tools/tool0command")).toString(), QStringLiteral("/bin/true"));
}

// The font list holds every fixed-pitch family of the machine once, and
// the size list every standard size once; each shows the family and size of
// the format at hand as its current entry, adding them when the machine
// lacks them, whether the format comes with the dialog, with another group
// or after another family was chosen.
TEST_F(OptionsDialogTest, TheFontAndSizeListsHoldEachEntryOnceWithTheFormatsOwnCurrent) {
    QFile file(dir_.filePath(QStringLiteral("textformats.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<textformats>
 <group name="Source Editor">
  <format name="Normal text" fontFamily="Courier" fontSize="10" fgColour="000000" bgColour="ffffff"/>
  <format name="Comments" fontFamily="Courier" fontSize="10" fgColour="008000"/>
 </group>
 <group name="Output Window">
  <format name="Normal text" fontFamily="Zyk Test Mono" fontSize="13" fgColour="000000"/>
 </group>
</textformats>)");
    file.close();
    reloadFormats();
    open();
    auto* groups = find<QComboBox>("SettingsCombo");
    auto* fonts = find<QComboBox>("FontCombo");
    auto* sizes = find<QComboBox>("SizeCombo");
    QStringList standardSizes;
    for (int size : QFontDatabase::standardSizes())
        standardSizes << QString::number(size);
    const auto entries = [](const QComboBox* combo) {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    };
    const auto expectShown = [&](const QString& family, const QString& size) {
        for (const auto& [combo, shown, offered] :
             {std::tuple{fonts, family, TextFormats::editorFontFamilies()}, std::tuple{sizes, size, standardSizes}}) {
            SCOPED_TRACE(combo->objectName().toStdString());
            const QStringList listed = entries(combo);
            EXPECT_EQ(combo->currentText(), shown);
            EXPECT_EQ(listed.count(shown), 1);
            EXPECT_EQ(QSet<QString>(listed.cbegin(), listed.cend()).size(), listed.size())
                << listed.join(',').toStdString();
            for (const QString& entry : offered)
                EXPECT_TRUE(listed.contains(entry)) << entry.toStdString();
        }
    };
    const auto showGroup = [&](int index) {
        groups->setCurrentIndex(index);
        emit groups->activated(index);
    };

    expectShown("Courier", "10");
    showGroup(1);
    expectShown("Zyk Test Mono", "13");
    showGroup(0);
    expectShown("Courier", "10");

    // Another family chosen on one format is the group's on the next.
    const int chosen = fonts->findText(QStringLiteral("Courier")) == 0 ? 1 : 0;
    const QString family = fonts->itemText(chosen);
    ASSERT_NE(family, QStringLiteral("Courier"));
    fonts->setCurrentIndex(chosen);
    emit fonts->activated(chosen);
    find<QListWidget>("ItemList")->setCurrentRow(1);
    expectShown(family, "10");
    showGroup(1);
    expectShown("Zyk Test Mono", "13");
}

// A screen of `dpi` dots per inch, as fonts see it: Qt turns points into
// pixels at the resolution of the device a font is drawn on.
QImage screenAt(int dpi) {
    QImage screen(16, 16, QImage::Format_RGB32);
    screen.setDotsPerMeterX(qRound(dpi / 0.0254));
    screen.setDotsPerMeterY(qRound(dpi / 0.0254));
    return screen;
}

// The largest whole point size Qt draws on the device, asked of Qt itself:
// a font it cannot draw (it draws empty boxes) resolves to no family.  -1
// on a machine without a font to draw with.
int largestSizeQtDraws(const QPaintDevice* device) {
    const auto draws = [device](int points) {
        QFont font(QStringLiteral("Monospace"));
        font.setPointSize(points);
        return !QFontInfo(QFont(font, device)).family().isEmpty();
    };
    int drawn = 10;
    int notDrawn = 10000000;
    if (!draws(drawn) || draws(notDrawn))
        return -1;
    while (notDrawn - drawn > 1) {
        const int middle = drawn + (notDrawn - drawn) / 2;
        (draws(middle) ? drawn : notDrawn) = middle;
    }
    return drawn;
}

// The finest screen the editor may be shown on: the densest screens made
// hold about 800 dots per inch, a desktop scaled four times over 384.
constexpr int kFinestScreen = 1200;

// The resolutions a size taken is drawn at below: the usual screen, one
// scaled twice and the finest.
constexpr int kScreens[] = {96, 192, kFinestScreen};

// The Size field takes the whole numbers of points that the editor can
// draw on every screen, whatever the screen the dialog is on, and says
// which: other text, typed or pasted, and sizes out of that range (the
// largest a screen of 96 or 192 dots per inch draws among them) are refused
// with a box that names it, and nothing of the group is stored, neither on
// OK (the dialog stays open) nor when another format is shown.
TEST_F(OptionsDialogTest, TheSizeTakesTheSizesTheEditorDrawsAndSaysWhich) {
    const QImage finest = screenAt(kFinestScreen);
    const int largest = largestSizeQtDraws(&finest);
    if (largest < 0)
        GTEST_SKIP() << "no font on this machine to draw with";
    const QImage usual = screenAt(96);
    const QImage scaled = screenAt(192);
    const QByteArray largestText = QByteArray::number(largest);
    const QByteArray oneAbove = QByteArray::number(largest + 1);
    const QByteArray largestUsual = QByteArray::number(largestSizeQtDraws(&usual));
    const QByteArray largestScaled = QByteArray::number(largestSizeQtDraws(&scaled));
    const struct {
        const char* size;
        int stored;  // 0: refused
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {largestText.constData(), largest},
        {oneAbove.constData(), 0},
        {largestScaled.constData(), 0},
        {largestUsual.constData(), 0},
        {"100000", 0},
        {"9line 2;", 0},
        {"", 0},
        {"-3", 0},
        {"+12", 0},
        {"1e2", 0},
        {"99999999999", 0},
        {"12", 12},
        {" 14 ", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        for (const bool onOk : {true, false}) {
            SCOPED_TRACE(onOk ? "on OK" : "when another format is shown");
            reloadFormats();
            prompter_.clear();
            open();
            auto* sizes = find<QComboBox>("SizeCombo");
            auto* fonts = find<QComboBox>("FontCombo");
            fonts->addItem(QStringLiteral("TestMono"));
            fonts->setCurrentIndex(fonts->count() - 1);
            sizes->setEditText(QLatin1String(c.size));
            if (!onOk)
                find<QListWidget>("ItemList")->setCurrentRow(1);
            find<QPushButton>("OKButton")->click();
            const bool refused = c.stored == 0;
            EXPECT_EQ(dialog_->result(), refused && onOk ? QDialog::Rejected : QDialog::Accepted);
            EXPECT_EQ(prompter_.boxes().size(), refused ? 1 : 0);
            if (refused && !prompter_.boxes().isEmpty()) {
                EXPECT_EQ(prompter_.boxes().first().text,
                          QStringLiteral("The font size '%1' is not a whole number of points from 1 to %2.\n"
                                         "The fonts and colours of 'Source Editor' were not changed.")
                              .arg(QLatin1String(c.size))
                              .arg(largest));
            }
            if (refused && onOk)
                find<QPushButton>("CancelButton")->click();
            dialog_.reset();
            for (const char* format : {"Normal text", "Comments"}) {
                SCOPED_TRACE(format);
                EXPECT_EQ(formats_.fontSize(QStringLiteral("Source Editor"), QLatin1String(format)),
                          refused ? 10 : c.stored);
                EXPECT_EQ(formats_.fontFamily(QStringLiteral("Source Editor"), QLatin1String(format)),
                          refused ? QStringLiteral("Courier") : QStringLiteral("TestMono"));
            }
            // What is stored the editor draws on every screen.
            const int stored = formats_.fontSize(QStringLiteral("Source Editor"), QStringLiteral("Normal text"));
            for (const int dpi : kScreens) {
                const QImage screen = screenAt(dpi);
                EXPECT_LE(stored, largestSizeQtDraws(&screen)) << dpi << " dpi";
            }
        }
    }
}

// However large the font taken, the dialog keeps to a screen of 1280 x 1024
// with the Size field, Use Defaults, OK and Cancel on it, when the size is
// chosen and at every later opening: the Sample shows what fits of the
// font, it does not make the dialog as wide as the font.
TEST_F(OptionsDialogTest, TheDialogKeepsToTheScreenAtTheLargestSizeTaken) {
    const QImage finest = screenAt(kFinestScreen);
    const int largest = largestSizeQtDraws(&finest);
    const QByteArray largestText = QByteArray::number(largest);
    const QRect screen(0, 0, 1280, 1024);
    std::vector<const char*> sizes{"72", "200"};
    if (largest > 0)
        sizes.push_back(largestText.constData());
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        reloadFormats();
        for (const bool later : {false, true}) {
            SCOPED_TRACE(later ? "opened again" : "chosen");
            OptionsDialog& dialog = open();
            dialog.show();
            find<QTabWidget>("TabWidget")->setCurrentWidget(find<QWidget>("FormatTab"));
            auto* sizeField = find<QComboBox>("SizeCombo");
            if (!later) {
                sizeField->setEditText(QLatin1String(size));
                emit sizeField->activated(sizeField->currentIndex());
            }
            QCoreApplication::processEvents();
            EXPECT_EQ(find<QLabel>("SampleLabel")->font().pointSize(), QByteArray(size).toInt());
            EXPECT_LE(dialog.width(), screen.width());
            EXPECT_LE(dialog.height(), screen.height());
            const QRect onScreen(QPoint(0, 0), dialog.size().boundedTo(screen.size()));
            for (const char* name : {"SizeCombo", "DefaultsButton", "OKButton", "CancelButton"}) {
                auto* widget = find<QWidget>(name);
                EXPECT_TRUE(widget->isVisible()) << name;
                EXPECT_TRUE(onScreen.contains(QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size()))) << name;
            }
            EXPECT_FALSE(dialog.grab().isNull());
            find<QPushButton>("OKButton")->click();
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
            dialog_.reset();
        }
    }
}

TEST_F(OptionsDialogTest, ToolsPageEditsTheListInPlace) {
    open();
    auto* list = find<QListWidget>("ToolsListBox");
    EXPECT_FALSE(find<QPushButton>("RemoveButton")->isEnabled());
    EXPECT_FALSE(find<QLineEdit>("ToolNameEdit")->isEnabled());
    find<QPushButton>("NewButton")->click();
    find<QLineEdit>("ToolNameEdit")->setText(QStringLiteral("One"));
    find<QPushButton>("NewButton")->click();
    find<QLineEdit>("ToolNameEdit")->setText(QStringLiteral("Two"));
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_FALSE(find<QPushButton>("MoveDown")->isEnabled());
    find<QPushButton>("MoveUp")->click();
    ASSERT_EQ(tools_.tools().size(), 2);
    EXPECT_EQ(tools_.tools().at(0)->name(), QStringLiteral("Two"));
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Two"));
    EXPECT_EQ(list->currentRow(), 0);
    find<QPushButton>("RemoveButton")->click();
    ASSERT_EQ(tools_.tools().size(), 1);
    EXPECT_EQ(tools_.tools().at(0)->name(), QStringLiteral("One"));
    EXPECT_EQ(find<QLineEdit>("ToolNameEdit")->text(), QStringLiteral("One"));
}

}  // namespace
