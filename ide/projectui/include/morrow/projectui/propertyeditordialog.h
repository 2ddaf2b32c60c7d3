// The modal dialog in which the user edits the properties of a project, or
// of one file of a project, for one configuration or all at once.  It loads
// the stored values of the chosen configuration into a property editor and
// writes back only the values the user changed.
#pragma once

#include <QDialog>
#include <QString>

class Project;
class ProjectFile;
class ProjectProperties;
class PropertyEditor;
class Ui_PropertyEditorDialogBase;
struct IBuildEnvironment;
struct IExecutionEnvironment;

class PropertyEditorDialog : public QDialog {
    Q_OBJECT
public:
    // The file's properties when there is a file, else the project's; the
    // environments' property definitions make the pages.
    PropertyEditorDialog(Project* project, ProjectFile* file, IBuildEnvironment* build,
                         IExecutionEnvironment* execution, QWidget* parent = nullptr, const QString& name = QString());
    ~PropertyEditorDialog() override;

    PropertyEditor* editor() const { return editor_; }
    // The configuration being edited; empty for all of them.
    QString currentConfiguration() const { return currentConfiguration_; }

public slots:
    // Asks whether to keep changes made in the configuration being left,
    // then shows the chosen one.
    void configSelected(int index);
    // Stores the changes and closes.
    void accept() override;

private:
    ProjectProperties& edited() const;
    void load();
    void store();
    void storeConfiguration(const QString& configuration);

    Ui_PropertyEditorDialogBase* ui_;
    PropertyEditor* editor_;
    Project* project_;
    ProjectFile* file_;
    QString currentConfiguration_;
};
