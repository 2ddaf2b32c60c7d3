// Folders and files of a project.  A folder owns its sub-folders and files;
// both keep plain back pointers to their project and parent folder.
#pragma once

#include "morrow/core/canonicalfile.h"
#include "morrow/project/lifetime.h"
#include "morrow/project/projectproperties.h"

#include <QList>
#include <QString>
#include <QStringList>

class Project;
class ProjectFolder;
class QDomDocument;
class QDomElement;

class ProjectFile {
public:
    ProjectFile() = default;
    ProjectFile(const QString& name, const QString& path) : name_(name), path_(path) {}
    virtual ~ProjectFile() = default;
    ProjectFile(const ProjectFile&) = delete;
    ProjectFile& operator=(const ProjectFile&) = delete;

    QString name() const { return name_; }
    // As stored in the project file: relative to the project folder, or absolute.
    QString path() const { return path_; }
    const CanonicalFile& canonical() const { return canonical_; }
    Project* project() const { return project_; }
    ProjectFolder* folder() const { return folder_; }
    ProjectProperties& properties() { return properties_; }
    const ProjectProperties& properties() const { return properties_; }

    // Ignored for null; otherwise takes the project, makes it the owner of
    // the file's properties and resolves the stored path against its folder.
    void setProject(Project* project);
    void setFolder(ProjectFolder* folder) { folder_ = folder; }

    void readXml(const QDomElement& element);
    void writeXml(QDomDocument& document, QDomElement& element) const;

    // Expires when the file goes.
    std::weak_ptr<void> lifetime() const { return lifetime_.watch(); }

private:
    QString name_;
    QString path_;
    CanonicalFile canonical_;
    Project* project_ = nullptr;
    ProjectFolder* folder_ = nullptr;
    ProjectProperties properties_;
    Lifetime lifetime_;
};

class ProjectFolder {
public:
    explicit ProjectFolder(const QString& name = QString()) : name_(name) {}
    virtual ~ProjectFolder();
    ProjectFolder(const ProjectFolder&) = delete;
    ProjectFolder& operator=(const ProjectFolder&) = delete;

    QString name() const { return name_; }
    // Announces the new name through the project when it changed.
    void setName(const QString& name);
    QStringList extensions() const { return extensions_; }
    void setExtensions(const QStringList& extensions);
    const QList<ProjectFolder*>& folders() const { return folders_; }
    const QList<ProjectFile*>& files() const { return files_; }
    Project* project() const { return project_; }
    ProjectFolder* parent() const { return parent_; }

    // Attach and detach; a detached object is then owned by the caller.
    void addFolder(ProjectFolder* folder, bool atFront = false);
    void removeFolder(ProjectFolder* folder);
    void addFile(ProjectFile* file);
    void removeFile(ProjectFile* file);
    // As addFolder and addFile, at a position in the list (clamped to it).
    void insertFolder(qsizetype index, ProjectFolder* folder);
    void insertFile(qsizetype index, ProjectFile* file);

    // Gives this folder, its sub-folders and every file below the project.
    void setProject(Project* project);
    void setParent(ProjectFolder* parent) { parent_ = parent; }

    // Every file below this folder, this folder's own first.
    void collectFiles(QList<ProjectFile*>& into) const;

    void readXml(const QDomElement& element);
    void writeXml(QDomDocument& document, QDomElement& element) const;

    // Expires when the folder goes.
    std::weak_ptr<void> lifetime() const { return lifetime_.watch(); }

private:
    QString name_;
    QStringList extensions_;
    QList<ProjectFolder*> folders_;
    QList<ProjectFile*> files_;
    Project* project_ = nullptr;
    ProjectFolder* parent_ = nullptr;
    Lifetime lifetime_;
};
