// Asks which project a source file belongs to when it is not in the current
// project but in more than one of the others.
#pragma once

#include <QDialog>
#include <QStringList>

class Ui_SelectProjectDialogBase;

class SelectProjectDialog : public QDialog {
    Q_OBJECT
public:
    // The projects' captions in the order the caller keeps them.
    explicit SelectProjectDialog(const QStringList& projectNames, QWidget* parent = nullptr);
    ~SelectProjectDialog() override;

    // The chosen project's position in the names given.
    int selectedIndex() const;

private:
    Ui_SelectProjectDialogBase* ui_;
};
