// Property definitions: the parser's records, defaults, selectors and
// failures.
#include "fakes.h"
#include "morrow/project/propertyparser.h"

#include <QDomDocument>
#include <QtGlobal>

namespace {

// parse(&list) is called before addPropertyDefinitions, and the records the add reads from the
// text land in that list; the add's result reaches the caller only when ok is non-null.
QList<PropertyDefinition> parsed(const QString& text, bool* ok = nullptr) {
    QList<PropertyDefinition> list;
    PropertyParser parser;
    parser.parse(&list);
    const bool result = parser.addPropertyDefinitions(text);
    if (ok)
        *ok = result;
    return list;
}

// Every case varies only the type and defaultvalue attributes of one property, k, inside one
// propertygroup, G.
QString one(const char* type, const char* defaultValue) {
    return QStringLiteral(
               "<r><propertygroup name=\"G\"><property key=\"k\" type=\"%1\" defaultvalue=\"%2\"/>"
               "</propertygroup></r>")
        .arg(QLatin1String(type), QLatin1String(defaultValue));
}

// Integer defaults are read as numbers, so 007 becomes 7 and unreadable text such as abc or 12x
// becomes 0; textcombo, boolean and stringlist defaults stay as written, and an unknown type still
// yields one PropertyUnknown record with an empty default.
TEST(PropertyParser, DefaultTextsByKind) {
    struct Case {
        const char* type;
        const char* defaultValue;
        int kind;
        const char* text;
    } cases[] = {
        {"integer", "007", PropertyInteger, "7"},
        {"integer", "abc", PropertyInteger, "0"},
        {"integercombo", "12x", PropertyIntegerCombo, "0"},
        {"textcombo", "3", PropertyTextCombo, "3"},
        {"boolean", "0", PropertyBoolean, "0"},
        {"boolean", "true", PropertyBoolean, "true"},
        {"stringlist", "a;b", PropertyStringList, "a;b"},
        {"colour", "red", PropertyUnknown, ""},
    };
    for (const Case& c : cases) {
        const QList<PropertyDefinition> list = parsed(one(c.type, c.defaultValue));
        ASSERT_EQ(list.size(), 1) << c.type;
        EXPECT_EQ(list[0].type, c.kind) << c.type;
        EXPECT_EQ(list[0].defaultValue, QLatin1String(c.text)) << c.type;
    }
}

// groupPath lists the enclosing group names outermost first; description takes the first
// description element, with its text and CDATA joined, and ignores the second. An option without a
// key attribute gets its position as key, so the three options give keys 0, K and 2.
TEST(PropertyParser, RecordsCarryGroupsOptionsAndDescriptions) {
    const QList<PropertyDefinition> list = parsed(QStringLiteral(
        "<properties envId=\"x\"><group name=\"Outer\"><group name=\"Inner\"><propertygroup name=\"Page\">"
        "<property key=\"mode\" name=\"Mode\" type=\"list\" defaultvalue=\"2\">"
        "<description>Pick <![CDATA[<b>one</b>]]></description><description>second</description>"
        "<option>a</option><option key=\"K\">b</option><option>c</option></property>"
        "<property key=\"c\" type=\"textcombo\"><option>x</option></property>"
        "</propertygroup></group></group>"
        "<property key=\"stray\" type=\"text\"/><propertygroup><propertygroup><property key=\"nested\" "
        "type=\"text\"/></propertygroup></propertygroup></properties>"));
    // The property directly under the root and the one in a propertygroup nested inside another
    // propertygroup yield no record.
    ASSERT_EQ(list.size(), 2);
    const PropertyDefinition& mode = list[0];
    EXPECT_EQ(mode.groupPath, (QStringList{QStringLiteral("Outer"), QStringLiteral("Inner")}));
    EXPECT_EQ(mode.propertyGroup, QStringLiteral("Page"));
    EXPECT_EQ(mode.name, QStringLiteral("Mode"));
    EXPECT_EQ(mode.description, QStringLiteral("Pick <b>one</b>"));
    EXPECT_EQ(mode.options, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(mode.optionKeys, (QStringList{QStringLiteral("0"), QStringLiteral("K"), QStringLiteral("2")}));
    // The textcombo's options get no keys at all.
    EXPECT_EQ(list[1].options, QStringList{QStringLiteral("x")});
    EXPECT_TRUE(list[1].optionKeys.isEmpty());
}

// A propertygroup's own appliesto list replaces its group's: Q's group says py, yet b gets project
// alone, with the repeated project kept once and the empty selector dropped.
TEST(PropertyParser, SelectorsAreInheritedAndAChildsOwnWin) {
    const QList<PropertyDefinition> list = parsed(QStringLiteral(
        "<r><group name=\"G\"><propertygroup name=\"P\"><appliesto selector=\"project\"/>"
        "<property key=\"a\" type=\"text\"/></propertygroup></group>"
        "<group name=\"H\"><appliesto selector=\"py\"/><propertygroup name=\"Q\"><appliesto selector=\"project\"/>"
        "<appliesto selector=\"project\"/><appliesto selector=\"\"/><property key=\"b\" type=\"text\"/>"
        "</propertygroup></group></r>"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].appliesTo, QStringList{QStringLiteral("project")});
    EXPECT_EQ(list[1].appliesTo, QStringList{QStringLiteral("project")});

    // appliesTo is true when any appliesto child matches the value, false when none does, and true
    // for an element with no appliesto children.
    QDomDocument document;
    document.setContent(QStringLiteral("<g><appliesto selector=\"c\"/><appliesto selector=\"py\"/></g>"));
    EXPECT_TRUE(appliesTo(document.documentElement(), QStringLiteral("py")));
    EXPECT_FALSE(appliesTo(document.documentElement(), QStringLiteral("project")));
    document.setContent(QStringLiteral("<g/>"));
    EXPECT_TRUE(appliesTo(document.documentElement(), QStringLiteral("anything")));
}

TEST(PropertyParser, ParseStopsAfterAFailedBuildEnvironmentText) {
    FakeBuildEnvironment build{QString()};  // empty: not well formed
    FakeExecutionEnvironment execution(one("text", "x"));
    {
        QList<PropertyDefinition> list;
        PropertyParser parser;
        parser.setEnvironments(&execution, &build);
        // The parser holds a reference on each environment it is given and releases one it
        // replaces, as the count falling back to 1 shows.
        EXPECT_EQ(build.references, 2);
        // The build text is asked for once; its failure makes parse return false and keeps the
        // execution text's record out too.
        EXPECT_FALSE(parser.parse(&list));
        EXPECT_TRUE(list.isEmpty());
        EXPECT_EQ(build.asked, 1);

        QList<PropertyDefinition> only;
        parser.setEnvironments(&execution, nullptr);
        EXPECT_EQ(build.references, 1);
        EXPECT_TRUE(parser.parse(&only));
        EXPECT_EQ(only.size(), 1);
    }
    // Leaving the scope destroys the parser, which releases the execution environment it still
    // held.
    EXPECT_EQ(execution.references, 1);

    PropertyParser none;
    QList<PropertyDefinition> list;
    EXPECT_TRUE(none.parse(&list));
}

// The debug warnings the parser writes, in order.
QStringList warnings;
// Only warning-level messages are kept, in arrival order.
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg)
        warnings << text;
}

TEST(PropertyParser, DebugWarningsNameTheFault) {
    warnings.clear();
    // The previous handler is put back before any assertion, so a failing check cannot leave this
    // recorder installed.
    QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    bool ok = true;
    parsed(QStringLiteral("<r><property>"), &ok);
    EXPECT_FALSE(ok);
    parsed(one("colour", "red"));
    // The group says py, its page project: one warning, and the page's own
    // selector wins.
    const QList<PropertyDefinition> list = parsed(QStringLiteral(
        "<r><group name=\"G\"><appliesto selector=\"py\"/><propertygroup name=\"P\">"
        "<appliesto selector=\"project\"/><appliesto selector=\"py\"/><property key=\"a\" type=\"text\"/>"
        "</propertygroup></group></r>"));
    qInstallMessageHandler(previous);
    // The page selector project, absent from the group's non-empty list, warns once; py is in that
    // list and does not.
    const QStringList expected = {
        QStringLiteral("PropertyParser::addPropertyDefinitions: failed to parse property definitions."),
        QStringLiteral("PropertyEditor::fillTree: Invalid property type 'colour'"),
        QStringLiteral("appliesto: Parent is not empty and does not contain a values used by the child 'project'")};
    EXPECT_EQ(warnings, expected);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].appliesTo, (QStringList{QStringLiteral("project"), QStringLiteral("py")}));
}

}  // namespace
