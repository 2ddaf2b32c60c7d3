// The "Tools" page of the options dialog: the list of external tools with
// their four fields.  It edits the main window's own list in place; the
// options dialog's OK saves it (apply) and Cancel reloads it from the
// settings (revert).
#pragma once

#include <QMenu>
#include <QWidget>

class ExternalTool;
class ExternalTools;
class QLineEdit;
class QToolButton;
class Ui_ToolsDialogBase;

class ToolsDialog : public QWidget {
    Q_OBJECT
public:
    ToolsDialog(ExternalTools* tools, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ToolsDialog() override;

    // Stores the shown fields and saves the list in the settings group
    // "Tools".
    void apply();
    // Reloads the list from the settings group "Tools", dropping every change.
    void revert();

private slots:
    void toolChanged();
    void newClicked();
    void removeClicked();
    void upClicked();
    void downClicked();
    void browseClicked();
    void macro1Clicked();
    void macro2Clicked();

private:
    void transferFields(bool store);
    void refreshList();
    void updateMoveButtons();
    void setCurrentRow(int row);
    void insertMacro(QToolButton* button, QLineEdit* field);

    Ui_ToolsDialogBase* ui_;
    ExternalTools* tools_;
    ExternalTool* currentTool_ = nullptr;
    int currentRow_ = -1;
    QMenu* macroMenu_;
};
