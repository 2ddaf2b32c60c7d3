// The Python types over the DSP symbol model: Extension, GlobalSymbols,
// SymbolTree, Symbol, Type and Location.  Texts cross as Latin-1; addresses
// and ranges go to Python as non-negative integers.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/symbols/location.h"
#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/python/symbolviewer.h"
#include "dorvak/plugin/symbols/symboltypes.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <climits>
#include <new>

namespace dorvak::python {

// What the objects made through one link share: the viewer while its
// environment lives, and which load of the symbols is current.
struct Session {
    // Set by the link's constructor and cleared by its destructor. Every object reads it before
    // touching the environment, so once it is null each object raises RuntimeError.
    ISymbolViewer* viewer = nullptr;
    // Raised by one on each symbolsChanged call. Objects copy the value when they are made and
    // compare it in usable: an object made at 0 fails once this reaches 1.
    quint64 generation = 0;
};

}  // namespace dorvak::python

using dorvak::python::Session;

namespace {

using SessionPtr = std::shared_ptr<Session>;

// --- Texts and errors ---------------------------------------------------------

PyObject* text(const QString& value) {
    // Qt's toLatin1 turns characters outside Latin-1 into '?', so the decode below cannot fail on
    // content. Only a failed allocation makes it return null.
    const QByteArray bytes = value.toLatin1();
    return PyUnicode_DecodeLatin1(bytes.constData(), bytes.size(), nullptr);
}

// A quint32 always fits, so the Python int lies in 0..4294967295 and is never negative.
PyObject* address(quint32 value) { return PyLong_FromUnsignedLongLong(value); }

// "N" hands both new references over to the tuple. The pair keeps the order given, (from, to).
PyObject* range(quint32 from, quint32 to) { return Py_BuildValue("(NN)", address(from), address(to)); }

// For PyArg_ParseTuple's "O&": a str whose characters all fit Latin-1.
int textArgument(PyObject* object, void* out) {
    // Only str is accepted, not bytes. Returning 0 makes PyArg_ParseTuple fail with this TypeError
    // already set.
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "a string is required, not %.100s", Py_TYPE(object)->tp_name);
        return 0;
    }
    // This fails with Python's UnicodeEncodeError for any character above U+00FF: "é" passes, "€"
    // fails. The error stays set for PyArg_ParseTuple or the caller.
    PyObject* bytes = PyUnicode_AsLatin1String(object);
    if (!bytes)
        return 0;
    *static_cast<QString*>(out) = QString::fromLatin1(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
    // The QString has its own copy by now, so the temporary bytes object can be released.
    Py_DECREF(bytes);
    return 1;
}

// Returns null so that getters can write return raise(...) and pass the set error straight to
// Python.
PyObject* raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return nullptr;
}

// A symbol with several locations current at one address.
PyObject* raise(const SymbolException& error) {
    // The exception's message reaches Python as a ValueError. Characters outside Latin-1 become
    // '?' on the way.
    PyErr_SetString(PyExc_ValueError, error.message().toLatin1().constData());
    return nullptr;
}

// These messages are shared by several getters below, so each case raises the same text wherever
// it arises.
constexpr const char* kNotInitialised = "SymbolBuilder not initialised (perhaps program not executing)";
constexpr const char* kNoEvalAt = "evalAt address not specified";
constexpr const char* kNoSymbol = "No symbol found with matching name";
constexpr const char* kNoChildren = "No child found with matching name (symbol has no children)";
constexpr const char* kNoChild = "No child found with matching name";

// A Qt regular expression that must match the whole name; every name
// passes an empty one.
struct NameFilter {
    // anchoredPattern makes the expression match the whole name: "ab" passes "ab" but not "abc".
    // Once anchored, an empty pattern would only match an empty name, which is why `any` is kept
    // separately.
    explicit NameFilter(const QString& pattern)
        : expression(QRegularExpression::anchoredPattern(pattern)), any(pattern.isEmpty()) {}
    // For an empty pattern, `any` short-circuits so the expression is never run.
    bool passes(const QString& name) const { return any || expression.match(name).hasMatch(); }
    QRegularExpression expression;
    bool any;
};

// --- The objects ----------------------------------------------------------------

// Every object holds its session and the load of the symbols it was made
// over, right after the Python header.
struct Guard {
    // The session is shared with the link, so it outlives the link's destructor. Objects can still
    // read the cleared viewer and raise, instead of reaching a viewer that no longer exists.
    SessionPtr session;
    // This is the session's generation at the moment the object was made, copied in by allocate.
    quint64 generation;
};

struct ViewerObject {  // Extension and GlobalSymbols
    // A ViewerObject holds only the guard. Everything it reads comes through the session's viewer
    // on each call.
    PyObject_HEAD Guard guard;
};

struct TreeObject {
    PyObject_HEAD Guard guard;
    // May be null when no symbols were loaded at creation. scopeOf then raises KeyError, while
    // treeStr prints a placeholder instead.
    SymbolContext* scope;
    LocationResolver* resolver;
};

struct SymbolObject {
    PyObject_HEAD Guard guard;
    // Copied in by placement new in newSymbol, since PyObject_New runs no constructors. It is
    // destroyed, along with name, by dealloc's call to ~T.
    Symbol symbol;
    LocationResolver* resolver;
    QString name;
    // Meaningful only while hasEvalAt is set. Value, location and child lookups refuse to run
    // without it.
    quint32 evalAt;
    bool hasEvalAt;
};

struct TypeObject {
    PyObject_HEAD Guard guard;
    SymbolType* type;
    LocationResolver* resolver;
};

struct LocationObject {
    PyObject_HEAD Guard guard;
    Location location;
    LocationResolver* resolver;
};

template <typename T>
T* as(PyObject* self) {
    // Valid because each object struct starts with PyObject_HEAD, so a PyObject of the matching
    // type is also a pointer to its struct.
    return reinterpret_cast<T*>(self);
}

// Whether the object may still look at what it was made over (RuntimeError
// when not).  Objects that hold scopes, symbols or types need the same load
// of the symbols; the others only the environment.
template <typename T>
bool usable(PyObject* self, bool needsSameSymbols = true) {
    // Every struct places guard right after the header, and callers choose T to match the object's
    // Python type.
    const Guard& guard = as<T>(self)->guard;
    // Checked first, so once the link is destroyed an object fails here whatever its generation.
    if (!guard.session->viewer) {
        PyErr_SetString(PyExc_RuntimeError, "The debugger these symbols came from is gone");
        return false;
    }
    // Example: a Symbol made at generation 2 fails once symbolsChanged makes it 3. A Location of
    // the same age still passes, because it asks with needsSameSymbols false.
    if (needsSameSymbols && guard.generation != guard.session->generation) {
        PyErr_SetString(PyExc_RuntimeError, "The symbols this object came from are no longer loaded");
        return false;
    }
    return true;
}

template <typename T>
void dealloc(PyObject* self) {
    // Runs the destructors of the members built by placement new (the guard's shared pointer, and
    // Symbol, QString or Location where present) before freeing the raw memory. Dropping the guard
    // may release the session too, once the link is gone.
    as<T>(self)->~T();
    PyObject_Free(self);
}

// The type objects are defined at the end, after their method and attribute tables. These
// declarations let the constructors below name them.
extern PyTypeObject ExtensionPyType;
extern PyTypeObject GlobalSymbolsPyType;
extern PyTypeObject SymbolTreePyType;
extern PyTypeObject SymbolPyType;
extern PyTypeObject TypePyType;
extern PyTypeObject LocationPyType;

// A new object of the type, readied on first use, with its guard set; the
// caller places the rest.
template <typename T>
T* allocate(PyTypeObject& type, const SessionPtr& session) {
    // Each type is readied lazily the first time one of its objects is made, so no separate
    // registration step is needed. On failure Python's error stays set.
    if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0)
        return nullptr;
    // PyObject_New only allocates memory and fills the header. Every C++ member must be
    // constructed afterwards: the guard here, the rest by the caller.
    T* object = PyObject_New(T, &type);
    // The guard records the current generation, which ties the object to the load of the symbols
    // that exists right now.
    if (object)
        new (&object->guard) Guard{session, session->generation};
    return object;
}

// Serves both Extension and GlobalSymbols, whose objects share one layout.
PyObject* newViewerObject(PyTypeObject& type, const SessionPtr& session) {
    return reinterpret_cast<PyObject*>(allocate<ViewerObject>(type, session));
}

PyObject* newTree(const SessionPtr& session, SymbolContext* scope, LocationResolver* resolver) {
    // The scope is not checked here. A null scope still yields a tree object, whose getters then
    // raise.
    auto* object = allocate<TreeObject>(SymbolTreePyType, session);
    if (!object)
        return nullptr;
    // These are plain pointers into the environment's model. Only the guard's generation keeps
    // them from being read after a reload.
    object->scope = scope;
    object->resolver = resolver;
    return reinterpret_cast<PyObject*>(object);
}

PyObject* newType(const SessionPtr& session, SymbolType* type, LocationResolver* resolver) {
    auto* object = allocate<TypeObject>(TypePyType, session);
    if (!object)
        return nullptr;
    object->type = type;
    object->resolver = resolver;
    return reinterpret_cast<PyObject*>(object);
}

PyObject* newLocation(const SessionPtr& session, const Location& location, LocationResolver* resolver) {
    auto* object = allocate<LocationObject>(LocationPyType, session);
    if (!object)
        return nullptr;
    // Location is a C++ object, so it is copy-constructed into the raw memory rather than
    // assigned.
    new (&object->location) Location(location);
    object->resolver = resolver;
    return reinterpret_cast<PyObject*>(object);
}

// A Symbol object named `name`, evaluated at *evalAt when given; a symbol
// without a type makes none.
PyObject* newSymbol(const SessionPtr& session, LocationResolver* resolver, const Symbol& symbol, const QString& name,
                    const quint32* evalAt = nullptr) {
    // Raises KeyError and returns null, so callers can pass the result straight on. Callers that
    // only want to skip such symbols test isValid themselves first.
    if (!symbol.isValid())
        return raise(PyExc_KeyError, "PySymbol_new : symbol not a valid symbol");
    auto* object = allocate<SymbolObject>(SymbolPyType, session);
    if (!object)
        return nullptr;
    new (&object->symbol) Symbol(symbol);
    object->resolver = resolver;
    new (&object->name) QString(name);
    // evalAt is copied, not kept as a pointer, so a later change to the source object's evalAt
    // does not reach this one.
    object->hasEvalAt = evalAt != nullptr;
    object->evalAt = evalAt ? *evalAt : 0;
    return reinterpret_cast<PyObject*>(object);
}

// Stores `value` (a new reference) in the list or dictionary; false after
// an error.
bool append(PyObject* list, PyObject* value) {
    // A null value means the call that made it has already raised. Returning false lets callers
    // stop with that error.
    if (!value)
        return false;
    const int status = PyList_Append(list, value);
    // The list holds its own reference now, so the caller's new reference is dropped whether or
    // not the append succeeded.
    Py_DECREF(value);
    return status == 0;
}

// On failure the partly filled container is released and null is returned, leaving set the error
// from whichever step failed.
PyObject* finished(PyObject* container, bool ok) {
    if (ok)
        return container;
    Py_DECREF(container);
    return nullptr;
}

// --- Extension ----------------------------------------------------------------

ISymbolViewer* viewerOf(PyObject* self) { return as<ViewerObject>(self)->guard.session->viewer; }

// Takes no arguments but is registered as METH_VARARGS, so Python passes an empty tuple, which is
// ignored.
PyObject* extensionNameAndVersion(PyObject*, PyObject*) { return text(QStringLiteral("Dorvak, 3.19")); }

PyObject* extensionSymbolTree(PyObject* self, void*) {
    // Only the environment has to be alive. The Extension holds no symbols, so a reload does not
    // invalidate it.
    if (!usable<ViewerObject>(self, false))
        return nullptr;
    ISymbolViewer* viewer = viewerOf(self);
    // Each read makes a fresh tree tagged with the current generation. After a reload, a script
    // can read symbolTree again to get working objects.
    return newTree(as<ViewerObject>(self)->guard.session, viewer->rootScope(), viewer->resolver());
}

PyObject* extensionGlobalSymbols(PyObject* self, void*) {
    if (!usable<ViewerObject>(self, false))
        return nullptr;
    // The GlobalSymbols object keeps no lists. It reaches the environment anew on every call.
    return newViewerObject(GlobalSymbolsPyType, as<ViewerObject>(self)->guard.session);
}

PyMethodDef extensionMethods[] = {{"pluginNameAndVersion", extensionNameAndVersion, METH_VARARGS,
                                   "pluginNameAndVersion() - Returns name and version number of the plugin"},
                                  {nullptr, nullptr, 0, nullptr}};

PyGetSetDef extensionAttributes[] = {
    {"symbolTree", extensionSymbolTree, nullptr, " - the symbol tree [R]", nullptr},
    {"globalSymbols", extensionGlobalSymbols, nullptr, " - the global symbols list [R]", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// --- GlobalSymbols --------------------------------------------------------------

// The global lists and the number of the named region: -1 with a single
// region whatever the name.  Null after raising.
GlobalSymbols* listsAndRegion(PyObject* self, const QString& name, int* region) {
    // Checked first, so a gone environment raises RuntimeError rather than one of the ValueErrors
    // below.
    if (!usable<ViewerObject>(self, false))
        return nullptr;
    ISymbolViewer* viewer = viewerOf(self);
    GlobalSymbols* lists = viewer->globalSymbols();
    // A null list object means the environment does not offer global symbols. It is reported as
    // unsupported, not as a bad argument.
    if (!lists) {
        raise(PyExc_ValueError, "GlobalSymbols is not supported by this plugin");
        return nullptr;
    }
    const QList<MemoryRegion> regions = viewer->regions();
    // With exactly one region the name is ignored and -1 is passed on, so any string works. With
    // none or several regions the name must match exactly.
    if (regions.size() == 1) {
        *region = -1;
        return lists;
    }
    for (const MemoryRegion& candidate : regions)
        if (candidate.name == name) {
            *region = candidate.space;
            return lists;
        }
    // Also reached when the environment reports no regions at all.
    raise(PyExc_ValueError, "Unknown region");
    return nullptr;
}

PyObject* entryList(const QList<GlobalSymbolEntry>& entries) {
    // Starts empty and grows by append, so a failure midway can release whatever was already
    // built.
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    bool ok = true;
    for (const GlobalSymbolEntry& entry : entries)
        ok = ok && append(list, Py_BuildValue("(NN)", text(entry.name), address(entry.address)));
    return finished(list, ok);
}

PyObject* symbolsBeforeAddress(PyObject* self, PyObject* args) {
    QString name;
    // Parsed as signed longs and then cast: an address of -1 becomes 0xFFFFFFFF.
    long at = 0;
    long count = 0;
    int region = -1;
    // Arguments are parsed before the object is checked, so argument errors are reported first.
    if (!PyArg_ParseTuple(args, "O&ll", textArgument, &name, &at, &count))
        return nullptr;
    GlobalSymbols* lists = listsAndRegion(self, name, &region);
    return lists ? entryList(lists->symbolsBeforeAddress(quint32(at), region, int(count))) : nullptr;
}

PyObject* symbolsInRange(PyObject* self, PyObject* args) {
    QString name;
    long from = 0;
    long to = 0;
    int region = -1;
    if (!PyArg_ParseTuple(args, "O&ll", textArgument, &name, &from, &to))
        return nullptr;
    GlobalSymbols* lists = listsAndRegion(self, name, &region);
    // The same region number is given for both ends of the range.
    return lists ? entryList(lists->symbolsInRange(quint32(from), region, quint32(to), region)) : nullptr;
}

PyObject* searchGlobalSymbols(PyObject* self, PyObject* args) {
    QString name;
    QString pattern;
    int region = -1;
    if (!PyArg_ParseTuple(args, "O&O&", textArgument, &name, textArgument, &pattern))
        return nullptr;
    GlobalSymbols* lists = listsAndRegion(self, name, &region);
    // The pattern goes to the lists as given. The NameFilter anchoring used by the trees does not
    // apply here.
    return lists ? entryList(lists->searchSymbols(pattern, region)) : nullptr;
}

PyMethodDef globalSymbolsMethods[] = {
    {"symbolsBeforeAddress", symbolsBeforeAddress, METH_VARARGS,
     "symbolsBeforeAddress(memRegion, address, numSyms) - Returns symbol information as a list of tuples "
     "containing (symbolName, address). memRegion is a string indicating the desired memory region"},
    {"symbolsInRange", symbolsInRange, METH_VARARGS,
     "symbolsInRange(memRegion, address1, address2) - Returns symbol information as a list of tuples containing "
     "(symbolName, address). memRegion is a string indicating the desired memory region"},
    {"searchSymbols", searchGlobalSymbols, METH_VARARGS,
     "searchSymbols(memRegion, regExp) - Returns symbol information as a list of tuples containing (symbolName, "
     "address). memRegion is a string indicating the desired memory region"},
    {nullptr, nullptr, 0, nullptr}};

// --- SymbolTree -----------------------------------------------------------------

// The tree's scope, or null after raising.
SymbolContext* scopeOf(PyObject* self) {
    // Trees need the same load of the symbols, because their scope pointer belongs to it.
    if (!usable<TreeObject>(self))
        return nullptr;
    SymbolContext* scope = as<TreeObject>(self)->scope;
    // The error is set but the null scope is still returned, so callers only test the result for
    // null.
    if (!scope)
        raise(PyExc_KeyError, kNotInitialised);
    return scope;
}

QString scopeName(const SymbolContext* scope) {
    // An unnamed scope appears as "(no name)", both in str() and in the name attribute.
    return scope->name().isEmpty() ? QStringLiteral("(no name)") : scope->name();
}

PyObject* treeStr(PyObject* self) {
    // str() still requires a usable object. Unlike the getters, though, a null scope gives
    // descriptive text instead of an error.
    if (!usable<TreeObject>(self))
        return nullptr;
    const SymbolContext* scope = as<TreeObject>(self)->scope;
    return text(scope ? scopeName(scope) : QStringLiteral("(unknown - SymbolBuilder not initialised)"));
}

PyObject* treeRange(PyObject* self, void*) {
    const SymbolContext* scope = scopeOf(self);
    // The scope's bounds are narrowed to 32 bits before they become Python ints.
    return scope ? range(quint32(scope->start()), quint32(scope->end())) : nullptr;
}

PyObject* treeName(PyObject* self, void*) {
    const SymbolContext* scope = scopeOf(self);
    return scope ? text(scopeName(scope)) : nullptr;
}

// A dictionary of the symbols with a type whose displayName passes the
// filter, each named by it (and evaluated at *evalAt when given).
PyObject* symbolDictionary(PyObject* self, const SymbolMap& symbols, const QString& pattern,
                           const quint32* evalAt = nullptr) {
    const TreeObject* tree = as<TreeObject>(self);
    PyObject* dictionary = PyDict_New();
    if (!dictionary)
        return nullptr;
    const NameFilter filter(pattern);
    // Symbols without a type, and names the filter rejects, are skipped silently. Keys are
    // displayNames, so when two symbols share one, the later symbol replaces the earlier entry.
    for (const Symbol& symbol : symbols) {
        const QString name = symbol.displayName();
        if (!symbol.isValid() || !filter.passes(name))
            continue;
        PyObject* value = newSymbol(tree->guard.session, tree->resolver, symbol, name, evalAt);
        // The key is made only once the value exists. Both references are dropped afterwards,
        // because the dictionary holds its own.
        PyObject* key = value ? text(name) : nullptr;
        const bool stored = key && PyDict_SetItem(dictionary, key, value) == 0;
        Py_XDECREF(key);
        Py_XDECREF(value);
        // The first failure releases the whole dictionary and returns null with the error set.
        if (!stored)
            return finished(dictionary, false);
    }
    return dictionary;
}

// The symbol of that name among `symbols`, when it has a type.
PyObject* oneSymbol(PyObject* self, const SymbolMap& symbols, const QString& name, const quint32* evalAt = nullptr) {
    // Looked up by the map's key, while the Symbol created is named by its displayName.
    const auto found = symbols.constFind(name);
    // A symbol without a type counts as absent and gets the same ValueError as a name that is
    // missing.
    if (found == symbols.constEnd() || !found->isValid())
        return raise(PyExc_ValueError, kNoSymbol);
    const TreeObject* tree = as<TreeObject>(self);
    return newSymbol(tree->guard.session, tree->resolver, *found, found->displayName(), evalAt);
}

// A scope's own symbols or those of it and its parents, as `map` gives them.
using ScopeSymbols = SymbolMap (SymbolContext::*)() const;

// Each template takes the member function that lists symbols, so the local and the all-scopes
// variant of an attribute or method share one body.
template <ScopeSymbols map>
PyObject* treeAll(PyObject* self, void*) {
    const SymbolContext* scope = scopeOf(self);
    // An empty pattern lets every symbol with a type through.
    return scope ? symbolDictionary(self, (scope->*map)(), QString()) : nullptr;
}

template <ScopeSymbols map>
PyObject* treeOne(PyObject* self, PyObject* args) {
    QString name;
    if (!PyArg_ParseTuple(args, "O&", textArgument, &name))
        return nullptr;
    const SymbolContext* scope = scopeOf(self);
    return scope ? oneSymbol(self, (scope->*map)(), name) : nullptr;
}

template <ScopeSymbols map>
PyObject* treeSearch(PyObject* self, PyObject* args) {
    QString pattern;
    if (!PyArg_ParseTuple(args, "O&", textArgument, &pattern))
        return nullptr;
    const SymbolContext* scope = scopeOf(self);
    return scope ? symbolDictionary(self, (scope->*map)(), pattern) : nullptr;
}

PyObject* treeChildren(PyObject* self, void*) {
    const SymbolContext* scope = scopeOf(self);
    if (!scope)
        return nullptr;
    const TreeObject* tree = as<TreeObject>(self);
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    bool ok = true;
    // Child trees share the parent's session and resolver and, through allocate, the current
    // generation.
    for (SymbolContext* child : scope->children())
        ok = ok && append(list, newTree(tree->guard.session, child, tree->resolver));
    return finished(list, ok);
}

PyObject* treeSymbolAt(PyObject* self, PyObject* args) {
    QString name;
    unsigned long at = 0;
    // "k" takes an unsigned long, and the cast below keeps its low 32 bits: 0x100000010 is looked
    // up as 0x10.
    if (!PyArg_ParseTuple(args, "O&k", textArgument, &name, &at))
        return nullptr;
    const SymbolContext* scope = scopeOf(self);
    const quint32 evalAt = quint32(at);
    // The address both selects the symbols that are live there and becomes the returned Symbol's
    // evalAt, so its value can be read at once.
    return scope ? oneSymbol(self, scope->symbolsAt(evalAt), name, &evalAt) : nullptr;
}

PyObject* treeSymbolsAt(PyObject* self, PyObject* args) {
    unsigned long at = 0;
    if (!PyArg_ParseTuple(args, "k", &at))
        return nullptr;
    const SymbolContext* scope = scopeOf(self);
    const quint32 evalAt = quint32(at);
    // Every symbol in the dictionary gets this same evalAt.
    return scope ? symbolDictionary(self, scope->symbolsAt(evalAt), QString(), &evalAt) : nullptr;
}

PyObject* treeSearchSymbolsAt(PyObject* self, PyObject* args) {
    QString pattern;
    unsigned long at = 0;
    if (!PyArg_ParseTuple(args, "O&k", textArgument, &pattern, &at))
        return nullptr;
    const SymbolContext* scope = scopeOf(self);
    const quint32 evalAt = quint32(at);
    return scope ? symbolDictionary(self, scope->symbolsAt(evalAt), pattern, &evalAt) : nullptr;
}

PyMethodDef treeMethods[] = {
    {"localSymbol", treeOne<&SymbolContext::symbols>, METH_VARARGS,
     " - localSymbol('name') returns symbol called 'name' in the current context [R]"},
    {"symbol", treeOne<&SymbolContext::allSymbols>, METH_VARARGS, " - symbol('name') returns symbol called 'name' [R]"},
    {"symbolAt", treeSymbolAt, METH_VARARGS,
     " - symbolAt('name', address) returns symbol called 'name' at given address [R]"},
    {"symbolsAt", treeSymbolsAt, METH_VARARGS,
     " - symbolsAt(address) returns dictionary of all symbols at given address [R]"},
    {"searchSymbols", treeSearch<&SymbolContext::allSymbols>, METH_VARARGS,
     " - searchSymbols('regexp') returns subset of symbols with name matching regexp [R]"},
    {"searchLocalSymbols", treeSearch<&SymbolContext::symbols>, METH_VARARGS,
     " - searchLocalSymbols('regexp') returns subset of localSymbols with name matching regexp [R]"},
    {"searchSymbolsAt", treeSearchSymbolsAt, METH_VARARGS,
     " - searchSymbolsAt('regexp', address) returns subset of symbols with name matching regexp at given address "
     "[R]"},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef treeAttributes[] = {
    {"range", treeRange, nullptr, " - range (from, to) [R]", nullptr},
    {"name", treeName, nullptr, " - name [R]", nullptr},
    {"localSymbols", treeAll<&SymbolContext::symbols>, nullptr, " - symbols in current context [R]", nullptr},
    {"symbols", treeAll<&SymbolContext::allSymbols>, nullptr, " - symbols [R]", nullptr},
    {"children", treeChildren, nullptr, " - children [R]", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// --- Symbol ---------------------------------------------------------------------

SymbolObject* symbolOf(PyObject* self) { return usable<SymbolObject>(self) ? as<SymbolObject>(self) : nullptr; }

// The symbol's evalAt, or false after raising.
bool evalAtOf(const SymbolObject* object) {
    // Unset evalAt raises KeyError. The returned flag tells the caller whether to go on.
    if (!object->hasEvalAt)
        raise(PyExc_KeyError, kNoEvalAt);
    return object->hasEvalAt;
}

// A child of a symbol as the children list names it: its own name, or for
// an unnamed one "*" and the owner's name when it is the only child (the
// pointee of a pointer), else its index in brackets.
QString childName(const Symbol& child, int index, int count, const QString& ownerName) {
    if (child.hasName())
        return child.displayName();
    // For a pointer named p with one unnamed child this gives "*p". For an array of three unnamed
    // elements it gives "[0]", "[1]" and "[2]".
    return count == 1 ? QStringLiteral("*") + ownerName : QStringLiteral("[%1]").arg(index);
}

int childCount(const Symbol& symbol, LocationResolver* resolver) {
    // A symbol without a type reports zero children rather than raising.
    return symbol.type() ? symbol.type()->childCount(resolver) : 0;
}

Symbol childOf(const Symbol& symbol, int index, const SymbolObject* object) {
    // First resolves the symbol's location at evalAt, which may throw SymbolException, so every
    // caller runs inside a try. Callers only get here after childCount is non-zero, so the type
    // exists.
    return symbol.type()->child(symbol.location(object->evalAt), index, object->resolver);
}

PyObject* symbolName(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    return object ? text(object->name) : nullptr;
}

PyObject* symbolIsGlobal(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    return object ? PyBool_FromLong(object->symbol.isGlobal()) : nullptr;
}

PyObject* fromVariant(const QVariant& value, const SymbolType* type) {
    // An invalid value comes back as the type's displayName, or as an empty string when there is
    // no type.
    if (!value.isValid())
        return text(type ? type->displayName() : QString());
    switch (value.typeId()) {
    case QMetaType::Bool: return PyBool_FromLong(value.toBool());
    case QMetaType::Int: return PyLong_FromLong(value.toInt());
    case QMetaType::UInt: return PyLong_FromUnsignedLong(value.toUInt());
    case QMetaType::LongLong: return PyLong_FromLongLong(value.toLongLong());
    case QMetaType::ULongLong: return PyLong_FromUnsignedLongLong(value.toULongLong());
    case QMetaType::Double: return PyFloat_FromDouble(value.toDouble());
    case QMetaType::QString: return text(value.toString());
    case QMetaType::QVariantList: {
        PyObject* list = PyList_New(0);
        if (!list)
            return nullptr;
        bool ok = true;
        // Each element is converted with the same type, so nested lists convert recursively.
        for (const QVariant& element : value.toList())
            ok = ok && append(list, fromVariant(element, type));
        return finished(list, ok);
    }
    // Any other variant type reaches Python as None, not as an error.
    default: Py_RETURN_NONE;
    }
}

PyObject* symbolValue(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    // Reading value needs evalAt. evalAtOf has already raised KeyError when it is unset.
    if (!object || !evalAtOf(object))
        return nullptr;
    try {
        // Reads the target now, through the resolver. No earlier value is cached.
        return fromVariant(object->symbol.value(object->resolver, object->evalAt), object->symbol.type());
    } catch (const SymbolException& error) {
        return raise(error);
    }
}

// The Python value as the types take it: float a double, int an int (a
// wider one unsigned 64-bit, modulo 2^64), str text; anything else an
// invalid value, which the type refuses.  False after raising.
bool toVariant(PyObject* value, QVariant* out) {
    if (PyFloat_Check(value)) {
        *out = PyFloat_AsDouble(value);
    } else if (PyLong_Check(value)) {
        // Examples: 5 stays int 5. 2**31 is too big for int and becomes quint64 2147483648. -1
        // fits and stays int -1. -2**40 becomes 2**64 - 2**40 after masking. Values wider than 64
        // bits keep their low 64 bits.
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow && number >= INT_MIN && number <= INT_MAX)
            *out = int(number);
        else
            *out = quint64(PyLong_AsUnsignedLongLongMask(value));
    } else if (PyUnicode_Check(value)) {
        QString string;
        if (!textArgument(value, &string))
            return false;
        *out = string;
    } else {
        *out = QVariant();
    }
    // Also catches errors from PyFloat_AsDouble and the mask call, which report failure only
    // through Python's error indicator.
    return !PyErr_Occurred();
}

int setSymbolValue(PyObject* self, PyObject* value, void*) {
    const SymbolObject* object = symbolOf(self);
    if (!object)
        return -1;
    // A null value here means the script ran del on symbol.value.
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "The value cannot be deleted");
        return -1;
    }
    // Order of checks: evalAt before conversion, and conversion before writability. An unset
    // evalAt is reported even when the value itself is unusable.
    if (!evalAtOf(object))
        return -1;
    QVariant converted;
    if (!toVariant(value, &converted))
        return -1;
    // A type that is not writable is refused with KeyError before any write reaches the target.
    if (!object->symbol.type()->isWritable()) {
        PyErr_SetString(PyExc_KeyError, "Symbol is not writable");
        return -1;
    }
    try {
        // setValue may throw SymbolException, which turns into ValueError below.
        object->symbol.setValue(converted, object->resolver, object->evalAt);
    } catch (const SymbolException& error) {
        raise(error);
        return -1;
    }
    return 0;
}

PyObject* symbolEvalAt(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    if (!object)
        return nullptr;
    // Returns None rather than raising, so scripts can test whether evalAt is set.
    if (!object->hasEvalAt)
        Py_RETURN_NONE;
    return address(object->evalAt);
}

int setSymbolEvalAt(PyObject* self, PyObject* value, void*) {
    SymbolObject* object = symbolOf(self);
    if (!object)
        return -1;
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "evalAt cannot be deleted");
        return -1;
    }
    // Only int passes. Any other type, a float included, raises KeyError rather than TypeError.
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_KeyError, "Invalid property value");
        return -1;
    }
    // Masked to 64 bits, then cut to 32, so there is never a range error: -1 becomes 0xFFFFFFFF
    // and 0x100000010 becomes 0x10.
    object->evalAt = quint32(PyLong_AsUnsignedLongLongMask(value));
    // Affects only this object. Children and Locations made from it earlier keep their own copies.
    object->hasEvalAt = true;
    return 0;
}

PyObject* symbolLocation(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    if (!object || !evalAtOf(object))
        return nullptr;
    try {
        // symbol.location may throw when several locations are current at that address.
        return newLocation(object->guard.session, object->symbol.location(object->evalAt), object->resolver);
    } catch (const SymbolException& error) {
        return raise(error);
    }
}

PyObject* symbolLocations(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    if (!object)
        return nullptr;
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    bool ok = true;
    // Lists every location regardless of evalAt, so this attribute works without one.
    for (const Location& location : object->symbol.locations())
        ok = ok && append(list, newLocation(object->guard.session, location, object->resolver));
    return finished(list, ok);
}

PyObject* symbolType(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    if (!object)
        return nullptr;
    if (!object->symbol.type())
        Py_RETURN_NONE;
    // symbolOf has just checked this object's generation against the session's, so the new Type
    // gets the same one.
    return newType(object->guard.session, object->symbol.type(), object->resolver);
}

// Appends `child` named `name` at the object's evalAt; a child without a
// type is left out.
bool appendChild(PyObject* list, const SymbolObject* object, const Symbol& child, const QString& name) {
    // Returns true, so skipping a child without a type does not end the caller's loop.
    if (!child.isValid())
        return true;
    // The child receives a copy of this object's evalAt.
    return append(list, newSymbol(object->guard.session, object->resolver, child, name, &object->evalAt));
}

PyObject* symbolChildren(PyObject* self, void*) {
    const SymbolObject* object = symbolOf(self);
    if (!object)
        return nullptr;
    // Counted before evalAt is checked, so a symbol without children returns an empty list even
    // when no evalAt is set.
    const int count = childCount(object->symbol, object->resolver);
    PyObject* list = PyList_New(0);
    if (!list || count == 0)
        return list;
    // The empty list is released, and null is returned with KeyError set.
    if (!evalAtOf(object))
        return finished(list, false);
    bool ok = true;
    try {
        // The loop stops at the first failed append, keeping that error.
        for (int i = 0; ok && i < count; ++i) {
            const Symbol child = childOf(object->symbol, i, object);
            ok = appendChild(list, object, child, childName(child, i, count, object->name));
        }
    } catch (const SymbolException& error) {
        raise(error);
        ok = false;
    }
    return finished(list, ok);
}

// A pointer's pointee: the only child of `symbol`, when it has no name.
bool pointeeOf(const Symbol& symbol, const SymbolObject* object, Symbol* pointee) {
    if (childCount(symbol, object->resolver) != 1)
        return false;
    *pointee = childOf(symbol, 0, object);
    // A single child that has a name is not treated as a pointee, so the caller does not step into
    // it.
    return !pointee->hasName();
}

// The two errors shared by child and searchChildren; false after raising.
bool canSearchChildren(const SymbolObject* object) {
    // Checked before evalAt, so a childless symbol gets kNoChildren even when evalAt is unset.
    if (childCount(object->symbol, object->resolver) == 0) {
        raise(PyExc_ValueError, kNoChildren);
        return false;
    }
    return evalAtOf(object);
}

PyObject* symbolChild(PyObject* self, PyObject* args) {
    QString wanted;
    if (!PyArg_ParseTuple(args, "O&", textArgument, &wanted))
        return nullptr;
    const SymbolObject* object = symbolOf(self);
    if (!object || !canSearchChildren(object))
        return nullptr;
    try {
        // "->" steps through an unnamed only child (a pointer's pointee).
        Symbol current = object->symbol;
        Symbol pointee;
        // Example: "->->x" on a pointer to a pointer steps in twice, then looks for a child named
        // x. If the current symbol has no unnamed only child, the leftover "->" stays part of the
        // name being compared.
        while (wanted.startsWith(QLatin1String("->")) && pointeeOf(current, object, &pointee)) {
            wanted.remove(0, 2);
            current = pointee;
        }
        const int count = childCount(current, object->resolver);
        for (int i = 0; i < count; ++i) {
            const Symbol child = childOf(current, i, object);
            // Names follow childName, so "[2]" picks the third element of an array, and an unnamed
            // only child is found as "*" plus the object's own name.
            const QString name = childName(child, i, count, object->name);
            // Children without a type are passed over, so a matching name that has no type ends in
            // kNoChild.
            if (name == wanted && child.isValid())
                return newSymbol(object->guard.session, object->resolver, child, name, &object->evalAt);
        }
    } catch (const SymbolException& error) {
        return raise(error);
    }
    return raise(PyExc_ValueError, kNoChild);
}

PyObject* symbolSearchChildren(PyObject* self, PyObject* args) {
    QString pattern;
    if (!PyArg_ParseTuple(args, "O&", textArgument, &pattern))
        return nullptr;
    const SymbolObject* object = symbolOf(self);
    if (!object || !canSearchChildren(object))
        return nullptr;
    const NameFilter filter(pattern);
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    bool ok = true;
    try {
        Symbol searched = object->symbol;
        QString prefix;
        Symbol pointee;
        // Example for pointer p to a struct with a member next: the pattern "\*p" returns the
        // pointee alone. The pattern "->next" searches the struct's members and returns next,
        // named "next" without the prefix.
        if (pointeeOf(searched, object, &pointee)) {
            const QString name = childName(pointee, 0, 1, object->name);
            if (filter.passes(name))
                return finished(list, appendChild(list, object, pointee, name));
            // The pointee's members, matched as "->member".
            searched = pointee;
            prefix = QStringLiteral("->");
        }
        const int count = childCount(searched, object->resolver);
        for (int i = 0; ok && i < count; ++i) {
            const Symbol child = childOf(searched, i, object);
            const QString name = childName(child, i, count, object->name);
            // The pattern is matched against the prefixed name, but the child is stored under its
            // plain name.
            if (filter.passes(prefix + name))
                ok = appendChild(list, object, child, name);
        }
    } catch (const SymbolException& error) {
        raise(error);
        ok = false;
    }
    return finished(list, ok);
}

PyMethodDef symbolMethods[] = {
    {"child", symbolChild, METH_VARARGS,
     " - child('name') returns single child matching name (use '->name' to deref pointer and search) [R]"},
    {"searchChildren", symbolSearchChildren, METH_VARARGS,
     " - searchChildren('regexp') returns list of children with name matching regexp [R]"},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef symbolAttributes[] = {
    {"name", symbolName, nullptr, " - name [R]", nullptr},
    {"isGlobal", symbolIsGlobal, nullptr, " - is Global symbol [R]", nullptr},
    {"value", symbolValue, setSymbolValue, " - value at evalAt [RW]", nullptr},
    {"evalAt", symbolEvalAt, setSymbolEvalAt, " - address to evaluate symbol at [RW]", nullptr},
    {"location", symbolLocation, nullptr, " - location at evalAt [R]", nullptr},
    {"locations", symbolLocations, nullptr, " - list of locations [R]", nullptr},
    {"type", symbolType, nullptr, " - type [R]", nullptr},
    {"children", symbolChildren, nullptr, " - list of child Symbols [R]", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// --- Type -----------------------------------------------------------------------

const TypeObject* typeOf(PyObject* self) { return usable<TypeObject>(self) ? as<TypeObject>(self) : nullptr; }

template <QString (SymbolType::*name)() const>
PyObject* typeText(PyObject* self, void*) {
    const TypeObject* object = typeOf(self);
    // The template's member pointer selects which of the type's three names is read.
    return object ? text((object->type->*name)()) : nullptr;
}

PyObject* typeChildCount(PyObject* self, void*) {
    const TypeObject* object = typeOf(self);
    // The resolver is passed because the number of children may depend on the target.
    return object ? PyLong_FromLong(object->type->childCount(object->resolver)) : nullptr;
}

template <bool (SymbolType::*flag)() const>
PyObject* typeFlag(PyObject* self, void*) {
    const TypeObject* object = typeOf(self);
    return object ? PyBool_FromLong((object->type->*flag)()) : nullptr;
}

PyGetSetDef typeAttributes[] = {
    {"name", typeText<&SymbolType::name>, nullptr, " - A string identifying the type of the type [R]", nullptr},
    {"sourceName", typeText<&SymbolType::sourceName>, nullptr,
     " - The name of the type as it appears in the source code [R]", nullptr},
    {"prettyName", typeText<&SymbolType::prettyName>, nullptr, " - A string describing the type [R]", nullptr},
    {"childCount", typeChildCount, nullptr, " - The number of children associated with this type [R]", nullptr},
    {"isWritable", typeFlag<&SymbolType::isWritable>, nullptr,
     " - Whether the type object represents a type that is writable [R]", nullptr},
    {"isVolatile", typeFlag<&SymbolType::isVolatile>, nullptr,
     " - Whether the type object represents a type that is volatile [R]", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// --- Location -------------------------------------------------------------------

// Locations hold no symbols: they need only the environment's resolver.
const LocationObject* locationOf(PyObject* self) {
    return usable<LocationObject>(self, false) ? as<LocationObject>(self) : nullptr;
}

PyObject* locationName(PyObject* self, void*) {
    const LocationObject* object = locationOf(self);
    // The kind's name, as also listed by the names attribute.
    return object ? text(object->location.kindName()) : nullptr;
}

PyObject* locationNames(PyObject* self, void*) {
    if (!locationOf(self))
        return nullptr;
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    bool ok = true;
    // The five kinds, then the name of any other.
    for (int kind = InvalidLocation; ok && kind <= BytePiecesLocation + 1; ++kind)
        ok = append(list, text(locationKindName(kind)));
    return finished(list, ok);
}

PyObject* locationDetail(PyObject* self, void*) {
    const LocationObject* object = locationOf(self);
    return object ? text(object->location.toString(object->resolver)) : nullptr;
}

PyObject* locationAddressResolved(PyObject* self, void*) {
    const LocationObject* object = locationOf(self);
    if (!object)
        return nullptr;
    const Location& location = object->location;
    quint32 resolved = 0;
    // Only a memory location made of one piece is resolved. Any other kind, several pieces, a
    // missing resolver or a failed resolution all give 0, so 0 cannot tell a failure from address
    // zero.
    if (location.kind() == MemoryLocation && location.pieces.size() == 1 && object->resolver) {
        bool ok = false;
        // The resolver's data pointer size gives the width used to read the address.
        const LocationValue value = location.resolvedAddress(object->resolver, object->resolver->dataPointerSize(),
                                                             &ok);
        if (ok)
            resolved = value.value;
    }
    return address(resolved);
}

PyObject* locationRange(PyObject* self, void*) {
    const LocationObject* object = locationOf(self);
    // Returns the location's begin and end as they are stored, as a (begin, end) pair of ints.
    return object ? range(object->location.begin, object->location.end) : nullptr;
}

PyGetSetDef locationAttributes[] = {
    {"name", locationName, nullptr, " - name (location type) [R]", nullptr},
    {"names", locationNames, nullptr, " - list of possible names [R]", nullptr},
    {"detail", locationDetail, nullptr, " - detail [R]", nullptr},
    {"addressResolved", locationAddressResolved, nullptr, " - addressResolved (if in memory) [R]", nullptr},
    {"range", locationRange, nullptr, " - range (from,to) [R]", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// --- The types ------------------------------------------------------------------

// A type scripts cannot create or derive from.
PyTypeObject scriptType(const char* name, const char* doc, Py_ssize_t size, destructor free, PyMethodDef* methods,
                        PyGetSetDef* attributes, reprfunc str = nullptr) {
    // Value-initialised, so every slot not set below is null or zero.
    PyTypeObject type{};
    // Starts at one reference, which this file holds, so reference counting never frees these
    // static type objects.
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = name;
    type.tp_basicsize = size;
    type.tp_dealloc = free;
    type.tp_str = str;
    // Without Py_TPFLAGS_BASETYPE no script can subclass the type, and with tp_new left null none
    // can instantiate it. Objects come only from the functions above.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = doc;
    type.tp_methods = methods;
    type.tp_getset = attributes;
    // Returned by value, so each static definition below holds its own copy. allocate later
    // readies that copy.
    return type;
}

// Filled in during static initialisation, which does not touch the interpreter. PyType_Ready waits
// for the first allocate.
PyTypeObject ExtensionPyType = scriptType("Extension", "Provides access to extension object", sizeof(ViewerObject),
                                          dealloc<ViewerObject>, extensionMethods, extensionAttributes);
PyTypeObject GlobalSymbolsPyType = scriptType("GlobalSymbols", "Provides access to GlobalSymbols object",
                                              sizeof(ViewerObject), dealloc<ViewerObject>, globalSymbolsMethods,
                                              nullptr);
// SymbolTree is the only type given a str(), which works even when no scope is loaded.
PyTypeObject SymbolTreePyType = scriptType("SymbolTree", "Provides access to SymbolTree object", sizeof(TreeObject),
                                           dealloc<TreeObject>, treeMethods, treeAttributes, treeStr);
PyTypeObject SymbolPyType = scriptType("Symbol", "Provides access to Symbol object", sizeof(SymbolObject),
                                       dealloc<SymbolObject>, symbolMethods, symbolAttributes);
PyTypeObject TypePyType = scriptType("Type", "Provides access to SymbolType object", sizeof(TypeObject),
                                     dealloc<TypeObject>, nullptr, typeAttributes);
PyTypeObject LocationPyType = scriptType("Location", "Provides access to Location object", sizeof(LocationObject),
                                         dealloc<LocationObject>, nullptr, locationAttributes);

}  // namespace

// --- The link -------------------------------------------------------------------

SymbolViewerLink::SymbolViewerLink(ISymbolViewer* viewer) : session_(std::make_shared<Session>()) {
    // Every object made through this link reaches the viewer through this one session.
    session_->viewer = viewer;
}

// Objects scripts still hold keep the session alive through their guards. They then see the null
// viewer and raise RuntimeError instead of calling into the environment.
SymbolViewerLink::~SymbolViewerLink() { session_->viewer = nullptr; }

// No object is visited here. Each notices at its next use by comparing generations. Extension,
// GlobalSymbols and Location objects are unaffected.
void SymbolViewerLink::symbolsChanged() { ++session_->generation; }

_object* SymbolViewerLink::newExtension() {
    // Without a running interpreter this returns null and sets no Python error.
    if (!Py_IsInitialized())
        return nullptr;
    // The Extension only needs the environment alive, so the generation it records never stops it
    // from working.
    return newViewerObject(ExtensionPyType, session_);
}
