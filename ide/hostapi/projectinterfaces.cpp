#include "morrow/hostapi/projectinterfaces.h"

#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

namespace {

template <typename Interface, typename Wrapper, typename Model>
Interface* queried(Model* model) {
    auto* wrapper = new Wrapper(model);
    QUnknownInterface* out = nullptr;
    wrapper->queryInterface(InterfaceId<Interface>::value, &out);
    return static_cast<Interface*>(out);
}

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

QString IProjectImpl::baseName() { return project_->baseName(); }
QString IProjectImpl::basePath() { return project_->folder().absolutePath(); }
QList<IProjectFolder*> IProjectImpl::folders() { return folderInterfaces(project_->folders()); }
QList<IProjectFile*> IProjectImpl::files() { return fileInterfaces(project_->rootFiles()); }
IProjectProperties* IProjectImpl::properties() { return newPropertiesInterface(&project_->properties()); }
QString IProjectImpl::currentConfiguration() { return project_->currentConfiguration(); }
bool IProjectImpl::isModified() { return project_->isModified(); }
bool IProjectImpl::save() { return project_->save(); }
void IProjectImpl::addFiles(const QStringList& files) { project_->addFiles(files); }
QString IProjectImpl::displayName() { return project_->caption(); }
bool IProjectImpl::isActive() { return project_->isActive(); }
void IProjectImpl::setActive(bool active) { project_->setActive(active); }
QString IProjectImpl::executionEnvironmentOption() { return project_->executionEnvironmentOption(); }
QString IProjectImpl::buildEnvironmentOption() { return project_->buildEnvironmentOption(); }
QString IProjectImpl::workspaceName() { return project_->workspaceName(); }
QString IProjectImpl::workspaceBasePath() { return project_->workspaceFolder().absolutePath(); }

// --- IProjectFolderImpl -------------------------------------------------------

QString IProjectFolderImpl::name() { return folder_->name(); }
QStringList IProjectFolderImpl::extensions() { return folder_->extensions(); }
QList<IProjectFolder*> IProjectFolderImpl::folders() { return folderInterfaces(folder_->folders()); }
QList<IProjectFile*> IProjectFolderImpl::files() { return fileInterfaces(folder_->files()); }
IProjectFolder* IProjectFolderImpl::parentFolder() {
    return folder_->parent() ? newFolderInterface(folder_->parent()) : nullptr;
}

// --- IProjectFileImpl ---------------------------------------------------------

QString IProjectFileImpl::name() { return file_->name(); }
QString IProjectFileImpl::path() { return file_->path(); }
IProjectProperties* IProjectFileImpl::properties() { return newPropertiesInterface(&file_->properties()); }
IProjectFolder* IProjectFileImpl::folder() { return file_->folder() ? newFolderInterface(file_->folder()) : nullptr; }

// --- IProjectPropertiesImpl ---------------------------------------------------

QString IProjectPropertiesImpl::property(const QString& key, const QString& configuration, bool* found) {
    return properties_->property(key, configuration, found);
}
void IProjectPropertiesImpl::setProperty(const QString& key, const QString& value, const QString& configuration) {
    properties_->setProperty(key, value, configuration);
}
QStringList IProjectPropertiesImpl::configurations() { return properties_->configurations(); }
QStringList IProjectPropertiesImpl::propertyKeys(const QString& configuration) {
    return properties_->propertyKeys(configuration);
}
bool IProjectPropertiesImpl::isModified() { return properties_->isModified(); }
void IProjectPropertiesImpl::setModified(bool modified) { properties_->setModified(modified); }

// --- IQueryPluginInterfaceImpl ------------------------------------------------

namespace {

// Walks the environments of the other projects in workspace order (build
// environment, then execution environment); calls `take` with each answer
// until it says stop.
template <typename Take>
void walkAnswers(ProjectWorkspace* workspace, Project* self, const QUuid& id, Take take) {
    if (!workspace)
        return;
    for (int i = 0; i < workspace->count(); ++i) {
        Project* project = workspace->project(i);
        if (project == self)
            continue;
        QUnknownInterface* environments[] = {project->buildEnvironment(), project->executionEnvironment()};
        for (QUnknownInterface* environment : environments) {
            QUnknownInterface* answer = nullptr;
            if (environment && environment->queryInterface(id, &answer) == QS_OK && answer && !take(answer))
                return;
        }
    }
}

}  // namespace

QRESULT IQueryPluginInterfaceImpl::query(const QUuid& id, QUnknownInterface** out, int n) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    int index = 0;
    walkAnswers(workspace_, project_, id, [&](QUnknownInterface* answer) {
        if (index++ == n) {
            *out = answer;
            return false;
        }
        answer->release();
        return true;
    });
    return *out ? QS_OK : QE_NOINTERFACE;
}

int IQueryPluginInterfaceImpl::count(const QUuid& id) {
    int total = 0;
    walkAnswers(workspace_, project_, id, [&](QUnknownInterface* answer) {
        ++total;
        answer->release();
        return true;
    });
    return total;
}
