/*
 * Holds a workspace: a named list of projects, saved as one XML file that lists each project's
 * file path relative to the workspace folder. load replaces every project with ones read from
 * those paths, and addProject and removeProject edit the list and mark the workspace modified.
 * current_ indexes the current project in projects_, or is -1. addProject, removeProject and
 * setCurrentProject emit currentProjectChanged, and an activity change in any project can move
 * current to the first active one. The workspace owns its projects and deletes them on reload, on
 * removal and on destruction.
 */
#include "morrow/project/projectworkspace.h"

#include "morrow/core/canonicalfile.h"
#include "morrow/project/carefulread.h"
#include "morrow/project/project.h"
#include "morrow/project/xmltext.h"

#include <QDomDocument>
#include <QFileInfo>

ProjectWorkspace::ProjectWorkspace(const QString& path) {
    if (!path.isEmpty())
        takePath(path);
}

ProjectWorkspace::~ProjectWorkspace() { deleteProjects(); }

void ProjectWorkspace::takePath(const QString& path) {
    // baseName_ and folder_ come from the path, e.g. "/w/demo.ws" gives base name "demo" and
    // folder "/w", against which relative project paths resolve.
    path_ = path;
    const QFileInfo info(path);
    baseName_ = info.completeBaseName();
    folder_ = info.dir();
}

void ProjectWorkspace::deleteProjects() {
    qDeleteAll(projects_);
    projects_.clear();
}

// --- The workspace file -------------------------------------------------------

bool ProjectWorkspace::load(const QString& path) {
    deleteProjects();
    current_ = -1;
    // path_ is set before reading, so a failed load still remembers the requested path. baseName_
    // and folder_ keep their old values until takePath runs.
    path_ = path;
    QByteArray bytes;
    QDomDocument document;
    // On a read or parse failure the old projects are already gone, and the workspace is left
    // empty.
    if (!readFileCarefully(path, bytes, kMaxProjectFileSize).read || !readXmlDocument(bytes, document))
        return false;
    takePath(path);
    const QDomElement root = document.documentElement();
    name_ = root.attribute(QStringLiteral("name"));
    for (QDomElement element = root.firstChildElement(QStringLiteral("project")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("project"))) {
        QString projectPath = element.attribute(QStringLiteral("path"));
        if (QFileInfo(projectPath).isRelative())
            projectPath = QDir::cleanPath(folder_.absoluteFilePath(projectPath));
        auto* project = new Project;
        connect(project, &Project::activityChanged, this, &ProjectWorkspace::slotProjectActivityChanged);
        project->load(projectPath);  // a failure leaves isLoaded false
        projects_.append(project);
        // Once any project entry exists, the first one is current.
        current_ = 0;
        project->setWorkspace(this);
    }
    modified_ = false;
    return true;
}

QString ProjectWorkspace::toXml() const {
    QDomDocument document;
    document.setContent(QStringLiteral("<workspace/>"));
    QDomElement root = document.documentElement();
    if (!name_.isEmpty())
        root.setAttribute(QStringLiteral("name"), name_);
    for (const Project* project : projects_) {
        // The project's own file, whatever its suffix; a project that was
        // never read from a file is listed where save would put it.
        QString file = project->path();
        if (file.isEmpty())
            file = project->folder().filePath(project->baseName() + QStringLiteral(".mrw"));
        // A relative path names the file from the current folder, as it was
        // opened; the workspace folder is another place.
        file = QFileInfo(file).absoluteFilePath();
        QDomElement element = document.createElement(QStringLiteral("project"));
        // Stored relative to the workspace folder, which is the folder load resolves relative
        // paths against.
        element.setAttribute(QStringLiteral("path"), relativeFilePath(file));
        root.appendChild(element);
    }
    return QString::fromLocal8Bit(xmlDocumentText(document));
}

bool ProjectWorkspace::save() {
    // modified_ stays set when writing fails.
    if (!saveXmlText(path_, toXml()))
        return false;
    modified_ = false;
    return true;
}

bool ProjectWorkspace::setFileName(const QString& path) {
    // An empty path saves under the current path.
    if (!path.isEmpty())
        takePath(path);
    return save();
}

// --- Projects -----------------------------------------------------------------

void ProjectWorkspace::addProject(Project* project) {
    projects_.append(project);
    // Only a project added to an empty workspace becomes current; later additions do not move it.
    if (current_ == -1)
        current_ = projects_.size() - 1;
    project->setWorkspace(this);
    connect(project, &Project::activityChanged, this, &ProjectWorkspace::slotProjectActivityChanged);
    setModified(true);
    emit currentProjectChanged();
}

void ProjectWorkspace::removeProject(Project* project) {
    // The current project is remembered as a pointer because removal shifts indexes.
    Project* current = currentProject();
    const bool wasCurrent = project == current;
    // Only a listed project is deleted; an unlisted one is left alone.
    if (projects_.removeOne(project))
        delete project;
    // Removing the current project makes the first remaining one current, or none. Otherwise the
    // index is recomputed, e.g. current at 2 with removal at 0 gives 1.
    if (wasCurrent)
        current_ = projects_.isEmpty() ? -1 : 0;
    else
        current_ = projects_.indexOf(current);
    setModified(true);
    if (wasCurrent)
        emit currentProjectChanged();
}

Project* ProjectWorkspace::project(int index) const {
    // Out-of-range indexes give null.
    return index >= 0 && index < projects_.size() ? projects_.at(index) : nullptr;
}

void ProjectWorkspace::setCurrentProject(int index) {
    if (index == current_)
        return;
    current_ = index;
    emit currentProjectChanged();
}

void ProjectWorkspace::setCurrentProject(Project* project) {
    if (project == currentProject())
        return;
    // A project that is not in the list makes current_ -1.
    current_ = projects_.indexOf(project);
    emit currentProjectChanged();
}

QList<Project*> ProjectWorkspace::projects() const {
    QList<Project*> list;
    // The current project comes first, then the rest in list order.
    if (Project* current = currentProject())
        list.append(current);
    for (Project* project : projects_)
        if (project != currentProject())
            list.append(project);
    return list;
}

QList<Project*> ProjectWorkspace::projectsContainingFile(const QString& path) const {
    QList<Project*> list;
    for (Project* project : projects_)
        if (project->containsFile(path)) {
            // The current project is moved to the front of the matches.
            if (project == currentProject())
                list.prepend(project);
            else
                list.append(project);
        }
    return list;
}

QString ProjectWorkspace::relativeFilePath(const QString& path) const {
    return CanonicalFile(folder_, path).relativePath(folder_.absolutePath());
}

void ProjectWorkspace::setModified(bool modified) {
    modified_ = modified;
    // Only setting the flag emits workspaceChanged; clearing it is silent.
    if (modified)
        emit workspaceChanged();
}

void ProjectWorkspace::slotProjectActivityChanged() {
    Project* current = currentProject();
    // When the current project stops being active, the first active project in list order becomes
    // current. If none is active, the current one stays.
    if (current && !current->isActive()) {
        for (Project* project : projects_)
            if (project->isActive()) {
                setCurrentProject(project);
                break;
            }
    }
    emit projectActivityChanged();
}
