// The new-file, configuration, batch-build and select-project dialogs.
#include "fakeenvironments.h"
#include "morrow/document.h"
#include "morrow/project/project.h"
#include "morrow/projectui/batchbuilddialog.h"
#include "morrow/projectui/configurationdialogs.h"
#include "morrow/projectui/newfiledialog.h"
#include "morrow/projectui/selectprojectdialog.h"
#include "morrow/shell/names.h"
#include "morrow/shell/testing/namecases.h"
#include "morrow/shell/testing/widgettest.h"
#include "morrow/workspace.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// --- NewFileDialog --------------------------------------------------------------

class FakeDocumentType : public DocumentTemplate {
public:
    // A fake template with a set extension and create flag. It makes no documents or views.
    FakeDocumentType(const QString& name, const QString& extension, bool creates = true)
        : DocumentTemplate(name, name + QStringLiteral(" files"), QIcon()), extension_(extension), creates_(creates) {}
    bool canCreate() const override { return creates_; }
    bool canOpen(const QString&) const override { return false; }
    Document* createDocument() override { return nullptr; }
    View* createView(Document*) override { return nullptr; }
    QString defaultExtension() const override { return extension_; }

private:
    QString extension_;
    bool creates_;
};

class NewFileDialogTest : public WidgetTest {
protected:
    // Four templates are registered: two named "C Source" (with extensions c and h), a "Viewer"
    // that cannot create, and a "Text" with no extension.
    NewFileDialogTest() : registry_(nullptr, QStringLiteral("registry")) {
        registry_.addTemplate(new FakeDocumentType(QStringLiteral("C Source"), QStringLiteral("c")));
        registry_.addTemplate(new FakeDocumentType(QStringLiteral("Viewer"), QString(), false));
        registry_.addTemplate(new FakeDocumentType(QStringLiteral("Text"), QString()));
        registry_.addTemplate(new FakeDocumentType(QStringLiteral("C Source"), QStringLiteral("h")));
    }
    // These helpers find dialog widgets by object name and depend on the form keeping those names.
    static QListWidget* types(NewFileDialog& dialog) {
        return dialog.findChild<QListWidget*>(QStringLiteral("fileIconView"));
    }
    static void name(NewFileDialog& dialog, const QString& text) {
        dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(text);
    }
    Workspace registry_;
    QTemporaryDir dir_;
};

TEST_F(NewFileDialogTest, OffersTheTypesThatCreate) {
    NewFileDialog dialog(&registry_);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New File"));
    // "Viewer" is left out, so the three rows are C Source, Text and the second C Source.
    ASSERT_EQ(types(dialog)->count(), 3);
    EXPECT_EQ(types(dialog)->item(1)->text(), QStringLiteral("Text"));
    // The first type of a name is chosen for either icon.
    types(dialog)->setCurrentRow(2);
    EXPECT_EQ(dialog.currentTemplate(), registry_.templates().first());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("descriptionLabel"))->text(), QStringLiteral("C Source files"));
}

TEST_F(NewFileDialogTest, TheSuffixTable) {
    // Each case gives the row of a type, the name typed and the file expected under /src.
    const struct {
        int type;
        const char* name;
        const char* file;
    } cases[] = {
        {0, "main", "main.c"},
        {0, "a.txt", "a.txt"},
        {1, "notes", "notes"},
        {0, "dir.d/x", "dir.d/x.c"},
    };
    // Row 0 (suffix c) adds ".c" only to a name without a suffix, row 1 (Text) adds nothing, and
    // the dot in "dir.d/" does not count as the name's suffix.
    for (const auto& c : cases) {
        NewFileDialog dialog(&registry_);
        dialog.setLocation(QStringLiteral("/src"));
        types(dialog)->setCurrentRow(c.type);
        name(dialog, QLatin1String(c.name));
        EXPECT_EQ(dialog.filePath(), QStringLiteral("/src/") + QLatin1String(c.file)) << c.name;
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("locationLabel"))->text(),
                  QStringLiteral("File will be created at /src/") + QLatin1String(c.file));
    }
    // Choosing another type after the name changes the suffix added.
    NewFileDialog dialog(&registry_);
    dialog.setLocation(QStringLiteral("/src"));
    name(dialog, QStringLiteral("main"));
    // Switching to Text after typing "main" drops the ".c".
    types(dialog)->setCurrentRow(1);
    EXPECT_EQ(dialog.filePath(), QStringLiteral("/src/main"));
}

TEST_F(NewFileDialogTest, AcceptNeedsANameAndAsksBeforeOverwriting) {
    NewFileDialog dialog(&registry_);
    dialog.setLocation(dir_.path());
    // An empty name raises a box and keeps the dialog open.
    dialog.accept();
    EXPECT_EQ(prompter_.boxes().value(0).text, QStringLiteral("Please enter a name for the new file."));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Any edit counts, even one that gives the same text back.
    name(dialog, QStringLiteral("<enter name>"));
    name(dialog, QStringLiteral("old"));
    // Creating old.c in the folder makes the name "old" with the C Source type collide.
    QFile(QDir(dir_.path()).filePath(QStringLiteral("old.c"))).open(QIODevice::WriteOnly);
    // Answering No to the overwrite question keeps the dialog open, and Yes then accepts it.
    prompter_.answer(QMessageBox::No);
    dialog.accept();
    EXPECT_EQ(prompter_.boxes().value(1).text,
              QStringLiteral("A file with that name already exist. Do you want to overwrite it with the new file?"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    prompter_.answer(QMessageBox::Yes);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(QFile::exists(dialog.filePath()));  // the dialog makes no file of its own
}

TEST_F(NewFileDialogTest, ANameWithAControlCharacterIsRefused) {
    for (const QString& refused : namecases::withControlCharacters()) {
        SCOPED_TRACE(refused.toStdString());
        // The prompter is cleared for each case so that the one-box count applies to that case
        // alone.
        prompter_.clear();
        NewFileDialog dialog(&registry_);
        dialog.setLocation(dir_.path());
        name(dialog, refused);
        dialog.accept();
        ASSERT_EQ(prompter_.boxes().size(), 1);
        EXPECT_EQ(prompter_.boxes()[0].text,
                  QStringLiteral("A name cannot hold a line end, a tab or another control character."));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // The names the suite's users give stay welcome.
    for (const char* good : {"main", "my file-2.c", "Grüße.c"}) {
        // nameRefusal returns an empty string for accepted names, including ones with spaces,
        // hyphens and non-ASCII letters.
        EXPECT_EQ(morrow::nameRefusal(QString::fromUtf8(good)), QString()) << good;
    }
}

TEST_F(NewFileDialogTest, AddToProjectAndBrowse) {
    NewFileDialog dialog(&registry_);
    // Adding to the project is on by default.
    EXPECT_TRUE(dialog.addToProject());
    dialog.setAddToProjectEnabled(false);
    EXPECT_FALSE(dialog.addToProject());
    // The queued directory is returned when Browse is clicked and fills the location field.
    prompter_.answerChoice(QStringLiteral("/work/place"));
    dialog.findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
    EXPECT_EQ(prompter_.choices().value(0).title, QStringLiteral("Choose Directory"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("locationEdit"))->text(), QStringLiteral("/work/place"));
}

// --- The configuration dialogs --------------------------------------------------

class ConfigurationDialogsTest : public WidgetTest {
protected:
    // The project written here has main.c with a Debug flag, and the configurations Debug (opt,
    // out), Empty (no keys) and Release (opt), with Debug current.
    ConfigurationDialogsTest() {
        QFile file(QDir(dir_.path()).filePath(QStringLiteral("p.mrw")));
        file.open(QIODevice::WriteOnly);
        file.write(R"(<project name="p">
 <file path="main.c">
  <properties>
   <configuration name="Debug"><property key="flags">-g</property></configuration>
  </properties>
 </file>
 <properties currentconfiguration="Debug">
  <configuration name="Debug"><property key="opt">0</property><property key="out">d</property></configuration>
  <configuration name="Empty"/>
  <configuration name="Release"><property key="opt">2</property></configuration>
 </properties>
</project>
)");
        file.close();
        project_.load(file.fileName());
    }
    QStringList listed(QDialog& dialog, const char* list) const {
        QStringList names;
        auto* widget = dialog.findChild<QListWidget*>(QLatin1String(list));
        for (int row = 0; row < widget->count(); ++row)
            names << widget->item(row)->text();
        return names;
    }
    // This relies on main.c being the project's first file.
    ProjectFile* mainFile() const { return project_.allFiles().first(); }

    QTemporaryDir dir_;
    Project project_;
};

TEST_F(ConfigurationDialogsTest, NewConfigurationCopiesItsBase) {
    NewConfigurationDialog dialog(&project_.properties(), nullptr, QStringLiteral("newConfigurationDialog"));
    EXPECT_EQ(listed(dialog, "ConfigListBox"), (QStringList{"Debug", "Empty", "Release"}));
    auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("ConfigNameEdit"));
    // Accepting with an empty name and then with "Release" raises the two boxes checked below.
    // "Profile" based on row 0 (Debug) is then accepted with Debug's keys.
    dialog.accept();
    nameEdit->setText(QStringLiteral("Release"));
    dialog.accept();
    nameEdit->setText(QStringLiteral("Profile"));
    dialog.findChild<QListWidget*>(QStringLiteral("ConfigListBox"))->setCurrentRow(0);
    dialog.accept();
    ASSERT_EQ(prompter_.boxes().size(), 2);
    EXPECT_EQ(prompter_.boxes()[0].text, QStringLiteral("Please enter a name for the new configuration."));
    EXPECT_EQ(prompter_.boxes()[1].text, QStringLiteral("A configuration with that name already exists."));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(project_.properties().propertyKeys(QStringLiteral("Profile")), (QStringList{"opt", "out"}));
    // Adding a configuration leaves the current one unchanged.
    EXPECT_EQ(project_.currentConfiguration(), QStringLiteral("Debug"));

    // Basing a configuration on row 1 (Empty) gives it no keys.
    NewConfigurationDialog fromEmpty(&project_.properties());
    fromEmpty.findChild<QLineEdit*>(QStringLiteral("ConfigNameEdit"))->setText(QStringLiteral("Bare"));
    fromEmpty.findChild<QListWidget*>(QStringLiteral("ConfigListBox"))->setCurrentRow(1);
    fromEmpty.accept();
    EXPECT_TRUE(project_.properties().hasConfiguration(QStringLiteral("Bare")));
    EXPECT_TRUE(project_.properties().propertyKeys(QStringLiteral("Bare")).isEmpty());
}

TEST_F(ConfigurationDialogsTest, RenameKeepsTheCurrentOneAndTheFilesValues) {
    EditConfigurationsDialog dialog(&project_, nullptr, QStringLiteral("editConfigurationsDialog"));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("ConfigList"));
    EXPECT_EQ(list->currentRow(), 0);
    // Renaming Debug to its own name is refused as a duplicate.
    prompter_.answerChoice(QStringLiteral("Debug"));
    dialog.rename();
    EXPECT_EQ(prompter_.choices().value(0).label, QStringLiteral("Enter a new name for configuration 'Debug':"));
    EXPECT_EQ(prompter_.boxes().value(0).text, QStringLiteral("A configuration with that name already exists."));

    // Renaming the current configuration renames the current setting as well and moves both the
    // project's values and main.c's values under "Check".
    prompter_.answerChoice(QStringLiteral("Check"));
    dialog.rename();
    EXPECT_EQ(listed(dialog, "ConfigList"), (QStringList{"Check", "Empty", "Release"}));
    EXPECT_EQ(project_.currentConfiguration(), QStringLiteral("Check"));
    EXPECT_EQ(project_.properties().property(QStringLiteral("out"), QStringLiteral("Check")), QStringLiteral("d"));
    EXPECT_EQ(mainFile()->properties().propertyKeys(QStringLiteral("Check")), QStringList{"flags"});

    // Renaming another row (Release) leaves the current configuration alone.
    list->setCurrentRow(2);
    prompter_.answerChoice(QStringLiteral("Ship"));
    dialog.rename();
    EXPECT_EQ(listed(dialog, "ConfigList"), (QStringList{"Check", "Empty", "Ship"}));
    EXPECT_EQ(project_.currentConfiguration(), QStringLiteral("Check"));

    dialog.rename();  // cancelled: nothing changes
    EXPECT_EQ(listed(dialog, "ConfigList"), (QStringList{"Check", "Empty", "Ship"}));
}

TEST_F(ConfigurationDialogsTest, ANameWithAControlCharacterIsRefused) {
    const QString refusal = QStringLiteral("A name cannot hold a line end, a tab or another control character.");
    for (const QString& refused : namecases::withControlCharacters()) {
        SCOPED_TRACE(refused.toStdString());
        prompter_.clear();
        NewConfigurationDialog dialog(&project_.properties());
        dialog.findChild<QLineEdit*>(QStringLiteral("ConfigNameEdit"))->setText(refused);
        dialog.accept();
        // Both dialogs refuse the name, each with one box, and the configurations stay as they
        // were.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);

        EditConfigurationsDialog edit(&project_);
        prompter_.answerChoice(refused);
        edit.rename();
        EXPECT_EQ(listed(edit, "ConfigList"), (QStringList{"Debug", "Empty", "Release"}));

        EXPECT_EQ(project_.properties().configurations(), (QStringList{"Debug", "Empty", "Release"}));
        ASSERT_EQ(prompter_.boxes().size(), 2);
        EXPECT_EQ(prompter_.boxes()[0].text, refusal);
        EXPECT_EQ(prompter_.boxes()[1].text, refusal);
    }
}

TEST_F(ConfigurationDialogsTest, RemoveAsksAndKeepsOne) {
    EditConfigurationsDialog dialog(&project_);
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("ConfigList"));
    // Answering No keeps all three configurations.
    prompter_.answer(QMessageBox::No);
    dialog.remove();
    EXPECT_EQ(prompter_.boxes().value(0).text,
              QStringLiteral("Are you sure that you want to remove configuration 'Debug'."));
    EXPECT_EQ(listed(dialog, "ConfigList"), (QStringList{"Debug", "Empty", "Release"}));

    // The second remove goes ahead. The current Debug goes, Empty becomes current, and main.c's
    // only configuration goes with it.
    dialog.remove();
    EXPECT_EQ(listed(dialog, "ConfigList"), (QStringList{"Empty", "Release"}));
    EXPECT_EQ(project_.currentConfiguration(), QStringLiteral("Empty"));
    EXPECT_TRUE(mainFile()->properties().configurations().isEmpty());

    // Removing Release leaves only Empty, and the next remove is then refused with a single box.
    list->setCurrentRow(1);
    dialog.remove();
    prompter_.clear();
    dialog.remove();
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].text, QStringLiteral("The project must contain at least one configuration."));
    EXPECT_EQ(project_.properties().configurations(), QStringList{"Empty"});
}

// --- Batch build and select project ---------------------------------------------

TEST_F(ConfigurationDialogsTest, BatchBuildHandsTheCheckedConfigurationsOver) {
    FakeBuildEnvironment environment(QString{});
    {
        BatchBuildDialog dialog(&project_, &environment);
        // The dialog holds one reference to the environment while it exists and drops it when
        // destroyed.
        EXPECT_EQ(environment.references, 2);
        EXPECT_EQ(dialog.objectName(), QStringLiteral("BatchBuildDialogBase"));
        EXPECT_EQ(listed(dialog, "ConfigList"), (QStringList{"Debug", "Empty", "Release"}));
        // Unchecking Empty leaves Debug and Release for the build call.
        dialog.findChild<QListWidget*>(QStringLiteral("ConfigList"))->item(1)->setCheckState(Qt::Unchecked);
        dialog.findChild<QPushButton*>(QStringLiteral("BuildButton"))->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(environment.references, 1);
    // With nothing checked, Rebuild and Clean hand over an empty list, while Cancel adds no call.
    for (const char* button : {"RebuildButton", "CleanButton", "CancelButton"}) {
        BatchBuildDialog dialog(&project_, &environment);
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("ConfigList"));
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setCheckState(Qt::Unchecked);
        dialog.findChild<QPushButton*>(QLatin1String(button))->click();
    }
    EXPECT_EQ(environment.calls, (QStringList{"build Debug,Release", "rebuild ", "clean "}));
}

class SelectProjectDialogTest : public WidgetTest {};

TEST_F(SelectProjectDialogTest, AnswersThePositionInTheNamesGiven) {
    // The names are listed in the order given, and selectedIndex reports positions in that order.
    SelectProjectDialog dialog({QStringLiteral("b - 'b'"), QStringLiteral("a - 'a'")});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Morrow"));
    EXPECT_EQ(dialog.selectedIndex(), 0);
    dialog.findChild<QComboBox*>(QStringLiteral("ProjectCombo"))->setCurrentIndex(1);
    dialog.findChild<QPushButton*>(QStringLiteral("buttonOk"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedIndex(), 1);
    // Cancel rejects the dialog.
    dialog.findChild<QPushButton*>(QStringLiteral("buttonCancel"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
