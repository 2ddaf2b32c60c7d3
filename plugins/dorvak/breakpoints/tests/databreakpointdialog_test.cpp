/*
 * Tests the data breakpoint dialog against a small symbol tree. A fixture builds the tree and
 * hands it, with the target's resolver, to a Symbols model and to the dialog; helpers type into
 * the address combo and read its history. The tests cover the form's texts and default state, and
 * the parsing of numbers and symbols with element indexes through parseAddress and address. They
 * also cover accept: a disabled breakpoint closes without parsing, an unknown text shows one
 * message box and keeps the dialog open, and accepted texts fill a history of at most ten distinct
 * entries.
 */
#include "dorvak/plugin/breakpoints/databreakpointdialog.h"

#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/symbols/symboltypes.h"
#include "fakes.h"
#include "morrow/shell/testing/widgettest.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// Symbols: `$table`, three words at 0x8100 (known only with its "$"), and
// `count`, a plain word at 0x20.
class DataBreakpoint : public WidgetTest {
protected:
    DataBreakpoint() {
        builder.reset();
        // The array's indexes run 0 to 2, so its elements sit at 0x8100, 0x8101 and 0x8102;
        // "count" is a plain word without elements.
        builder.rootScope()->addSymbol(variable("$table", &threeElements, 0x8100));
        builder.rootScope()->addSymbol(variable("count", &builder.word, 0x20));
        symbols.setBuilder(&builder, false);
        symbols.setResolver(&target.resolver, false);
    }
    static Symbol variable(const char* name, SymbolType* type, quint32 address) {
        return Symbol(QLatin1String(name), type, Location().withMemory(address, DspTarget::kData), true);
    }
    // The combo's edit text is set directly, without adding a history item.
    void type(const QString& text) { dialog.AddressCombo->setEditText(text); }
    QStringList history() const {
        QStringList entries;
        for (int i = 0; i < dialog.AddressCombo->count(); ++i)
            entries << dialog.AddressCombo->itemText(i);
        return entries;
    }

    DspTarget target;
    TreeBuilder builder;
    // Members are built in declaration order: threeElements needs builder.word, and the dialog
    // needs symbols and target.resolver, so each comes after what it uses.
    RangeType threeIndices{QString(), 0, 2};
    ArrayType threeElements{QString(), &threeIndices, &builder.word};
    Symbols symbols;
    DataBreakpointDialog dialog{&symbols, &target.resolver, nullptr};
};

TEST_F(DataBreakpoint, TheFormHasItsTextsAndStartsDisabled) {
    EXPECT_EQ(dialog.objectName(), QStringLiteral("BreakpointDialogBase"));
    // A name given to the constructor becomes the object name; without one, the form's own name
    // stays.
    EXPECT_EQ(DataBreakpointDialog(nullptr, nullptr, nullptr, "named").objectName(), QStringLiteral("named"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Data Breakpoint"));
    EXPECT_GE(dialog.width(), 271);
    EXPECT_GE(dialog.height(), 233);
    EXPECT_EQ(dialog.textLabel1->text(), QStringLiteral("Address or symbol:"));
    EXPECT_TRUE(dialog.AddressCombo->isEditable());
    EXPECT_EQ(dialog.AddressCombo->maxCount(), 10);
    EXPECT_TRUE(dialog.AddressCombo->whatsThis().startsWith(
        QStringLiteral("<p>Enter the address or symbol where you want to place the breakpoint.</p>\n\n\n\nAddress")));
    EXPECT_TRUE(dialog.AddressCombo->whatsThis().endsWith(QStringLiteral("$main.delayline[100] (symbol with offset)")));
    EXPECT_TRUE(dialog.ButtonGroup->title().isEmpty());
    const QList<QRadioButton*> buttons = {dialog.DisabledRB, dialog.ReadRB, dialog.WriteRB, dialog.ReadWriteRB};
    QStringList texts;
    for (QRadioButton* button : buttons)
        texts << button->text();
    EXPECT_EQ(texts, QStringList({"Disabled", "Read", "Write", "Read/write"}));
    EXPECT_TRUE(dialog.DisabledRB->isChecked());
    // This is the dialog's own isEnabled, which is false while Disabled is checked.
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_EQ(dialog.pushButton1->text(), QStringLiteral("OK"));
    EXPECT_EQ(dialog.pushButton2->text(), QStringLiteral("Cancel"));
}

struct ParseCase {
    const char* name;
    const char* text;
    bool ok;
    unsigned address;
};
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class Parsing : public DataBreakpoint, public testing::WithParamInterface<ParseCase> {};

TEST_P(Parsing, TurnsTheTextIntoADataAddress) {
    const ParseCase& c = GetParam();
    type(QLatin1String(c.text));
    // The preset differs from every expected address, so a successful parse is seen to have
    // written the result.
    unsigned address = 0xDEAD;
    EXPECT_EQ(dialog.parseAddress(&address), c.ok);
    if (c.ok) {
        EXPECT_EQ(address, c.address);
    }
    // address() gives 0 for every text that fails to parse.
    EXPECT_EQ(dialog.address(), c.ok ? c.address : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Parsing,
    testing::Values(ParseCase{"Hexadecimal", "0x1234", true, 0x1234}, ParseCase{"Decimal", "1234", true, 1234},
                    ParseCase{"Octal", "01234", true, 01234}, ParseCase{"Symbol", "$table", true, 0x8100},
                    ParseCase{"LastElement", "$table[2]", true, 0x8102},
                    ParseCase{"PastTheLastElement", "$table[3]", false, 0},
                    ParseCase{"DollarAddedOnTheSecondTry", "table[1]", true, 0x8101},
                    ParseCase{"BlanksAround", "  $table [ 1 ]  ", true, 0x8101},
                    ParseCase{"PlainWordHasNoElements", "count", false, 0},
                    ParseCase{"TwoIndexes", "$table[1][1]", false, 0},
                    ParseCase{"NegativeIndex", "$table[-1]", false, 0}, ParseCase{"UnknownName", "nothing", false, 0},
                    ParseCase{"Empty", "", false, 0}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST_F(DataBreakpoint, DisabledAcceptsWithoutLookingAtTheText) {
    dialog.show();
    // With Disabled checked, OK closes without a message box and adds no history, even with an
    // empty text.
    dialog.pushButton1->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(DataBreakpoint, ATextThatNamesNothingKeepsTheDialogOpen) {
    dialog.show();
    dialog.ReadRB->setChecked(true);
    type(QStringLiteral("nothing"));
    dialog.pushButton1->click();
    // Exactly one box is shown, the dialog stays visible and the rejected text is not kept.
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].title, QStringLiteral("Data Breakpoint"));
    EXPECT_EQ(prompter_.boxes()[0].text, QStringLiteral("The address or symbol that you entered is not valid."));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(history().isEmpty());
    dialog.pushButton2->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(DataBreakpoint, AcceptedTextsMakeAHistoryOfTenDistinctEntries) {
    dialog.WriteRB->setChecked(true);
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_EQ(dialog.kind(), 1);
    dialog.ReadWriteRB->setChecked(true);
    EXPECT_EQ(dialog.kind(), 2);
    dialog.ReadRB->setChecked(true);
    EXPECT_EQ(dialog.kind(), 0);
    // The texts are decimal, for example "32768" for 0x8000. Twelve acceptances leave ten entries
    // with the first text still at the front, and accepting "32771" again does not grow the
    // history.
    for (int i = 0; i < 12; ++i) {
        dialog.show();
        type(QString::number(0x8000 + i));
        QTest::keyClick(dialog.AddressCombo->lineEdit(), Qt::Key_Return);
        ASSERT_FALSE(dialog.isVisible()) << i;
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(history().size(), 10);
    EXPECT_EQ(history().first(), QString::number(0x8000));
    dialog.show();
    type(QString::number(0x8003));
    dialog.pushButton1->click();
    EXPECT_EQ(history().size(), 10);
    EXPECT_EQ(dialog.address(), 0x8003u);
}

}  // namespace
