/*
 * Two dialogs for a project's configurations. NewConfigurationDialog checks a typed name: it must
 * not be empty, must pass the shared name rules and must not already exist. A refused name keeps
 * the dialog open with focus back on the edit. An accepted name is added, and every property of
 * the configuration selected in the list is copied into it. EditConfigurationsDialog renames or
 * removes the selected configuration through the project, keeps at least one, and picks a new
 * current configuration when the current one is removed.
 */
#include "morrow/projectui/configurationdialogs.h"

#include "messages.h"
#include "morrow/project/project.h"
#include "morrow/shell/names.h"
#include "ui_editconfigurationsdialogbase.h"
#include "ui_newconfigurationdialogbase.h"

// --- NewConfigurationDialog -----------------------------------------------------

NewConfigurationDialog::NewConfigurationDialog(ProjectProperties* properties, QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_NewConfigurationDialogBase), properties_(properties) {
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    ui_->ConfigListBox->addItems(properties_->configurations());
    // The first configuration is the default base to copy from; with no configurations there is no
    // current row, so accept copies nothing.
    ui_->ConfigListBox->setCurrentRow(0);
}

NewConfigurationDialog::~NewConfigurationDialog() { delete ui_; }

void NewConfigurationDialog::accept() {
    const QString name = ui_->ConfigNameEdit->text();
    if (name.isEmpty()) {
        projectui::inform(this, tr("Please enter a name for the new configuration."));
        ui_->ConfigNameEdit->setFocus();
        return;
    }
    // nameRefusal answers an empty text for an acceptable name, otherwise the message to show.
    if (const QString why = morrow::nameRefusal(name); !why.isEmpty()) {
        projectui::inform(this, why);
        ui_->ConfigNameEdit->setFocus();
        return;
    }
    if (properties_->hasConfiguration(name)) {
        projectui::inform(this, tr("A configuration with that name already exists."));
        ui_->ConfigNameEdit->setFocus();
        return;
    }
    // The configuration is added before copying so that each setProperty below writes into a
    // configuration that exists.
    properties_->addConfiguration(name);
    // Copies key by key; a base "Debug" with k=v gives the new configuration k=v as well.
    if (const QListWidgetItem* base = ui_->ConfigListBox->currentItem()) {
        for (const QString& key : properties_->propertyKeys(base->text()))
            properties_->setProperty(key, properties_->property(key, base->text()), name);
    }
    QDialog::accept();
}

// --- EditConfigurationsDialog ---------------------------------------------------

EditConfigurationsDialog::EditConfigurationsDialog(Project* project, QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_EditConfigurationsDialogBase), project_(project) {
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    ui_->ConfigList->addItems(project_->properties().configurations());
    ui_->ConfigList->setCurrentRow(0);
    connect(ui_->RenameButton, &QPushButton::clicked, this, &EditConfigurationsDialog::rename);
    connect(ui_->RemoveButton, &QPushButton::clicked, this, &EditConfigurationsDialog::remove);
}

EditConfigurationsDialog::~EditConfigurationsDialog() { delete ui_; }

void EditConfigurationsDialog::rename() {
    QListWidgetItem* item = ui_->ConfigList->currentItem();
    if (!item)
        return;
    const QString old = item->text();
    QString answer;
    // A cancelled prompt and an empty answer both leave everything unchanged.
    if (!prompter::askText(this, projectui::messageTitle(), tr("Enter a new name for configuration '%1':").arg(old),
                           answer) ||
        answer.isEmpty())
        return;
    if (const QString why = morrow::nameRefusal(answer); !why.isEmpty()) {
        projectui::inform(this, why);
        return;
    }
    if (project_->properties().hasConfiguration(answer)) {
        projectui::inform(this, tr("A configuration with that name already exists."));
        return;
    }
    // The files' values under the old name move with it, and a current
    // configuration stays current.
    if (project_->renameConfiguration(old, answer))
        item->setText(answer);
}

void EditConfigurationsDialog::remove() {
    QListWidgetItem* item = ui_->ConfigList->currentItem();
    if (!item)
        return;
    // Checked against the list, which mirrors the project's configurations, before anything is
    // asked or removed.
    if (ui_->ConfigList->count() <= 1) {
        projectui::inform(this, tr("The project must contain at least one configuration."));
        return;
    }
    const QString name = item->text();
    // inform returns the pressed button; only Ok goes on.
    if (projectui::inform(this, tr("Are you sure that you want to remove configuration '%1'.").arg(name),
                          QMessageBox::Ok | QMessageBox::No) != QMessageBox::Ok)
        return;
    // Read before removal, while the project can still say whether the name was current.
    const bool wasCurrent = project_->currentConfiguration() == name;
    // The files' values under the name go with it.
    project_->removeConfiguration(name);
    delete ui_->ConfigList->takeItem(ui_->ConfigList->row(item));
    // When the current configuration was removed and the list still has a current item, that item
    // becomes the project's current configuration.
    if (wasCurrent && ui_->ConfigList->currentItem())
        project_->setCurrentConfiguration(ui_->ConfigList->currentItem()->text());
}
