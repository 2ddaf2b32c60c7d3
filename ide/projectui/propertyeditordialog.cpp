/*
 * Edits either the project's properties or one file's properties, one configuration at a time or
 * all configurations together. The combo box lists the active configuration first, then each
 * configuration, then "All configurations", and an empty currentConfiguration_ stands for that
 * last choice. Definitions come from the build and execution environments and are filtered by the
 * file's suffix or by "project". load fills the editor from ProjectProperties, and store writes
 * back only the keys the editor reports as changed. Switching configurations offers to save
 * changes and then reloads.
 */
#include "morrow/projectui/propertyeditordialog.h"

#include "morrow/interfaces.h"
#include "morrow/project/project.h"
#include "morrow/projectui/propertyeditor.h"
#include "prompter/prompter.h"
#include "ui_propertyeditordialogbase.h"

#include <QFileInfo>
#include <QHBoxLayout>

PropertyEditorDialog::PropertyEditorDialog(Project* project, ProjectFile* file, IBuildEnvironment* build,
                                           IExecutionEnvironment* execution, QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_PropertyEditorDialogBase), project_(project), file_(file) {
    // An empty name leaves the object name unset.
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    if (file_) {
        // The file's path is shown relative-resolved against the project folder and cleaned.
        const QString path = QDir::cleanPath(project_->folder().absoluteFilePath(file_->path()));
        setWindowTitle(tr("File Properties - %1  [%2]").arg(file_->name(), path));
    } else {
        setWindowTitle(tr("Project Properties: %1").arg(project_->caption()));
    }
    currentConfiguration_ = project_->currentConfiguration();
    // Index 0 is the active configuration, the last index is "All configurations", and each index
    // between them maps to configurations()[index - 1].
    ui_->ConfigurationsCombo->addItem(tr("Active (%1)").arg(currentConfiguration_));
    ui_->ConfigurationsCombo->addItems(project_->properties().configurations());
    ui_->ConfigurationsCombo->addItem(tr("All configurations"));

    auto* layout = new QHBoxLayout(ui_->EditorFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    editor_ = new PropertyEditor(ui_->EditorFrame);
    layout->addWidget(editor_);

    // For example, "main.c" selects definitions that apply to "c", while the project dialog uses
    // "project".
    const QString selector = file_ ? QFileInfo(file_->name()).suffix() : QStringLiteral("project");
    if (build)
        editor_->setPropertyDefinitions(build->propertiesXml(), selector);
    if (execution)
        editor_->setPropertyDefinitions(execution->propertiesXml(), selector);
    connect(ui_->ConfigurationsCombo, &QComboBox::activated, this, &PropertyEditorDialog::configSelected);
    // The dialog loads only after both sets of definitions are in, so every key exists in the
    // editor.
    load();
}

PropertyEditorDialog::~PropertyEditorDialog() { delete ui_; }

ProjectProperties& PropertyEditorDialog::edited() const { return file_ ? file_->properties() : project_->properties(); }

void PropertyEditorDialog::load() {
    // The reset shows defaults, so keys these properties never set keep their default values.
    editor_->resetToDefaults();
    ProjectProperties& properties = edited();
    if (!currentConfiguration_.isEmpty()) {
        // Only what these properties set themselves: a file's dialog shows
        // its own values, not the project's as if they were the file's (a
        // default is what the reset showed already).
        for (const QString& key : properties.propertyKeys(currentConfiguration_))
            editor_->setValue(key, properties.property(key, currentConfiguration_));
        return;
    }
    const QStringList configurations = project_->properties().configurations();
    // With no configurations, the defaults from the reset stay.
    if (configurations.isEmpty())
        return;
    // For "All configurations", a key whose values differ across configurations is shown empty, a
    // shared non-null value is shown, and a key set nowhere keeps its default. In the test
    // project, opt (0 against 2) and out ("d" against unset) both show empty.
    for (const QString& key : editor_->keys()) {
        const QString first = properties.property(key, configurations.first());
        bool same = true;
        for (const QString& configuration : configurations)
            same = same && properties.property(key, configuration) == first;
        if (!same)
            editor_->setValue(key, QVariant());
        else if (!first.isNull())
            editor_->setValue(key, first);
    }
}

void PropertyEditorDialog::storeConfiguration(const QString& configuration) {
    ProjectProperties& properties = edited();
    for (const QString& key : editor_->keys()) {
        bool changed = false;
        const QVariant value = editor_->value(key, &changed);
        // Only changed keys are written, as strings, so a boolean held as 1 is saved as "1".
        if (changed)
            properties.setProperty(key, value.toString(), configuration);
    }
}

void PropertyEditorDialog::store() {
    if (!currentConfiguration_.isEmpty()) {
        storeConfiguration(currentConfiguration_);
        return;
    }
    // With "All configurations", each changed key is written to every configuration.
    for (const QString& configuration : project_->properties().configurations())
        storeConfiguration(configuration);
}

void PropertyEditorDialog::configSelected(int index) {
    bool anyChanged = false;
    // value() also copies pending edits back, and its flag tells whether anything differs from
    // what was loaded.
    for (const QString& key : editor_->keys()) {
        bool changed = false;
        editor_->value(key, &changed);
        anyChanged = anyChanged || changed;
    }
    if (anyChanged && prompter::information(this, tr("Morrow"), tr("Do you want to save the changes you have made?"),
                                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        store();
    // For example, with the entries [Active (Debug), Debug, Empty, Release, All configurations],
    // index 2 selects configurations()[1], "Empty".
    const QStringList configurations = project_->properties().configurations();
    if (index == 0)
        currentConfiguration_ = project_->currentConfiguration();
    else if (index == ui_->ConfigurationsCombo->count() - 1)
        currentConfiguration_.clear();
    else
        currentConfiguration_ = configurations.value(index - 1);
    // If the user declines to save, load's reset discards the unsaved edits.
    load();
}

void PropertyEditorDialog::accept() {
    ui_->OkButton->setFocus();
    // Values are stored before QDialog::accept closes the dialog.
    store();
    QDialog::accept();
}
