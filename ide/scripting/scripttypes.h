// The script-visible types of the module "morrow", readied by ObjectModel
// at each start and placed in the module under their module names.
#pragma once

#include "pythonsupport.h"

#include <QVariant>

class Project;
class ProjectWorkspace;
class QObject;
class QtWrapper;

namespace morrow::types {

extern PyTypeObject AppType;
extern PyTypeObject PluginsType;
extern PyTypeObject PluginType;
extern PyTypeObject OutputWindowType;
extern PyTypeObject PyQtWrapperType;
extern PyTypeObject PySlotWrapperType;
extern PyTypeObject EditorType;
extern PyTypeObject DocumentType;
extern PyTypeObject ProjectsType;
extern PyTypeObject ProjectType;
extern PyTypeObject ProjectFolderType;
extern PyTypeObject ProjectFileType;
extern PyTypeObject ProjectPropertiesType;

// Fill in and ready each type (once); false with an exception set.
bool readyApp();
bool readyPlugins();
bool readyOutputWindow();
bool readyQtBridge();
bool readyEditor();
bool readyProjects();

// Each a new reference, or null with an exception set.
PyObject* newApp();
PyObject* newPlugins();
PyObject* newOutputWindow();
PyObject* newEditor();

// The Qt bridge: the script object of a wrapper (a new reference), the
// wrapper's going (its script object then reports the object destroyed), a
// wrapped object for a script (None for null), and a value for a script.
PyObject* newQtWrapperObject(QtWrapper* wrapper);
void forgetWrapper(PyObject* scriptObject);
PyObject* wrapObject(QObject* object, bool owns);
// The object of a PyQtWrapper; null with "Object has been destroyed" raised.
QObject* wrappedObject(PyObject* scriptObject);
PyObject* fromVariant(const QVariant& value);

// The projects of a workspace: a new collection, the workspace it was made
// for (null once closed), the one Project object of a project in it (a new
// reference), and the project of a Project object (null once closed).
PyObject* newProjects(ProjectWorkspace* workspace);
ProjectWorkspace* projectsWorkspace(PyObject* projects);
PyObject* projectObjectFor(PyObject* projects, Project* project);
Project* projectModel(PyObject* project);

// Raises OSError (IOError) with the text; answers null for returning.
PyObject* raiseIOError(const QString& text);

}  // namespace morrow::types
