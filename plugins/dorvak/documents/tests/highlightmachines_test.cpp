/*
 * Checks the line highlighting functions on their own. Each table case gives a line, the state
 * carried in from the line before, one expected format digit per character and the state handed to
 * the next line. Each line is passed with a blank appended, so the digit strings are one longer
 * than the line. The XML cases look names up in a small table of map-file tags and attributes.
 */
#include "dorvak/plugin/documents/highlightmachines.h"

#include "testsupport/qtprint.h"

#include <gtest/gtest.h>

namespace {

// The formats of a line as digits, one per character (the appended blank
// included).
QString digits(const dorvak::Highlighting& h) {
    QString text;
    for (int format : h.formats)
        text += QString::number(format);
    return text;
}

struct LineCase {
    const char* name;
    const char* line;
    int before;
    const char* formats;
    int after;
};

// Test names and messages show the case by its name.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class Assembler : public testing::TestWithParam<LineCase> {};

TEST_P(Assembler, FormatsEachCharacter) {
    const dorvak::Highlighting h = dorvak::highlightAssembler(QString::fromLatin1(GetParam().line) + QLatin1Char(' '),
                                                              GetParam().before);
    EXPECT_EQ(digits(h), QLatin1String(GetParam().formats)) << GetParam().line;
    EXPECT_EQ(h.state, GetParam().after);
}

// Traced on "label": "loop" is 8 with its colon 1, and only the 1 at column 17 is a number (3),
// the digits of r0 staying part of names. State 4 marks an open block comment and 9 an open
// double-quoted string; each is taken up again when passed as the next line's before.
const LineCase kAssemblerCases[] = {
    {"label", "loop:  r0 = r0 + 1;", 0, "88881111111111111311", 0},
    {"question_mark_stops_labels", "a ? b : c", 0, "1111111111", 0},
    {"double_colon_is_no_label", "x::y", 0, "11111", 0},
    {"open_block_comment", "/* open comment", 0, "2222222222222222", 4},
    {"comment_goes_on", "still */ x", 4, "22222222111", 0},
    {"line_comment", "r1; // note", 0, "111122222222", 0},
    {"directives", ".MODULE $M.main;", 0, "66666661116666611", 0},
    {"include", "#include \"x.h\"", 0, "777777771144411", 0},
    {"hex_number", "0x1F + r12", 0, "33331111111", 0},
    {"number_after_blank", "r2 = 42", 0, "11111331", 0},
    {"decimal_point", "3.5;", 0, "33311", 0},
    {"escaped_quote", "'a\\'b'", 0, "1444411", 0},
    {"unfinished_string", "\"abc", 0, "14444", 9},
    {"string_goes_on", "de\" x", 9, "441111", 0},
};

INSTANTIATE_TEST_SUITE_P(Lines, Assembler, testing::ValuesIn(kAssemblerCases),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(AssemblerBrackets, RecordedWhateverTheState) {
    const dorvak::Highlighting h = dorvak::highlightAssembler(QStringLiteral("M[r1] = (x) // {y} "), 0);
    QString seen;
    for (const auto& [position, bracket] : h.brackets)
        seen += QStringLiteral("%1%2 ").arg(position).arg(bracket);
    // Positions count from the line's start, and the braces inside the // comment are recorded as
    // well.
    EXPECT_EQ(seen, QStringLiteral("1[ 4] 8( 10) 15{ 17} "));
}

const dorvak::XmlNames& mapNames() {
    // The table is indexed by name length, then by name, giving the format: 5 for the two tags, 6
    // for the five attributes. It is built once, on the first call.
    static const dorvak::XmlNames names = [] {
        dorvak::XmlNames table;
        for (const char* tag : {"memorymap", "mapping"})
            table[int(strlen(tag))][QLatin1String(tag)] = 5;
        for (const char* attribute : {"name", "size", "addr", "type", "side"})
            table[int(strlen(attribute))][QLatin1String(attribute)] = 6;
        return table;
    }();
    return names;
}

class Xml : public testing::TestWithParam<LineCase> {};

TEST_P(Xml, FormatsEachCharacter) {
    const dorvak::Highlighting h = dorvak::highlightXml(QString::fromLatin1(GetParam().line) + QLatin1Char(' '),
                                                        GetParam().before, mapNames());
    EXPECT_EQ(digits(h), QLatin1String(GetParam().formats)) << GetParam().line;
    EXPECT_EQ(h.state, GetParam().after);
}

// Names outside the table stay 1, as "tag" does. State 1 is a comment still open at the line's
// end. A quote after a plain name still opens a string, as "y" shows.
const LineCase kXmlCases[] = {
    {"mapping", "<mapping side=\"DM\" addr=\"0\" size=\"100\"/>", 0, "15555555166661144116666114116666114441111", 0},
    {"unknown_attribute", "<mapping tag=\"x\"/>", 0, "1555555511111141111", 0},
    {"comment_across_lines", "<!-- a", 0, "2222222", 1},
    {"comment_ends", "b --> <x/>", 1, "22222111111", 0},
    {"name_before_quote", "x\"y\"", 0, "11411", 0},
    {"number", "5 x", 0, "3111", 0},
};

INSTANTIATE_TEST_SUITE_P(Lines, Xml, testing::ValuesIn(kXmlCases),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

}  // namespace
