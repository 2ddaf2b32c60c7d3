/*
 * Wraps the project model (projects, folders, files and property sets) in component interfaces
 * that plug-ins call, and answers plug-ins' requests for interfaces offered by other projects'
 * environments. Each wrapper is created on demand and handed out with one reference, which the
 * receiver releases. Every operation checks its model pointer first and answers an empty value or
 * does nothing when the check fails. Cross-project queries walk the workspace's other projects in
 * a fixed order, so an index given to query picks the same answer that count counts.
 */
#include "morrow/hostapi/projectinterfaces.h"

#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

namespace {

// Creates the wrapper and returns it through its own queryInterface, so the caller receives the
// reference that query adds; null when the wrapper does not answer the interface's id.
template <typename Interface, typename Wrapper, typename Model>
Interface* queried(Model* model) {
    auto* wrapper = new Wrapper(model);
    QUnknownInterface* out = nullptr;
    wrapper->queryInterface(InterfaceId<Interface>::value, &out);
    return static_cast<Interface*>(out);
}

// Each entry is a fresh wrapper holding one reference that the receiver must release; an empty
// model list gives an empty list.
template <typename Model>
QList<IProjectFolder*> folderInterfaces(const QList<Model*>& folders) {
    QList<IProjectFolder*> list;
    for (Model* folder : folders)
        list << newFolderInterface(folder);
    return list;
}

template <typename Model>
QList<IProjectFile*> fileInterfaces(const QList<Model*>& files) {
    QList<IProjectFile*> list;
    for (Model* file : files)
        list << newFileInterface(file);
    return list;
}

}  // namespace

IProject* newProjectInterface(Project* project) { return queried<IProject, IProjectImpl>(project); }
IProjectFolder* newFolderInterface(ProjectFolder* folder) {
    return queried<IProjectFolder, IProjectFolderImpl>(folder);
}
IProjectFile* newFileInterface(ProjectFile* file) { return queried<IProjectFile, IProjectFileImpl>(file); }
IProjectProperties* newPropertiesInterface(ProjectProperties* properties) {
    return queried<IProjectProperties, IProjectPropertiesImpl>(properties);
}

// --- IProjectImpl -------------------------------------------------------------

IProjectImpl::IProjectImpl(Project* project) : project_(project) {}

// Every IProjectImpl operation tests project_ first: once it is null, getters answer an empty
// string, an empty list, null or false, and setters do nothing.
QString IProjectImpl::baseName() { return project_ ? project_->baseName() : QString(); }
QString IProjectImpl::basePath() { return project_ ? project_->folder().absolutePath() : QString(); }
QList<IProjectFolder*> IProjectImpl::folders() {
    return project_ ? folderInterfaces(project_->folders()) : QList<IProjectFolder*>();
}
QList<IProjectFile*> IProjectImpl::files() {
    return project_ ? fileInterfaces(project_->rootFiles()) : QList<IProjectFile*>();
}
// Each call makes a new properties wrapper with its own reference rather than reusing one.
IProjectProperties* IProjectImpl::properties() {
    return project_ ? newPropertiesInterface(&project_->properties()) : nullptr;
}
QString IProjectImpl::currentConfiguration() { return project_ ? project_->currentConfiguration() : QString(); }
bool IProjectImpl::isModified() { return project_ && project_->isModified(); }
bool IProjectImpl::save() { return project_ && project_->save(); }
void IProjectImpl::addFiles(const QStringList& files) {
    if (project_)
        project_->addFiles(files);
}
QString IProjectImpl::displayName() { return project_ ? project_->caption() : QString(); }
bool IProjectImpl::isActive() { return project_ && project_->isActive(); }
void IProjectImpl::setActive(bool active) {
    if (project_)
        project_->setActive(active);
}
QString IProjectImpl::executionEnvironmentOption() {
    return project_ ? project_->executionEnvironmentOption() : QString();
}
QString IProjectImpl::buildEnvironmentOption() { return project_ ? project_->buildEnvironmentOption() : QString(); }
QString IProjectImpl::workspaceName() { return project_ ? project_->workspaceName() : QString(); }
QString IProjectImpl::workspaceBasePath() { return project_ ? project_->workspaceFolder().absolutePath() : QString(); }

// --- IProjectFolderImpl -------------------------------------------------------

IProjectFolderImpl::IProjectFolderImpl(ProjectFolder* folder) : folder_(folder), alive_(folder->lifetime()) {}

// The constructor dereferences the folder to take its lifetime, so it needs a non-null folder;
// after that each operation answers empty when model() is false.
QString IProjectFolderImpl::name() { return model() ? folder_->name() : QString(); }
QStringList IProjectFolderImpl::extensions() { return model() ? folder_->extensions() : QStringList(); }
QList<IProjectFolder*> IProjectFolderImpl::folders() {
    return model() ? folderInterfaces(folder_->folders()) : QList<IProjectFolder*>();
}
QList<IProjectFile*> IProjectFolderImpl::files() {
    return model() ? fileInterfaces(folder_->files()) : QList<IProjectFile*>();
}
// A folder without a parent gives null; otherwise a new wrapper with one reference.
IProjectFolder* IProjectFolderImpl::parentFolder() {
    return model() && folder_->parent() ? newFolderInterface(folder_->parent()) : nullptr;
}

// --- IProjectFileImpl ---------------------------------------------------------

IProjectFileImpl::IProjectFileImpl(ProjectFile* file) : file_(file), alive_(file->lifetime()) {}

QString IProjectFileImpl::name() { return model() ? file_->name() : QString(); }
QString IProjectFileImpl::path() { return model() ? file_->path() : QString(); }
IProjectProperties* IProjectFileImpl::properties() {
    return model() ? newPropertiesInterface(&file_->properties()) : nullptr;
}
// A file outside any folder gives null, as for a folder without a parent.
IProjectFolder* IProjectFileImpl::folder() {
    return model() && file_->folder() ? newFolderInterface(file_->folder()) : nullptr;
}

// --- IProjectPropertiesImpl ---------------------------------------------------

IProjectPropertiesImpl::IProjectPropertiesImpl(ProjectProperties* properties)
    : properties_(properties), alive_(properties->lifetime()) {}

// Clears `found` on the no-model path, so a caller that passed it never reads an unset flag;
// otherwise the model sets it.
QString IProjectPropertiesImpl::property(const QString& key, const QString& configuration, bool* found) {
    if (!model()) {
        if (found)
            *found = false;
        return QString();
    }
    return properties_->property(key, configuration, found);
}
void IProjectPropertiesImpl::setProperty(const QString& key, const QString& value, const QString& configuration) {
    if (model())
        properties_->setProperty(key, value, configuration);
}
QStringList IProjectPropertiesImpl::configurations() { return model() ? properties_->configurations() : QStringList(); }
QStringList IProjectPropertiesImpl::propertyKeys(const QString& configuration) {
    return model() ? properties_->propertyKeys(configuration) : QStringList();
}
bool IProjectPropertiesImpl::isModified() { return model() && properties_->isModified(); }
void IProjectPropertiesImpl::setModified(bool modified) {
    if (model())
        properties_->setModified(modified);
}

// --- IQueryPluginInterfaceImpl ------------------------------------------------

IQueryPluginInterfaceImpl::IQueryPluginInterfaceImpl(ProjectWorkspace* workspace, Project* project)
    : workspace_(workspace), project_(project) {}

namespace {

// Walks the environments of the other projects in workspace order (build
// environment, then execution environment); calls `take` with each answer
// until it says stop.
template <typename Take>
void walkAnswers(ProjectWorkspace* workspace, Project* self, const QUuid& id, Take take) {
    // Once the workspace or the asking project is gone there is nobody to
    // find.
    if (!workspace || !self)
        return;
    // Workspace index order, and build before execution environment within each project, fixes the
    // numbering that query's `n` counts in.
    for (int i = 0; i < workspace->count(); ++i) {
        Project* project = workspace->project(i);
        if (project == self)
            continue;
        QUnknownInterface* environments[] = {project->buildEnvironment(), project->executionEnvironment()};
        for (QUnknownInterface* environment : environments) {
            QUnknownInterface* answer = nullptr;
            // Only a QS_OK, non-null answer reaches `take`; when `take` returns false the walk
            // stops and the answer's reference stays with `take`.
            if (environment && environment->queryInterface(id, &answer) == QS_OK && answer && !take(answer))
                return;
        }
    }
}

}  // namespace

// Keeps the n-th answer and releases the rest: with two other projects each answering from both
// environments, n = 2 skips indexes 0 and 1 and returns the second project's build environment.
QRESULT IQueryPluginInterfaceImpl::query(const QUuid& id, QUnknownInterface** out, int n) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    int index = 0;
    walkAnswers(workspace_.data(), project_.data(), id, [&](QUnknownInterface* answer) {
        if (index++ == n) {
            *out = answer;
            return false;
        }
        // queryInterface added a reference to every answer, so each answer not chosen is released
        // at once.
        answer->release();
        return true;
    });
    // A negative `n`, or one at or past the number of answers, leaves `*out` null and gives
    // QE_NOINTERFACE.
    return *out ? QS_OK : QE_NOINTERFACE;
}

// Walks the same answers in the same order as query and releases each, so valid indexes for query
// run from 0 to the total minus one.
int IQueryPluginInterfaceImpl::count(const QUuid& id) {
    int total = 0;
    walkAnswers(workspace_.data(), project_.data(), id, [&](QUnknownInterface* answer) {
        ++total;
        answer->release();
        return true;
    });
    return total;
}
