// Plugins and Plugin: the installed plug-ins as the application's registry
// lists them.
#include "pythonsupport.h"

#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/scripthost.h"
#include "scripttypes.h"

#include <new>

namespace morrow::types {

// PluginsType and PluginType are only usable after readyPlugins has filled them and PyType_Ready
// has succeeded on both.
PyTypeObject PluginsType = python::typeObject();
PyTypeObject PluginType = python::typeObject();

namespace {

// Holds no state. Every query goes to the script host, so the mapping shows the host's list as it
// is at the time of the query.
struct PluginsObject {
    PyObject_HEAD
};

// The name is the only state a Plugin has. PyObject_New runs no C++ constructors, so pluginsItem
// builds this QString in place and pluginDealloc destroys it.
struct PluginObject {
    PyObject_HEAD QString name;
};

// Without a script host the list is empty, so len() gives 0 and every lookup raises KeyError.
QStringList pluginNames() { return scriptHost() ? scriptHost()->pluginNames() : QStringList(); }

Py_ssize_t pluginsLength(PyObject*) { return pluginNames().size(); }

// A non-text key fails with the error python::toText sets, and an unknown name raises KeyError. A
// known name gives a new Plugin that holds its own copy of the name.
PyObject* pluginsItem(PyObject*, PyObject* key) {
    QString name;
    if (!python::toText(key, name))
        return nullptr;
    if (!pluginNames().contains(name))
        return PyErr_Format(PyExc_KeyError, "Attempt to query unknown plugin '%s'", name.toLatin1().constData());
    auto* plugin = PyObject_New(PluginObject, &PluginType);
    if (plugin)
        new (&plugin->name) QString(name);
    return reinterpret_cast<PyObject*>(plugin);
}

// The null assignment slot leaves item assignment unsupported.
PyMappingMethods pluginsMapping = {pluginsLength, pluginsItem, nullptr};

// keys is an attribute, not a method, so scripts read it without calling it.
PyObject* pluginsKeys(PyObject*, void*) { return python::textList(pluginNames()); }

PyGetSetDef pluginsAttributes[] = {
    {python::name("keys"), pluginsKeys, nullptr, python::name("Returns a list of plugin names [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

void pluginDealloc(PyObject* self) {
    reinterpret_cast<PluginObject*>(self)->name.~QString();
    Py_TYPE(self)->tp_free(self);
}

const QString& nameOf(PyObject* self) { return reinterpret_cast<PluginObject*>(self)->name; }

PyObject* pluginName(PyObject* self, void*) { return python::fromText(nameOf(self)); }

// An empty version raises RuntimeError instead of returning an empty string, whether there is no
// host or the plugin reports none.
PyObject* pluginVersion(PyObject* self, void*) {
    const QString version = scriptHost() ? scriptHost()->pluginVersion(nameOf(self)) : QString();
    if (version.isEmpty()) {
        PyErr_SetString(PyExc_RuntimeError, "Failed to find version number");
        return nullptr;
    }
    return python::fromText(version);
}

// Unlike version, a missing host gives an empty list, not an error.
PyObject* pluginFeatures(PyObject* self, void*) {
    return python::textList(scriptHost() ? scriptHost()->featuresOfPlugin(nameOf(self)) : QStringList());
}

PyGetSetDef pluginAttributes[] = {
    {python::name("name"), pluginName, nullptr, python::name("Plugin name [R]"), nullptr},
    {python::name("version"), pluginVersion, nullptr, python::name("Plugin version [R]"), nullptr},
    {python::name("features"), pluginFeatures, nullptr, python::name("Plugin features [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

// A type's slots are filled only while it is not yet ready, so repeated calls leave ready types
// alone. Only Plugin needs tp_dealloc, because only it owns a C++ member.
bool readyPlugins() {
    if (!(PluginsType.tp_flags & Py_TPFLAGS_READY)) {
        PluginsType.tp_name = "Plugins";
        PluginsType.tp_basicsize = sizeof(PluginsObject);
        PluginsType.tp_flags = Py_TPFLAGS_DEFAULT;
        PluginsType.tp_doc = "Provides access to information about plugins";
        PluginsType.tp_as_mapping = &pluginsMapping;
        PluginsType.tp_getset = pluginsAttributes;
    }
    if (!(PluginType.tp_flags & Py_TPFLAGS_READY)) {
        PluginType.tp_name = "Plugin";
        PluginType.tp_basicsize = sizeof(PluginObject);
        PluginType.tp_flags = Py_TPFLAGS_DEFAULT;
        PluginType.tp_doc = "Provides access to plugin information";
        PluginType.tp_dealloc = pluginDealloc;
        PluginType.tp_getset = pluginAttributes;
    }
    return PyType_Ready(&PluginsType) == 0 && PyType_Ready(&PluginType) == 0;
}

PyObject* newPlugins() { return PyObject_New(PyObject, &PluginsType); }

}  // namespace morrow::types
