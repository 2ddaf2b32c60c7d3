/*
 * Lets the user pick a creatable document type, a name and a folder, and keeps filePath_ equal to
 * the folder joined with the name plus the type's default extension. The type list, the name and
 * the location each reach updateLocation through their signals. accept refuses a name never typed,
 * a name the shared naming rule rejects, and an existing file the user will not overwrite.
 */
#include "morrow/projectui/newfiledialog.h"

#include "messages.h"
#include "morrow/documenttemplate.h"
#include "morrow/shell/names.h"
#include "morrow/workspace.h"
#include "ui_newfiledialogbase.h"

#include <QDir>
#include <QFileInfo>
#include <QStyle>

NewFileDialog::NewFileDialog(Workspace* registry, QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_NewFileDialogBase), registry_(registry) {
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    const int size = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    ui_->fileIconView->setIconSize(QSize(size, size));
    for (DocumentTemplate* documentTemplate : registry_->templates()) {
        if (!documentTemplate->canCreate())
            continue;
        const QPixmap picture = documentTemplate->icon().pixmap(size, size, QIcon::Normal, QIcon::Off);
        new QListWidgetItem(QIcon(picture), documentTemplate->name(), ui_->fileIconView);
    }
    // The first row is selected before the signals are connected, so updateTemplate is called by
    // hand below; with no creatable type there is no row and currentTemplate_ stays null.
    ui_->fileIconView->setCurrentRow(0);
    connect(ui_->fileIconView, &QListWidget::currentItemChanged, this, &NewFileDialog::updateTemplate);
    connect(ui_->nameEdit, &QLineEdit::textChanged, this, &NewFileDialog::filenameChanged);
    connect(ui_->locationEdit, &QLineEdit::textChanged, this, &NewFileDialog::updateLocation);
    connect(ui_->browseButton, &QPushButton::clicked, this, &NewFileDialog::browse);
    updateTemplate();
}

NewFileDialog::~NewFileDialog() { delete ui_; }

void NewFileDialog::setAddToProjectEnabled(bool enabled) {
    // A disabled box is also unchecked, so addToProject then returns false.
    ui_->addCheck->setEnabled(enabled);
    ui_->addCheck->setChecked(enabled);
}

void NewFileDialog::setLocation(const QString& location) { ui_->locationEdit->setText(location); }

bool NewFileDialog::addToProject() const { return ui_->addCheck->isChecked(); }

void NewFileDialog::updateTemplate() {
    // Templates are matched by their shown name, the first match winning; with no current item the
    // previous template is kept.
    if (const QListWidgetItem* item = ui_->fileIconView->currentItem()) {
        for (DocumentTemplate* documentTemplate : registry_->templates()) {
            if (documentTemplate->name() == item->text()) {
                currentTemplate_ = documentTemplate;
                break;
            }
        }
    }
    if (currentTemplate_)
        ui_->descriptionLabel->setText(currentTemplate_->description());
    updateLocation();
}

void NewFileDialog::filenameChanged() {
    nameEdited_ = true;
    updateLocation();
}

void NewFileDialog::updateLocation() {
    QString name = ui_->nameEdit->text();
    const QString extension = currentTemplate_ ? currentTemplate_->defaultExtension() : QString();
    // The default extension is added only when the name has none: with extension "cpp", "main"
    // gives "main.cpp" while "main.h" stays as typed.
    if (QFileInfo(name).suffix().isEmpty() && !extension.isEmpty())
        name += QLatin1Char('.') + extension;
    filePath_ = QDir(ui_->locationEdit->text()).filePath(name);
    ui_->locationLabel->setText(tr("File will be created at %1").arg(QDir::toNativeSeparators(filePath_)));
}

void NewFileDialog::browse() {
    const QString folder = prompter::chooseFolder(this, tr("Choose Directory"), ui_->locationEdit->text());
    // A cancelled choice gives an empty path and leaves the location as it was; a new text reaches
    // updateLocation through textChanged.
    if (!folder.isEmpty())
        ui_->locationEdit->setText(QDir::toNativeSeparators(folder));
}

void NewFileDialog::accept() {
    // nameEdited_ turns true on any edit, so a name typed and then erased is judged by the naming
    // rule rather than by the first message.
    const QString refusal = !nameEdited_ ? tr("Please enter a name for the new file.")
                                         : morrow::nameRefusal(ui_->nameEdit->text());
    if (!refusal.isEmpty()) {
        projectui::inform(this, refusal);
        ui_->nameEdit->setFocus();
        ui_->nameEdit->selectAll();
        return;
    }
    // The overwrite question defaults to No; only an explicit Yes closes the dialog.
    if (QFileInfo::exists(filePath_) &&
        projectui::inform(this,
                          tr("A file with that name already exist. Do you want to overwrite it with the new file?"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    QDialog::accept();
}
