// The two dialogs that change a project's set of configurations: a new one
// as a copy of an existing one, and renaming and removing.  Both work on the
// project model directly.
#pragma once

#include <QDialog>

class Project;
class ProjectProperties;
class Ui_EditConfigurationsDialogBase;
class Ui_NewConfigurationDialogBase;

class NewConfigurationDialog : public QDialog {
    Q_OBJECT
public:
    NewConfigurationDialog(ProjectProperties* properties, QWidget* parent = nullptr, const QString& name = QString());
    ~NewConfigurationDialog() override;

public slots:
    // Refuses an empty or existing name; else adds the configuration with
    // the keys of the one chosen as its base.
    void accept() override;

private:
    Ui_NewConfigurationDialogBase* ui_;
    ProjectProperties* properties_;
};

class EditConfigurationsDialog : public QDialog {
    Q_OBJECT
public:
    EditConfigurationsDialog(Project* project, QWidget* parent = nullptr, const QString& name = QString());
    ~EditConfigurationsDialog() override;

public slots:
    void rename();
    void remove();

private:
    Ui_EditConfigurationsDialogBase* ui_;
    Project* project_;
};
