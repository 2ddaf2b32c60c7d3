// The peripheral description read into records, the accesses of peripheral
// registers through IMemory, and the peripheral view over both.
#include "morrow/debugger/multiwidget.h"
#include "morrow/debugger/peripheralparser.h"
#include "morrow/debugger/peripheralwidget.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/shell/testing/columnfit.h"
#include "morrow/shell/testing/widgettest.h"

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>

using debugtest::TestEnvironment;

namespace {

// Turns each parsed peripheral into one line. Registers are written as name@hexaddress/region,
// then width, default and supported formats, then r or -, '!' for avoidRead, w or -, '!' for
// avoidWrite, and flags in brackets. For example "A@0/0 w8 d4 s4 r!-" is readable, avoided on read
// and not writable.
QString summary(const QList<PeripheralInfo>& peripherals) {
    QStringList parts;
    for (const PeripheralInfo& p : peripherals) {
        QString text = QStringLiteral("%1@%2/%3 d%4 s%5:")
                           .arg(p.name)
                           .arg(quint32(p.address), 0, 16)
                           .arg(p.region)
                           .arg(p.defaultFormat)
                           .arg(p.supportedFormats);
        for (const PeripheralRegister& r : p.registers)
            text += QStringLiteral(" %1@%2/%3 w%4 d%5 s%6 %7%8%9%10%11")
                        .arg(r.name)
                        .arg(quint32(r.address), 0, 16)
                        .arg(r.region)
                        .arg(r.width)
                        .arg(r.defaultFormat)
                        .arg(r.supportedFormats)
                        .arg(r.readable ? "r" : "-")
                        .arg(r.avoidRead ? "!" : "")
                        .arg(r.writable ? "w" : "-")
                        .arg(r.avoidWrite ? "!" : "")
                        .arg(r.flags.isEmpty() ? QString() : " [" + r.flags + "]");
        parts << text;
    }
    return parts.join(QStringLiteral("; "));
}

QString chip(const QString& body, const QString& attributes = QString()) {
    // Wraps the body in a <chip> root. The attributes go inside the opening tag.
    return QStringLiteral("<chip %1>%2</chip>").arg(attributes, body);
}

}  // namespace

class PeripheralTest : public WidgetTest {
protected:
    PeripheralTest() {
        // Both interfaces are offered, so the parser and views can use the same environment for
        // description and memory.
        environment.offered << IID_IMemory << IID_IPeripherals;
        environment.regions = TestEnvironment::dspRegions();
    }
    ~PeripheralTest() override { EXPECT_EQ(environment.references(), 1); }
    // The reads and writes among the calls.
    QStringList memoryCalls() const {
        // Only memory reads and writes count here; other recorded calls are left out.
        return environment.calls.filter(QRegularExpression(QStringLiteral("^(read|write)Memory")));
    }

    TestEnvironment environment;
};

// Each case runs a fresh parser and compares its result, the records it produced and every output
// message in order.
TEST_F(PeripheralTest, TheDescriptionBecomesRecordsAndMessages) {
    struct Case {
        const char* name;
        QString text;
        bool result;
        QString records;
        QStringList messages;
    };
    const QString uart = "<peripheral name='UART' addr='FF00'><register name='CTRL' addr='2' width='16'/></peripheral>";
    const Case cases[] = {
        {"empty", "", true, "", {}},
        {"not xml", "<chip><peripheral", true, "", {}},
        {"one register", chip(uart), true, "UART@ff00/0 d4 s4: CTRL@ff02/0 w16 d4 s4 rw", {}},
        {"regions",
         chip("<peripheral name='P' addr='100' region='DM'>"
              "<register name='OWN' addr='2' width='8' region='DM'/>"
              "<register name='OTHER' addr='2' width='8' region='PM'/>"
              "<register name='NONE' addr='3' width='8' region='XM'/></peripheral>"),
         true,
         "P@100/1 d4 s4: OWN@102/1 w8 d4 s4 rw OTHER@2/0 w8 d4 s4 rw NONE@3/0 w8 d4 s4 rw",
         {"Peripherals: Region 'XM' not found. Using region with index 0\n"}},
        {"formats",
         chip("<peripheral name='P' supportedFormats='s,h' defaultFormat='u'>"
              "<register name='A' addr='0' width='8'/>"
              "<register name='B' addr='1' width='8' defaultFormat='SH' supportedFormats='BF'/>"
              "<register name='C' addr='2' width='8' defaultFormat='x'/></peripheral>",
              "defaultFormat='B' supportedFormats='SUHBF'"),
         true,
         "P@0/0 d2 s5: A@0/0 w8 d2 s5 rw B@1/0 w8 d4 s24 rw C@2/0 w8 d4 s5 rw",
         {"Peripherals: No default (or multiple) default formats found in string 'SH'. Ignoring\n",
          "Peripherals: Unrecognised character in register format string 'X'. Ignoring\n",
          "Peripherals: No default (or multiple) default formats found in string 'x'. Ignoring\n"}},
        {"access",
         chip("<peripheral name='P'><register name='A' addr='0' width='8' read='avoid' write='false'/>"
              "<register name='B' addr='1' width='8' read='No' write='avoid' flags='ZNCV'/>"
              "<register name='C' addr='2' width='8' read='0' write=''/></peripheral>"),
         true,
         "P@0/0 d4 s4: A@0/0 w8 d4 s4 r!- B@1/0 w8 d4 s4 rw! [ZNCV] C@2/0 w8 d4 s4 -w",
         {}},
        {"missing width ends the parse",
         chip(uart + "<peripheral name='P'><register name='A' addr='0'/></peripheral>" + uart),
         false,
         "UART@ff00/0 d4 s4: CTRL@ff02/0 w16 d4 s4 rw",
         {"Peripherals: 'register' tag must have 'name' 'addr' and 'width' attributes\n"}},
        {"missing name ends the parse",
         chip("<peripheral addr='4'/>" + uart),
         false,
         "",
         {"'peripheral' element must contain 'name' attribute"}},
        {"root", "<chips>" + uart + "</chips>", false, "", {"Peripherals: ignoring unrecognised root tag 'chips'\n"}},
        {"unknown tags",
         chip("<note/><peripheral name='UART' addr='FF00'><bits/><register name='CTRL' addr='2' width='16'/>"
              "</peripheral>"),
         true,
         "UART@ff00/0 d4 s4: CTRL@ff02/0 w16 d4 s4 rw",
         {"Peripherals: ignoring unrecognised tag 'note'\n", "Ignoring unrecognised tag 'bits'\n"}},
        // Addresses are unsigned 32-bit; one that is no number is left out.
        {"addresses",
         chip("<peripheral name='HI' addr='0xFFFF0000'><register name='A' addr='80000000' width='8' region='DM'/>"
              "<register name='B' addr='0x10' width='8'/><register name='C' addr='zz' width='8'/></peripheral>"
              "<peripheral name='BAD' addr='q'><register name='D' addr='0' width='8'/></peripheral>"),
         true,
         "HI@ffff0000/0 d4 s4: A@80000000/1 w8 d4 s4 rw B@ffff0010/0 w8 d4 s4 rw",
         {"Peripherals: address 'zz' of register 'C' is no hexadecimal number. Skipping\n",
          "Peripherals: address 'q' of 'BAD' is no hexadecimal number. Skipping\n"}},
        // A view holds a register whole: a width no register can have is
        // left out rather than allocated.
        {"widths",
         chip("<peripheral name='W'><register name='HUGE' addr='0' width='2147483647'/>"
              "<register name='WIDE' addr='1' width='1024'/><register name='OVER' addr='2' width='1025'/>"
              "<register name='NONE' addr='3' width='0'/><register name='NEG' addr='4' width='-8'/>"
              "<register name='TEXT' addr='5' width='x'/><register name='BIT' addr='6' width='1'/></peripheral>"),
         true,
         "W@0/0 d4 s4: WIDE@1/0 w1024 d4 s4 rw BIT@6/0 w1 d4 s4 rw",
         {"Peripherals: width '2147483647' of register 'HUGE' is not from 1 to 1024 bits. Skipping\n",
          "Peripherals: width '1025' of register 'OVER' is not from 1 to 1024 bits. Skipping\n",
          "Peripherals: width '0' of register 'NONE' is not from 1 to 1024 bits. Skipping\n",
          "Peripherals: width '-8' of register 'NEG' is not from 1 to 1024 bits. Skipping\n",
          "Peripherals: width 'x' of register 'TEXT' is not from 1 to 1024 bits. Skipping\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.peripheralDescription = c.text;
        PeripheralParser parser;
        QSignalSpy output(&parser, &PeripheralParser::output);
        // The same environment is both the description source and the memory.
        parser.setSources(&environment, &environment);
        QList<PeripheralInfo> peripherals;
        EXPECT_EQ(parser.parse(peripherals), c.result);
        EXPECT_EQ(summary(peripherals), c.records);
        QStringList messages;
        // Each emission's first argument is one message, kept in emission order.
        for (const QList<QVariant>& arguments : output)
            messages << arguments.at(0).toString();
        EXPECT_EQ(messages, c.messages);
    }
    PeripheralParser parser;
    QList<PeripheralInfo> peripherals;
    // A parser given no sources has no description, so parse() returns false.
    EXPECT_FALSE(parser.parse(peripherals)) << "no description without IPeripherals";
}

// Each register is read part by part, and the reads show the unit size and order its region uses.
TEST_F(PeripheralTest, RegistersAreAccessedInUnitsOfTheirRegion) {
    struct Case {
        const char* name;
        int region;
        quint32 address;
        int width;
        QStringList reads;
    };
    // SRAM: bytes, little-endian; EXT: 16-bit words, big-endian; DM: 24-bit words.
    const Case cases[] = {
        {"16-bit in bytes", 4, 0x100, 16, {"readMemory(4, 1, 0x100)", "readMemory(4, 1, 0x101)"}},
        {"48-bit in bytes",
         4,
         0x100,
         48,
         {"readMemory(4, 1, 0x100)", "readMemory(4, 1, 0x101)", "readMemory(4, 1, 0x102)", "readMemory(4, 1, 0x103)",
          "readMemory(4, 1, 0x104)", "readMemory(4, 1, 0x105)"}},
        {"16-bit in big-endian words", 5, 0x1000, 16, {"readMemory(5, 2, 0x1000)"}},
        {"48-bit in big-endian words",
         5,
         0x1000,
         48,
         {"readMemory(5, 2, 0x1002)", "readMemory(5, 2, 0x1001)", "readMemory(5, 2, 0x1000)"}},
        {"16-bit in 24-bit words", 1, 0x10, 16, {"readMemory(1, 8, 0x10)"}},
        {"48-bit in 24-bit words", 1, 0x10, 48, {"readMemory(1, 8, 0x10)", "readMemory(1, 8, 0x11)"}},
    };
    PeripheralHelper helper;
    helper.setMemory(&environment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeripheralRegister reg;
        reg.region = c.region;
        reg.address = int(c.address);
        reg.width = c.width;
        environment.calls.clear();
        // units() gives the number of parts, and each part is read separately with its index.
        for (int part = 0; part < helper.units(reg); ++part) {
            quint32 value = 0;
            EXPECT_EQ(helper.readRegister(reg, &value, part), MemoryOk);
        }
        // 16 and 48 bits in bytes take 2 and 6 ascending byte reads. In big-endian 16-bit words,
        // 48 bits takes 3 reads with part 0 at the highest address, 0x1002. In 24-bit words, 16
        // bits takes one read and 48 bits two ascending reads.
        EXPECT_EQ(memoryCalls(), c.reads);
    }

    // One region only: the first that holds the register, even when a later
    // one of the same space holds it too; a read-only one refuses at once.
    MemoryRegion shadow = environment.regions.at(4);
    shadow.name = "SHADOW";
    // SHADOW copies SRAM's range under another name. The write below must still go only to region
    // 4.
    environment.regions.append(shadow);
    PeripheralRegister reg;
    reg.region = 4;
    reg.address = 0x20;
    reg.width = 8;
    environment.calls.clear();
    EXPECT_EQ(helper.writeRegister(reg, 0x5A, 0), MemoryOk);
    EXPECT_EQ(memoryCalls(), QStringList{"writeMemory(4, 1, 0x20, 0x5a, 0)"});
    reg.region = 6;
    reg.address = int(0xFFFF0000);
    environment.calls.clear();
    // A write to a read-only region returns MemoryReadOnly before any writeMemory call.
    EXPECT_EQ(helper.writeRegister(reg, 1, 0), MemoryReadOnly);
    EXPECT_TRUE(environment.calls.filter("write").isEmpty());
    reg.writable = false;
    reg.readable = false;
    quint32 value = 0;
    // With the register marked neither readable nor writable, both directions fail.
    EXPECT_EQ(helper.writeRegister(reg, 1, 0), MemoryFailed);
    EXPECT_EQ(helper.readRegister(reg, &value, 0), MemoryFailed);
    reg.readable = true;
    // With reading allowed again, a null destination gives MemoryBadPointer.
    EXPECT_EQ(helper.readRegister(reg, nullptr, 0), MemoryBadPointer);
    reg.address = 0x10;
    // Address 0x10 is outside ROM's range, so the read gives MemoryNoMemory. The region name still
    // comes from the index.
    EXPECT_EQ(helper.readRegister(reg, &value, 0), MemoryNoMemory);
    EXPECT_EQ(helper.regionName(reg), "ROM");
    reg.region = 42;
    EXPECT_EQ(helper.regionName(reg), "Region not found");
    // The helper is detached from the environment before the fixture's reference check runs.
    helper.setMemory(nullptr);
}

class PeripheralWidgetTest : public PeripheralTest {
protected:
    // The widget goes before the base destructor checks that the environment is back to one
    // reference.
    ~PeripheralWidgetTest() override { widget.reset(); }

    PeripheralWidget& open(const QString& description) {
        // The description must be in place before setSources, which populates the model.
        environment.peripheralDescription = description;
        widget = std::make_unique<PeripheralWidget>(nullptr, "peripheralWidget");
        // The model tester is attached before population, so every row insertion is checked.
        // Failures are reported as warnings.
        tester = std::make_unique<QAbstractItemModelTester>(widget->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        widget->setSources(&environment, &environment);
        return *widget;
    }
    QModelIndex valueOf(const QString& name) const {
        // The first exact match on the name at any depth. Its column-1 sibling is the register's
        // value cell, or an invalid index if no row has that name.
        const QModelIndexList found = widget->model()->match(widget->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                             Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first().siblingAtColumn(1);
    }
    PropertyItemData* itemOf(const QString& name) const {
        return widget->peripheralModel()->itemForIndex(valueOf(name));
    }
    QStringList menu(const QModelIndex& index) {
        // The unique_ptr owns the returned menu. A null menu is reported as "(none)", separators
        // as "-", and checked actions get " *".
        std::unique_ptr<QMenu> menu(widget->contextMenuFor(index));
        if (!menu)
            return {"(none)"};
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? "-" : action->text() + (action->isChecked() ? " *" : ""));
        return texts;
    }
    void trigger(const QModelIndex& index, const QString& text) {
        std::unique_ptr<QMenu> menu(widget->contextMenuFor(index));
        for (QAction* action : menu->actions())
            if (action->text() == text)
                action->trigger();
    }

    std::unique_ptr<PeripheralWidget> widget;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(PeripheralWidgetTest, OnePeripheralIsFlatSeveralAreGrouped) {
    const QString timer =
        "<peripheral name='TIMER' tooltip='The timer' region='SRAM'>"
        "<register name='COUNT' addr='100' width='16' tooltip='Ticks'/>"
        "<register name='STAMP' addr='1000' width='48' region='EXT'/></peripheral>";
    open(chip(timer));
    // A single peripheral shows its registers as top-level rows, with no group row.
    EXPECT_FALSE(widget->peripheralModel()->isGrouped());
    EXPECT_EQ(widget->model()->rowCount(), 2);
    EXPECT_EQ(widget->model()->headerData(0, Qt::Horizontal).toString(), "Peripheral Register");
    // The tooltip joins the register's own tooltip with its address range. 16 bits in SRAM bytes
    // span 0x100 to 0x101.
    EXPECT_EQ(valueOf("COUNT").data(Qt::ToolTipRole).toString(), "Ticks (Address: 0x100 to 0x101 of SRAM)");
    // With no tooltip only the range shows. 48 bits in 16-bit EXT words span 0x1000 to 0x1002.
    EXPECT_EQ(valueOf("STAMP").data(Qt::ToolTipRole).toString(), "Address: 0x1000 to 0x1002 of EXT");
    EXPECT_TRUE(itemOf("STAMP")->isLongHex());

    environment.setUnit(4, 0x100, 0x34);
    environment.setUnit(4, 0x101, 0x12);
    for (quint32 i = 0; i < 3; ++i)
        environment.setUnit(5, 0x1000 + i, 0x1111 * (i + 1));
    widget->update();
    // SRAM is little-endian: 0x34 at 0x100 and 0x12 at 0x101 give 0x1234.
    EXPECT_EQ(itemOf("COUNT")->value().toUInt(), 0x1234u);
    // EXT words 0x1111, 0x2222 and 0x3333 at 0x1000 to 0x1002 are big-endian, so the bytes read
    // 333322221111.
    EXPECT_EQ(itemOf("STAMP")->value().toByteArray(), QByteArray::fromHex("333322221111"));

    open(chip(timer + "<peripheral name='UART'><register name='CTRL' addr='0' width='8' region='SRAM'/>"
                      "</peripheral>"));
    EXPECT_TRUE(widget->peripheralModel()->isGrouped());
    ASSERT_EQ(widget->model()->rowCount(), 2);
    // Each group row spans its name across the columns and carries the peripheral's tooltip.
    EXPECT_TRUE(widget->isFirstColumnSpanned(0, QModelIndex()));
    EXPECT_EQ(widget->model()->index(0, 0).data(Qt::ToolTipRole).toString(), "The timer");
    // The UART group holds its single register.
    EXPECT_EQ(widget->model()->rowCount(widget->model()->index(1, 0)), 1);

    // A description that no longer parses leaves the view empty.
    environment.peripheralDescription = "<chips/>";
    QSignalSpy output(widget.get(), &PeripheralWidget::output);
    widget->repopulate();
    EXPECT_EQ(widget->model()->rowCount(), 0);
    // The failed parse is reported once through the widget's output signal.
    EXPECT_EQ(output.count(), 1);
}

TEST_F(PeripheralWidgetTest, AvoidedRegistersAreReadAndWrittenOnlyWhenAsked) {
    open(
        chip("<peripheral name='P' region='SRAM'>"
             "<register name='STATUS' addr='10' width='8' read='avoid'/>"
             "<register name='DATA' addr='11' width='8' write='avoid' supportedFormats='U' defaultFormat='U'/>"
             "<register name='CTRL' addr='12' width='8' supportedFormats='SUHBF'/></peripheral>"));
    environment.setUnit(4, 0x10, 0x77);
    // STATUS is avoided on read, so it is not read when the sources are set.
    EXPECT_FALSE(itemOf("STATUS")->isValueValid());
    environment.calls.clear();
    widget->update();
    // update() skips STATUS: no call ends in its address 0x10.
    EXPECT_TRUE(environment.calls.filter("0x10)").isEmpty());
    EXPECT_FALSE(itemOf("STATUS")->isValueValid());
    trigger(valueOf("STATUS"), "Refresh &All");
    // "Refresh &All" also leaves an avoided register unread. Only "&Read" on it reads it.
    EXPECT_FALSE(itemOf("STATUS")->isValueValid());
    trigger(valueOf("STATUS"), "&Read");
    EXPECT_TRUE(itemOf("STATUS")->isValueValid());
    EXPECT_EQ(itemOf("STATUS")->value().toUInt(), 0x77u);

    // An avoid-write register asks first; No writes nothing.
    QSignalSpy changed(widget.get(), &PeripheralWidget::memoryChanged);
    // The prompter answers No, so setData fails and no memory call is made.
    prompter_.answer(QMessageBox::No);
    environment.calls.clear();
    EXPECT_FALSE(widget->model()->setData(valueOf("DATA"), 5u));
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes().first().title, "Morrow");
    EXPECT_EQ(prompter_.boxes().first().text,
              "This peripheral register has been marked to avoid writes. Are you sure "
              "you want to write to this register?");
    // The question box defaults to Yes.
    EXPECT_EQ(prompter_.boxes().first().defaultButton, QMessageBox::Yes);
    EXPECT_TRUE(memoryCalls().isEmpty());
    prompter_.answer(QMessageBox::Yes);
    EXPECT_TRUE(widget->model()->setData(valueOf("DATA"), 5u));
    // After Yes, the value is written and then read back from the same address.
    EXPECT_EQ(memoryCalls(), (QStringList{"writeMemory(4, 1, 0x11, 0x5, 0)", "readMemory(4, 1, 0x11)"}));
    EXPECT_EQ(changed.count(), 1);

    // DATA supports only Unsigned Decimal, so the format part is a single checked entry with no
    // separator.
    EXPECT_EQ(menu(valueOf("DATA")), (QStringList{"&Read", "Refresh &All", "Unsigned Decimal *"}));
    EXPECT_EQ(menu(valueOf("CTRL")), (QStringList{"&Read", "Refresh &All", "-", "Signed Decimal", "Unsigned Decimal",
                                                  "Hexadecimal *", "Binary", "Fractional"}));
    // The name column offers no menu.
    EXPECT_EQ(menu(valueOf("CTRL").siblingAtColumn(0)), QStringList{"(none)"});
    trigger(valueOf("CTRL"), "Binary");
    // Choosing a format from the menu sets the item's format.
    EXPECT_EQ(static_cast<PropertyMultiFormatItemData*>(itemOf("CTRL"))->format(), PropertyMultiFormatItemData::Binary);
}

TEST_F(PeripheralWidgetTest, AGroupRowHasNoRegister) {
    open(chip("<peripheral name='EMPTY'/><peripheral name='P'><register name='A' addr='0' width='8'/></peripheral>"));
    // With two peripherals, row 0 is EMPTY's group row, which has no register behind it.
    const QModelIndex group = widget->model()->index(0, 1);
    trigger(group, "&Read");
    EXPECT_TRUE(warnings().contains("Peripherals: findRegisterFromItem not found in updateAux"));
    // Reading a group row only logs a warning, and its value stays invalid.
    EXPECT_FALSE(widget->peripheralModel()->itemForIndex(group)->isValueValid());
}

// The header text and every register's name fit the name column, in any
// font: the column is widened to them when the rows come and when the font
// changes, whatever width it had when the view was made.
TEST_F(PeripheralWidgetTest, TheHeaderAndTheNamesFitTheirColumnInAnyFont) {
    open(
        chip("<peripheral name='UART' region='SRAM'><register name='DATA' addr='0' width='8'/>"
             "<register name='INTERRUPT_ENABLE_MASK' addr='1' width='16'/></peripheral>"
             "<peripheral name='TIMER' region='SRAM'><register name='COUNT' addr='8' width='32'/></peripheral>"));
    widget->resize(300, 300);
    widget->show();
    // Expanding all rows makes every register name visible for the fit check.
    widget->expandAll();
    for (const QFont& font : columnfit::fontsToTry()) {
        widget->setFont(font);
        // Events are processed so the font change and any column resize take effect before
        // measuring.
        QApplication::processEvents();
        EXPECT_EQ(columnfit::textsCutShort(*widget, 1), QStringList()) << font.toString().toStdString();
    }
}

// Only an environment offering both IMemory and IPeripherals gets a tab. `other` offers just
// IPeripherals.
TEST_F(PeripheralTest, TheDockMakesAViewOnlyWithBothInterfaces) {
    TestEnvironment other;
    other.offered << IID_IPeripherals;
    environment.peripheralDescription = chip(
        "<peripheral name='P'><register name='A' addr='0' width='8'/></peripheral>");
    {
        // The workspace lives in an inner scope, so it is gone before the reference check on
        // `other`.
        ProjectWorkspace workspace;
        for (TestEnvironment* e : {&environment, &other}) {
            auto* project = new Project(e == &other ? "other" : "chip");
            project->setExecutionEnvironment(e);
            workspace.addProject(project);
        }
        // Declared after the workspace, so the dock is destroyed first.
        MultiPeripheralWidget dock(nullptr, "peripheralWidget");
        dock.setWorkspace(&workspace);
        ASSERT_EQ(dock.tabWidget()->count(), 1);
        auto* view = qobject_cast<PeripheralWidget*>(dock.tabWidget()->widget(0));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->model()->rowCount(), 1);
        environment.peripheralDescription.clear();
        dock.repopulate();
        // An empty description leaves the view with no rows after repopulate().
        EXPECT_EQ(view->model()->rowCount(), 0);
        // The dock is detached before the workspace goes out of scope.
        dock.setWorkspace(nullptr);
    }
    // Once the dock and workspace are gone, `other` holds only its own reference.
    EXPECT_EQ(other.references(), 1);
}
