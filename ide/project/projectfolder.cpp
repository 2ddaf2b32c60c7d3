/*
 * Keeps a project's file tree: each ProjectFolder owns its child folders and its ProjectFile
 * entries, and deletes them in its destructor. Each ProjectFile holds a path plus its own
 * ProjectProperties. Both types read and write themselves as XML elements, and folders recurse
 * into their children. Tree changes go through insertFolder and insertFile, which hand the project
 * pointer down, set the back-link and, when a project is set, announce the change to it.
 * setProject walks the whole subtree, so folders built while reading XML before a project is set
 * can be attached in one pass later.
 */
#include "morrow/project/projectfolder.h"

#include "morrow/project/project.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFileInfo>

// --- ProjectFile ------------------------------------------------------------

void ProjectFile::setProject(Project* project) {
    // A null project is ignored, so the file keeps its previous project and canonical path.
    if (!project)
        return;
    project_ = project;
    properties_.setProject(project);
    // The canonical path is built only here, from the project's folder, so a path read before a
    // project is set has no canonical form until this runs.
    canonical_ = CanonicalFile(project->folder(), path_);
}

void ProjectFile::readXml(const QDomElement& element) {
    path_ = element.attribute(QStringLiteral("path"));
    // The shown name is the last path component, e.g. "src/main.asm" gives "main.asm".
    name_ = QFileInfo(path_).fileName();
    for (QDomElement properties = element.firstChildElement(QStringLiteral("properties")); !properties.isNull();
         properties = properties.nextSiblingElement(QStringLiteral("properties")))
        properties_.readXml(properties);
}

void ProjectFile::writeXml(QDomDocument& document, QDomElement& element) const {
    element.setAttribute(QStringLiteral("path"), path_);
    // A file with no configurations writes only its path, with no empty properties element.
    if (properties_.configurations().isEmpty())
        return;
    QDomElement properties = document.createElement(QStringLiteral("properties"));
    properties_.writeXml(document, properties);
    element.appendChild(properties);
}

// --- ProjectFolder ------------------------------------------------------------

ProjectFolder::~ProjectFolder() {
    // Children are owned here. removeFolder and removeFile take entries out without deleting them,
    // so those entries become the caller's to free.
    qDeleteAll(folders_);
    qDeleteAll(files_);
}

void ProjectFolder::setName(const QString& name) {
    // Setting the same name returns early, so the project hears only of real renames.
    if (name == name_)
        return;
    name_ = name;
    if (project_)
        project_->announceFolderRenamed(this, name);
}

void ProjectFolder::setExtensions(const QStringList& extensions) {
    extensions_ = extensions;
    if (project_)
        project_->setModified(true);
}

void ProjectFolder::setProject(Project* project) {
    project_ = project;
    for (ProjectFolder* folder : folders_)
        folder->setProject(project);
    for (ProjectFile* file : files_)
        file->setProject(project);
}

void ProjectFolder::addFolder(ProjectFolder* folder, bool atFront) {
    insertFolder(atFront ? 0 : folders_.size(), folder);
}

void ProjectFolder::insertFolder(qsizetype index, ProjectFolder* folder) {
    // Out-of-range indexes are clamped, e.g. index 9 in a list of 3 inserts at the end and -1
    // inserts at the front.
    folders_.insert(qBound<qsizetype>(0, index, folders_.size()), folder);
    // The project is handed down before the announcement, so listeners see a folder that already
    // knows its project.
    if (project_)
        folder->setProject(project_);
    folder->setParent(this);
    if (project_)
        project_->announceFolderAdded(this, folder);
}

void ProjectFolder::removeFolder(ProjectFolder* folder) {
    // A folder not in this list is ignored and nothing is announced.
    if (!folders_.removeOne(folder))
        return;
    if (project_)
        project_->announceFolderRemoved(this, folder);
}

void ProjectFolder::addFile(ProjectFile* file) { insertFile(files_.size(), file); }

void ProjectFolder::insertFile(qsizetype index, ProjectFile* file) {
    files_.insert(qBound<qsizetype>(0, index, files_.size()), file);
    if (project_)
        file->setProject(project_);
    file->setFolder(this);
    if (project_)
        project_->announceFileAdded(this, file);
}

void ProjectFolder::removeFile(ProjectFile* file) {
    if (!files_.removeOne(file))
        return;
    if (project_)
        project_->announceFileRemoved(this, file);
}

void ProjectFolder::collectFiles(QList<ProjectFile*>& into) const {
    // Files are gathered depth first: this folder's files, then each subfolder's files in list
    // order.
    into += files_;
    for (const ProjectFolder* folder : folders_)
        folder->collectFiles(into);
}

void ProjectFolder::readXml(const QDomElement& element) {
    name_ = element.attribute(QStringLiteral("name"));
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        // Unknown child tags are skipped, and extensions accumulate onto any that are already set.
        if (tag == QLatin1String("extension")) {
            extensions_.append(child.attribute(QStringLiteral("name")));
        } else if (tag == QLatin1String("folder")) {
            auto* folder = new ProjectFolder;
            folder->readXml(child);
            // The child is read fully before it is added, so any announcement carries the complete
            // subtree.
            addFolder(folder);
        } else if (tag == QLatin1String("file")) {
            auto* file = new ProjectFile;
            file->readXml(child);
            addFile(file);
        }
    }
}

void ProjectFolder::writeXml(QDomDocument& document, QDomElement& element) const {
    element.setAttribute(QStringLiteral("name"), name_);
    for (const QString& extension : extensions_) {
        QDomElement child = document.createElement(QStringLiteral("extension"));
        child.setAttribute(QStringLiteral("name"), extension);
        element.appendChild(child);
    }
    for (const ProjectFolder* folder : folders_) {
        QDomElement child = document.createElement(QStringLiteral("folder"));
        folder->writeXml(document, child);
        element.appendChild(child);
    }
    for (const ProjectFile* file : files_) {
        QDomElement child = document.createElement(QStringLiteral("file"));
        file->writeXml(document, child);
        element.appendChild(child);
    }
}
