// The typed name/value items: how each kind shows and parses its values.
#include "morrow/project/propertyitemdata.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Keeps the warnings that the items write while it lives.
class Warnings {
public:
    // The handler being replaced is kept in previous_ for the destructor to restore, and the
    // shared list is emptied so each test sees only its own warnings.
    Warnings() : previous_(qInstallMessageHandler(&Warnings::record)) { list().clear(); }
    ~Warnings() { qInstallMessageHandler(previous_); }
    static QStringList& list() {
        static QStringList warnings;
        return warnings;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg)
            list().append(message);
    }
    QtMessageHandler previous_;
};

// Reads whichever column holds the value, so it stays right after the column count changes.
QString shown(const PropertyItemData& item) { return item.data(item.valueColumn()).toString(); }

TEST(PropertyItemDataTest, ColumnsAndChangeTracking) {
    Warnings warnings;
    PropertyTextItemData item(QStringLiteral("name"), QStringLiteral("v"));
    EXPECT_EQ(item.data(1).toString(), QStringLiteral("v"));
    EXPECT_FALSE(item.data(2).isValid());

    // Three columns put an extra column at 1 and move the value to 2; a request for 4 warns and
    // leaves the value at column 2.
    item.setColumnCount(3);
    item.setData(1, QStringLiteral("extra"));
    EXPECT_EQ(item.data(1).toString(), QStringLiteral("extra"));
    EXPECT_EQ(item.data(2).toString(), QStringLiteral("v"));
    item.setColumnCount(4);
    EXPECT_EQ(item.valueColumn(), 2);
    EXPECT_EQ(warnings.list(), QStringList{QStringLiteral("PropertyItemData: Invalid Column count in setColumnCount")});

    // With no reference value, isChanged compares a store with the value it replaced: w over v is
    // a change, w over w is not.
    item.setData(2, QStringLiteral("w"));
    EXPECT_TRUE(item.isChanged());
    item.setData(2, QStringLiteral("w"));
    EXPECT_FALSE(item.isChanged());

    // A reference value decides whatever the last store did.
    item.setReferenceValue(QStringLiteral("v"));
    EXPECT_TRUE(item.isChanged());
    item.setData(2, QStringLiteral("v"));
    EXPECT_FALSE(item.isChanged());
}

TEST(PropertyItemDataTest, GuardsOfTheValueColumn) {
    PropertyTextItemData item(QStringLiteral("level"), 5);
    item.setValueValid(false);
    EXPECT_EQ(shown(item), QStringLiteral("????"));
    item.setValueHidden(true);
    EXPECT_EQ(shown(item), QString());  // hidden wins over invalid
    item.setValueHidden(false);
    item.setValueValid(true);
    item.setSymbolFound(false);
    EXPECT_EQ(shown(item), QStringLiteral("Error: Symbol 'level' not found"));
    item.setSymbol(QStringLiteral("$main.level"));
    EXPECT_EQ(shown(item), QStringLiteral("Error: Symbol '$main.level' not found"));
    // The boolean, flags and list displays do not apply the guards.
    PropertyBoolItemData flag(QStringLiteral("on"), 1);
    flag.setValueValid(false);
    EXPECT_EQ(shown(flag), QStringLiteral("Yes"));
}

// Decoration answers only for column 1, the value column of a two-column item, while the tool tip
// also answers for column 0.
TEST(PropertyItemDataTest, DecorationOnlyInTheValueColumnToolTipEverywhere) {
    PropertyTextItemData item(QStringLiteral("a"), QStringLiteral("b"));
    item.setDecoration(QStringLiteral("picture"));
    item.setToolTip(QStringLiteral("tip"));
    EXPECT_FALSE(item.decoration(0).isValid());
    EXPECT_EQ(item.decoration(1).toString(), QStringLiteral("picture"));
    EXPECT_EQ(item.toolTip(0).toString(), QStringLiteral("tip"));
}

struct FormatCase {
    int width;
    qulonglong value;
    int format;
    const char* text;
};

// As the expected texts show, format 0 is signed with an explicit sign, 1 unsigned, 2 the signed
// value over 2^(width-1), 3 hex in width/4 digits, 4 binary in width digits, 5 the value's own
// text. Values are masked to the width first: 0x1FD at 8 bits keeps 0xFD, which signed is 253 -
// 256 = -3.
TEST(PropertyItemDataTest, MultiFormatDisplay) {
    const FormatCase cases[] = {
        {8, 0xFF, 0, "-1"},
        {8, 0xFF, 1, "255"},
        {8, 0xFF, 3, "0xFF"},
        {8, 0xFF, 4, "0b11111111"},
        {8, 5, 0, "+5"},
        {8, 0, 0, "+0"},
        {8, 0x1FD, 0, "-3"},  // masked to 0xFD
        {24, 0x400000, 2, "0.5"},
        {24, 0xC00000, 2, "-0.5"},
        {24, 0x800000, 2, "-1"},
        {16, 0x7FFF, 2, "0.9999695"},
        {24, 0xABCD, 3, "0x00ABCD"},
        {32, 0xFFFFFFFF, 1, "4294967295"},
        {32, 0x80000000, 0, "-2147483648"},
        {4, 0x12345, 5, "74565"},  // the value's own text, unmasked
        {8, 1, 9, "Unsupported format"},
        {48, 0xFFFFFFFFFFFFull, 0, "-1"},
        {6, 5, 4, "0b000101"},
        {0, 0xFFFFFFFF, 1, "4294967295"},  // no width: 32 bits
    };
    for (const FormatCase& c : cases) {
        PropertyMultiFormatItemData item(QStringLiteral("r"), c.value);
        item.setParameter(c.width);
        item.setFormat(c.format);
        EXPECT_EQ(shown(item), QString::fromLatin1(c.text)) << c.width << " " << c.value << " " << c.format;
    }
    // A text in place of a number shows as it is; no value shows as 0.
    PropertyMultiFormatItemData message(QStringLiteral("r"), QStringLiteral("no target"));
    message.setParameter(16);
    EXPECT_EQ(shown(message), QStringLiteral("no target"));
    message.setData(1, QVariant());
    // No format was set here, and the default renders 16 bits as four hex digits.
    EXPECT_EQ(shown(message), QStringLiteral("0x0000"));
}

struct ParseCase {
    int width;
    int format;
    const char* text;
    QVariant expected;  // invalid: no value
};

// Format 3 reads 0x or 0X hex, 0b binary, a leading 0 as octal (017 is 15) and signed decimal,
// giving 0 for unreadable text. Format 2 scales by 2^(width-1) and clamps: 0.5 at 16 bits is 0.5 ×
// 32768 = 0x4000, 1 and 3.7 clamp to 0x7FFF, -2 to 0x8000, and -0.00001 × 32768 ≈ -0.33 goes down
// to -1, stored as 0xFFFF.
TEST(PropertyItemDataTest, MultiFormatParse) {
    const ParseCase cases[] = {
        {32, 3, "0x1F", 31},         {32, 3, "-2", -2},           {32, 3, "0b101", 5},
        {32, 3, "017", 15},          {32, 3, "12", 12},           {32, 3, "+7", 7},
        {32, 3, "0XfF", 255},        {32, 3, "nonsense", 0},      {32, 0, "-0x10", -16},
        {16, 2, "0.5", 0x4000},      {16, 2, "-1", 0x8000},       {16, 2, "1", 0x7FFF},
        {16, 2, "3.7", 0x7FFF},      {16, 2, "-2", 0x8000},       {16, 2, "-0.5", 0xC000},
        {16, 2, "0.00001", 0},  // truncates toward minus infinity
        {16, 2, "-0.00001", 0xFFFF}, {16, 2, "half", QVariant()}, {16, 5, "as typed", QStringLiteral("as typed")},
    };
    for (const ParseCase& c : cases) {
        PropertyMultiFormatItemData item(QStringLiteral("r"), 0);
        item.setParameter(c.width);
        item.setFormat(c.format);
        const QVariant parsed = item.parseValue(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.isValid(), c.expected.isValid()) << c.text;
        if (c.expected.isValid()) {
            EXPECT_TRUE(parsed == c.expected) << c.text << " gave " << parsed.toString().toStdString();
        }
    }
}

// Bytes are least significant first: 78 56 34 12 shows as 0x12345678; at 12 bits, 34 12 is 0x1234
// masked to 0x234 in three digits.
TEST(PropertyItemDataTest, LongHexDisplayAndParse) {
    PropertyLongHexItemData item(QStringLiteral("key"), QByteArray("\x78\x56\x34\x12", 4));
    item.setWidth(32);
    EXPECT_EQ(shown(item), QStringLiteral("0x12345678"));
    item.setWidth(12);
    item.setData(1, QByteArray("\x34\x12", 2));
    EXPECT_EQ(shown(item), QStringLiteral("0x234"));

    item.setWidth(32);
    bool ok = false;
    // parseHex pads the little-endian result to width/8 bytes, 0x1 giving 01 00 00 00, and accepts
    // surrounding spaces, 0X, a lone 0 and an empty 0x.
    EXPECT_EQ(item.parseHex(QStringLiteral("0x1"), &ok), QByteArray("\x01\0\0\0", 4));
    EXPECT_TRUE(ok);
    EXPECT_EQ(item.parseHex(QStringLiteral("  0X00ff "), &ok), QByteArray("\xFF\0\0\0", 4));
    EXPECT_TRUE(ok);
    EXPECT_EQ(item.parseHex(QStringLiteral(" 0 "), &ok), QByteArray(4, '\0'));
    EXPECT_TRUE(ok);
    EXPECT_EQ(item.parseHex(QStringLiteral("0x"), &ok), QByteArray(4, '\0'));
    EXPECT_TRUE(ok);
    // Digits beyond the width extend the bytes.
    EXPECT_EQ(item.parseHex(QStringLiteral("0x123456789A"), &ok), QByteArray("\x9A\x78\x56\x34\x12", 5));
    // Text without the 0x prefix other than a lone 0, or with a non-hex digit, clears ok.
    item.parseHex(QStringLiteral("12"), &ok);
    EXPECT_FALSE(ok);
    item.parseHex(QStringLiteral("0x12g"), &ok);
    EXPECT_FALSE(ok);
}

// Names come one character each or comma separated, and the last name is bit 0: C,Z,N with 6
// (binary 110) shows C,Z,-. Bits beyond the names are dropped, and empty names between commas take
// no bit, so ,Carry,,Zero with 2 sets Carry.
TEST(PropertyItemDataTest, FlagsDisplay) {
    const struct {
        const char* names;
        unsigned value;
        const char* text;
    } cases[] = {
        {"CZN", 5, "C-N"},
        {"C,Z,N", 6, "C,Z,-"},
        {"Carry,Zero", 1, "-,Zero"},
        {"AB", 3, "AB"},
        {"AB", 0, "--"},
        {"AB", 7, "AB"},  // masked to two bits
        {",Carry,,Zero", 2, "Carry,-"},
    };
    for (const auto& c : cases) {
        PropertyFlagsItemData item(QStringLiteral("flags"), c.value);
        item.setFlagNames(QString::fromLatin1(c.names));
        EXPECT_EQ(shown(item), QString::fromLatin1(c.text)) << c.names << " " << c.value;
    }
}

TEST(PropertyItemDataTest, BooleanAndKeyedList) {
    Warnings warnings;
    PropertyBoolItemData flag(QStringLiteral("on"), 0);
    EXPECT_EQ(shown(flag), QStringLiteral("No"));
    flag.setData(1, 1);
    EXPECT_EQ(shown(flag), QStringLiteral("Yes"));

    PropertyListItemData list(QStringLiteral("output"), QStringLiteral("k2"));
    // Items pair display texts with keys by position; the stored value is a key, shown as its
    // text, and keyForText maps back.
    list.setItems({QStringLiteral("stderr"), QStringLiteral("stdout")}, {QStringLiteral("k1"), QStringLiteral("k2")});
    EXPECT_EQ(shown(list), QStringLiteral("stdout"));
    EXPECT_EQ(list.keyForText(QStringLiteral("stderr")), QStringLiteral("k1"));
    EXPECT_TRUE(warnings.list().isEmpty());

    // An unknown key invalidates the value column and an unknown text returns an empty key, each
    // writing its own warning, in that order.
    list.setData(1, QStringLiteral("k9"));
    EXPECT_FALSE(list.data(1).isValid());
    EXPECT_EQ(list.keyForText(QStringLiteral("none")), QString());
    EXPECT_EQ(warnings.list(), (QStringList{QStringLiteral("Key index out of range of items"),
                                            QStringLiteral("Item index out of range of keys")}));
}

TEST(PropertyItemDataTest, KindTestsAnswerTheirOwnKind) {
    PropertyIntegerComboItemData integerCombo(QStringLiteral("n"), 0);
    EXPECT_TRUE(integerCombo.isTextCombo());
    EXPECT_TRUE(integerCombo.isIntegerCombo());
    EXPECT_FALSE(integerCombo.isText());
    PropertyTextComboItemData textCombo(QStringLiteral("n"), 0);
    EXPECT_TRUE(textCombo.isTextCombo());
    EXPECT_FALSE(textCombo.isIntegerCombo());
    PropertyCustomEditorItemData browse(QStringLiteral("n"), 0);
    EXPECT_TRUE(browse.isCustomEditor());
    EXPECT_EQ(browse.dialogType(), 0);
}

TEST(PropertyItemDataTest, ChildrenAreLinkedAtTheirRowAndOwnedByTheParent) {
    auto root = std::make_unique<PropertyItemData>(QStringLiteral("root"), QVariant());
    auto* b = new PropertyTextItemData(QStringLiteral("b"), 0, root.get());
    // A row places the child there, pushing b to 1; without a row, or past the end as with 7, the
    // child is appended.
    auto* a = new PropertyTextItemData(QStringLiteral("a"), 0, root.get(), 0);
    auto* c = new PropertyTextItemData(QStringLiteral("c"), 0, root.get(), 7);  // past the end: appended
    EXPECT_EQ(root->child(0), a);
    EXPECT_EQ(root->child(1), b);
    EXPECT_EQ(c->row(), 2);
    EXPECT_EQ(root->child(3), nullptr);
    EXPECT_EQ(root->child(-1), nullptr);

    // removeChild refuses a row outside the children and otherwise unlinks the child, clearing its
    // parent; removal leaves b to be deleted here.
    EXPECT_FALSE(root->removeChild(3));
    EXPECT_TRUE(root->removeChild(1));
    EXPECT_EQ(root->childCount(), 2);
    EXPECT_EQ(b->parent(), nullptr);
    delete b;
}

TEST(PropertyItemDataTest, ExpansionIsACount) {
    PropertyItemData item(QStringLiteral("a"), 0);
    // Each true adds one and each false takes one, never below zero: 0, 1, 2, 1 is still expanded,
    // and the final false reaches 0.
    item.setExpanded(false);
    item.setExpanded(true);
    item.setExpanded(true);
    item.setExpanded(false);
    EXPECT_TRUE(item.isExpanded());
    item.setExpanded(false);
    EXPECT_FALSE(item.isExpanded());
}

}  // namespace
