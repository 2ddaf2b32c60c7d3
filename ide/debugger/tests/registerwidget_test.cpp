// The register view over the test environment's registers: the tree and
// its groups, long registers read and written in 32-bit parts, flags, the
// formats menu and what showing the view reads.
#include "morrow/debugger/registerwidget.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/shell/testing/widgettest.h"

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QSignalSpy>

using debugtest::TestEnvironment;

class RegisterWidgetTest : public WidgetTest {
protected:
    RegisterWidgetTest() {
        environment.offered << IID_IRegisters;
        environment.registerList = TestEnvironment::dspRegisters();
    }
    // The widget is destroyed before the check, because the check expects only the fixture's own
    // reference to the environment, and a widget still alive could be holding one of its own.
    ~RegisterWidgetTest() override {
        widget.reset();
        EXPECT_EQ(environment.references(), 1);
    }

    // Each call builds a fresh widget and drops any earlier one with its tester; the tester is
    // attached to the model before setRegisters, so it also watches the rows being filled in.
    RegisterWidget& open() {
        widget = std::make_unique<RegisterWidget>(nullptr, "registerWidget");
        tester = std::make_unique<QAbstractItemModelTester>(widget->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        widget->setRegisters(&environment);
        return *widget;
    }
    // Each row as "name = value", children indented.
    QStringList rows(const QModelIndex& parent = QModelIndex(), const QString& indent = QString()) const {
        // Walks the tree depth first, so a row's children follow it directly and two more spaces
        // in; a group reads as "A = " then "  R0 = 0x000000", its own value empty.
        QStringList texts;
        const QAbstractItemModel* model = widget->model();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex name = model->index(row, 0, parent);
            texts << indent + name.data().toString() + " = " + model->index(row, 1, parent).data().toString();
            texts << rows(name, indent + "  ");
        }
        return texts;
    }
    // Searches from the first top-level cell, recursing into groups, for the first exact name in
    // column 0, and returns the value cell beside it, or an invalid index when no row has that
    // name.
    QModelIndex valueOf(const QString& name) const {
        const QModelIndexList found = widget->model()->match(widget->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                             Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first().siblingAtColumn(1);
    }
    PropertyItemData* itemOf(const QString& name) const { return widget->registerModel()->itemForIndex(valueOf(name)); }

    TestEnvironment environment;
    std::unique_ptr<RegisterWidget> widget;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(RegisterWidgetTest, TheTreeFollowsThePluginsGroups) {
    struct Case {
        QStringList groups;
        QStringList rows;
    };
    // Each case gives R0, R1 and R2 the listed groups in order; "" leaves a register at the top
    // level, and consecutive equal groups share one heading.
    const Case cases[] = {
        {{"A", "A", "B"}, {"A = ", "  R0 = 0x000000", "  R1 = 0x000000", "B = ", "  R2 = 0x000000"}},
        {{"", "A", ""}, {"R0 = 0x000000", "A = ", "  R1 = 0x000000", "R2 = 0x000000"}},
        // A group headed earlier: the register goes to the top level.
        {{"A", "B", "A"}, {"A = ", "  R0 = 0x000000", "B = ", "  R1 = 0x000000", "R2 = 0x000000"}},
    };
    for (const Case& c : cases) {
        environment.registerList.clear();
        for (int i = 0; i < c.groups.size(); ++i)
            environment.registerList.append({QStringLiteral("R%1").arg(i), 24, QString(), 4, 4, c.groups.at(i), 0});
        // open() replaces the previous case's widget, so each case is checked on a tree built from
        // its own list.
        open();
        EXPECT_EQ(rows(), c.rows);
    }
    environment.registerList = TestEnvironment::dspRegisters();
    // A value list holds one entry per 32-bit part: MR has two parts and the others one.
    environment.registerValues = {{"AX0", {0x123456}}, {"MR", {0x44332211, 0x776655}}, {"MR0", {5}}, {"ASTAT", {0x81}}};
    open();
    EXPECT_EQ(widget->model()->headerData(0, Qt::Horizontal).toString(), "Register");
    EXPECT_EQ(widget->model()->headerData(1, Qt::Horizontal).toString(), "Value");
    EXPECT_TRUE(widget->isFirstColumnSpanned(1, QModelIndex()));
    EXPECT_FALSE(widget->isFirstColumnSpanned(0, QModelIndex()));
    EXPECT_TRUE(itemOf("MR")->isLongHex());
    EXPECT_TRUE(itemOf("ASTAT")->isFlags());
    EXPECT_TRUE(itemOf("AX0")->isMultiFormat());
    EXPECT_EQ(static_cast<PropertyMultiFormatItemData*>(itemOf("MR0"))->format(),
              PropertyMultiFormatItemData::SignedDecimal);
    // Showing the widget is what reads the registers, with one read per part in list order, so MR
    // costs two calls.
    environment.calls.clear();
    widget->show();
    EXPECT_EQ(environment.calls, (QStringList{"readRegister(AX0, 0)", "readRegister(MR, 0)", "readRegister(MR, 1)",
                                              "readRegister(MR0, 0)", "readRegister(ASTAT, 0)"}));
    EXPECT_EQ(valueOf("AX0").data().toString(), "0x123456");
    // Parts are laid out least significant byte first: part 0, 0x44332211, gives 11 22 33 44, and
    // part 1, 0x776655, gives 55 66 77, seven bytes in all.
    EXPECT_EQ(itemOf("MR")->value().toByteArray(), QByteArray::fromHex("11223344556677"));
    EXPECT_EQ(itemOf("ASTAT")->value().toUInt(), 0x81u);
    // The first read counts as a change. Rereading the same value clears it, a new value sets it
    // again, and a register whose value stayed the same is not marked.
    EXPECT_TRUE(itemOf("AX0")->isChanged());
    widget->update();
    EXPECT_FALSE(itemOf("AX0")->isChanged()) << "read again unchanged";
    environment.registerValues["AX0"] = {7};
    widget->update();
    EXPECT_TRUE(itemOf("AX0")->isChanged());
    EXPECT_FALSE(itemOf("MR")->isChanged());
}

TEST_F(RegisterWidgetTest, ALongRegisterIsReadAndWrittenInParts) {
    environment.registerValues = {{"MR", {0x44332211, 0x776655}}};
    open();
    // registerChanged is counted once per write; the last check in this test expects three in all.
    QSignalSpy changed(widget.get(), &RegisterWidget::registerChanged);
    environment.calls.clear();
    // The six bytes are split into 32-bit parts, least significant byte first: a1 a2 a3 a4 becomes
    // 0xa4a3a2a1 for part 0, a5 a6 becomes 0xa6a5 for part 1, and after writing, both parts are
    // read back.
    EXPECT_TRUE(widget->model()->setData(valueOf("MR"), QByteArray::fromHex("a1a2a3a4a5a6"), Qt::EditRole));
    EXPECT_EQ(environment.calls, (QStringList{"writeRegister(MR, 0xa4a3a2a1, 0)", "writeRegister(MR, 0xa6a5, 1)",
                                              "readRegister(MR, 0)", "readRegister(MR, 1)"}));
    // The value read back covers the register's full seven bytes, so the byte the write did not
    // reach comes back as 00.
    EXPECT_EQ(itemOf("MR")->value().toByteArray(), QByteArray::fromHex("a1a2a3a4a5a600"));
    EXPECT_TRUE(itemOf("MR")->isValueValid());
    EXPECT_EQ(changed.count(), 1);

    // A failed part stops the read; the rest stays zero and the value is invalid.
    environment.registerStatus[{"MR", 0}] = RegisterFailed;
    environment.calls.clear();
    widget->update();
    // Only MR's calls are compared, so the other registers' reads in the same update do not matter
    // here.
    EXPECT_EQ(environment.calls.filter("(MR,"), QStringList{"readRegister(MR, 0)"});
    EXPECT_EQ(itemOf("MR")->value().toByteArray(), QByteArray(7, '\0'));
    EXPECT_FALSE(itemOf("MR")->isValueValid());
    environment.registerStatus.clear();
    // A failure on part 1 keeps what part 0 returned, a1 a2 a3 a4, and zeroes the rest, but the
    // value is still invalid.
    environment.registerStatus[{"MR", 1}] = RegisterNotWhileRunning;
    widget->update();
    EXPECT_EQ(itemOf("MR")->value().toByteArray(), QByteArray::fromHex("a1a2a3a4000000"));
    EXPECT_FALSE(itemOf("MR")->isValueValid());

    // Flags and ordinary registers are written whole as part 0.
    environment.calls.clear();
    // Both roles are taken as a write, ASTAT through EditRole and AX0 through DisplayRole, and
    // each is followed by a reread of that register.
    widget->model()->setData(valueOf("ASTAT"), 0x42u, Qt::EditRole);
    widget->model()->setData(valueOf("AX0"), 0x10u, Qt::DisplayRole);
    EXPECT_EQ(environment.calls, (QStringList{"writeRegister(ASTAT, 0x42, 0)", "readRegister(ASTAT, 0)",
                                              "writeRegister(AX0, 0x10, 0)", "readRegister(AX0, 0)"}));
    // Three is the long write earlier plus these two; the failed reads in between added none.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(RegisterWidgetTest, TheContextMenuOffersTheRegistersFormats) {
    open();
    // Renders a menu as its action texts, with "-" for a separator and " *" after a checked entry,
    // or "(none)" when the cell offers no menu; the returned menu is deleted once listed.
    auto entries = [this](const QString& name, int column) {
        QStringList texts;
        std::unique_ptr<QMenu> menu(widget->contextMenuFor(valueOf(name).siblingAtColumn(column)));
        if (!menu)
            return QStringList{"(none)"};
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? "-" : action->text() + (action->isChecked() ? " *" : ""));
        return texts;
    };
    // A multi-format register lists all five formats with its current one checked, and MR0 lists
    // only its own. The long register gets Refresh alone, and the name column gets no menu at all.
    EXPECT_EQ(entries("AX0", 1), (QStringList{"Refresh &All", "-", "Signed Decimal", "Unsigned Decimal",
                                              "Hexadecimal *", "Binary", "Fractional"}));
    EXPECT_EQ(entries("MR0", 1), (QStringList{"Refresh &All", "Signed Decimal *"}));
    EXPECT_EQ(entries("MR", 1), QStringList{"Refresh &All"});
    EXPECT_EQ(entries("AX0", 0), QStringList{"(none)"});

    std::unique_ptr<QMenu> menu(widget->contextMenuFor(valueOf("AX0")));
    // The spy starts after the menu is built, so it counts only what the format change emits.
    QSignalSpy dataChanged(widget->model(), &QAbstractItemModel::dataChanged);
    // Index 5 counts the separator: Refresh All, separator, Signed, Unsigned, Hexadecimal, Binary.
    menu->actions().at(5)->trigger();  // Binary
    EXPECT_EQ(static_cast<PropertyMultiFormatItemData*>(itemOf("AX0"))->format(), PropertyMultiFormatItemData::Binary);
    EXPECT_EQ(dataChanged.count(), 1);
    environment.calls.clear();
    // Refresh All rereads every register, giving the same five reads as showing the widget: AX0,
    // MR's two parts, MR0 and ASTAT.
    menu->actions().at(0)->trigger();
    EXPECT_EQ(environment.calls.size(), 5) << environment.calls.join(", ").toStdString();
}
