// The host's views of the project model handed to plug-ins: thin, reference
// counted wrappers that point into the model and never own it.  Each is made
// fresh where it is asked for and queried at once by its maker.  A plug-in
// may keep a view longer than its model object lives: the view then answers
// empty values, false and null, and never touches the object again.
#pragma once

#include "morrow/component.h"

#include <QPointer>

#include <memory>

class Project;
class ProjectFolder;
class ProjectFile;
class ProjectProperties;
class ProjectWorkspace;

class IProjectImpl : public SingleComponent<IProject> {
public:
    explicit IProjectImpl(Project* project);

    QString baseName() override;
    QString basePath() override;
    QList<IProjectFolder*> folders() override;
    QList<IProjectFile*> files() override;
    IProjectProperties* properties() override;
    QString currentConfiguration() override;
    bool isModified() override;
    bool save() override;
    void addFiles(const QStringList& files) override;
    QString displayName() override;
    bool isActive() override;
    void setActive(bool active) override;
    QString executionEnvironmentOption() override;
    QString buildEnvironmentOption() override;
    QString workspaceName() override;
    QString workspaceBasePath() override;

private:
    QPointer<Project> project_;
};

class IProjectFolderImpl : public SingleComponent<IProjectFolder> {
public:
    explicit IProjectFolderImpl(ProjectFolder* folder);

    QString name() override;
    QStringList extensions() override;
    QList<IProjectFolder*> folders() override;
    QList<IProjectFile*> files() override;
    IProjectFolder* parentFolder() override;

private:
    // The folder while it lives, else null.
    ProjectFolder* model() const { return alive_.expired() ? nullptr : folder_; }

    ProjectFolder* folder_;
    std::weak_ptr<void> alive_;
};

class IProjectFileImpl : public SingleComponent<IProjectFile> {
public:
    explicit IProjectFileImpl(ProjectFile* file);

    QString name() override;
    QString path() override;
    IProjectProperties* properties() override;
    IProjectFolder* folder() override;

private:
    ProjectFile* model() const { return alive_.expired() ? nullptr : file_; }

    ProjectFile* file_;
    std::weak_ptr<void> alive_;
};

class IProjectPropertiesImpl : public SingleComponent<IProjectProperties> {
public:
    explicit IProjectPropertiesImpl(ProjectProperties* properties);

    QString property(const QString& key, const QString& configuration, bool* found = nullptr) override;
    void setProperty(const QString& key, const QString& value, const QString& configuration) override;
    QStringList configurations() override;
    QStringList propertyKeys(const QString& configuration) override;
    bool isModified() override;
    void setModified(bool modified) override;

private:
    ProjectProperties* model() const { return alive_.expired() ? nullptr : properties_; }

    ProjectProperties* properties_;
    std::weak_ptr<void> alive_;
};

// How one project's environment reaches the environments of the other
// projects of its workspace.
class IQueryPluginInterfaceImpl : public SingleComponent<IQueryPluginInterface> {
public:
    IQueryPluginInterfaceImpl(ProjectWorkspace* workspace, Project* project);

    QRESULT query(const QUuid& id, QUnknownInterface** out, int n) override;
    int count(const QUuid& id) override;

private:
    QPointer<ProjectWorkspace> workspace_;
    QPointer<Project> project_;
};

// A new wrapper of the given kind, queried once: the caller owns that
// reference.
IProject* newProjectInterface(Project* project);
IProjectFolder* newFolderInterface(ProjectFolder* folder);
IProjectFile* newFileInterface(ProjectFile* file);
IProjectProperties* newPropertiesInterface(ProjectProperties* properties);
