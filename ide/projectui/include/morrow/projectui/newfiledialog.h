// Collects what a new file needs: its type among the document types that
// create new documents, its name and folder, and whether it joins the
// current project.  The main window then creates the document.
#pragma once

#include <QDialog>
#include <QString>

class DocumentTemplate;
class Ui_NewFileDialogBase;
class Workspace;

class NewFileDialog : public QDialog {
    Q_OBJECT
public:
    NewFileDialog(Workspace* registry, QWidget* parent = nullptr, const QString& name = QString());
    ~NewFileDialog() override;

    // Enables "Add file to project" and checks it alike.
    void setAddToProjectEnabled(bool enabled);
    void setLocation(const QString& location);
    QString filePath() const { return filePath_; }
    DocumentTemplate* currentTemplate() const { return currentTemplate_; }
    bool addToProject() const;

public slots:
    void accept() override;
    void updateTemplate();
    void updateLocation();
    void browse();
    void filenameChanged();

private:
    Ui_NewFileDialogBase* ui_;
    Workspace* registry_;
    QString filePath_;
    DocumentTemplate* currentTemplate_ = nullptr;
    bool nameEdited_ = false;
};
