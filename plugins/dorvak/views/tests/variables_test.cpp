/*
 * Tests VariablesModel on its own and then under the Variables and Watch views, against a
 * DspTarget whose data memory words hold their own addresses, so each value shown tells which
 * address was read. The Variables fixture builds a symbol tree, binds Symbols to it and attaches a
 * QAbstractItemModelTester that aborts on any breach of the item-model contract. Each test binds
 * the model with setSymbols and then calls stopAt, which sets the program counter and runs update
 * as a stop would. Views puts both widgets over that one model and shows them, so the rows they
 * display are read without being asked for.
 */
#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/symbols/symboltypes.h"
#include "dorvak/plugin/views/variablesmodel.h"
#include "dorvak/plugin/views/variableswidgets.h"

#include "fakes.h"
#include "morrow/shell/testing/editinplace.h"
#include "morrow/shell/testing/namecases.h"
#include "morrow/shell/testing/widgettest.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A symbol tree of its own (TreeBuilder): globals in the root, and a scope
// from 0x100 to 0x200 holding `local`.
class Variables : public WidgetTest {
protected:
    Variables() {
        builder.reset();
        SymbolContext* root = builder.rootScope();
        root->addSymbol(variable("x", &builder.word, 0x10));
        root->addSymbol(variable("_under", &builder.word, 0x11));
        // The Variables view never lists "__hidden" or "!bang" among its rows, while "_under" does
        // appear, so these two names check which names the model leaves out.
        root->addSymbol(variable("__hidden", &builder.word, 0x12));
        root->addSymbol(variable("!bang", &builder.word, 0x13));
        root->addSymbol(variable("one", &oneElement, 0x20));
        root->addSymbol(variable("a", &threeElements, 0x30));
        root->addSymbol(variable("s", &pair, 0x40));
        // Scope f covers 0x100 up to 0x200: a stop at 0x150 sees `local`, and a stop at 0x200 no
        // longer does, so the end is not inside the scope.
        auto* scope = new SymbolContext(QStringLiteral("f"), Symbol(), 0x100, 0x200);
        scope->addSymbol(variable("local", &builder.word, 0x50));
        root->addChild(scope);
        symbols.setBuilder(&builder, false);
        symbols.setResolver(&target.resolver, false);
        // Each word from 0x10 to 0x5f holds its own address, so x reads 0x000010, a[1] reads
        // 0x000031 and local reads 0x000050.
        for (unsigned address = 0x10; address < 0x60; ++address)
            target.dsp.dm[address] = address;
        // Fatal mode ends the test at the first broken model rule, so each test also checks the
        // row inserts and removals made by update and fetchMore.
        tester = std::make_unique<QAbstractItemModelTester>(&model,
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    static Symbol variable(const char* name, SymbolType* type, quint32 address) {
        return Symbol(QLatin1String(name), type, Location().withMemory(address, DspTarget::kData), true);
    }

    // The top-level row of a name, or an invalid index.
    QModelIndex row(const QString& name) const {
        // Finds the first top-level row with that name. Child rows are not searched.
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.index(r, 0).data().toString() == name)
                return model.index(r, 0);
        return QModelIndex();
    }
    // The value sits in column 1 of the same row.
    QString value(const QModelIndex& index) const { return index.sibling(index.row(), 1).data().toString(); }
    QStringList names(const QAbstractItemModel& m, const QModelIndex& parent = QModelIndex()) const {
        QStringList list;
        for (int r = 0; r < m.rowCount(parent); ++r)
            list << m.index(r, 0, parent).data().toString();
        return list;
    }
    void stopAt(unsigned pc) {
        target.dsp.pc = pc;
        // As after a real stop: rows follow the new scope, and every value goes stale until
        // someone reads it again.
        model.update();
    }

    DspTarget target;
    TreeBuilder builder;
    // A range from 0 to 0 gives an array with one element. Such an array opens to the single row
    // "*one" (expression "*(one)") instead of "[0]".
    RangeType oneIndex{QString(), 0, 0};
    RangeType threeIndices{QString(), 0, 2};
    ArrayType oneElement{QString(), &oneIndex, &builder.word};
    ArrayType threeElements{QString(), &threeIndices, &builder.word};
    // The structure's name " " is what a structure row shows as its value, because a structure has
    // no number of its own to show.
    StructType pair{QStringLiteral(" "),
                    6,
                    {TypeElement(QStringLiteral("m"), &builder.word, 0, 24),
                     TypeElement(QStringLiteral("n"), &builder.word, 24, 24)}};
    // Members are destroyed in reverse order, so the tester and then the model go before the
    // symbols and target the model is bound to.
    Symbols symbols;
    VariablesModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(Variables, RowsFollowTheSymbolsInScope) {
    model.setSymbols(&symbols, &target.resolver);
    stopAt(0);
    // The rows come sorted by name. With no view attached, binding and stopping read nothing at
    // all.
    EXPECT_EQ(names(model), QStringList({"_under", "a", "one", "s", "x"}));
    EXPECT_EQ(target.dsp.reads, 0);  // nothing read until a view asks
    EXPECT_EQ(value(row("x")), QStringLiteral("????"));
    stopAt(0x150);
    EXPECT_TRUE(row("local").isValid());
    stopAt(0x200);
    // After the scope is left, `local` is either gone or kept as a bare row whose symbol is no
    // longer found.
    EXPECT_FALSE(row("local").isValid() &&
                 model.itemForIndex(row("local"))->isSymbolFound());  // left as a bare row only
}

TEST_F(Variables, ChildRowsAndTheirExpressions) {
    model.setSymbols(&symbols, &target.resolver);
    stopAt(0);
    const QModelIndex one = row("one"), a = row("a"), s = row("s");
    // Child rows exist without any expansion, and each carries an expression that can be evaluated
    // on its own.
    EXPECT_EQ(names(model, one), QStringList({"*one"}));
    EXPECT_EQ(model.itemForIndex(model.index(0, 0, one))->symbol().toString(), QStringLiteral("*(one)"));
    EXPECT_EQ(names(model, a), QStringList({"[0]", "[1]", "[2]"}));
    EXPECT_EQ(model.itemForIndex(model.index(2, 0, a))->symbol().toString(), QStringLiteral("a[2]"));
    EXPECT_EQ(model.itemForIndex(model.index(1, 0, s))->symbol().toString(), QStringLiteral("(s).n"));
    std::unique_ptr<QMimeData> drag(model.mimeData({model.index(1, 0, s)}));
    // Dragging a child row gives that row's expression as the text, not its display name.
    EXPECT_EQ(drag->text(), QStringLiteral("(s).n"));
    EXPECT_TRUE(model.flags(model.index(1, 0, s)) & Qt::ItemIsDragEnabled);
}

TEST_F(Variables, ValuesReadOncePerStopWhenShown) {
    model.setSymbols(&symbols, &target.resolver);
    stopAt(0);
    // The first read of the stop costs one target read. Asking again within the same stop reads
    // nothing.
    model.updateSingleVariable(row("x"));
    EXPECT_EQ(value(row("x")), QStringLiteral("0x000010"));
    EXPECT_EQ(target.dsp.reads, 1);
    model.updateSingleVariable(row("x"));
    EXPECT_EQ(target.dsp.reads, 1);
    EXPECT_EQ(row("x").data(Qt::ToolTipRole).toString(), QStringLiteral("x Memory (DM) 0x10"));
    // The value cell can be edited only after it has been read. The next stop makes it stale and
    // no longer editable.
    EXPECT_TRUE(model.flags(row("x").sibling(row("x").row(), 1)) & Qt::ItemIsEditable);
    model.updateSingleVariable(row("s"));
    EXPECT_EQ(value(row("s")), QStringLiteral(" "));  // a structure shows its type's name
    stopAt(0);
    EXPECT_EQ(value(row("x")), QStringLiteral("????"));
    EXPECT_FALSE(model.flags(row("x").sibling(row("x").row(), 1)) & Qt::ItemIsEditable);
}

TEST_F(Variables, EditingWritesAndReadsBack) {
    model.setSymbols(&symbols, &target.resolver);
    stopAt(0);
    int changed = 0;
    QStringList failures;
    QObject::connect(&model, &VariablesModel::variableChanged, [&] { ++changed; });
    QObject::connect(&model, &VariablesModel::writeFailed, [&](const QString& text) { failures << text; });
    const QModelIndex x = row("x").sibling(row("x").row(), 1);
    // A write goes to the target and is read back, so the value shown is the target's and not the
    // typed text.
    EXPECT_TRUE(model.setData(x, QStringLiteral("0x42")));
    EXPECT_EQ(target.dsp.dm.value(0x10), 0x42u);
    EXPECT_EQ(value(x), QStringLiteral("0x000042"));
    EXPECT_EQ(changed, 1);
    // A write the target refuses is reported; the value shown is the target's.
    target.dsp.failing.insert(0x10);
    // Address 0x10 now refuses writes. setData returns false, writeFailed carries the message, and
    // the read-back leaves the value unknown.
    EXPECT_FALSE(model.setData(x, QStringLiteral("7")));
    EXPECT_EQ(failures, QStringList({QStringLiteral("Could not write '7' to x\n")}));
    EXPECT_EQ(value(x), QStringLiteral("????"));
    // Unbinding empties the model.
    model.setSymbols(nullptr, nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(Variables, FormatsOfAValue) {
    model.setSymbols(&symbols, &target.resolver);
    stopAt(0);
    model.updateSingleVariable(row("x"));
    int current = -1;
    const VariablesModel::FormatList formats = model.valueFormats(row("x"), &current);
    // Format codes are not list positions. Auto is listed first with code 5, and it is the current
    // format of a value that has never been formatted.
    ASSERT_EQ(formats.size(), 5);
    EXPECT_EQ(formats.first(), qMakePair(QStringLiteral("Auto"), 5));
    EXPECT_EQ(current, 5);
    model.setFormat(row("x"), 0);
    // Code 0 shows 16 as signed decimal with a sign. Code 4 shows the 24-bit word in binary.
    EXPECT_EQ(value(row("x")), QStringLiteral("+16"));
    model.setFormat(row("x"), 4);
    EXPECT_EQ(value(row("x")), QStringLiteral("0b000000000000000000010000"));
    model.updateSingleVariable(row("s"));
    // A structure value offers no formats at all.
    EXPECT_TRUE(model.valueFormats(row("s"), &current).isEmpty());
}

class Views : public Variables {
protected:
    Views() {
        // Both views share one model. The symbols are bound last, so both proxies see the rows
        // arrive.
        variables.setSourceModel(&model);
        watch.setSourceModel(&model);
        variables.resize(400, 400);
        watch.resize(400, 400);
        variables.show();
        watch.show();
        model.setSymbols(&symbols, &target.resolver);
    }
    ~Views() override { watch.setSourceModel(nullptr); }

    // Searches the Watch view's proxy, so the names and order are what that view shows.
    QModelIndex watchRow(const QString& name) const {
        for (int r = 0; r < watch.model()->rowCount(); ++r)
            if (watch.model()->index(r, 0).data().toString() == name)
                return watch.model()->index(r, 0);
        return QModelIndex();
    }
    // Types a name over a row of the Watch view, in an editor over the row
    // as the view's own.
    void type(const QModelIndex& index, const QString& text) {
        // The placeholder text must match the Watch widget's own, or the delegate would take the
        // placeholder row for a watch.
        WatchNameDelegate delegate(QStringLiteral("Click to Add New"));
        QLineEdit editor(watch.viewport());
        editor.setGeometry(watch.visualRect(index));
        delegate.setEditorData(&editor, index);
        editor.setText(text);
        // Commits the way the view's editor does on closing, but without opening that editor or
        // needing focus.
        delegate.setModelData(&editor, watch.model(), index);
    }

    VariablesWidget variables{nullptr, "variables"};
    WatchWidget watch{nullptr, "watch"};
};

TEST_F(Views, EachViewShowsItsRows) {
    stopAt(0);
    EXPECT_EQ(names(*variables.model()), QStringList({"_under", "a", "one", "s", "x"}));
    // The Watch view starts with only the "Click to Add New" row, and that row has no value.
    EXPECT_EQ(names(*watch.model()), QStringList({"Click to Add New"}));
    EXPECT_EQ(value(watchRow(QStringLiteral("Click to Add New"))), QString());
    // The views read what they show.
    EXPECT_GT(target.dsp.reads, 0);
    // Row 4 of the sorted Variables view is x.
    EXPECT_EQ(value(variables.model()->index(4, 0)), QStringLiteral("0x000010"));
}

TEST_F(Views, WatchNamesFollowTheScope) {
    stopAt(0x150);
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("local"));
    EXPECT_EQ(names(*watch.model()), QStringList({"local", "Click to Add New"}));
    EXPECT_EQ(value(watchRow(QStringLiteral("local"))), QStringLiteral("0x000050"));
    EXPECT_TRUE(names(*variables.model()).contains(QStringLiteral("local")));

    stopAt(0x300);
    EXPECT_FALSE(names(*variables.model()).contains(QStringLiteral("local")));
    // Out of scope, the watch keeps its row and reports the name as not found, while the Variables
    // view drops the row.
    EXPECT_EQ(value(watchRow(QStringLiteral("local"))), QStringLiteral("Error: Symbol 'local' not found"));

    stopAt(0x150);
    // Back in scope, the same watch row finds its symbol again.
    EXPECT_EQ(value(watchRow(QStringLiteral("local"))), QStringLiteral("0x000050"));
}

TEST_F(Views, TypingOverWatchRows) {
    stopAt(0);
    type(watchRow(QStringLiteral("Click to Add New")), QString());
    // Committing an empty name over the placeholder adds nothing. watchNames always lists the
    // placeholder first, even though the view sorts it last.
    EXPECT_EQ(watch.watchProxy()->watchNames(), QStringList({"Click to Add New"}));
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("x"));
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("a[1]"));
    EXPECT_EQ(names(*watch.model()), QStringList({"x", "a[1]", "Click to Add New"}));
    EXPECT_EQ(value(watchRow(QStringLiteral("a[1]"))), QStringLiteral("0x000031"));
    // The watched x is the Variables view's x: one row for both.
    EXPECT_EQ(model.findOrAddWatchRow(QStringLiteral("x")), model.itemForIndex(row("x")));
    type(watchRow(QStringLiteral("a[1]")), QStringLiteral("x"));
    // Renaming a[1] to x keeps both entries for x, so duplicate names are allowed.
    EXPECT_EQ(watch.watchProxy()->watchNames(), QStringList({"Click to Add New", "x", "x"}));
    type(watchRow(QStringLiteral("x")), QString());
    // Clearing the name on x's row removes both entries for x, leaving only the placeholder.
    EXPECT_EQ(watch.watchProxy()->watchNames(), QStringList({"Click to Add New"}));
    EXPECT_EQ(names(*watch.model()), QStringList({"Click to Add New"}));
    // A name that no symbol has.
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("nope"));
    EXPECT_EQ(value(watchRow(QStringLiteral("nope"))), QStringLiteral("Error: Symbol 'nope' not found"));
}

// A name with a control character (a line end pasted with a selection of
// two lines) is neither added nor put in place of a watched name, however
// it is typed and the edit ends; the refusal stays shown below the row once
// the editor has closed and the events that brought have run.
TEST_F(Views, AWatchNameWithAControlCharacterIsRefused) {
    using editinplace::End;
    stopAt(0);
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("x"));
    // The editor runs below take real key presses and clicks, which need the Watch window to be
    // active.
    watch.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&watch));
    const struct {
        const char* way;
        std::function<void(const QModelIndex& row, const QString& text, const QModelIndex& other)> give;
    } ways[] = {
        {"typed", [&](const QModelIndex& row, const QString& text, const QModelIndex&) { type(row, text); }},
        {"in the view's editor, ended with Enter",
         [&](const QModelIndex& row, const QString& text, const QModelIndex& other) {
             editinplace::edit(watch, row, text, End::Enter, other);
         }},
        {"in the view's editor, ended by a click on another row",
         [&](const QModelIndex& row, const QString& text, const QModelIndex& other) {
             editinplace::edit(watch, row, text, End::ClickElsewhere, other);
         }},
    };
    // Every control-character name is tried over both rows and in all three ways, and each attempt
    // must leave the watch list as it was.
    for (const QString& refused : namecases::withControlCharacters()) {
        for (const auto& [over, other] : {std::pair{"Click to Add New", "x"}, std::pair{"x", "Click to Add New"}}) {
            for (const auto& way : ways) {
                SCOPED_TRACE(std::string(over) + ", " + way.way + ": " + refused.toStdString());
                // Closing the previous tip first makes sure the tip checked below is the one this
                // attempt raised.
                editinplace::closeToolTip();
                way.give(watchRow(QLatin1String(over)), refused, watchRow(QLatin1String(other)));
                // Lets the deferred commit and the tip it shows run before the checks.
                editinplace::runEvents();
                EXPECT_EQ(watch.watchProxy()->watchNames(), QStringList({"Click to Add New", "x"}));
                EXPECT_EQ(names(*watch.model()), QStringList({"x", "Click to Add New"}));
                editinplace::expectTipBelowRow(
                    watch, watchRow(QLatin1String(over)),
                    QStringLiteral("A name cannot hold a line end, a tab or another control character."));
            }
        }
    }
    editinplace::closeToolTip();
}

TEST_F(Views, ExpansionCountsBothViews) {
    stopAt(0);
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("a"));
    const QModelIndex inVariables = variables.model()->index(1, 0);
    ASSERT_EQ(inVariables.data().toString(), QStringLiteral("a"));
    // Expanding a in both views and then collapsing it in Watch leaves a count of one, so the
    // shared row stays open.
    variables.expand(inVariables);
    watch.expand(watchRow(QStringLiteral("a")));
    watch.collapse(watchRow(QStringLiteral("a")));
    EXPECT_TRUE(model.itemForIndex(row("a"))->isExpanded());
    // The child row of an open row gets read: a[1] holds 0x31.
    EXPECT_EQ(value(model.index(1, 0, row("a"))), QStringLiteral("0x000031"));
}

TEST_F(Views, AWatchedArrayOpensToItsElementsAsTheVariablesViewDoes) {
    // A module whose array is reached only through a watched expression.
    StructType module{QStringLiteral(" "), 9, {TypeElement(QStringLiteral("samples"), &threeElements, 0, 72)}};
    // $gain is added after the fixture has bound the symbols, so the symbols are loaded and bound
    // again before the stop.
    builder.rootScope()->addSymbol(variable("$gain", &module, 0x30));
    // Loaded anew, as a start of the debugger loads them.
    symbols.setBuilder(&builder, false);
    model.setSymbols(&symbols, &target.resolver);
    stopAt(0);
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("$gain.samples"));
    QModelIndex watched = watchRow(QStringLiteral("$gain.samples"));
    ASSERT_TRUE(watched.isValid());
    // A watched expression of array type gets an expander, just as a variable of that type does.
    EXPECT_TRUE(watch.model()->hasChildren(watched));  // the expander
    watch.expand(watched);
    EXPECT_EQ(names(*watch.model(), watched), QStringList({"[0]", "[1]", "[2]"}));
    // samples starts at offset 0 of $gain, which sits at 0x30, so its elements read 0x30 to 0x32.
    const QStringList elements = {"0x000030", "0x000031", "0x000032"};
    auto valuesBelow = [this](const QAbstractItemModel& view, const QModelIndex& parent) {
        QStringList values;
        for (int r = 0; r < view.rowCount(parent); ++r)
            values << value(view.index(r, 0, parent));
        return values;
    };
    EXPECT_EQ(valuesBelow(*watch.model(), watched), elements);

    // The Variables view opens the same array under its module.
    const QModelIndex module0 = variables.model()->index(names(*variables.model()).indexOf("$gain"), 0);
    variables.expand(module0);
    const QModelIndex samples = variables.model()->index(0, 0, module0);
    ASSERT_EQ(samples.data().toString(), QStringLiteral("samples"));
    variables.expand(samples);
    EXPECT_EQ(valuesBelow(*variables.model(), samples), elements);

    // The next stop keeps the watch open, its elements read afresh.
    target.dsp.dm[0x31] = 0x77;
    // The stop keeps the watch row's expansion and rereads its elements, picking up the new 0x77.
    stopAt(0);
    watched = watchRow(QStringLiteral("$gain.samples"));
    EXPECT_TRUE(watch.isExpanded(watched));
    EXPECT_EQ(valuesBelow(*watch.model(), watched), QStringList({"0x000030", "0x000077", "0x000032"}));
}

TEST_F(Views, ContextMenu) {
    stopAt(0);
    // Row 4, column 1 is the value cell of x.
    const QRect x = variables.visualRect(variables.model()->index(4, 1));
    std::unique_ptr<QMenu> onValue(variables.contextMenu(x.center(), 1));
    ASSERT_NE(onValue, nullptr);
    QStringList texts;
    for (QAction* action : onValue->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, QStringList(
                         {"Refresh &All", "-", "Auto", "Signed Decimal", "Unsigned Decimal", "Hexadecimal", "Binary"}));
    // Entry 2, Auto, is checked because x has never been given another format.
    EXPECT_TRUE(onValue->actions().at(2)->isChecked());
    variables.chooseMenuEntry(onValue->actions().at(4));
    // Entry 4 is Unsigned Decimal, so 16 is shown without a sign.
    EXPECT_EQ(value(variables.model()->index(4, 0)), QStringLiteral("16"));

    std::unique_ptr<QMenu> onName(variables.contextMenu(x.center(), 0));
    ASSERT_EQ(onName->actions().size(), 1);
    target.dsp.dm[0x10] = 0x99;
    // Refresh All rereads with the chosen format kept, so 0x99 shows as 153.
    variables.chooseMenuEntry(onName->actions().first());  // Refresh All: everything stale, read again
    EXPECT_EQ(value(variables.model()->index(4, 0)), QStringLiteral("153"));
    // A point below the last of the five rows has no row under it, so no menu is made.
    EXPECT_EQ(variables.contextMenu(QPoint(5, 390), 0), nullptr);
}

TEST_F(Views, HiddenViewUpdatesWhenShown) {
    watch.hide();
    stopAt(0);
    type(watchRow(QStringLiteral("Click to Add New")), QStringLiteral("a[1]"));
    watch.update();
    // While the Watch view is hidden, its update reads nothing and the value stays unknown.
    EXPECT_EQ(value(watchRow(QStringLiteral("a[1]"))), QStringLiteral("????"));
    watch.show();
    // Showing the view reads the rows it displays.
    EXPECT_EQ(value(watchRow(QStringLiteral("a[1]"))), QStringLiteral("0x000031"));
}

}  // namespace
