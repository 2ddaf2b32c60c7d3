// The property editor: pages from definitions, rows of a page, values in
// and out.
#include "propertyfixture.h"

#include <QTextBrowser>

namespace {

class PropertyEditorTest : public PropertyFixture {
protected:
    PropertyEditorTest() {
        editor_.setPropertyDefinitions(QString::fromLatin1(kBuildDefinitions), QStringLiteral("project"));
        editor_.setPropertyDefinitions(QString::fromLatin1(kExecutionDefinitions), QStringLiteral("project"));
        editor_.show();
    }
    PropertyEditor editor_;
};

// Both definition sets were read for "project", and the two calls added to one tree rather than
// making two top items.
TEST_F(PropertyEditorTest, BothDefinitionsUnderOneTopItem) {
    // ASSERT rather than EXPECT, because topLevelItem(0) below would be null on an empty tree and
    // the test must stop before using it.
    ASSERT_EQ(editor_.groupTree()->topLevelItemCount(), 1);
    QTreeWidgetItem* top = editor_.groupTree()->topLevelItem(0);
    EXPECT_EQ(top->text(0), QStringLiteral("Configuration Properties"));
    QStringList children;
    for (int i = 0; i < top->childCount(); ++i)
        children << top->child(i)->text(0);
    // "Scripts" applies to "py", and "Only C" holds nothing for "project"
    // but is a page all the same.
    EXPECT_EQ(children, (QStringList{"Build System", "Only C", "Debugger"}));
    // The first page below the top item is shown.
    EXPECT_EQ(editor_.currentPage(), page(editor_, {"Build System", "Build Options"}));
    // These are the rows of the page that opened on its own, and the description pane is already
    // filled without any row being clicked.
    EXPECT_EQ(rowNames(editor_), (QStringList{"Build", "Optimise", "Output", "Jobs"}));
    EXPECT_EQ(editor_.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Property"));
    EXPECT_TRUE(editor_.descriptionPane()->toHtml().contains(QStringLiteral("The build command.")));
}

TEST_F(PropertyEditorTest, DefaultsShowAsTheirKindsShowThem) {
    EXPECT_EQ(shown(editor_, "Build"), QStringLiteral("make"));
    EXPECT_EQ(shown(editor_, "Optimise"), QStringLiteral("Yes"));  // "true" is checked
    EXPECT_EQ(shown(editor_, "Output"), QStringLiteral("stdout"));
    EXPECT_EQ(shown(editor_, "Jobs"), QStringLiteral("2"));
    // Tests move between pages by setting the tree's current item, as a click on a page would.
    editor_.groupTree()->setCurrentItem(page(editor_, {"Debugger"}));
    EXPECT_EQ(shown(editor_, "Transport"), QStringLiteral("USB"));
    EXPECT_EQ(shown(editor_, "Speed"), QStringLiteral("4"));
    // keys() covers the entries of every page, not only the shown one. Each flag starts true, so
    // an entry passes only if value() writes false into it.
    for (const QString& key : editor_.keys()) {
        bool changed = true;
        editor_.value(key, &changed);
        EXPECT_FALSE(changed) << key.toStdString();
    }
}

TEST_F(PropertyEditorTest, AGroupOpensItsFirstPage) {
    QTreeWidgetItem* previous = editor_.currentPage();
    QTreeWidgetItem* nested = page(editor_, {"Build System", "Nested"});
    editor_.groupTree()->setCurrentItem(nested);
    // Selecting a group item goes on to its first page, two levels down here, and expands the
    // group on the way.
    EXPECT_EQ(editor_.currentPage(), page(editor_, {"Build System", "Nested", "Deep"}));
    EXPECT_TRUE(nested->isExpanded());
    EXPECT_EQ(rowNames(editor_), QStringList{"Deep"});
    // The page left behind now shares its icon's cache key with "Only C", a page that was never
    // current, so it no longer looks different from other pages.
    EXPECT_EQ(previous->icon(0).cacheKey(), page(editor_, {"Only C"})->icon(0).cacheKey());

    editor_.groupTree()->setCurrentItem(page(editor_, {"Only C"}));
    // A page with no rows for this selector shows an empty view instead of keeping the rows of the
    // page before it.
    EXPECT_TRUE(rowNames(editor_).isEmpty());
}

TEST_F(PropertyEditorTest, EditedValuesAreChangedAndSurviveAPageChange) {
    // setValue returns whether the key names a defined entry, so an unknown key is refused.
    EXPECT_TRUE(editor_.setValue(QStringLiteral("build"), QStringLiteral("make all")));
    EXPECT_FALSE(editor_.setValue(QStringLiteral("unknown"), QStringLiteral("x")));
    EXPECT_EQ(shown(editor_, "Build"), QStringLiteral("make all"));
    // A value given through setValue counts as loaded, not as an edit, so the row is not marked
    // changed.
    EXPECT_FALSE(editor_.model()->itemForIndex(valueCell(editor_, "Build"))->isChanged());

    // type() goes through the cell's editor as a user would, and only that path marks the entry
    // changed.
    type(editor_, "Build", QStringLiteral("make world"));
    bool changed = false;
    EXPECT_EQ(editor_.value(QStringLiteral("build"), &changed).toString(), QStringLiteral("make world"));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(editor_.model()->itemForIndex(valueCell(editor_, "Build"))->isChanged());

    // Leaving the page and coming back rebuilds its rows. Both the typed text and its changed flag
    // have to be kept outside the shown rows to survive this.
    editor_.groupTree()->setCurrentItem(page(editor_, {"Debugger"}));
    editor_.groupTree()->setCurrentItem(page(editor_, {"Build System", "Build Options"}));
    EXPECT_EQ(shown(editor_, "Build"), QStringLiteral("make world"));
    EXPECT_EQ(editor_.value(QStringLiteral("build"), &changed).toString(), QStringLiteral("make world"));
    EXPECT_TRUE(changed);

    bool untouched = true;
    // For an unknown key value() returns an invalid QVariant and does not touch the flag, so it
    // stays true.
    EXPECT_FALSE(editor_.value(QStringLiteral("unknown"), &untouched).isValid());
    EXPECT_TRUE(untouched);
}

TEST_F(PropertyEditorTest, ValuesReadFromAProjectCompareAsTheRowsHoldThem) {
    // Texts from a project file: an integer, a yes/no written either way.
    editor_.setValue(QStringLiteral("jobs"), QStringLiteral("007"));
    editor_.setValue(QStringLiteral("optimise"), QStringLiteral("0"));
    editor_.groupTree()->setCurrentItem(page(editor_, {"Debugger"}));
    // "speed" is set while its own page is shown. "jobs" and "optimise" were set on the first
    // page, and that page is rebuilt by the switch back below. For example, "007" is held as the
    // integer 7, so it shows "7" and still reports unchanged.
    editor_.setValue(QStringLiteral("speed"), QStringLiteral("8"));
    editor_.groupTree()->setCurrentItem(page(editor_, {"Build System", "Build Options"}));
    EXPECT_EQ(shown(editor_, "Jobs"), QStringLiteral("7"));
    EXPECT_EQ(shown(editor_, "Optimise"), QStringLiteral("No"));
    for (const char* key : {"jobs", "optimise", "speed"}) {
        bool changed = true;
        editor_.value(QLatin1String(key), &changed);
        EXPECT_FALSE(changed) << key;
    }
}

TEST_F(PropertyEditorTest, ResetToDefaultsLeavesEveryEntryUnchanged) {
    editor_.setValue(QStringLiteral("build"), QStringLiteral("make all"));
    type(editor_, "Jobs", QStringLiteral("9"));
    // The defaults become the new baseline. Even "build", whose loaded value was "make all", then
    // reports unchanged, and so does the typed "Jobs".
    editor_.resetToDefaults();
    EXPECT_EQ(shown(editor_, "Build"), QStringLiteral("make"));
    EXPECT_EQ(shown(editor_, "Jobs"), QStringLiteral("2"));
    for (const QString& key : editor_.keys()) {
        bool changed = true;
        editor_.value(key, &changed);
        EXPECT_FALSE(changed) << key.toStdString();
    }
}

TEST_F(PropertyEditorTest, DefinitionsThatAreNotXmlAddNothing) {
    // A fresh editor apart from the fixture's one, so that an empty tree can be checked.
    PropertyEditor editor;
    // "<properties>" is never closed, so parsing fails: the call returns false and adds no tree
    // item.
    EXPECT_FALSE(editor.setPropertyDefinitions(QStringLiteral("<properties>"), QStringLiteral("project")));
    EXPECT_EQ(editor.groupTree()->topLevelItemCount(), 0);
    EXPECT_TRUE(warnings().contains(
        QStringLiteral("PropertyEditor::setPropertyDefinitions: failed to parse property definitions.")));
}

TEST_F(PropertyEditorTest, SelectorsChooseThePages) {
    PropertyEditor editor;
    // Read for "py" only: the tree gets two pages, "Scripts" comes first, and the rows shown are
    // those of the page it opens.
    editor.setPropertyDefinitions(QString::fromLatin1(kBuildDefinitions), QStringLiteral("py"));
    QTreeWidgetItem* top = editor.groupTree()->topLevelItem(0);
    ASSERT_EQ(top->childCount(), 2);
    EXPECT_EQ(top->child(0)->text(0), QStringLiteral("Scripts"));
    EXPECT_EQ(rowNames(editor), QStringList{"Run when project is loaded"});
}

}  // namespace
