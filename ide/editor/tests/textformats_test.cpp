/*
 * Tests MORROWTextFormats: reading groups and formats from XML fixtures, lookups that fall back
 * when a name is unknown, setters that leave copies alone, conversion to a QTextCharFormat, a
 * round trip through the settings, and the editor settings kept under the Editor group. Each test
 * builds its own objects. The settings are checked only through stored and store, which open a
 * separate settings object, so a check sees only what the object under test actually wrote. The
 * tests expect each of them to begin with no stored settings: defaults appear and keys read as
 * invalid until something writes them.
 */
#include "morrow/editor/textformats.h"

#include "morrow/shell/ccsettings.h"
#include "morrow/shell/testing/widgettest.h"

#include <QBrush>
#include <QFont>
#include <QSettings>
#include <QTextCharFormat>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Fixture whose helpers reach the settings and the fixture files without going through a
// MORROWTextFormats.
class TextFormatsTest : public WidgetTest {
protected:
    // The IDE's settings, as a second program would see them.
    static QVariant stored(const QString& key) {
        // A fresh settings object on each call, released on return, so a value shows up here only
        // once the object under test has written it.
        std::unique_ptr<CCSettings> settings(createSettings());
        return settings->value(key);
    }
    static void store(const QString& key, const QVariant& value) {
        std::unique_ptr<CCSettings> settings(createSettings());
        settings->setValue(key, value);
    }
    // Joins the EDITOR_FIXTURES directory and a file name into a path for loadFromFile.
    static QString fixture(const char* name) { return QStringLiteral(EDITOR_FIXTURES "/") + QLatin1String(name); }
};

TEST_F(TextFormatsTest, FileGivesGroupsAndFormatsByTheAttributeRules) {
    MORROWTextFormats formats;
    ASSERT_TRUE(formats.loadFromFile(fixture("formats.xml")));
    // Empty names are kept as they are: the third group has the name "".
    EXPECT_EQ(formats.groupNames(), (QStringList{"Editor", "Output", ""}));
    // The third format of Editor also has an empty name and still counts in the list.
    EXPECT_EQ(formats.formatNames("Editor"), (QStringList{"Normal text", "Comments", ""}));

    EXPECT_EQ(formats.fontFamily("Editor", "Normal text"), "Mono");
    EXPECT_EQ(formats.fontSize("Editor", "Normal text"), 11);
    EXPECT_EQ(formats.foreground("Editor", "Normal text"), QColor(0x10, 0x20, 0x30));
    EXPECT_TRUE(formats.hasBackground("Editor", "Normal text"));
    EXPECT_EQ(formats.background("Editor", "Normal text"), QColor(0xfa, 0xfa, 0xfa));

    // bold="0" is bold: presence alone counts; numbers that do not parse read as 0 and black.
    EXPECT_TRUE(formats.bold("Editor", "Comments"));
    EXPECT_TRUE(formats.italic("Editor", "Comments"));
    EXPECT_EQ(formats.fontSize("Editor", "Comments"), 0);
    EXPECT_EQ(formats.foreground("Editor", "Comments"), QColor(Qt::black));
    EXPECT_FALSE(formats.hasBackground("Editor", "Comments"));
    // background still gives a colour, white, when hasBackground is false, so callers must check
    // the flag first.
    EXPECT_EQ(formats.background("Editor", "Comments"), QColor(Qt::white));
    // Text in Output carries no bold attribute, so bold reads false.
    EXPECT_FALSE(formats.bold("Output", "Text"));
}

// A failed load returns false, logs one warning, and leaves the groups from the earlier good load
// in place.
TEST_F(TextFormatsTest, UnreadableFilesWarnAndKeepTheGroups) {
    MORROWTextFormats formats;
    ASSERT_TRUE(formats.loadFromFile(fixture("formats.xml")));
    const QString missing = fixture("missing.xml");
    EXPECT_FALSE(formats.loadFromFile(missing));
    const QString broken = fixture("broken.xml");
    EXPECT_FALSE(formats.loadFromFile(broken));
    // Exactly two warnings are expected, one per failed load, each naming the method, the cause
    // and the path.
    EXPECT_EQ(warnings(), (QStringList{
                              "MORROWTextFormats::loadFromFile: Cannot open config file (" + missing + ")",
                              "MORROWTextFormats::loadFromFile: Cannot parse config file (" + broken + ")",
                          }));
    // These are still the three groups from the first load.
    EXPECT_EQ(formats.groupNames().size(), 3);
}

TEST_F(TextFormatsTest, LookUpsFallBackToTheFirstAndFollowTheNamedGroup) {
    MORROWTextFormats formats;
    ASSERT_TRUE(formats.loadFromFile(fixture("formats.xml")));
    // "Normal text" is position 0 in Editor and 1 in Output: the cache of the
    // format belongs to its group.
    EXPECT_EQ(formats.fontSize("Editor", "Normal text"), 11);
    // Output's Normal text is red, unlike Editor's fafafa, so a lookup that reused the wrong
    // group's entry would fail here or on the next line.
    EXPECT_EQ(formats.background("Output", "Normal text"), QColor(Qt::red));
    EXPECT_EQ(formats.fontSize("Editor", "Normal text"), 11);
    // Unknown group: the first group; unknown format: the group's first.
    EXPECT_EQ(formats.fontFamily("Nowhere", "Comments"), "Serif");
    // "Nothing" falls back to Output's first format, Text, which uses Courier.
    EXPECT_EQ(formats.fontFamily("Output", "Nothing"), "Courier");
    EXPECT_EQ(formats.formatNames("Nowhere"), formats.formatNames("Editor"));
    // An empty group answers empty values.
    EXPECT_EQ(formats.fontFamily("", "x"), "");  // the third group, which has no formats
    // An object that has loaded nothing has no groups: reads give 0 and an invalid colour instead
    // of failing.
    MORROWTextFormats empty;
    EXPECT_EQ(empty.fontSize("a", "b"), 0);
    EXPECT_FALSE(empty.foreground("a", "b").isValid());
    empty.setFontSize("a", "b", 3);  // nothing to change, nothing read outside the lists
}

TEST_F(TextFormatsTest, SettersChangeOneFormatAndLeaveCopiesAlone) {
    MORROWTextFormats formats;
    ASSERT_TRUE(formats.loadFromFile(fixture("formats.xml")));
    // The copy is taken before the setters run; the check at the end shows it kept Courier.
    MORROWTextFormats copy(formats);
    formats.setFontFamily("Output", "Text", "Fixed");
    formats.setFontSize("Output", "Text", 14);
    formats.setForeground("Output", "Text", Qt::green);
    formats.setBackground("Output", "Text", Qt::yellow);
    EXPECT_EQ(formats.fontFamily("Output", "Text"), "Fixed");
    EXPECT_EQ(formats.fontSize("Output", "Text"), 14);
    EXPECT_EQ(formats.foreground("Output", "Text"), QColor(Qt::green));
    EXPECT_EQ(formats.background("Output", "Text"), QColor(Qt::yellow));
    EXPECT_FALSE(formats.hasBackground("Output", "Text"));  // the flag has no setter
    EXPECT_EQ(copy.fontFamily("Output", "Text"), "Courier");
}

// The index counts the formats of the first group: 1 is Editor's Comments, while -1 and 3 fall
// outside its three formats.
TEST_F(TextFormatsTest, CharFormatTakesTheNormalTextBackgroundAndIgnoresIndexesOutside) {
    MORROWTextFormats formats;
    ASSERT_TRUE(formats.loadFromFile(fixture("formats.xml")));
    QTextCharFormat untouched;
    untouched.setFontPointSize(99);
    for (int index : {-1, 3}) {
        QTextCharFormat out = untouched;
        formats.charFormat(out, index);
        EXPECT_EQ(out, untouched) << index;
    }
    QTextCharFormat out;
    formats.charFormat(out, 1);
    EXPECT_EQ(out.fontFamilies().toStringList(), QStringList{"Serif"});
    // Fixed pitch is set even though the family is Serif.
    EXPECT_TRUE(out.fontFixedPitch());
    EXPECT_EQ(out.fontWeight(), QFont::Bold);
    EXPECT_TRUE(out.fontItalic());
    // Black comes from the unparsable colour in Comments, and the background comes from Normal
    // text, index 0, because Comments has none.
    EXPECT_EQ(out.foreground().color(), QColor(Qt::black));
    EXPECT_EQ(out.background().color(), QColor(0xfa, 0xfa, 0xfa));
}

// twelve.xml has twelve formats, so indexes 10 and 11 would sort before 2 if compared as text, and
// its names contain colons.
TEST_F(TextFormatsTest, SettingsRoundTripKeepsOrderBackgroundsAndColons) {
    MORROWTextFormats formats;
    ASSERT_TRUE(formats.loadFromFile(fixture("twelve.xml")));
    ASSERT_TRUE(formats.saveToSettings());
    // Keys are TextFormats/<group index>:<group name>/<format index>:<format name>. Values are
    // family, size, bold flag, a further flag and the foreground in hex; a sixth entry, the
    // background in hex, is present only when the format has one, as Normal text's ffffff shows.
    EXPECT_EQ(stored("TextFormats/0:Code: main/0:Normal text").toStringList(),
              (QStringList{"Mono", "10", "0", "0", "0", "ffffff"}));
    EXPECT_EQ(stored("TextFormats/0:Code: main/1:f1").toStringList(), (QStringList{"Mono", "10", "1", "0", "ff0000"}));

    // A separate object reads what was saved. Order, the colons inside names and the missing
    // background must all come back unchanged.
    MORROWTextFormats read;
    ASSERT_TRUE(read.loadFromSettings());
    EXPECT_EQ(read.groupNames(), formats.groupNames());
    EXPECT_EQ(read.formatNames("Code: main"), formats.formatNames("Code: main"));
    EXPECT_EQ(read.formatNames("Code: main").last(), "f11: last");
    EXPECT_FALSE(read.hasBackground("Code: main", "f1"));
    EXPECT_EQ(read.background("Code: main", "f1"), QColor(Qt::white));
    EXPECT_EQ(read.foreground("Code: main", "f1"), QColor(Qt::red));
    EXPECT_TRUE(read.bold("Code: main", "f1"));
}

TEST_F(TextFormatsTest, SettingsWithoutFormatsOrMalformedAreRefused) {
    MORROWTextFormats none;
    // No TextFormats keys at all counts as a failure, not as an empty set of formats.
    EXPECT_FALSE(none.loadFromSettings());

    store("TextFormats/0:A/0:ok", QStringList{"Mono", "9", "0", "0", "0"});
    // A list of three entries is too short to be a format; five are the fewest shown to load.
    store("TextFormats/1:B/0:short", QStringList{"Mono", "9", "0"});
    MORROWTextFormats malformed;
    EXPECT_FALSE(malformed.loadFromSettings());
    EXPECT_EQ(malformed.groupNames(), QStringList{"A"});  // groups completed before the failure stay
}

// The constructor reads the Editor keys, with defaults of 4, false, 2 and false when none are
// stored.
TEST_F(TextFormatsTest, EditorSettingsComeFromTheEditorGroup) {
    {
        MORROWTextFormats defaults;
        EXPECT_EQ(defaults.tabSize(), 4);
        EXPECT_FALSE(defaults.keepTabs());
        EXPECT_EQ(defaults.indentMode(), 2);
        EXPECT_FALSE(defaults.showLineNumbers());
    }
    // These values are stored before the object is built, so its constructor picks them up.
    store("Editor/TabSize", 8);
    store("Editor/KeepTabs", true);
    store("Editor/IndentMode", 1);
    store("Editor/ShowLineNumbers", true);
    MORROWTextFormats formats;
    EXPECT_EQ(formats.tabSize(), 8);
    EXPECT_TRUE(formats.keepTabs());
    EXPECT_EQ(formats.indentMode(), 1);
    EXPECT_TRUE(formats.showLineNumbers());
}

// A default-constructed object writes the editor settings only when it is destroyed, and objects
// made by copy or assignment never write them.
TEST_F(TextFormatsTest, TheMainObjectWritesTheEditorSettingsAndCopiesDoNot) {
    {
        MORROWTextFormats main;
        main.setTabSize(2);
        main.setKeepTabs(true);
        {
            // A template's copy and a cancelled dialog's edits go without a trace.
            MORROWTextFormats copy(main);
            copy.setTabSize(6);
            // Both copy construction and assignment are covered; neither may write on destruction.
            MORROWTextFormats assigned(copy);
            assigned = copy;
            assigned.setIndentMode(0);
        }
        // main is still alive, so nothing has been written yet.
        EXPECT_FALSE(stored("Editor/TabSize").isValid());
    }
    EXPECT_EQ(stored("Editor/TabSize").toInt(), 2);
    EXPECT_TRUE(stored("Editor/KeepTabs").toBool());
    // IndentMode keeps the default 2, not the 0 set on the assigned copy, and TabSize keeps main's
    // 2 rather than the copy's 6.
    EXPECT_EQ(stored("Editor/IndentMode").toInt(), 2);
    EXPECT_FALSE(stored("Editor/ShowLineNumbers").toBool());
}

// A stored 0 is ignored on reading, and setTabSize refuses 0 and negative values, returning false
// and keeping the old size.
TEST_F(TextFormatsTest, TabSizeZeroCannotBeSet) {
    store("Editor/TabSize", 0);
    MORROWTextFormats formats;
    EXPECT_EQ(formats.tabSize(), 4);
    EXPECT_FALSE(formats.setTabSize(0));
    EXPECT_FALSE(formats.setTabSize(-3));
    EXPECT_EQ(formats.tabSize(), 4);
    EXPECT_TRUE(formats.setTabSize(3));
    EXPECT_EQ(formats.tabSize(), 3);
}

TEST_F(TextFormatsTest, ShippedFileHasTheEditorAndOutputGroups) {
    MORROWTextFormats formats;
    // SHIPPED_TEXTFORMATS is the path of the formats file that ships with the program; the test
    // needs the Editor and Output groups from it.
    ASSERT_TRUE(formats.loadFromFile(SHIPPED_TEXTFORMATS));
    ASSERT_GE(formats.groupNames().size(), 2);
    const QStringList editor = formats.formatNames(formats.groupNames()[0]);
    ASSERT_GE(editor.size(), 8);
    EXPECT_EQ(editor[0], "Normal text");
    QTextCharFormat body;
    formats.charFormat(body, 1);
    // Format 1 of the shipped file must give a real point size, which the editor uses for its body
    // text.
    EXPECT_GT(body.fontPointSize(), 0);
}

}  // namespace
