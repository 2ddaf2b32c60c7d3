// The name/value tree model: building through the group stack, the
// item-model answers, edits, and removal.
#include "morrow/project/propertytreemodel.h"

#include "fakes.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

namespace {

// Every insertion, removal and change the model announces, as text.
class Announcements {
public:
    // The connections have no context object, so they last as long as the model; each one appends
    // a single line to log as the signal arrives.
    explicit Announcements(PropertyTreeModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex& parent, int first, int last) {
                             // A first top-level row logs "insert root 0-0"; the first child of
                             // group "g" logs "insert g 0-0".
                             log << QStringLiteral("insert %1 %2-%3").arg(name(parent)).arg(first).arg(last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex& parent, int first, int last) {
                             log << QStringLiteral("remove %1 %2-%3").arg(name(parent)).arg(first).arg(last);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             // The first cell's text is read after the change, so renaming row 0
                             // to "new" logs "changed new 0,0-0,1".
                             log << QStringLiteral("changed %1 %2,%3-%4,%5")
                                        .arg(from.data().toString())
                                        .arg(from.row())
                                        .arg(from.column())
                                        .arg(to.row())
                                        .arg(to.column());
                         });
    }
    // An invalid index is the model's invisible root and is logged as "root"; any other index is
    // logged by its display text.
    static QString name(const QModelIndex& index) {
        return index.isValid() ? index.data().toString() : QStringLiteral("root");
    }
    // One entry per announcement, in the order the model emitted them.
    QStringList log;
};

// Counts the items deleted, to show that each goes exactly once.
class CountedItem : public PropertyTextItemData {
public:
    // The arguments pass straight to the base, which links the item under parent; the deletion
    // test relies on that link.
    CountedItem(const QVariant& name, const QVariant& value, PropertyItemData* parent, int row)
        : PropertyTextItemData(name, value, parent, row) {
        ++alive;
    }
    ~CountedItem() override { --alive; }
    // Items constructed minus items destroyed; a double deletion would push it below the expected
    // count.
    static int alive;
};
int CountedItem::alive = 0;

// Header texts are taken from setRoot. A second setRoot with three names replaces them.
TEST(PropertyTreeModelTest, HeadersComeFromTheRoot) {
    PropertyTreeModel model;
    model.setRoot(QStringLiteral("Register"), QStringLiteral("Value"));
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Register"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    // Only horizontal display text is answered; the vertical header and other roles give an
    // invalid value.
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    model.setRoot(QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Extra"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Extra"));
}

TEST(PropertyTreeModelTest, GroupsNestLikeBrackets) {
    PropertyTreeModel model;
    // The tester checks every answer and signal of the model for consistency and ends the test at
    // the first violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRoot(QStringLiteral("Key"), QStringLiteral("Value"));
    Announcements announced(model);
    model.addItem(QStringLiteral("a"), 1, false);
    model.addItem(QStringLiteral("b"), 2, true, 16, PropertyMultiFormatItemData::Hexadecimal);
    PropertyItemData* group = model.addGroup(QStringLiteral("g"), QString(), false);
    EXPECT_EQ(model.currentParent(), group);
    // A flags item with letters "CZN" and value 5, binary 101, shows the first and third letters
    // and a dash for the clear middle bit: "C-N".
    PropertyFlagsItemData* flags = model.addItem(QStringLiteral("f"), 5, true, QStringLiteral("CZN"));
    EXPECT_EQ(model.currentParent(), group);
    EXPECT_EQ(model.endGroup(), group);
    EXPECT_EQ(model.currentParent(), model.root());
    EXPECT_EQ(model.endGroup(), model.root());  // the root is never popped

    // Three top-level rows: a, b and the group g, whose only child is f.
    EXPECT_EQ(model.rowCount(), 3);
    const QModelIndex groupIndex = model.index(2, 0);
    EXPECT_EQ(model.rowCount(groupIndex), 1);
    // A value cell under the group maps back to the group's column-0 index as its parent.
    const QModelIndex flagsIndex = model.index(0, 1, groupIndex);
    EXPECT_EQ(flagsIndex.data().toString(), QStringLiteral("C-N"));
    EXPECT_EQ(model.parent(flagsIndex), groupIndex);
    EXPECT_EQ(model.parent(groupIndex), QModelIndex());
    EXPECT_EQ(model.itemForIndex(flagsIndex), flags);
    EXPECT_EQ(model.indexForItem(flags, 1), flagsIndex);
    EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("0x0002"));
    EXPECT_EQ(flags->columnCount(), 2);
    // Each add announces exactly one row under its parent, and the child appears under the group's
    // name.
    EXPECT_EQ(announced.log, (QStringList{QStringLiteral("insert root 0-0"), QStringLiteral("insert root 1-1"),
                                          QStringLiteral("insert root 2-2"), QStringLiteral("insert g 0-0")}));

    // Nothing past the rows, nothing under a value cell.
    EXPECT_FALSE(model.index(3, 0).isValid());
    // A negative row gives an invalid index as well.
    EXPECT_FALSE(model.index(-1, 0).isValid());
    // A value cell never has children, even in a group's row.
    EXPECT_EQ(model.rowCount(model.index(2, 1)), 0);
}

// beginGroupAt adds no item of its own: it makes an existing parent current and sets where the
// next rows go.
TEST(PropertyTreeModelTest, BeginGroupAtInsertsAtTheGivenRow) {
    PropertyTreeModel model;
    model.setRoot(QStringLiteral("Name"), QStringLiteral("Value"));
    model.addItem(QStringLiteral("first"), 0, false);
    model.addItem(QStringLiteral("last"), 0, false);
    // The root becomes the current parent, with the insertion point at row 1, ahead of "last".
    model.beginGroupAt(1, QModelIndex());
    model.addItem(QStringLiteral("second"), 0, false);
    model.addItem(QStringLiteral("third"), 0, false);
    // Once endGroup is called, later adds go back to appending.
    model.endGroup();
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, 0).data().toString();
    EXPECT_EQ(names, (QStringList{"first", "second", "third", "last"}));
}

TEST(PropertyTreeModelTest, EditsGoIntoTheItems) {
    PropertyTreeModel model;
    model.setRoot(QStringLiteral("Name"), QStringLiteral("Value"));
    PropertyTextItemData* item = model.addItem(QStringLiteral("old"), QStringLiteral("v"), true);
    model.addItem(QStringLiteral("fixed"), QStringLiteral("w"), false);
    Announcements announced(model);

    // Editing column 0 renames the item, and the change is announced over the whole row, columns 0
    // to 1.
    EXPECT_TRUE(model.setData(model.index(0, 0), QStringLiteral("new")));
    EXPECT_EQ(item->name().toString(), QStringLiteral("new"));
    EXPECT_EQ(announced.log, QStringList{QStringLiteral("changed new 0,0-0,1")});
    // Editing the value cell marks the item changed.
    EXPECT_TRUE(model.setData(model.index(0, 1), QStringLiteral("x")));
    EXPECT_TRUE(item->isChanged());

    announced.log.clear();
    // Tooltip and decoration are stored but not announced. The tooltip set on column 1 is read
    // back from column 0, so it belongs to the whole row, while the decoration stays on column 1.
    EXPECT_TRUE(model.setData(model.index(0, 1), QStringLiteral("tip"), Qt::ToolTipRole));
    EXPECT_TRUE(model.setData(model.index(0, 1), QStringLiteral("icon"), Qt::DecorationRole));
    EXPECT_TRUE(announced.log.isEmpty());
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("tip"));
    EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).isValid());
    EXPECT_EQ(model.index(0, 1).data(Qt::DecorationRole).toString(), QStringLiteral("icon"));
    // Roles other than display, edit, tooltip and decoration are refused.
    EXPECT_FALSE(model.setData(model.index(0, 1), 1, Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(QModelIndex(), 1));
    EXPECT_FALSE(model.data(QModelIndex()).isValid());

    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    EXPECT_EQ(model.flags(model.index(0, 1)), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    EXPECT_EQ(model.flags(model.index(1, 1)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    // The name cell's buddy is the value cell, so an edit started on a name opens the value
    // editor.
    EXPECT_EQ(model.buddy(model.index(0, 0)), model.index(0, 1));
}

TEST(PropertyTreeModelTest, ClearThenAddAnnouncesFromRowZero) {
    PropertyTreeModel model;
    model.setRoot(QStringLiteral("Name"), QStringLiteral("Value"));
    model.addItem(QStringLiteral("a"), 0, false);
    model.addGroup(QStringLiteral("g"), 0, false);
    model.addItem(QStringLiteral("child"), 0, false);
    model.endGroup();
    Announcements announced(model);
    // clear removes top-level rows one by one, always at row 0, so two rows log "remove root 0-0"
    // twice; the group's child gets no entry of its own. Adds after it start again at row 0.
    model.clear();
    model.addItem(QStringLiteral("x"), 0, false);
    model.addItem(QStringLiteral("y"), 0, false);
    EXPECT_EQ(announced.log, (QStringList{QStringLiteral("remove root 0-0"), QStringLiteral("remove root 0-0"),
                                          QStringLiteral("insert root 0-0"), QStringLiteral("insert root 1-1")}));
    // Only rows 0 and 1 exist, so row 2 is refused.
    EXPECT_FALSE(model.removeItem(2, QModelIndex()));
    EXPECT_TRUE(model.removeItem(1, QModelIndex()));
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(PropertyTreeModelTest, DeletingTheModelDeletesEveryItemOnce) {
    {
        PropertyTreeModel model;
        model.setRoot(QStringLiteral("Name"), QStringLiteral("Value"));
        // Built directly under the root instead of through addItem, so that every item is a
        // counted one.
        auto* group = new CountedItem(QStringLiteral("g"), 0, model.root(), -1);
        new CountedItem(QStringLiteral("a"), 0, group, -1);
        new CountedItem(QStringLiteral("b"), 0, group, -1);
        EXPECT_EQ(CountedItem::alive, 3);
        // Removes row 0 under the group, which is "a", and deletes only that one.
        model.removeItem(0, model.indexForItem(group));
        EXPECT_EQ(CountedItem::alive, 2);
    }
    // The model's destructor deletes the group and "b", and each exactly once, so the count lands
    // on 0.
    EXPECT_EQ(CountedItem::alive, 0);
}

}  // namespace
