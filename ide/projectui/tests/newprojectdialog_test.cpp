// The new-project dialog over a template tree made for each test.
#include "morrow/projectui/newprojectdialog.h"
#include "morrow/shell/testing/namecases.h"
#include "morrow/shell/testing/widgettest.h"

#include <QClipboard>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>

namespace {

class NewProjectDialogTest : public WidgetTest {
protected:
    NewProjectDialogTest() {
        root_ = QDir(dir_.path()).filePath(QStringLiteral("install"));
        documents_ = QDir(dir_.path()).filePath(QStringLiteral("documents"));
        // Only the documents folder is made here. The install root appears only when put or folder
        // writes below it, so a test that adds no templates has no templates folder at all.
        QDir().mkpath(documents_);
        // The folder source answers index 5 with the documents folder and every other index with
        // the install root. The dialog therefore reads templates from install/templates and
        // proposes the documents folder as its location, which NoTemplatesInstalled checks.
        morrow::setFolderSource([this](int index) { return QDir(index == 5 ? documents_ : root_); });
    }

    // A file below the installation's templates folder.
    void put(const QString& path, const QByteArray& text = QByteArray()) {
        const QString full = QDir(root_).filePath(QStringLiteral("templates/") + path);
        // Missing parent folders are made first, so one call can write a nested path such as
        // Kit/Vek/template.xml.
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }
    void folder(const QString& path) { QDir().mkpath(QDir(root_).filePath(QStringLiteral("templates/") + path)); }
    // Builds two grouping folders. Kit holds a folder-typed description, a full template Vek with
    // an icon, Broken with unclosed XML, and the file-less folders Zeta and Alpha. Other holds
    // only Only, whose description's root element is not template.
    void standardTree() {
        // The description is escaped markup. The dialog shows it as the plain text "Everything for
        // the kit", so the markup is rendered rather than shown as written.
        put("Kit/template.xml", R"(<template type="folder"><displayname>The Kit</displayname>
<description>&lt;b&gt;Everything&lt;/b&gt; for the kit</description></template>)");
        put("Kit/Vek/template.xml", R"(<template><displayname>Vek Application</displayname>
<description>A Vek program</description><icon default="vek.png"/></template>)");
        put("Kit/Vek/project.mrw", "<project/>");
        // The XML is cut off, so Broken shows under its folder name with the default description.
        put("Kit/Broken/template.xml", "<template><displayname>never");
        put("Kit/Broken/project.mrw", "<project/>");
        folder("Kit/Zeta");
        folder("Kit/Alpha");
        put("Other/Only/template.xml", R"(<t type="folder"/>)");
    }

    // Every widget helper finds its child by object name, so the tests depend on these names
    // staying as they are.
    static QTreeWidget* tree(NewProjectDialog& dialog) {
        return dialog.findChild<QTreeWidget*>(QStringLiteral("TemplateListView"));
    }
    static QListWidget* icons(NewProjectDialog& dialog) {
        return dialog.findChild<QListWidget*>(QStringLiteral("TemplateIconView"));
    }
    static QStringList iconTexts(NewProjectDialog& dialog) {
        QStringList texts;
        for (int row = 0; row < icons(dialog)->count(); ++row)
            texts << icons(dialog)->item(row)->text();
        return texts;
    }
    static QString description(NewProjectDialog& dialog) {
        return dialog.findChild<QTextBrowser*>(QStringLiteral("DescriptionText"))->toPlainText();
    }
    // A text that matches no item selects nothing, and the dialog keeps whatever template it had.
    static void chooseTemplate(NewProjectDialog& dialog, const QString& text) {
        for (int row = 0; row < icons(dialog)->count(); ++row)
            if (icons(dialog)->item(row)->text() == text)
                icons(dialog)->item(row)->setSelected(true);
    }
    static QLineEdit* edit(NewProjectDialog& dialog, const char* name) {
        return dialog.findChild<QLineEdit*>(QLatin1String(name));
    }
    // Collects, in order, the text of each message box the prompter recorded, so a test can
    // compare the whole sequence of messages.
    QStringList texts() const {
        QStringList list;
        for (const prompter::Box& box : prompter_.boxes())
            list << box.text;
        return list;
    }

    // Made for each test and removed with its contents afterwards, together with any project
    // folders the test created.
    QTemporaryDir dir_;
    QString root_;
    QString documents_;
};

// With no templates folder, the tree holds one italic placeholder, OK stays disabled, and the
// location starts at the documents folder.
TEST_F(NewProjectDialogTest, NoTemplatesInstalled) {
    NewProjectDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New Project"));
    ASSERT_EQ(tree(dialog)->topLevelItemCount(), 1);
    EXPECT_EQ(tree(dialog)->topLevelItem(0)->text(0), QStringLiteral("No templates installed"));
    EXPECT_TRUE(tree(dialog)->font().italic());
    EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("OkButton"))->isEnabled());
    EXPECT_EQ(edit(dialog, "LocationLineEdit")->text(), documents_);
}

TEST_F(NewProjectDialogTest, TheTreeOfGroupingFoldersAndTheirTemplates) {
    standardTree();
    NewProjectDialog dialog;
    // Kit and Other give the two top-level items. Kit shows its displayname instead of its folder
    // name.
    ASSERT_EQ(tree(dialog)->topLevelItemCount(), 2);
    QTreeWidgetItem* kit = tree(dialog)->topLevelItem(0);
    EXPECT_EQ(kit->text(0), QStringLiteral("The Kit"));
    // Folders without files are grouping folders too, in name order.
    ASSERT_EQ(kit->childCount(), 2);
    EXPECT_EQ(kit->child(0)->text(0), QStringLiteral("Alpha"));
    EXPECT_EQ(kit->child(1)->text(0), QStringLiteral("Zeta"));
    EXPECT_TRUE(kit->isExpanded());
    // Kit is current right after construction, so its templates and its description show without
    // any click.
    EXPECT_EQ(tree(dialog)->currentItem(), kit);
    // A folder without files is a template as well; a broken description
    // leaves the defaults.
    EXPECT_EQ(iconTexts(dialog), (QStringList{"Alpha", "Broken", "Vek Application", "Zeta"}));
    EXPECT_EQ(description(dialog), QStringLiteral("Everything for the kit"));

    chooseTemplate(dialog, QStringLiteral("Broken"));
    EXPECT_EQ(description(dialog), QStringLiteral("Broken project template"));
    // The template path is the template's own folder, here the one named Broken.
    EXPECT_EQ(QFileInfo(dialog.templatePath()).fileName(), QStringLiteral("Broken"));
    chooseTemplate(dialog, QStringLiteral("Vek Application"));
    EXPECT_EQ(description(dialog), QStringLiteral("A Vek program"));

    // Another grouping folder forgets the template.
    tree(dialog)->setCurrentItem(tree(dialog)->topLevelItem(1));
    EXPECT_TRUE(iconTexts(dialog).isEmpty());
    EXPECT_EQ(dialog.templatePath(), QString());
}

// The setting holds semicolon-separated roots: an empty entry, a folder that does not exist, and
// the extra root. Only the extra root adds an item, giving three top-level items with Kit and
// Other.
TEST_F(NewProjectDialogTest, RootsFromTheSettingFollowTheInstalledOnes) {
    standardTree();
    const QString extra = QDir(dir_.path()).filePath(QStringLiteral("mine"));
    // The extra root holds one empty folder, Mine, which makes the root show as an item named
    // after its folder, mine.
    QDir().mkpath(extra + QStringLiteral("/Mine"));
    morrow::withSettings([&](QSettings& settings) {
        settings.setValue(QStringLiteral("Paths/Templates"), QStringLiteral(";/nowhere;") + extra);
    });
    NewProjectDialog dialog;
    ASSERT_EQ(tree(dialog)->topLevelItemCount(), 3);
    // A root that gives no item leaves the next one nothing to follow: it
    // goes first.
    EXPECT_EQ(tree(dialog)->topLevelItem(0)->text(0), QStringLiteral("mine"));
    EXPECT_EQ(tree(dialog)->topLevelItem(1)->text(0), QStringLiteral("The Kit"));
}

// Three accept calls, each refused for a different reason in the dialog's order of checks: no
// template, then no name, then an existing folder. The result stays Rejected throughout.
TEST_F(NewProjectDialogTest, AcceptChecksTypeNameAndFolder) {
    standardTree();
    NewProjectDialog dialog;
    edit(dialog, "LocationLineEdit")->setText(documents_);
    dialog.accept();
    chooseTemplate(dialog, QStringLiteral("Vek Application"));
    dialog.accept();
    // Typing and deleting is an edit.
    edit(dialog, "NameLineEdit")->setText(QStringLiteral("EnterNam"));
    edit(dialog, "NameLineEdit")->setText(QStringLiteral("EnterName"));
    // The target folder is made beforehand, so the third accept reaches the existing-folder check.
    QDir(documents_).mkdir(QStringLiteral("EnterName"));
    dialog.accept();
    EXPECT_EQ(texts(), (QStringList{"Please select a project type.", "Please enter a name for the new project.",
                                    "A folder with that name already exists."}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    edit(dialog, "NameLineEdit")->setText(QStringLiteral("blink"));
    // The label joins the location and the name, here documents/blink.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("LocationLabel"))->text(),
              QStringLiteral("Project will be created at %1/blink").arg(documents_));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Accepting makes the project folder below the location, and projectPath names that folder.
    EXPECT_TRUE(QFileInfo(QDir(documents_).filePath(QStringLiteral("blink"))).isDir());
    EXPECT_EQ(dialog.projectPath(), QDir(documents_).filePath(QStringLiteral("blink")));
    EXPECT_EQ(dialog.projectName(), QStringLiteral("blink"));
    EXPECT_FALSE(dialog.addToWorkspace());
    // After accept, these keys hold the location for new projects and the created project path,
    // for both projects and files.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Morrow"));
    EXPECT_EQ(settings.value(QStringLiteral("3/Paths/NewProjects")).toString(), documents_);
    EXPECT_EQ(settings.value(QStringLiteral("3/Paths/Projects")).toString(), dialog.projectPath());
    EXPECT_EQ(settings.value(QStringLiteral("3/Paths/Files")).toString(), dialog.projectPath());
}

// The queued Cancel answers the create question of the first accept, so nothing is made. The
// second accept makes the three missing levels and app below them.
TEST_F(NewProjectDialogTest, AMissingLocationIsMadeOnRequest) {
    standardTree();
    NewProjectDialog dialog;
    chooseTemplate(dialog, QStringLiteral("Vek Application"));
    edit(dialog, "NameLineEdit")->setText(QStringLiteral("app"));
    const QString location = QDir(documents_).filePath(QStringLiteral("deep/er/still"));
    edit(dialog, "LocationLineEdit")->setText(location);
    prompter_.answer(QMessageBox::Cancel);
    dialog.accept();
    EXPECT_EQ(
        texts(),
        QStringList{QStringLiteral("The folder does not exist:\n\n%1\n\nDo you want to create it?").arg(location)});
    EXPECT_FALSE(QFileInfo::exists(location));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo(location + QStringLiteral("/app")).isDir());
}

TEST_F(NewProjectDialogTest, ALocationWithNothingAboveItThatExistsIsRefused) {
    standardTree();
    NewProjectDialog dialog;
    chooseTemplate(dialog, QStringLiteral("Vek Application"));
    edit(dialog, "NameLineEdit")->setText(QStringLiteral("app"));
    edit(dialog, "LocationLineEdit")->setText(QStringLiteral("no-such-folder-here/below"));
    dialog.accept();
    // The error is the second message. value(1) yields an empty string when fewer messages came,
    // so the check fails instead of indexing past the end.
    EXPECT_EQ(texts().value(1), QStringLiteral("Could not create the project folder '%1'.").arg(dialog.projectPath()));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // A relative location is checked here so that nothing is left behind in the working folder
    // either.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("no-such-folder-here")));
}

TEST_F(NewProjectDialogTest, WithoutAProjectFolderTheLocationIsTheProjectFolder) {
    standardTree();
    NewProjectDialog dialog;
    chooseTemplate(dialog, QStringLiteral("Vek Application"));
    edit(dialog, "NameLineEdit")->setText(QStringLiteral("app"));
    edit(dialog, "LocationLineEdit")->setText(documents_);
    // The click unticks the box, so projectPath becomes the location itself and accept makes no
    // app folder below it.
    dialog.findChild<QCheckBox*>(QStringLiteral("ProjectFolderCheckBox"))->click();
    EXPECT_EQ(dialog.projectPath(), documents_);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(QFileInfo::exists(QDir(documents_).filePath(QStringLiteral("app"))));
}

TEST_F(NewProjectDialogTest, TheNameKeepsOutForbiddenCharacters) {
    NewProjectDialog dialog;
    QLineEdit* name = edit(dialog, "NameLineEdit");
    EXPECT_EQ(name->toolTip(),
              QStringLiteral("<qt>The characters <tt>\\/?*:|\"&lt;&gt;</tt> are forbidden in the project name</qt>"));
    // The empty string is in the list, so the validator never reports an empty name as Acceptable.
    for (const char* text : {"a/b", "a\\b", "a?", "*", "a:b", "a|b", "a\"b", "<a", "a>", ""}) {
        QString typed = QLatin1String(text);
        int position = 0;
        EXPECT_NE(name->validator()->validate(typed, position), QValidator::Acceptable) << text;
    }
    QString good = QStringLiteral("my project-2");
    int position = 0;
    // Spaces, hyphens and digits pass.
    EXPECT_EQ(name->validator()->validate(good, position), QValidator::Acceptable);
}

// A name pasted with a line end (a selection of two lines) got into the
// box and made a folder whose name holds it.
TEST_F(NewProjectDialogTest, ANameWithAControlCharacterIsRefusedAndMakesNothing) {
    standardTree();
    // Each case gets a new dialog and a cleared prompter, so messages and state from one case
    // never reach the next.
    for (const QString& refused : namecases::withControlCharacters()) {
        SCOPED_TRACE(refused.toStdString());
        prompter_.clear();
        NewProjectDialog dialog;
        chooseTemplate(dialog, QStringLiteral("Vek Application"));
        edit(dialog, "LocationLineEdit")->setText(documents_);
        QLineEdit* name = edit(dialog, "NameLineEdit");
        name->clear();
        // The text arrives by paste through the clipboard, the same path a user's paste takes,
        // rather than by setText.
        QApplication::clipboard()->setText(refused);
        name->paste();
        EXPECT_EQ(name->text(), refused);  // what the box takes
        dialog.accept();
        EXPECT_EQ(texts(),
                  QStringList{QStringLiteral("A name cannot hold a line end, a tab or another control character.")});
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // Hidden entries are listed too, so even a dot-named folder made by mistake would be
        // caught.
        EXPECT_EQ(QDir(documents_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
}

// A location pasted with a line end names folders that do not exist yet:
// the dialog would make them, so their names keep the same rule, and are
// refused before anything is made or asked.
TEST_F(NewProjectDialogTest, ALocationWithAControlCharacterIsRefusedAndMakesNothing) {
    standardTree();
    for (const QString& refused : namecases::withControlCharacters()) {
        // Each refused name is tried both as the last part of the location and as a folder above
        // another level.
        for (const QString& below : {QString(), QStringLiteral("/below")}) {
            const QString location = QDir(documents_).filePath(refused + below);
            SCOPED_TRACE(location.toStdString());
            prompter_.clear();
            NewProjectDialog dialog;
            chooseTemplate(dialog, QStringLiteral("Vek Application"));
            edit(dialog, "NameLineEdit")->setText(QStringLiteral("app"));
            edit(dialog, "LocationLineEdit")->setText(location);
            dialog.accept();
            EXPECT_EQ(
                texts(),
                QStringList{QStringLiteral("A name cannot hold a line end, a tab or another control character.")});
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(QDir(documents_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList());
        }
    }
}

// Turning the workspace choice off disables both radio buttons.
TEST_F(NewProjectDialogTest, WorkspaceChoice) {
    NewProjectDialog dialog;
    dialog.setWorkspaceChoiceEnabled(false);
    EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("AddWorkspaceRadio"))->isEnabled());
    EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("CreateWorkspaceRadio"))->isEnabled());
}

}  // namespace
