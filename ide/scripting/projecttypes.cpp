// Projects, Project, ProjectFolder, ProjectFile and ProjectProperties: the
// open workspace's projects through the host's views of the model.  Each
// object also watches its model object, so that once the project closes it
// raises instead of reaching what was freed.
#include "pythonsupport.h"

#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/interfaces.h"
#include "morrow/project/project.h"
#include "morrow/project/projectfolder.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/scripthost.h"
#include "scripttypes.h"

#include <QHash>
#include <QPointer>

#include <memory>
#include <new>

namespace morrow::types {

PyTypeObject ProjectsType = python::typeObject();
PyTypeObject ProjectsIteratorType = python::typeObject();
PyTypeObject ProjectType = python::typeObject();
PyTypeObject ProjectFolderType = python::typeObject();
PyTypeObject ProjectFileType = python::typeObject();
PyTypeObject ProjectPropertiesType = python::typeObject();

namespace {

// Every field of this struct, and of the others below, is built by placement new and destroyed by
// hand in its dealloc, because PyObject_New allocates the memory but runs no C++ constructors or
// destructors.
struct ProjectsObject {
    // The workspace pointer becomes null when the workspace is destroyed, which is how length,
    // lookup and iteration tell that it has closed. The cache maps a project's address to its
    // Project object and holds one strong reference to each value.
    PyObject_HEAD QPointer<ProjectWorkspace> workspace;
    QHash<Project*, PyObject*> cache;
};

struct ProjectsIteratorObject {
    // Holds a strong reference to the Projects object, so that its workspace pointer and cache
    // stay valid for as long as the iterator lives.
    PyObject_HEAD PyObject* projects;  // null once the end was reached
    // An index into the workspace's current order; it is checked against the live count at each
    // step, so adding or removing projects during iteration moves what comes next.
    int position;
};

struct ProjectObject {
    // The host view is owned by this object and released in projectDealloc. The model pointer
    // becomes null when the project is freed, and that is the only liveness check Project
    // attributes make.
    PyObject_HEAD IProject* project;
    QPointer<Project> model;
};

// A folder, a file or a property set: its host view and the token of its
// model object.
struct ModelObject {
    // The view is owned and released in modelDealloc. The model pointer is used only after the
    // weak pointer is found unexpired.
    PyObject_HEAD QUnknownInterface* view;
    void* model;
    std::weak_ptr<void> alive;
};

ProjectsObject* projectsOf(PyObject* self) { return reinterpret_cast<ProjectsObject*>(self); }

PyObject* closedError() {
    PyErr_SetString(PyExc_RuntimeError, "The project has been closed");
    return nullptr;
}

// The project's view, or null with the error raised once it closed.
IProject* liveProject(PyObject* self) {
    auto* object = reinterpret_cast<ProjectObject*>(self);
    // A null model means the project has gone, and the view is then not touched at all.
    if (!object->model) {
        closedError();
        return nullptr;
    }
    return object->project;
}

template <typename View>
View* liveView(PyObject* self) {
    auto* object = reinterpret_cast<ModelObject*>(self);
    // An expired weak pointer means the model object's lifetime token was dropped, so neither view
    // nor model may be used.
    if (object->alive.expired()) {
        closedError();
        return nullptr;
    }
    return static_cast<View*>(object->view);
}

// Takes ownership of the view: if the allocation fails, the view is released here so the caller
// has nothing to clean up.
PyObject* newModelObject(PyTypeObject* type, QUnknownInterface* view, void* model, std::weak_ptr<void> alive) {
    auto* object = PyObject_New(ModelObject, type);
    if (!object) {
        view->release();
        return nullptr;
    }
    object->view = view;
    object->model = model;
    // Placement new is needed because the memory from PyObject_New holds no constructed weak
    // pointer.
    new (&object->alive) std::weak_ptr<void>(std::move(alive));
    return reinterpret_cast<PyObject*>(object);
}

PyObject* newFolder(ProjectFolder* folder) {
    // Each folder, file or property set gets a fresh script object and a fresh view on every
    // access; nothing is cached, unlike projects.
    return newModelObject(&ProjectFolderType, newFolderInterface(folder), folder, folder->lifetime());
}
PyObject* newFile(ProjectFile* file) {
    return newModelObject(&ProjectFileType, newFileInterface(file), file, file->lifetime());
}
PyObject* newProperties(ProjectProperties& properties) {
    return newModelObject(&ProjectPropertiesType, newPropertiesInterface(&properties), &properties,
                          properties.lifetime());
}

template <typename Item>
PyObject* listOf(const QList<Item*>& items, PyObject* (*make)(Item*)) {
    PyObject* list = PyList_New(0);
    for (Item* item : items) {
        PyObject* object = make(item);
        if (!object) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list takes its own reference, so the one from make is dropped straight after.
        PyList_Append(list, object);
        Py_DECREF(object);
    }
    return list;
}

void modelDealloc(PyObject* self) {
    auto* object = reinterpret_cast<ModelObject*>(self);
    // The view is released even when the model has gone, because the view belongs to this object
    // and not to the model.
    object->view->release();
    object->alive.~weak_ptr();
    Py_TYPE(self)->tp_free(self);
}

// --- Projects --------------------------------------------------------------

Py_ssize_t projectsLength(PyObject* self) {
    ProjectWorkspace* workspace = projectsOf(self)->workspace;
    // A closed workspace reads as length 0, so len() never raises.
    return workspace ? workspace->count() : 0;
}

PyObject* projectsItem(PyObject* self, PyObject* key) {
    ProjectWorkspace* workspace = projectsOf(self)->workspace;
    if (!workspace) {
        PyErr_SetString(PyExc_RuntimeError, "The workspace has been closed");
        return nullptr;
    }
    Project* found = projectByKey(workspace, key);
    // projectByKey has already set IndexError, KeyError or TypeError when it finds nothing.
    return found ? projectObjectFor(self, found) : nullptr;
}

// Both item assignment and item deletion arrive here, since the mapping protocol uses this slot
// for both.
int projectsAssign(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "Projects cannot be assigned");
    return -1;
}

// Rejects setting or deleting any attribute on the Projects object.
int projectsSetAttribute(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_AttributeError, "Attribute not supported");
    return -1;
}

PyObject* projectsIterate(PyObject* self) {
    auto* iterator = PyObject_New(ProjectsIteratorObject, &ProjectsIteratorType);
    if (!iterator)
        return nullptr;
    Py_INCREF(self);
    iterator->projects = self;
    iterator->position = 0;
    return reinterpret_cast<PyObject*>(iterator);
}

void projectsDealloc(PyObject* self) {
    ProjectsObject* projects = projectsOf(self);
    // Drops the one reference the cache holds for each Project object; objects still referenced by
    // scripts live on with their own liveness checks.
    for (PyObject* project : std::as_const(projects->cache))
        Py_DECREF(project);
    projects->cache.~QHash();
    projects->workspace.~QPointer();
    Py_TYPE(self)->tp_free(self);
}

// The mapping supplies len(), projects[key] and item assignment; iteration goes through tp_iter
// instead.
PyMappingMethods projectsMapping = {projectsLength, projectsItem, projectsAssign};

PyObject* iteratorNext(PyObject* self) {
    auto* iterator = reinterpret_cast<ProjectsIteratorObject*>(self);
    // After the end has been reached, each further call keeps reporting exhaustion: null without a
    // set error means StopIteration.
    if (!iterator->projects)
        return nullptr;
    ProjectWorkspace* workspace = projectsOf(iterator->projects)->workspace;
    // With two projects, the calls give positions 0 and 1, and the third finds 2 >= 2, drops the
    // reference to the Projects object and stops; a closed workspace stops at once.
    if (!workspace || iterator->position >= workspace->count()) {
        Py_CLEAR(iterator->projects);
        return nullptr;
    }
    // Uses the same cache as indexing, so iteration and projects[i] give the same object for the
    // same live project.
    return projectObjectFor(iterator->projects, workspace->project(iterator->position++));
}

void iteratorDealloc(PyObject* self) {
    Py_XDECREF(reinterpret_cast<ProjectsIteratorObject*>(self)->projects);
    Py_TYPE(self)->tp_free(self);
}

// --- Project ---------------------------------------------------------------

PyObject* projectAddFile(PyObject* self, PyObject* args) {
    QString filename;
    IProject* project = nullptr;
    // The arguments are parsed before the liveness check, so an argument error is reported even
    // for a closed project.
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &filename) || !(project = liveProject(self)))
        return nullptr;
    project->addFiles({filename});
    Py_RETURN_NONE;
}

PyObject* projectBuild(PyObject* self, PyObject* args) {
    // rebuildAll is optional and defaults to 0; any nonzero integer asks for a full rebuild.
    int rebuild = 0;
    IProject* project = nullptr;
    if (!PyArg_ParseTuple(args, "|i", &rebuild) || !(project = liveProject(self)))
        return nullptr;
    ObjectModel* model = ObjectModel::instance();
    if (!model)
        return PyErr_Format(PyExc_RuntimeError, "The Morrow application is not running");
    // Any nonzero model state is refused with the debugging message, before the current project is
    // changed.
    if (model->state() != 0)
        return PyErr_Format(PyExc_RuntimeError, "Projects cannot be built when they are being debugged");
    // The build works on the current project: this one becomes current.
    Project* own = reinterpret_cast<ProjectObject*>(self)->model;
    if (ProjectWorkspace* workspace = model->workspace(); workspace && workspace->currentProject() != own)
        workspace->setCurrentProject(own);
    // build() is always called after the current project has been set, since the build works only
    // on the current project.
    model->build(rebuild != 0);
    Py_RETURN_NONE;
}

PyObject* projectSave(PyObject* self, PyObject* args) {
    IProject* project = nullptr;
    // The empty format rejects any argument, so save() takes none.
    if (!PyArg_ParseTuple(args, "") || !(project = liveProject(self)))
        return nullptr;
    if (!project->save())
        return raiseIOError(QStringLiteral("Could not save project"));
    Py_RETURN_NONE;
}

PyMethodDef projectMethods[] = {
    {"addFile", projectAddFile, METH_VARARGS, "addFile(filename) - adds the file 'filename' to the project"},
    {"build", projectBuild, METH_VARARGS, "build([rebuildAll]) - Builds the current configuration of the project"},
    {"save", projectSave, METH_VARARGS, "save() - Saves the current project"},
    {nullptr, nullptr, 0, nullptr}};

// A text attribute of the project's view.
template <QString (IProject::*read)()>
PyObject* projectText(PyObject* self, void*) {
    IProject* project = liveProject(self);
    return project ? python::fromText((project->*read)()) : nullptr;
}

PyObject* projectProperties(PyObject* self, void*) {
    // liveProject is called only to check liveness and raise; the properties come from the model,
    // and the new object watches the properties' own lifetime token rather than the project's.
    return liveProject(self) ? newProperties(reinterpret_cast<ProjectObject*>(self)->model->properties()) : nullptr;
}

PyObject* projectFolders(PyObject* self, void*) {
    // Folders and root files are read from the model and not the view, so that each child can be
    // given its own lifetime token.
    return liveProject(self) ? listOf(reinterpret_cast<ProjectObject*>(self)->model->folders(), newFolder) : nullptr;
}

PyObject* projectFiles(PyObject* self, void*) {
    return liveProject(self) ? listOf(reinterpret_cast<ProjectObject*>(self)->model->rootFiles(), newFile) : nullptr;
}

PyObject* projectConfigurations(PyObject* self, void*) {
    IProject* project = liveProject(self);
    if (!project)
        return nullptr;
    // The properties view from the project view is owned by this function and released as soon as
    // the names are copied out; the list, or null on failure, is returned after the release.
    IProjectProperties* properties = project->properties();
    PyObject* list = python::textList(properties->configurations());
    properties->release();
    return list;
}

PyObject* projectModified(PyObject* self, void*) {
    IProject* project = liveProject(self);
    // Gives the integer 1 or 0 rather than a bool, matching the attribute's documentation.
    return project ? PyLong_FromLong(project->isModified() ? 1 : 0) : nullptr;
}

#define MORROW_GETTER(attribute, getter, doc) \
    { python::name(attribute), getter, nullptr, python::name(doc), nullptr }

PyGetSetDef projectAttributes[] = {
    MORROW_GETTER("name", projectText<&IProject::displayName>, "Returns the name of the project [R]"),
    MORROW_GETTER("workspaceName", projectText<&IProject::workspaceName>, "Returns the name of the workspace [R]"),
    MORROW_GETTER("basePath", projectText<&IProject::basePath>, "Returns the base path of the project [R]"),
    MORROW_GETTER("workspaceBasePath", projectText<&IProject::workspaceBasePath>,
                  "Returns the base path of the workspace [R]"),
    MORROW_GETTER("properties", projectProperties, "Returns the ProjectProperties object [R]"),
    MORROW_GETTER("folders", projectFolders, "Returns list of ProjectFolder objects [R]"),
    MORROW_GETTER("files", projectFiles, "Returns a collection of files in the root of the project [R]"),
    MORROW_GETTER("configurations", projectConfigurations, "Returns a list of configuration names [R]"),
    MORROW_GETTER("currentConfiguration", projectText<&IProject::currentConfiguration>,
                  "Returns current project configuration name [R]"),
    MORROW_GETTER("isModified", projectModified, "Returns 1 if project has been modified [R]"),
    MORROW_GETTER("executionEnvironmentOption", projectText<&IProject::executionEnvironmentOption>,
                  "Returns the execution environment option string [R]"),
    MORROW_GETTER("buildEnvironmentOption", projectText<&IProject::buildEnvironmentOption>,
                  "Returns the build environment option string [R]"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

void projectDealloc(PyObject* self) {
    auto* object = reinterpret_cast<ProjectObject*>(self);
    object->project->release();
    // The destructor is called by hand because the pointer was built with placement new in
    // projectObjectFor.
    object->model.~QPointer();
    Py_TYPE(self)->tp_free(self);
}

// --- ProjectFolder and ProjectFile -------------------------------------------

// The model object behind a folder or file, whose folders and files get
// script objects that watch them.
template <typename Model>
Model* liveModel(PyObject* self) {
    auto* object = reinterpret_cast<ModelObject*>(self);
    if (object->alive.expired()) {
        closedError();
        return nullptr;
    }
    // Has the same check as liveView, but gives the model object, whose child lists the view does
    // not expose.
    return static_cast<Model*>(object->model);
}

PyObject* folderName(PyObject* self, void*) {
    auto* folder = liveView<IProjectFolder>(self);
    return folder ? python::fromText(folder->name()) : nullptr;
}
PyObject* folderExtensions(PyObject* self, void*) {
    auto* folder = liveView<IProjectFolder>(self);
    // Returns the extensions as a list of strings.
    return folder ? python::textList(folder->extensions()) : nullptr;
}
PyObject* folderFolders(PyObject* self, void*) {
    auto* folder = liveModel<ProjectFolder>(self);
    // Each subfolder or file in the list watches its own lifetime token, so it can outlive, or
    // fail independently of, this folder's object.
    return folder ? listOf(folder->folders(), newFolder) : nullptr;
}
PyObject* folderFiles(PyObject* self, void*) {
    auto* folder = liveModel<ProjectFolder>(self);
    return folder ? listOf(folder->files(), newFile) : nullptr;
}

PyGetSetDef folderAttributes[] = {
    MORROW_GETTER("name", folderName, "Returns the name of the folder [R]"),
    MORROW_GETTER("extensions", folderExtensions, "List of extensions associated with this folder [R]"),
    MORROW_GETTER("folders", folderFolders, "Returns a list of folders in the folder [R]"),
    MORROW_GETTER("files", folderFiles, "Returns a list of files in the folder [R]"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyObject* fileName(PyObject* self, void*) {
    auto* file = liveView<IProjectFile>(self);
    return file ? python::fromText(file->name()) : nullptr;
}
PyObject* filePath(PyObject* self, void*) {
    auto* file = liveView<IProjectFile>(self);
    return file ? python::fromText(file->path()) : nullptr;
}
PyObject* fileProperties(PyObject* self, void*) {
    auto* file = liveModel<ProjectFile>(self);
    // The properties object watches the lifetime token of the file's properties, not that of the
    // file.
    return file ? newProperties(file->properties()) : nullptr;
}

PyGetSetDef fileAttributes[] = {
    MORROW_GETTER("name", fileName, "Returns the name of the file [R]"),
    MORROW_GETTER("path", filePath, "Returns the relative path of the file [R]"),
    MORROW_GETTER("properties", fileProperties, "Returns the the project properties of the file [R]"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// --- ProjectProperties ------------------------------------------------------

PyObject* propertiesProperty(PyObject* self, PyObject* args) {
    QString key;
    QString configuration;
    IProjectProperties* properties = nullptr;
    // Both the key and the configuration name are required.
    if (!PyArg_ParseTuple(args, "O&O&", python::textConverter, &key, python::textConverter, &configuration) ||
        !(properties = liveView<IProjectProperties>(self)))
        return nullptr;
    return python::fromText(properties->property(key, configuration));
}

PyObject* propertiesSetProperty(PyObject* self, PyObject* args) {
    QString key;
    QString value;
    QString configuration;
    IProjectProperties* properties = nullptr;
    // All three arguments are required, and setProperty's own outcome is not reported: the call
    // always returns None.
    if (!PyArg_ParseTuple(args, "O&O&O&", python::textConverter, &key, python::textConverter, &value,
                          python::textConverter, &configuration) ||
        !(properties = liveView<IProjectProperties>(self)))
        return nullptr;
    properties->setProperty(key, value, configuration);
    Py_RETURN_NONE;
}

PyObject* propertiesKeys(PyObject* self, PyObject* args) {
    QString configuration;
    IProjectProperties* properties = nullptr;
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &configuration) ||
        !(properties = liveView<IProjectProperties>(self)))
        return nullptr;
    // Returns a list of the key names for the given configuration.
    return python::textList(properties->propertyKeys(configuration));
}

PyMethodDef propertiesMethods[] = {
    {"property", propertiesProperty, METH_VARARGS,
     "property(propertyName, configName) - Get the value of the specified property"},
    {"setProperty", propertiesSetProperty, METH_VARARGS,
     "setProperty(propertyName, value, configName) - Set the value of a property"},
    {"propertyKeys", propertiesKeys, METH_VARARGS,
     "propertyKeys(configName) - Returns a list of property key names for configuration 'configName'"},
    {nullptr, nullptr, 0, nullptr}};

void fill(PyTypeObject& type, const char* name, Py_ssize_t size, const char* doc) {
    type.tp_name = name;
    type.tp_basicsize = size;
    // Only the default flags are set here; the Project type adds Py_TPFLAGS_BASETYPE afterwards,
    // so that type alone can be subclassed.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = doc;
}

}  // namespace

// Gives a new reference with an empty cache. The workspace may be null, in which case the object
// acts as a closed workspace from the start.
PyObject* newProjects(ProjectWorkspace* workspace) {
    auto* projects = PyObject_New(ProjectsObject, &ProjectsType);
    if (!projects)
        return nullptr;
    new (&projects->workspace) QPointer<ProjectWorkspace>(workspace);
    new (&projects->cache) QHash<Project*, PyObject*>();
    return reinterpret_cast<PyObject*>(projects);
}

// Becomes null once the workspace has been destroyed.
ProjectWorkspace* projectsWorkspace(PyObject* projects) { return projectsOf(projects)->workspace; }

// Gives a new reference to the one Project object per live project. For example, if project A at
// address p is closed and project B is then opened at p, the cached object's model pointer is null
// and no longer equals p, so a new object replaces it in the cache.
PyObject* projectObjectFor(PyObject* projects, Project* project) {
    QHash<Project*, PyObject*>& cache = projectsOf(projects)->cache;
    PyObject* known = cache.value(project, nullptr);
    // An entry whose project went may name another project at the same
    // address now: it is made anew.
    if (known && reinterpret_cast<ProjectObject*>(known)->model == project) {
        Py_INCREF(known);
        return known;
    }
    auto* object = PyObject_New(ProjectObject, &ProjectType);
    if (!object)
        return nullptr;
    // newProjectInterface takes no ownership from the caller; the new object owns the view it
    // returns.
    object->project = newProjectInterface(project);
    new (&object->model) QPointer<Project>(project);
    // The stale object loses only the cache's reference; scripts still holding it see the closed
    // error.
    if (known)
        Py_DECREF(known);
    cache.insert(project, reinterpret_cast<PyObject*>(object));
    // One reference for the cache and one for the caller.
    Py_INCREF(object);
    return reinterpret_cast<PyObject*>(object);
}

// Does no type check, so the argument must be a Project object; the result is null once its
// project has been freed.
Project* projectModel(PyObject* project) { return reinterpret_cast<ProjectObject*>(project)->model; }

QList<Project*> projectsInWorkspaceOrder(const ProjectWorkspace* workspace) {
    QList<Project*> projects;
    // A null workspace gives an empty list.
    for (int i = 0; workspace && i < workspace->count(); ++i)
        projects.append(workspace->project(i));
    return projects;
}

Project* projectByKey(ProjectWorkspace* workspace, PyObject* key) {
    const QList<Project*> projects = projectsInWorkspaceOrder(workspace);
    // Integers are plain indexes without negative wrap-around. An index too large for a long makes
    // PyLong_AsLong set OverflowError and return -1, which the range check catches; the error is
    // then cleared and replaced by IndexError.
    if (PyLong_Check(key)) {
        const long index = PyLong_AsLong(key);
        if (index < 0 || index >= projects.size()) {
            PyErr_Clear();
            PyErr_SetString(PyExc_IndexError, "Index out of range");
            return nullptr;
        }
        // The cast to int is within range, since the index has been checked to lie below the
        // list's size.
        return projects.at(static_cast<int>(index));
    }
    QString name;
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Projects are indexed by a number or a name");
        return nullptr;
    }
    if (!python::toText(key, name))
        return nullptr;
    Project* found = nullptr;
    for (Project* project : projects) {
        // A name matches as a case-insensitive substring of the caption, and exactly one project
        // may match. With the captions "Engine" and "EngineTests", the key "tests" finds
        // EngineTests, while "engine" matches both and is ambiguous.
        if (!project->caption().contains(name, Qt::CaseInsensitive))
            continue;
        if (found) {
            // The key is converted to Latin-1 for the message, so characters outside it do not
            // print as typed.
            PyErr_Format(PyExc_KeyError, "Key '%s' is ambiguous", name.toLatin1().constData());
            return nullptr;
        }
        found = project;
    }
    if (!found)
        PyErr_SetString(PyExc_KeyError, "Key not found");
    return found;
}

bool readyProjects() {
    // The slots are filled only on the first call, guarded by the ready flag of ProjectsType;
    // PyType_Ready is still called on every type each time and does nothing for a type already
    // ready.
    if (!(ProjectsType.tp_flags & Py_TPFLAGS_READY)) {
        fill(ProjectsType, "Projects", sizeof(ProjectsObject), "Documentation for Projects Object");
        ProjectsType.tp_dealloc = projectsDealloc;
        ProjectsType.tp_as_mapping = &projectsMapping;
        ProjectsType.tp_iter = projectsIterate;
        ProjectsType.tp_setattro = projectsSetAttribute;
        fill(ProjectsIteratorType, "projects-iterator", sizeof(ProjectsIteratorObject), nullptr);
        ProjectsIteratorType.tp_dealloc = iteratorDealloc;
        ProjectsIteratorType.tp_iter = PyObject_SelfIter;
        ProjectsIteratorType.tp_iternext = iteratorNext;
        fill(ProjectType, "Project", sizeof(ProjectObject), "Represents an Morrow project");
        ProjectType.tp_dealloc = projectDealloc;
        ProjectType.tp_methods = projectMethods;
        ProjectType.tp_getset = projectAttributes;
        ProjectType.tp_flags |= Py_TPFLAGS_BASETYPE;
        fill(ProjectFolderType, "ProjectFolder", sizeof(ModelObject), "Represents a project folder");
        ProjectFolderType.tp_dealloc = modelDealloc;
        ProjectFolderType.tp_getset = folderAttributes;
        fill(ProjectFileType, "ProjectFile", sizeof(ModelObject), "Represents a file contained in the project");
        ProjectFileType.tp_dealloc = modelDealloc;
        ProjectFileType.tp_getset = fileAttributes;
        fill(ProjectPropertiesType, "ProjectProperties", sizeof(ModelObject),
             "Represents an object container for file and folder properties");
        ProjectPropertiesType.tp_dealloc = modelDealloc;
        ProjectPropertiesType.tp_methods = propertiesMethods;
    }
    for (PyTypeObject* type : {&ProjectsType, &ProjectsIteratorType, &ProjectType, &ProjectFolderType, &ProjectFileType,
                               &ProjectPropertiesType})
        if (PyType_Ready(type) != 0)
            return false;
    return true;
}

}  // namespace morrow::types
