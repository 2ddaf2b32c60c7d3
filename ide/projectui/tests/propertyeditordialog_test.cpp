// The project and file properties dialog over a project with three
// configurations: what it shows, what OK writes, the question on switching.
#include "morrow/projectui/propertyeditordialog.h"
#include "morrow/project/propertyitemdata.h"
#include "morrow/propertytree/propertyitemdelegate.h"

#include "propertyfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>

namespace {

class PropertyEditorDialogTest : public PropertyFixture {
protected:
    // A null file opens project properties, and a file opens that file's own properties. The
    // dialog is shown so that editors and layout behave as on screen.
    std::unique_ptr<PropertyEditorDialog> open(ProjectFile* file = nullptr) {
        auto dialog = std::make_unique<PropertyEditorDialog>(project_.get(), file, &build_, &execution_);
        dialog->show();
        return dialog;
    }
    static QComboBox* combo(QDialog& dialog) {
        // Found by object name, so every test that chooses a configuration depends on the form
        // keeping this name.
        return dialog.findChild<QComboBox*>(QStringLiteral("ConfigurationsCombo"));
    }
    // Chooses a configuration as a user does.
    static void choose(PropertyEditorDialog& dialog, const QString& text) {
        // The dialog reacts to activated(), which a plain setCurrentIndex does not emit, so the
        // helper sets the index and then emits the signal by hand.
        const int index = combo(dialog)->findText(text);
        // A failed ASSERT here returns only from this void helper, and the calling test goes on.
        ASSERT_GE(index, 0) << text.toStdString();
        combo(dialog)->setCurrentIndex(index);
        emit combo(dialog)->activated(index);
    }
    // Reads the project's own store, so tests see what OK wrote and not what the editor shows.
    // "<unset>" tells a missing key apart from an empty value.
    QString stored(const QString& key, const QString& configuration) const {
        bool found = false;
        const QString value = project_->properties().property(key, configuration, &found);
        return found ? value : QStringLiteral("<unset>");
    }
};

TEST_F(PropertyEditorDialogTest, FormTitleAndConfigurations) {
    auto dialog = open();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("PropertyEditorDialogBase"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Project Properties: demo - 'demo'"));
    QStringList items;
    for (int i = 0; i < combo(*dialog)->count(); ++i)
        items << combo(*dialog)->itemText(i);
    // The active configuration comes first, named with the one it stands for. Each configuration
    // follows, then the entry for all of them. The editor opens on the active one, Debug.
    EXPECT_EQ(items, (QStringList{"Active (Debug)", "Debug", "Release", "Test", "All configurations"}));
    EXPECT_EQ(shown(*dialog->editor(), "Build"), QStringLiteral("make debug"));
    EXPECT_EQ(shown(*dialog->editor(), "Jobs"), QStringLiteral("4"));

    auto fileDialog = open(file(QStringLiteral("start.py")));
    // A file's title gives its name, then its full path inside the fixture's directory.
    EXPECT_EQ(fileDialog->windowTitle(),
              QStringLiteral("File Properties - start.py  [%1]").arg(QDir(dir_.path()).filePath("start.py")));
    // Only the pages for "py" (and those without applies-to).
    EXPECT_EQ(rowNames(*fileDialog->editor()), QStringList{"Run when project is loaded"});
    EXPECT_EQ(shown(*fileDialog->editor(), "Run when project is loaded"), QStringLiteral("Yes"));
}

TEST_F(PropertyEditorDialogTest, OpeningAndAcceptingLeavesTheProjectFileAsItWas) {
    const QByteArray before = projectBytes();
    // Accepting without edits, whichever kind of entry is chosen, must not mark the project
    // modified. The byte comparison at the end covers the file dialog as well.
    for (const char* configuration : {"Active (Debug)", "Release", "All configurations"}) {
        auto dialog = open();
        choose(*dialog, QLatin1String(configuration));
        dialog->accept();
        EXPECT_FALSE(project_->isModified()) << configuration;
    }
    auto fileDialog = open(file(QStringLiteral("main.c")));
    fileDialog->accept();
    EXPECT_EQ(projectBytes(), before);
}

TEST_F(PropertyEditorDialogTest, OkWritesOnlyWhatChangedIntoTheConfigurationShown) {
    auto dialog = open();
    choose(*dialog, QStringLiteral("Release"));
    EXPECT_EQ(shown(*dialog->editor(), "Build"), QStringLiteral("make release"));
    type(*dialog->editor(), "Jobs", QStringLiteral("16"));
    // OK with the editor still open stores what was typed.
    dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Only Release gets the edit, and Debug keeps its 4.
    EXPECT_EQ(stored("jobs", "Release"), QStringLiteral("16"));
    EXPECT_EQ(stored("jobs", "Debug"), QStringLiteral("4"));
    // "optimise" was never touched, so OK writes no key for it, not even its default. Release ends
    // with "build", which it held already, and "jobs".
    EXPECT_EQ(stored("optimise", "Release"), QStringLiteral("<unset>"));
    EXPECT_EQ(project_->properties().propertyKeys(QStringLiteral("Release")), (QStringList{"build", "jobs"}));
}

TEST_F(PropertyEditorDialogTest, AllConfigurationsShowsCommonValuesAndWritesEditsEverywhere) {
    auto dialog = open();
    choose(*dialog, QStringLiteral("All configurations"));
    PropertyEditor& editor = *dialog->editor();
    EXPECT_EQ(shown(editor, "Jobs"), QStringLiteral("4"));
    EXPECT_EQ(shown(editor, "Build"), QString());  // differs, and Test has the default
    // Only "Jobs" is edited here, so "Build" is not written to any configuration.
    type(editor, "Jobs", QStringLiteral("8"));
    dialog->accept();
    for (const char* configuration : {"Debug", "Release", "Test"}) {
        EXPECT_EQ(stored("jobs", QLatin1String(configuration)), QStringLiteral("8")) << configuration;
        // The untouched "Build" keeps each configuration's own value, and Test still has none
        // written.
        EXPECT_NE(stored("build", QLatin1String(configuration)), QString()) << configuration;
    }
    EXPECT_EQ(stored("build", "Test"), QStringLiteral("<unset>"));

    // An unequal value that is edited goes into every configuration.
    auto again = open();
    choose(*again, QStringLiteral("All configurations"));
    // The edited value goes into every configuration, including Test, which had no "build" key
    // before.
    type(*again->editor(), "Build", QStringLiteral("make it"));
    again->accept();
    for (const char* configuration : {"Debug", "Release", "Test"})
        EXPECT_EQ(stored("build", QLatin1String(configuration)), QStringLiteral("make it")) << configuration;
}

TEST_F(PropertyEditorDialogTest, SwitchingConfigurationsAsksAboutChanges) {
    auto dialog = open();
    type(*dialog->editor(), "Build", QStringLiteral("make thrown away"));
    // prompter_ answers the next question box in place of a user, and No throws away the unsaved
    // edit.
    prompter_.answer(QMessageBox::No);
    choose(*dialog, QStringLiteral("Release"));
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].title, QStringLiteral("Morrow"));
    EXPECT_EQ(prompter_.boxes()[0].text, QStringLiteral("Do you want to save the changes you have made?"));
    // After No, Debug's stored value is unchanged.
    EXPECT_EQ(stored("build", "Debug"), QStringLiteral("make debug"));

    type(*dialog->editor(), "Build", QStringLiteral("make kept"));
    prompter_.answer(QMessageBox::Yes);
    // Yes writes the edit into the configuration being left, Release, before the editor shows
    // Test. Test holds no "build", so it shows the default "make".
    choose(*dialog, QStringLiteral("Test"));
    EXPECT_EQ(stored("build", "Release"), QStringLiteral("make kept"));
    EXPECT_EQ(shown(*dialog->editor(), "Build"), QStringLiteral("make"));

    // No change, no question.
    choose(*dialog, QStringLiteral("Debug"));
    // The count stays at two, one for each earlier switch that had an edit.
    EXPECT_EQ(prompter_.boxes().size(), 2);
}

TEST_F(PropertyEditorDialogTest, CancelWritesNothing) {
    const QByteArray before = projectBytes();
    auto dialog = open();
    type(*dialog->editor(), "Build", QStringLiteral("make nothing"));
    // Cancel throws away the typed edit, and the project bytes match the snapshot.
    dialog->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(projectBytes(), before);
}

TEST_F(PropertyEditorDialogTest, AFileShowsOnlyTheValuesItSetsItself) {
    // The project sets "build" and "jobs" in Debug; the file sets only "jobs".
    build_.xml =
        QString::fromLatin1(kBuildDefinitions).replace(QStringLiteral("<appliesto selector=\"project\"/>"), QString());
    file(QStringLiteral("main.c"))
        ->properties()
        .setProperty(QStringLiteral("jobs"), QStringLiteral("8"), QStringLiteral("Debug"));
    auto dialog = open(file(QStringLiteral("main.c")));
    // A file dialog starts from the definitions' defaults and not from the project's values.
    EXPECT_EQ(shown(*dialog->editor(), "Build"), QStringLiteral("make")) << "the default, not the project's value";
    EXPECT_EQ(shown(*dialog->editor(), "Jobs"), QStringLiteral("8"));
    type(*dialog->editor(), "Build", QStringLiteral("make main"));
    dialog->accept();
    // OK adds the edited "build" next to the "jobs" the file already held in Debug, while the
    // project's own "build" stays as it was.
    EXPECT_EQ(file(QStringLiteral("main.c"))->properties().propertyKeys(QStringLiteral("Debug")),
              (QStringList{"build", "jobs"}));
    EXPECT_EQ(file(QStringLiteral("main.c"))->properties().property(QStringLiteral("build"), QStringLiteral("Debug")),
              QStringLiteral("make main"));
    EXPECT_EQ(stored("build", "Debug"), QStringLiteral("make debug"));
}

// A changed value is drawn bold, its name too: the name stays whole in
// the bold font, as a file's "Run when project is loaded" changed to No.
TEST_F(PropertyEditorDialogTest, AChangedRowsNameIsShownWholeInBold) {
    auto dialog = open(file(QStringLiteral("start.py")));
    PropertyEditor& editor = *dialog->editor();
    const QString name = QStringLiteral("Run when project is loaded");
    const QModelIndex cell = valueCell(editor, name);
    editor.view()->setCurrentIndex(cell);
    // Opens the cell's combo editor as a user would, so the delegate's editing path runs, and
    // finishEditing commits the choice.
    editor.view()->edit(cell);
    auto* choice = qobject_cast<QComboBox*>(editor.view()->indexWidget(cell));
    ASSERT_NE(choice, nullptr);
    choice->setCurrentText(QStringLiteral("No"));
    editor.view()->finishEditing();
    ASSERT_EQ(shown(editor, name), QStringLiteral("No"));
    ASSERT_TRUE(PropertyItemDelegate::itemForIndex(cell)->isChanged());
    // Lets pending layout and column resizing run before any width is measured.
    QApplication::processEvents();

    QFont bold = editor.view()->font();
    bold.setWeight(QFont::Bold);
    // The margin is the style's focus-frame metric plus one pixel. The name column must fit the
    // bold name with that margin on each side.
    const int margin = editor.view()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, editor.view()) + 1;
    EXPECT_GE(editor.view()->visualRect(cell.siblingAtColumn(0)).width(),
              QFontMetrics(bold).horizontalAdvance(name) + 2 * margin);
}

}  // namespace
