// Builds, rebuilds or cleans several configurations of a project in one
// request: every configuration with a check box, all checked; the checked
// names go to the project's build environment.
#pragma once

#include <QDialog>
#include <QStringList>

class Project;
class Ui_BatchBuildDialogBase;
struct IBuildEnvironment;

class BatchBuildDialog : public QDialog {
    Q_OBJECT
public:
    // Holds a reference to the environment while it lives.
    BatchBuildDialog(Project* project, IBuildEnvironment* environment, QWidget* parent = nullptr,
                     const QString& name = QString());
    ~BatchBuildDialog() override;

public slots:
    void build();
    void rebuild();
    void clean();

private:
    // The checked configurations, top to bottom.
    QStringList checkedConfigurations() const;

    Ui_BatchBuildDialogBase* ui_;
    Project* project_;
    IBuildEnvironment* environment_;
};
