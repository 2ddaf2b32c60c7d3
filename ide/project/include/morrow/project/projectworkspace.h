// A workspace: an ordered list of projects, one of them current, stored in a
// workspace file (.mrk) that lists the project files by path.
#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>

class Project;

class ProjectWorkspace : public QObject {
    Q_OBJECT
public:
    explicit ProjectWorkspace(const QString& path = QString());
    ~ProjectWorkspace() override;

    // load answers false for an unreadable or malformed file, or one that is
    // not a regular file of at most kMaxProjectFileSize bytes (the workspace
    // is then empty); a listed project that cannot be read stays in the list
    // with isLoaded false.  save writes through a temporary file beside the
    // target; false when it cannot be written.
    bool load(const QString& path);
    bool save();
    bool setFileName(const QString& path);
    QString toXml() const;

    void addProject(Project* project);
    void removeProject(Project* project);

    int count() const { return projects_.size(); }
    Project* project(int index) const;
    Project* currentProject() const { return project(current_); }
    int currentProjectIndex() const { return current_; }
    void setCurrentProject(int index);
    void setCurrentProject(Project* project);
    // All projects, the current one first.
    QList<Project*> projects() const;
    QList<Project*> projectsContainingFile(const QString& path) const;
    QString relativeFilePath(const QString& path) const;

    bool isModified() const { return modified_; }
    void setModified(bool modified);
    QString path() const { return path_; }
    QString baseName() const { return baseName_; }
    QString name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    const QDir& folder() const { return folder_; }

public slots:
    void slotProjectActivityChanged();

signals:
    void currentProjectChanged();
    void workspaceChanged();
    void projectActivityChanged();

private:
    void takePath(const QString& path);
    void deleteProjects();

    QString path_;
    QString baseName_;
    QString name_;
    QDir folder_;
    bool modified_ = true;
    QList<Project*> projects_;
    int current_ = -1;
};
