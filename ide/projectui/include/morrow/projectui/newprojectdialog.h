// Makes a new project from a project template: the installed templates as
// a tree of grouping folders beside the templates of the chosen folder, the
// project's name and location, and whether it joins the open workspace.
// The main window copies the template.
//
// A template is a folder with an optional "template.xml": root attribute
// "type" ("folder" for a grouping folder, "script" for a project made by a
// script module), children "displayname", "description" and "icon"
// (attributes "default" and "open"), and a "script" element with the
// attribute "module".
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QTreeWidgetItem>

class QListWidgetItem;
class Ui_NewProjectDialogBase;

// What a folder's "template.xml" says, with the defaults for what it lacks.
struct TemplateDescription {
    QString type;
    QString displayName;  // the folder's name when none is given
    QString description;
    bool hasDescription = false;
    QString icon;  // a path, or the name of a built-in picture
    QString openIcon;
    QString scriptModule;  // the module attribute of the first "script" element

    // Reads the description of a folder; a missing or malformed file leaves
    // every default in place.
    static TemplateDescription read(const QString& folder, const QString& defaultIcon,
                                    const QString& defaultOpenIcon = QString());
};

// A node of the template tree: a grouping folder.
class NPDItemPrivate : public QTreeWidgetItem {
public:
    // After the preceding item, or first without one.
    NPDItemPrivate(QTreeWidgetItem* parent, QTreeWidgetItem* preceding, const QString& folder);

    QString folder;
};

class NewProjectDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewProjectDialog(QWidget* parent = nullptr, const QString& name = QString());
    ~NewProjectDialog() override;

    // Whether "Add to current workspace" may be chosen (a workspace is open).
    void setWorkspaceChoiceEnabled(bool enabled);
    QString projectName() const;
    QString templatePath() const { return templatePath_; }
    QString projectPath() const { return projectPath_; }
    bool addToWorkspace() const;
    // Whether accepting made the project's folder ("Create project folder"):
    // the folder is then this new project's alone.
    bool madeProjectFolder() const { return madeProjectFolder_; }

public slots:
    void accept() override;
    void templateFolderChanged();
    void templateChanged();
    void updateLocation();
    void browse();
    void projectPathChanged();

private:
    void fillTemplateTree();
    QTreeWidgetItem* addTemplateFolder(const QString& folder, QTreeWidgetItem* parent, QTreeWidgetItem* preceding);
    void showTemplates(const QString& folder);
    void refuse(const QString& text, QWidget* focus, bool selectName);

    Ui_NewProjectDialogBase* ui_;
    QHash<QListWidgetItem*, QString> templates_;
    QString templatePath_;
    QString projectPath_;
    bool nameEdited_ = false;
    bool madeProjectFolder_ = false;
};
