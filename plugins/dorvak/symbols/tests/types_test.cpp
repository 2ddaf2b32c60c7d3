/*
 * Tests how the type classes read, show and write values through the resolver of a fake DSP
 * target, with every value placed at data address 0x100. Integer reading and writing run as
 * parameterized tables whose cases name their tests; ranges, arrays and structs have single tests.
 * Values span several 24-bit storage units with the most significant unit at the lowest address,
 * and the text form pads to six hex digits per unit.
 */
#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/symbols/symboltypes.h"

#include "fakes.h"
#include "testsupport/qtprint.h"

#include <gtest/gtest.h>

namespace {

// Address of every value in these tests; the fixture's at points there.
constexpr quint32 kAt = 0x100;

// resolver is the fake target's own, so reads and writes land in target.dsp.dm.
class Types : public testing::Test {
protected:
    DspTarget target;
    LocationResolver* resolver = &target.resolver;
    const Location at = Location().withMemory(kAt, DspTarget::kData);

    void put(quint32 address, unsigned value) { target.dsp.dm[address] = value; }
};

// One reading case: type parameters, the words to store, and the expected variant and text.
struct TextCase {
    const char* name;
    int bits;
    bool isSigned, isChar;
    QList<unsigned> words;  // at kAt onwards
    QVariant value;
    const char* text;
};

// Test names and messages show the case by its name.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class IntegerValues : public Types, public testing::WithParamInterface<TextCase> {};

// The metatype is compared too, since a variant of another type could still compare equal.
TEST_P(IntegerValues, ReadAndShown) {
    const TextCase& c = GetParam();
    for (int i = 0; i < c.words.size(); ++i)
        put(kAt + quint32(i), c.words[i]);
    const IntegerType type(QStringLiteral(" "), c.bits, c.isSigned, c.isChar);
    const QVariant value = type.value(at, resolver);
    EXPECT_EQ(value.metaType(), c.value.metaType());
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(type.valueText(at, resolver), QString::fromLatin1(c.text));
}

// Worked cases: a 16-bit signed -1 reads as -1 but its text shows the whole 24-bit word; 48 bits
// read 0xFFFFFF then 0xFFFFFE as -2; 64 bits read three words as (0x1 << 24) | 0x2 = 0x1000002; 72
// bits do not fit 64 and come back as a string.
const TextCase kTextCases[] = {
    {"unsigned24", 24, false, false, {0xABCDEF}, QVariant(11259375), "0xABCDEF"},
    {"unsigned24_padded", 24, false, false, {0xABCD}, QVariant(0xABCD), "0x00ABCD"},
    {"signed16_masked_text", 16, true, false, {0xFFFF}, QVariant(-1), "0xFFFFFF"},
    {"char", 8, false, true, {0x41}, QVariant(0x41), "'A' 0x000041"},
    {"char_newline", 8, false, true, {0x0A}, QVariant(0x0A), "'\\n' 0x00000A"},
    // A value of two units read as one 32-bit value: the DSP resolver reads one word.
    {"unsigned32_two_units", 32, false, false, {0x12, 0x345678}, QVariant(0x12u), "0x000000000012"},
    {"signed48", 48, true, false, {0xFFFFFF, 0xFFFFFE}, QVariant(qlonglong(-2)), "0xFFFFFFFFFFFE"},
    {"unsigned64", 64, false, false, {0, 0x000001, 0x000002}, QVariant(qulonglong(0x1000002)), "0x000000000001000002"},
    {"wide",
     72,
     false,
     false,
     {0xABCDEF, 0x123456, 0x7890AB},
     QVariant(QStringLiteral("0xABCDEF1234567890AB")),
     "0xABCDEF1234567890AB"},
};

// Each instance is named by the case's name field.
INSTANTIATE_TEST_SUITE_P(Table, IntegerValues, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// name() gives the class name; displayName() gives the given name, or the pretty name when that is
// empty; size counts 24-bit units, one for 24 bits and two for 32; a scalar's child is a
// placeholder named "----".
TEST_F(Types, IntegerNamesAndSizes) {
    const IntegerType u24(QStringLiteral(" "), 24, false, false);
    EXPECT_EQ(u24.prettyName(), QStringLiteral("24-bit unsigned integer"));
    EXPECT_EQ(u24.displayName(), QStringLiteral(" "));
    EXPECT_EQ(u24.name(), QStringLiteral("IntegerType"));
    EXPECT_EQ(u24.size(resolver), 1);
    EXPECT_EQ(u24.childCount(resolver), 0);
    EXPECT_TRUE(u24.isWritable());
    EXPECT_TRUE(u24.checksIndex());
    EXPECT_EQ(IntegerType(QString(), 16, true, false).displayName(), QStringLiteral("16-bit signed integer"));
    EXPECT_EQ(IntegerType(QString(), 32, false, false).size(resolver), 2);
    EXPECT_EQ(u24.child(at, 0, resolver).name(), QStringLiteral("----"));
}

TEST_F(Types, UnreadableLocationShowsQuestionMarks) {
    target.dsp.failing.insert(kAt);
    const IntegerType type(QStringLiteral(" "), 24, false, false);
    EXPECT_EQ(type.value(at, resolver), QVariant(QStringLiteral("????")));
    EXPECT_EQ(type.valueText(at, resolver), QStringLiteral("????"));
    EXPECT_EQ(type.valueText(Location(), resolver), QStringLiteral("????"));
    EXPECT_EQ(RangeType(QString(), 0, 9).valueText(at, resolver), QStringLiteral("????"));
}

// One write case: the text to parse, whether it is accepted, and the words expected from kAt
// onwards.
struct WriteCase {
    const char* name;
    int bits;
    bool isSigned;
    const char* text;
    bool accepted;
    QList<unsigned> words;
};

// Test names and messages show the case by its name.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class IntegerWrites : public Types, public testing::WithParamInterface<WriteCase> {};

TEST_P(IntegerWrites, ParseAndWrite) {
    const WriteCase& c = GetParam();
    const IntegerType type(QStringLiteral(" "), c.bits, c.isSigned, false);
    EXPECT_EQ(type.setValueText(QString::fromLatin1(c.text), at, resolver), c.accepted);
    // A refused text writes nothing at all.
    if (!c.accepted) {
        EXPECT_TRUE(target.dsp.writes.isEmpty());
        return;
    }
    for (int i = 0; i < c.words.size(); ++i)
        EXPECT_EQ(target.dsp.dm.value(kAt + quint32(i)), c.words[i]) << i;
}

// Worked cases: "abc 0x12" takes the hex number wherever it stands; 0x123456789 keeps its last 24
// bits, 0x456789; 4294967296 is 0x100000000, split into 0x000100 above and 0 below; -1 is refused
// when unsigned and stored as 0xFFFFFF when signed.
const WriteCase kWriteCases[] = {
    {"hex", 24, false, "0x1F", true, {0x1F}},
    {"hex_upper_prefix", 24, false, "0X1f", true, {0x1F}},
    {"decimal_with_blanks", 24, false, "  31 ", true, {0x1F}},
    {"hex_anywhere", 24, false, "abc 0x12", true, {0x12}},
    {"negative_unsigned_refused", 24, false, "-1", false, {}},
    {"negative_signed", 24, true, "-1", true, {0xFFFFFF}},
    {"long_hex_keeps_last_digits", 24, false, "0x123456789", true, {0x456789}},
    {"words_most_significant_first", 48, false, "0x123456789ABC", true, {0x123456, 0x789ABC}},
    {"decimal_64", 48, false, "4294967296", true, {0x000100, 0x000000}},
    {"not_a_number", 24, false, "twelve", false, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, IntegerWrites, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// A range type sizes itself by its bounds: 0..9 needs one unit, 5..5 none, and 0..0x1000000 two
// since 0x1000000 passes 24 bits; reads are signed unless the name is "unsigned int", and "char"
// shows a character.
TEST_F(Types, Ranges) {
    const RangeType digits(QString(), 0, 9);
    EXPECT_EQ(digits.prettyName(), QStringLiteral("0..9"));
    EXPECT_EQ(digits.size(resolver), 1);
    EXPECT_EQ(RangeType(QString(), 5, 5).size(resolver), 0);
    EXPECT_EQ(RangeType(QString(), 0, 0x1000000).size(resolver), 2);
    put(kAt, 0xFFFFFE);
    // 0xFFFFFE read as a signed 24-bit word is -2.
    EXPECT_EQ(digits.value(at, resolver), QVariant(-2));
    EXPECT_EQ(digits.valueText(at, resolver), QStringLiteral("0xFFFFFE"));
    const RangeType unsignedRange(QStringLiteral("unsigned int"), 0, 9);
    EXPECT_EQ(unsignedRange.value(at, resolver), QVariant(0xFFFFFEu));
    const RangeType chars(QStringLiteral("char"), 0, 255);
    put(kAt, 0x41);
    EXPECT_EQ(chars.valueText(at, resolver), QStringLiteral("'A' 0x000041"));
    // The zero-unit range 5..5 reads nothing and gives 0.
    EXPECT_EQ(RangeType(QString(), 5, 5).value(at, resolver), QVariant(0));
    // -1 fits -4..4 and is stored as the 24-bit word 0xFFFFFF, but falls outside 0..4 and is
    // refused there.
    EXPECT_TRUE(RangeType(QString(), -4, 4).setValueText(QStringLiteral("-1"), at, resolver));
    EXPECT_EQ(target.dsp.dm.value(kAt), 0xFFFFFFu);
    EXPECT_FALSE(RangeType(QString(), 0, 4).setValueText(QStringLiteral("-1"), at, resolver));
}

// Ten indices of one-unit words give ten children and ten units, and element 3 reads kAt + 3.
TEST_F(Types, Arrays) {
    IntegerType word(QStringLiteral(" "), 24, false, false);
    RangeType tenIndices(QString(), 0, 9);
    const ArrayType array(QString(), &tenIndices, &word);
    EXPECT_EQ(array.childCount(resolver), 10);
    EXPECT_EQ(array.size(resolver), 10);
    EXPECT_EQ(array.prettyName(), QStringLiteral(" [0..9]"));
    put(kAt + 3, 0x333);
    const Symbol element = array.child(at, 3, resolver);
    EXPECT_FALSE(element.hasName());
    EXPECT_EQ(element.type(), &word);
    EXPECT_EQ(element.valueText(resolver, 0), QStringLiteral("0x000333"));
    // The array itself has no value text and refuses writes.
    EXPECT_EQ(array.valueText(at, resolver), QString());
    EXPECT_FALSE(array.setValueText(QStringLiteral("1"), at, resolver));

    RangeType one(QString(), 0, 0);
    StructType empty(QString(), 0, {});
    // With an empty struct as element, one index still gives one child but ten give none, and a
    // null element gives none.
    EXPECT_EQ(ArrayType(QString(), &one, &empty).childCount(resolver), 1);
    EXPECT_EQ(ArrayType(QString(), &tenIndices, &empty).childCount(resolver), 0);
    EXPECT_EQ(ArrayType(QString(), &tenIndices, nullptr).childCount(resolver), 0);

    RangeType four(QString(), 0, 3);
    IntegerType named(QStringLiteral("int"), 24, true, false);
    ArrayType inner(QString(), &four, &named);
    const ArrayType outer(QString(), &tenIndices, &inner);
    // Nested names put the innermost element's name first, then the outer range, then the inner
    // one.
    EXPECT_EQ(outer.prettyName(), QStringLiteral("int[0..9][0..3]"));
}

// Members carry a bit offset and width: a at bits 0..23, b at 24..47 in the next word, f eight
// bits at 12; the 48 bits make storageUnits 2.
TEST_F(Types, StructMembers) {
    IntegerType word(QStringLiteral(" "), 24, false, false);
    const StructType type(
        QString(), 6,
        {TypeElement(QStringLiteral("a"), &word, 0, 24), TypeElement(QStringLiteral("b"), &word, 24, 24),
         TypeElement(QStringLiteral("f"), &word, 12, 8)});
    EXPECT_EQ(type.prettyName(), QStringLiteral("struct"));
    EXPECT_EQ(type.displayName(), QStringLiteral("struct"));
    EXPECT_EQ(type.size(resolver), 0);
    EXPECT_EQ(type.childCount(resolver), 3);
    EXPECT_EQ(type.storageUnits(resolver), 2);
    put(kAt, 0xABCDEF);
    put(kAt + 1, 0x123456);
    // b starts at bit 24, so it is the whole word at kAt + 1.
    const Symbol b = type.child(at, 1, resolver);
    EXPECT_EQ(b.name(), QStringLiteral("b"));
    EXPECT_EQ(b.valueText(resolver, 0), QStringLiteral("0x123456"));
    const Symbol f = type.child(at, 2, resolver);
    EXPECT_TRUE(f.locations().first().hasBitField);
    // f takes bits 12..19 of 0xABCDEF: 0xABCDEF >> 12 is 0xABC, masked to 0xBC.
    EXPECT_EQ(f.value(resolver, 0), QVariant(0xBC));
    EXPECT_TRUE(f.setValueText(QStringLiteral("0x5A"), resolver, 0));
    // Writing 0x5A replaces only those eight bits, keeping the rest: 0xABCDEF becomes 0xA5ADEF.
    EXPECT_EQ(target.dsp.dm.value(kAt), 0xA5ADEFu);
    EXPECT_EQ(type.valueText(at, resolver), QString());
}

}  // namespace
