/*
 * Shows the template folders on disk as a tree of grouping folders, lists the templates of the
 * chosen folder, and turns a name and a location into projectPath_. Each folder's template.xml is
 * parsed again by TemplateDescription::read whenever a folder or template is shown. Choosing a
 * folder clears templatePath_, and choosing a template sets it. accept checks the choice, the name
 * and every folder to be made before anything is made, then makes missing location folders and the
 * project folder and stores the paths in the settings.
 */
#include "morrow/projectui/newprojectdialog.h"

#include "messages.h"
#include "morrow/project/carefulread.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/ccsettings.h"
#include "morrow/shell/names.h"
#include "ui_newprojectdialogbase.h"

#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QRegularExpressionValidator>

#include <memory>

namespace {

QStringList subfolders(const QString& folder, QDir::SortFlags order = QDir::Name) {
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, order);
}

bool holdsFiles(const QString& folder) {
    // Hidden and system files count too, and template.xml is itself a file, so any folder with a
    // description holds files.
    return !QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty();
}

// A template's picture: a file of the template folder, else the built-in
// picture of that name.
QPixmap templatePicture(const QString& folder, const QString& name) {
    if (name.isEmpty())
        return QPixmap();
    const QString path = QDir(folder).filePath(name);
    // A name is looked up in the template folder first; an absolute path, as read() makes from the
    // icon attributes, passes through QDir::filePath unchanged.
    return morrow::loadPixmap(QFileInfo::exists(path) ? path : name);
}

}  // namespace

TemplateDescription TemplateDescription::read(const QString& folder, const QString& defaultIcon,
                                              const QString& defaultOpenIcon) {
    TemplateDescription description;
    // Defaults are set first, so a file that readFileCarefully does not read, or text that is not
    // well-formed XML, returns them untouched.
    description.displayName = QFileInfo(folder).fileName();
    description.icon = defaultIcon;
    description.openIcon = defaultOpenIcon;
    QByteArray text;
    QDomDocument document;
    if (!readFileCarefully(QDir(folder).filePath(QStringLiteral("template.xml")), text, kMaxTemplateFileSize).read ||
        !document.setContent(text))
        return description;
    const QDomElement root = document.documentElement();
    description.type = root.attribute(QStringLiteral("type"));
    // Only the root's own children count; the last of a name wins.
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("displayname")) {
            description.displayName = child.text();
        } else if (tag == QLatin1String("description")) {
            description.description = child.text();
            description.hasDescription = true;
        } else if (tag == QLatin1String("icon")) {
            if (child.hasAttribute(QStringLiteral("default")))
                description.icon = QDir(folder).filePath(child.attribute(QStringLiteral("default")));
            if (child.hasAttribute(QStringLiteral("open")))
                description.openIcon = QDir(folder).filePath(child.attribute(QStringLiteral("open")));
        }
    }
    // Unlike the other children, the script element is found at any depth, the first in document
    // order.
    const QDomNodeList scripts = root.elementsByTagName(QStringLiteral("script"));
    if (!scripts.isEmpty())
        description.scriptModule = scripts.at(0).toElement().attribute(QStringLiteral("module"));
    return description;
}

NPDItemPrivate::NPDItemPrivate(QTreeWidgetItem* parent, QTreeWidgetItem* preceding, const QString& folder)
    : QTreeWidgetItem(parent, preceding), folder(folder) {}

// --- NewProjectDialog -----------------------------------------------------------

NewProjectDialog::NewProjectDialog(QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_NewProjectDialogBase) {
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    // The stretch factors give the template tree one share and the icon pane two when the splitter
    // grows.
    ui_->splitter->setStretchFactor(0, 1);
    ui_->splitter->setStretchFactor(1, 2);
    ui_->TemplateListView->header()->hide();
    fillTemplateTree();

    ui_->NameLineEdit->setToolTip(
        tr("<qt>The characters <tt>\\/?*:|\"&lt;&gt;</tt> are forbidden in the project name</qt>"));
    // Keystrokes that would add a character of the forbidden set are rejected by the validator,
    // the same set the tooltip lists.
    static const QRegularExpression allowed(QStringLiteral("[^\\\\?*:|\"<>/]+"));
    ui_->NameLineEdit->setValidator(new QRegularExpressionValidator(allowed, ui_->NameLineEdit));

    connect(ui_->TemplateListView, &QTreeWidget::itemSelectionChanged, this, &NewProjectDialog::templateFolderChanged);
    connect(ui_->TemplateIconView, &QListWidget::itemSelectionChanged, this, &NewProjectDialog::templateChanged);
    connect(ui_->NameLineEdit, &QLineEdit::textChanged, this, &NewProjectDialog::projectPathChanged);
    connect(ui_->LocationLineEdit, &QLineEdit::textChanged, this, &NewProjectDialog::updateLocation);
    connect(ui_->ProjectFolderCheckBox, &QCheckBox::clicked, this, &NewProjectDialog::updateLocation);
    connect(ui_->BrowseButton, &QPushButton::clicked, this, &NewProjectDialog::browse);

    QString location;
    morrow::withSettings([&](QSettings& settings) {
        location =
            settings.value(QStringLiteral("Paths/NewProjects"), morrow::applicationFolder(5).absolutePath()).toString();
    });
    ui_->LocationLineEdit->setText(QDir::toNativeSeparators(location));
    // setText emits textChanged only when the text differs, so this call sets projectPath_ even
    // when the stored location is empty.
    updateLocation();
}

NewProjectDialog::~NewProjectDialog() { delete ui_; }

void NewProjectDialog::setWorkspaceChoiceEnabled(bool enabled) {
    ui_->CreateWorkspaceRadio->setEnabled(enabled);
    ui_->AddWorkspaceRadio->setEnabled(enabled);
}

QString NewProjectDialog::projectName() const { return ui_->NameLineEdit->text(); }

bool NewProjectDialog::addToWorkspace() const { return ui_->AddWorkspaceRadio->isChecked(); }

// --- The templates --------------------------------------------------------------

void NewProjectDialog::fillTemplateTree() {
    QStringList roots;
    // Installed templates are the subfolders of the application's templates folder in name order;
    // the settings may add more roots separated by semicolons, empty pieces dropped.
    const QDir installed(morrow::applicationFolder(0).filePath(QStringLiteral("templates")));
    for (const QString& folder : subfolders(installed.path()))
        roots << installed.filePath(folder);
    morrow::withSettings([&](QSettings& settings) {
        roots +=
            settings.value(QStringLiteral("Paths/Templates")).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    });
    QTreeWidgetItem* previous = nullptr;
    for (const QString& root : roots)
        previous = addTemplateFolder(root, ui_->TemplateListView->invisibleRootItem(), previous);

    // With at least one folder the first is shown at once; otherwise an italic placeholder
    // appears, a plain item that templateFolderChanged's cast ignores, and OK is disabled so
    // nothing can be accepted.
    if (QTreeWidgetItem* first = ui_->TemplateListView->topLevelItem(0)) {
        ui_->TemplateListView->setCurrentItem(first);
        showTemplates(static_cast<NPDItemPrivate*>(first)->folder);
        return;
    }
    QFont italic = ui_->TemplateListView->font();
    italic.setItalic(true);
    ui_->TemplateListView->setFont(italic);
    new QTreeWidgetItem(ui_->TemplateListView, QStringList{tr("No templates installed")});
    ui_->OkButton->setEnabled(false);
}

QTreeWidgetItem* NewProjectDialog::addTemplateFolder(const QString& folder, QTreeWidgetItem* parent,
                                                     QTreeWidgetItem* preceding) {
    if (!QFileInfo(folder).isDir())
        return nullptr;
    const TemplateDescription description = TemplateDescription::read(folder, QStringLiteral("treefolder.png"),
                                                                      QStringLiteral("treefolderopen.png"));
    // A folder that holds any file is a template, not a grouping folder, unless its description
    // says type "folder"; it gets no tree node and its subfolders are not walked.
    if (holdsFiles(folder) && description.type != QLatin1String("folder"))
        return nullptr;
    auto* item = new NPDItemPrivate(parent, preceding, folder);
    item->setText(0, description.displayName);
    QIcon icon;
    icon.addPixmap(templatePicture(folder, description.icon), QIcon::Normal, QIcon::Off);
    icon.addPixmap(templatePicture(folder, description.openIcon), QIcon::Normal, QIcon::On);
    item->setIcon(0, icon);
    // Each goes first, so taken in reversed name order they end in name order.
    for (const QString& sub : subfolders(folder, QDir::Name | QDir::Reversed))
        addTemplateFolder(QDir(folder).filePath(sub), item, nullptr);
    // Only folders with grouping subfolders start expanded.
    item->setExpanded(item->childCount() > 0);
    return item;
}

void NewProjectDialog::templateFolderChanged() {
    const QList<QTreeWidgetItem*> selected = ui_->TemplateListView->selectedItems();
    if (selected.isEmpty())
        return;
    // The dynamic_cast skips the placeholder item, which is not an NPDItemPrivate.
    if (auto* item = dynamic_cast<NPDItemPrivate*>(selected.first()))
        showTemplates(item->folder);
}

void NewProjectDialog::showTemplates(const QString& folder) {
    ui_->TemplateIconView->clear();
    templates_.clear();
    // Clearing templatePath_ drops a template chosen under another folder, so accept asks for a
    // type again until one in this folder is picked.
    templatePath_.clear();
    for (const QString& sub : subfolders(folder)) {
        const QString path = QDir(folder).filePath(sub);
        const TemplateDescription description = TemplateDescription::read(path, QStringLiteral("projecttemplate.png"));
        // Subfolders typed "folder" belong to the tree; every other subfolder, with or without
        // template.xml, is listed as a template.
        if (description.type == QLatin1String("folder"))
            continue;
        auto* item = new QListWidgetItem(QIcon(templatePicture(path, description.icon)), description.displayName,
                                         ui_->TemplateIconView);
        templates_.insert(item, path);
    }
    // The pane shows the chosen folder's own description, empty when it has none.
    ui_->DescriptionText->setHtml(TemplateDescription::read(folder, QString()).description);
}

void NewProjectDialog::templateChanged() {
    const QList<QListWidgetItem*> selected = ui_->TemplateIconView->selectedItems();
    if (selected.isEmpty())
        return;
    templatePath_ = templates_.value(selected.first());
    const TemplateDescription description = TemplateDescription::read(templatePath_, QString());
    // Without a description element the pane names the template, e.g. "Console project template"
    // for an item shown as "Console".
    ui_->DescriptionText->setHtml(description.hasDescription ? description.description
                                                             : tr("%1 project template").arg(selected.first()->text()));
}

// --- Name and location ----------------------------------------------------------

void NewProjectDialog::projectPathChanged() {
    nameEdited_ = true;
    updateLocation();
}

void NewProjectDialog::updateLocation() {
    const QString location = ui_->LocationLineEdit->text();
    // With "Create project folder" checked the name is appended: location "/work" and name "Demo"
    // give "/work/Demo"; unchecked, the project goes into the location itself.
    projectPath_ = ui_->ProjectFolderCheckBox->isChecked() ? QDir(location).filePath(ui_->NameLineEdit->text())
                                                           : location;
    ui_->LocationLabel->setText(tr("Project will be created at %1").arg(QDir::toNativeSeparators(projectPath_)));
}

void NewProjectDialog::browse() {
    const QString folder = prompter::chooseFolder(this, tr("Choose Directory"), ui_->LocationLineEdit->text());
    if (!folder.isEmpty())
        ui_->LocationLineEdit->setText(QDir::toNativeSeparators(folder));
}

void NewProjectDialog::refuse(const QString& text, QWidget* focus, bool selectName) {
    projectui::inform(this, text);
    focus->setFocus();
    if (selectName)
        ui_->NameLineEdit->selectAll();
}

void NewProjectDialog::accept() {
    // The checks run in this order, each refusing with focus on the field to correct: a template,
    // a name typed at all, the naming rule, and, when a folder is to be made, a project path that
    // does not yet exist.
    if (templatePath_.isEmpty()) {
        refuse(tr("Please select a project type."), ui_->TemplateIconView, false);
        return;
    }
    if (!nameEdited_) {
        refuse(tr("Please enter a name for the new project."), ui_->NameLineEdit, true);
        return;
    }
    if (const QString why = morrow::nameRefusal(ui_->NameLineEdit->text()); !why.isEmpty()) {
        refuse(why, ui_->NameLineEdit, true);
        return;
    }
    const bool createFolder = ui_->ProjectFolderCheckBox->isChecked();
    if (createFolder && QFileInfo::exists(projectPath_)) {
        refuse(tr("A folder with that name already exists."), ui_->NameLineEdit, true);
        return;
    }
    const QString location = ui_->LocationLineEdit->text();
    const QString cannotCreate = tr("Could not create the project folder '%1'.").arg(projectPath_);
    // Up from the location to the nearest folder that exists: the folders
    // below it are made on request.  Their names become folders as the
    // project's does and keep the same rule, refused before anything is
    // asked or made.  A location with no folder above it that exists cannot
    // be made.
    QString existing = location;
    QStringList missing;
    bool reachable = true;
    // Trace on a Unix-like system with "/src" existing: location "/src/a/b" gives missing ["a",
    // "b"] and existing "/src"; "/x" with only "/" existing empties existing, which is reset to
    // the root, giving ["x"]. A text with no separator, such as "x", has nothing above it and
    // leaves reachable false.
    while (!QFileInfo(existing).isDir()) {
        const qsizetype separator = existing.lastIndexOf(QDir::separator());
        if (separator < 0) {
            reachable = false;
            missing.prepend(existing);
            break;
        }
        missing.prepend(existing.mid(separator + 1));
        existing.truncate(separator);
        if (existing.isEmpty())
            existing = QDir::separator();
    }
    for (const QString& part : missing) {
        if (const QString why = morrow::nameRefusal(part); !why.isEmpty()) {
            refuse(why, ui_->LocationLineEdit, false);
            return;
        }
    }
    if (!missing.isEmpty()) {
        // The question comes before the unreachable case is refused, so the user answers first and
        // then learns the folder cannot be made.
        if (projectui::inform(this, tr("The folder does not exist:\n\n%1\n\nDo you want to create it?").arg(location),
                              QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
            ui_->LocationLineEdit->setFocus();
            return;
        }
        if (!reachable) {
            refuse(cannotCreate, ui_->LocationLineEdit, false);
            return;
        }
        QDir made(existing);
        for (const QString& part : missing) {
            // Empty parts, as from a doubled separator, are skipped; mkdir and cd step down one
            // level per part.
            if (part.isEmpty())
                continue;
            made.mkdir(part);
            made.cd(part);
        }
    }
    {
        // The block ends the settings object's life before the project folder is made; the paths
        // stay stored even when that later step is refused.
        const std::unique_ptr<CCSettings> settings(createSettings());
        settings->setValue(QStringLiteral("Paths/NewProjects"), QDir(location).absolutePath());
        settings->setValue(QStringLiteral("Paths/Projects"), projectPath_);
        settings->setValue(QStringLiteral("Paths/Files"), projectPath_);
    }
    // mkdir takes the name as typed and fails if anything of that name already exists in the
    // location.
    if (createFolder && !QDir(location).mkdir(ui_->NameLineEdit->text())) {
        refuse(cannotCreate, ui_->LocationLineEdit, false);
        return;
    }
    // madeProjectFolder_ is set only on acceptance, and only when the box was checked.
    madeProjectFolder_ = createFolder;
    QDialog::accept();
}
