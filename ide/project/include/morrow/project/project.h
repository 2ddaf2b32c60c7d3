// A project: a tree of folders and files, per-configuration properties, the
// current configuration, the six texts that name its build and execution
// environments, and counted references to the environments the shell gives
// it.  Stored in a project file (.mrw); see load, save and setXml.
#pragma once

#include "morrow/project/projectfolder.h"
#include "morrow/project/projectproperties.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class ProjectWorkspace;
class QDomElement;
struct IBuildEnvironment;
struct IExecutionEnvironment;

class Project : public QObject {
    Q_OBJECT
public:
    // An empty project: no file, no configurations, not modified, not loaded,
    // active, no workspace.
    explicit Project(const QString& baseName = QString(), const QString& folder = QString());
    ~Project() override;

    // The project file.  load and setXml answer false for an unreadable or
    // malformed document; load then leaves the project empty, setXml leaves
    // it as it was.  save writes through a temporary file beside the target
    // and answers false, keeping the project modified, when the file or its
    // folder cannot be written.
    // Only a regular file of at most kMaxProjectFileSize bytes is read: a
    // path that names a device, a FIFO or a folder fails at once.
    bool load(const QString& path);
    // Why the last load failed on a file that opened: the reader's line and
    // message, or the nesting that was too deep; what the path named when it
    // was not read at all ("not a regular file", "larger than ... bytes");
    // empty when the file could not be opened (or the load worked).
    const QString& loadError() const { return loadError_; }
    bool save();
    bool setXml(const QString& text);
    // Reads the root element's children (folders, files, properties).
    bool readXml(const QDomElement& root);
    // The document that save writes.
    QString toXml() const;

    QString baseName() const { return baseName_; }
    QString name() const { return name_; }
    void setName(const QString& name);
    const QDir& folder() const { return folder_; }
    QString path() const { return path_; }
    QString workspaceName() const { return workspaceName_; }
    const QDir& workspaceFolder() const { return workspaceFolder_; }
    ProjectWorkspace* workspace() const { return workspace_; }
    bool isModified() const { return modified_; }
    bool isLoaded() const { return loaded_; }
    bool isActive() const { return active_; }

    QString buildEnvironmentKey() const { return buildEnvironmentId_; }
    QString buildEnvironmentName() const { return buildEnvironmentName_; }
    QString buildEnvironmentOption() const { return buildEnvironmentOption_; }
    QString executionEnvironmentKey() const { return executionEnvironmentId_; }
    QString executionEnvironmentName() const { return executionEnvironmentName_; }
    QString executionEnvironmentOption() const { return executionEnvironmentOption_; }
    // The six environment texts, stored and written back as given.
    void setEnvironmentTexts(const QString& buildId, const QString& buildName, const QString& buildOption,
                             const QString& executionId, const QString& executionName, const QString& executionOption);

    // name + " - '" + baseName + "'", the first word of the execution
    // environment's name standing in for an empty name.
    QString caption() const;

    void setModified(bool modified);
    void setActive(bool active);
    QString currentConfiguration() const { return currentConfiguration_; }
    void setCurrentConfiguration(const QString& name);
    void setWorkspace(ProjectWorkspace* workspace);

    IBuildEnvironment* buildEnvironment() const { return buildEnvironment_; }
    IExecutionEnvironment* executionEnvironment() const { return executionEnvironment_; }
    // Release the held reference, keep (and add a reference to) the new one.
    void setBuildEnvironment(IBuildEnvironment* environment);
    void setExecutionEnvironment(IExecutionEnvironment* environment);

    ProjectProperties& properties() { return properties_; }
    const ProjectProperties& properties() const { return properties_; }
    // Configuration changes that keep the files' own values in step: the
    // values that files hold under the configuration move or go with it, and
    // a renamed current configuration stays current (a file's values under
    // the new name, which no configuration of the project showed, give way).
    // False, with nothing changed, for a missing name (or, renaming, a name
    // the project already has).
    bool renameConfiguration(const QString& from, const QString& to);
    bool removeConfiguration(const QString& name);

    const QList<ProjectFolder*>& folders() const { return folders_; }
    const QList<ProjectFile*>& rootFiles() const { return files_; }
    void addFolder(ProjectFolder* folder, bool atFront = false);
    void removeFolder(ProjectFolder* folder);
    void addFile(ProjectFile* file);
    void removeFile(ProjectFile* file);
    // As addFolder and addFile, at a position in the list (clamped to it).
    void insertFolder(qsizetype index, ProjectFolder* folder);
    void insertFile(qsizetype index, ProjectFile* file);
    // Makes each path relative and places it: in the target folder, else in
    // the first top-level folder listing its suffix, else at the root.
    void addFiles(const QStringList& paths, ProjectFolder* target = nullptr);

    // The files below a folder (the root for null), the folder's own first;
    // a non-null extensions text keeps only the files whose lower-case suffix
    // is one of its ";"-separated parts.
    QList<ProjectFile*> files(const QString& extensions = QString(), const ProjectFolder* folder = nullptr) const;
    // Every file of the project at any depth.
    QList<ProjectFile*> allFiles() const;
    QString relativeFilePath(const QString& path) const;
    bool containsFile(const QString& path) const;
    // The default value of a property key from the environments' property
    // definitions; empty when none defines it.
    QString propertyDefault(const QString& key);

    // Announcements made by folders that belong to this project.
    void announceFolderAdded(ProjectFolder* parent, ProjectFolder* folder);
    void announceFolderRemoved(ProjectFolder* parent, ProjectFolder* folder);
    void announceFileAdded(ProjectFolder* parent, ProjectFile* file);
    void announceFileRemoved(ProjectFolder* parent, ProjectFile* file);
    void announceFolderRenamed(ProjectFolder* folder, const QString& name);

signals:
    void projectModified(bool modified);
    void folderAdded(ProjectFolder* parentFolder, ProjectFolder* newFolder);
    void folderRemoved(ProjectFolder* parentFolder, ProjectFolder* removedFolder);
    void fileAdded(ProjectFolder* parentFolder, ProjectFile* newFile);
    void fileRemoved(ProjectFolder* parentFolder, ProjectFile* removedFile);
    void folderRenamed(ProjectFolder* folder, QString newName);
    void activityChanged(bool active);

private:
    void deleteContent();
    void rebuildDefaults();

    QString baseName_;
    QString name_;
    QDir folder_;
    QString workspaceName_;
    QDir workspaceFolder_;
    QString path_;
    bool modified_ = false;
    bool loaded_ = false;
    QString loadError_;
    QString buildEnvironmentId_;
    QString buildEnvironmentName_;
    QString buildEnvironmentOption_;
    QString executionEnvironmentId_;
    QString executionEnvironmentName_;
    QString executionEnvironmentOption_;
    QList<ProjectFolder*> folders_;
    QList<ProjectFile*> files_;
    ProjectProperties properties_;
    QString currentConfiguration_;
    IBuildEnvironment* buildEnvironment_ = nullptr;
    IExecutionEnvironment* executionEnvironment_ = nullptr;
    bool defaultsValid_ = false;
    QMap<QString, QString> defaults_;
    bool active_ = true;
    ProjectWorkspace* workspace_ = nullptr;
};
