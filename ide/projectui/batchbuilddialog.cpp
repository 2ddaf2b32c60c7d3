/*
 * Shows the project's configurations as a checkable list, all checked at the start, and hands the
 * checked names to the build environment when one of three buttons is pressed: Build, Rebuild or
 * Clean. The dialog holds a reference on the environment from construction to destruction. Each
 * button closes the dialog with accept, even when there is no environment and nothing runs.
 */
#include "morrow/projectui/batchbuilddialog.h"

#include "morrow/interfaces.h"
#include "morrow/project/project.h"
#include "ui_batchbuilddialogbase.h"

BatchBuildDialog::BatchBuildDialog(Project* project, IBuildEnvironment* environment, QWidget* parent,
                                   const QString& name)
    : QDialog(parent), ui_(new Ui_BatchBuildDialogBase), project_(project), environment_(environment) {
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    // Takes a reference for the dialog's lifetime; the destructor gives it back, so a null
    // environment is skipped in both places.
    if (environment_)
        environment_->addRef();
    for (const QString& configuration : project_->properties().configurations()) {
        auto* item = new QListWidgetItem(configuration, ui_->ConfigList);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Every configuration starts checked, so pressing a button at once acts on all of them.
        item->setCheckState(Qt::Checked);
    }
    connect(ui_->BuildButton, &QPushButton::clicked, this, &BatchBuildDialog::build);
    connect(ui_->RebuildButton, &QPushButton::clicked, this, &BatchBuildDialog::rebuild);
    connect(ui_->CleanButton, &QPushButton::clicked, this, &BatchBuildDialog::clean);
}

BatchBuildDialog::~BatchBuildDialog() {
    if (environment_)
        environment_->release();
    delete ui_;
}

// Names come in list order, which is the order the configurations had when the dialog opened; the
// list is empty if the user unchecked everything.
QStringList BatchBuildDialog::checkedConfigurations() const {
    QStringList names;
    for (int row = 0; row < ui_->ConfigList->count(); ++row)
        if (ui_->ConfigList->item(row)->checkState() == Qt::Checked)
            names << ui_->ConfigList->item(row)->text();
    return names;
}

void BatchBuildDialog::build() {
    if (environment_)
        environment_->build(checkedConfigurations(), false);
    accept();
}

void BatchBuildDialog::rebuild() {
    if (environment_)
        environment_->build(checkedConfigurations(), true);
    accept();
}

void BatchBuildDialog::clean() {
    if (environment_)
        environment_->clean(checkedConfigurations());
    accept();
}
