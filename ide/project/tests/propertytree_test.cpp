/*
 * Tests how multi-format items render and how the tree model is built from them. A parameterised
 * table checks rendering with bits and format passed to the constructor, one test checks the value
 * guards, expression lookup and expansion count, and one builds a model under
 * QAbstractItemModelTester. In that model each addItem makes the new item current, so items added
 * before the matching endGroup nest under it, and beginGroupAt chooses the row where the next item
 * goes.
 */
#include "morrow/project/propertytreemodel.h"

#include "testsupport/qtprint.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    QVariant value;
    int bits;
    int format;
    const char* text;
};

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ShowTheValue) {
    PropertyMultiFormatItemData item(QStringLiteral("x"), GetParam().value, GetParam().bits, GetParam().format);
    EXPECT_EQ(item.data(1).toString(), QLatin1String(GetParam().text));
}

const FormatCase kFormatCases[] = {
    {QVariant(5), 24, 0, "+5"},
    {QVariant(0xFFFFFF), 24, 0, "-1"},
    {QVariant(-1), 24, 1, "16777215"},
    {QVariant(0x400000), 24, 2, "0.5"},
    {QVariant(0xC00000), 24, 2, "-0.5"},
    {QVariant(0x123456), 24, 2, "0.1422222"},
    {QVariant(0xAB), 24, 3, "0x0000AB"},
    {QVariant(5), 6, 4, "0b000101"},
    {QVariant(0x1FFFFFF), 24, 3, "0xFFFFFF"},
    {QVariant(-1), 32, 1, "4294967295"},
    {QVariant(qulonglong(0xFFFFFFFFFFFFull)), 48, 0, "-1"},
    {QVariant(QStringLiteral("0x000012")), 24, 5, "0x000012"},
    {QVariant(QStringLiteral("????")), 24, 3, "????"},
    {QVariant(7), 24, 9, "Unsupported format"},
};

INSTANTIATE_TEST_SUITE_P(Table, Formats, testing::ValuesIn(kFormatCases));

// Here invalid overrides the missing-symbol error and no value overrides both; lookupName falls
// back to the name once the expression is cleared.
TEST(PropertyItem, FlagsBeforeTheValue) {
    PropertyMultiFormatItemData item(QStringLiteral("x"), QVariant(5), 24, 1);
    item.setExpression(QStringLiteral("(s).x"));
    EXPECT_EQ(item.lookupName().toString(), QStringLiteral("(s).x"));
    item.setSymbolFound(false);
    EXPECT_EQ(item.data(1).toString(), QStringLiteral("Error: Symbol '(s).x' not found"));
    item.setValueValid(false);
    EXPECT_EQ(item.data(1).toString(), QStringLiteral("????"));
    item.setNoValue(true);
    EXPECT_EQ(item.data(1).toString(), QString());
    item.setExpression(QString());
    EXPECT_EQ(item.lookupName().toString(), QStringLiteral("x"));
    // Two trues need two falses; the extra false stays at zero, so one true expands again.
    item.setExpanded(true);
    item.setExpanded(true);
    item.setExpanded(false);
    EXPECT_TRUE(item.isExpanded());
    item.setExpanded(false);
    item.setExpanded(false);
    EXPECT_FALSE(item.isExpanded());
    item.setExpanded(true);
    EXPECT_TRUE(item.isExpanded());
}

TEST(PropertyTreeModel, GroupsInsertWhereAsked) {
    PropertyTreeModel model;
    // Fatal mode stops the test at the first inconsistency the tester finds in the model.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRoot(QStringLiteral("Variable"), QStringLiteral("Value"));
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    model.addItem(QStringLiteral("a"), QVariant(), false, 24, 5);
    model.endGroup();
    model.addItem(QStringLiteral("c"), QVariant(), true, 24, 5);
    model.addItem(QStringLiteral("c0"), QVariant(), false, 24, 5);  // under c
    model.endGroup();
    model.endGroup();
    // Row 1 of the root places b between a and c.
    model.beginGroupAt(1, QModelIndex());
    model.addItem(QStringLiteral("b"), QVariant(), QStringList{QStringLiteral("x"), QStringLiteral("y")}, false);
    EXPECT_EQ(model.currentItem()->name().toString(), QStringLiteral("b"));
    model.endGroup();
    model.endGroup();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("b"));
    // The string-list overload builds an item that is not multi-format.
    EXPECT_FALSE(model.itemFromIndex(model.index(1, 0))->isMultiFormat());
    const QModelIndex c = model.index(2, 0);
    EXPECT_EQ(model.rowCount(c), 1);
    EXPECT_EQ(model.index(0, 0, c).data().toString(), QStringLiteral("c0"));
    // The boolean argument of addItem decides whether the value column is editable: c had true, a
    // false.
    EXPECT_TRUE(model.flags(model.index(2, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

    EXPECT_TRUE(model.setData(model.index(0, 1), QVariant(QStringLiteral("v")), Qt::EditRole));
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("v"));
    // A tool tip set through column 0 reads back on column 1, so it belongs to the item; an
    // invalid index or another role is refused.
    EXPECT_TRUE(model.setData(model.index(0, 0), QStringLiteral("tip"), Qt::ToolTipRole));
    EXPECT_EQ(model.index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("tip"));
    EXPECT_FALSE(model.setData(QModelIndex(), QVariant(1), Qt::EditRole));
    EXPECT_FALSE(model.setData(model.index(0, 1), QVariant(1), Qt::UserRole));

    EXPECT_TRUE(model.removeItem(2, QModelIndex()));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.indexFromItem(model.rootItem()), QModelIndex());
    EXPECT_EQ(model.itemFromIndex(QModelIndex()), model.rootItem());
}

}  // namespace
