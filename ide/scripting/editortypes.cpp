// Editor and TextDocument (type name Document): the registry of open
// documents and single documents through their views.  A TextDocument
// watches its document, so once it is closed the object raises instead of
// reaching what was freed.
#include "pythonsupport.h"

#include "morrow/document.h"
#include "morrow/documenttemplate.h"
#include "morrow/editor/textview.h"
#include "morrow/project/project.h"
#include "morrow/scripting/objectmodel.h"
#include "morrow/scripting/scripthost.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "scripttypes.h"

#include <QDir>
#include <QPointer>

#include <new>

namespace morrow::types {

PyTypeObject EditorType = python::typeObject();
PyTypeObject DocumentType = python::typeObject();

namespace {

struct EditorObject {
    PyObject_HEAD
};

struct DocumentObject {
    // QPointer turns null when the document is destroyed, which is how liveDocument detects a
    // closed document.
    PyObject_HEAD QPointer<Document> document;
};

// The registry, or null with an error raised.
Workspace* registry() {
    Workspace* documents = scriptHost() ? scriptHost()->documents() : nullptr;
    // Callers rely on this error being set whenever null is returned.
    if (!documents)
        PyErr_SetString(PyExc_RuntimeError, "The Morrow application is not running");
    return documents;
}

PyObject* documentObject(Document* document) {
    auto* object = PyObject_New(DocumentObject, &DocumentType);
    // The QPointer is constructed only if the allocation succeeded; otherwise null is returned
    // with Python's allocation error.
    if (object)
        new (&object->document) QPointer<Document>(document);
    return reinterpret_cast<PyObject*>(object);
}

// --- Editor ------------------------------------------------------------------

PyObject* openDocument(PyObject*, PyObject* args) {
    QString filename;
    Workspace* documents = nullptr;
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &filename) || !(documents = registry()))
        return nullptr;
    // The path is cleaned before the prefix test and before opening, while an error message
    // reports the name as given.
    const QString path = QDir::cleanPath(filename);
    // A name with this prefix opens the disassembly view instead of a file, and the rest of the
    // name is not used.
    if (path.startsWith(QLatin1String("disassembler:"))) {
        scriptHost()->viewDisassembly();
        Py_RETURN_NONE;
    }
    if (!documents->openDocument(path, true))
        return raiseIOError(QStringLiteral("Error opening document '%1'.").arg(filename));
    Py_RETURN_NONE;
}

PyObject* newDocument(PyObject*, PyObject* args) {
    QString filename;
    int addToProject = 0;
    Workspace* documents = nullptr;
    if (!PyArg_ParseTuple(args, "O&|i", python::textConverter, &filename, &addToProject) || !(documents = registry()))
        return nullptr;
    DocumentTemplate* type = nullptr;
    // The first template in the registry's order whose canOpen accepts the name is used, so
    // template order decides between overlapping types.
    for (DocumentTemplate* candidate : documents->templates()) {
        if (candidate->canOpen(filename)) {
            type = candidate;
            break;
        }
    }
    if (!type)
        return PyErr_Format(PyExc_ValueError, "No document template for '%s' could not be found.",
                            filename.toLatin1().constData());
    if (!documents->newDocument(type, filename))
        return raiseIOError(QStringLiteral("Document '%1' could not be created.").arg(filename));
    // addToProject is an optional integer; any non-zero value adds the file, and only when there
    // is a current project.
    if (addToProject)
        if (Project* project = ObjectModel::instance()->currentProject())
            project->addFiles({filename});
    Py_RETURN_NONE;
}

PyObject* saveAll(PyObject*, PyObject* args) {
    // Defaults to 1, so saveAll() with no argument saves only modified documents.
    int modifiedOnly = 1;
    Workspace* documents = nullptr;
    if (!PyArg_ParseTuple(args, "|i", &modifiedOnly) || !(documents = registry()))
        return nullptr;
    documents->saveAll(modifiedOnly != 0);
    Py_RETURN_NONE;
}

PyMethodDef editorMethods[] = {
    {"openDocument", openDocument, METH_VARARGS, "openDocument(filename) - Opens document with path 'filename'"},
    {"newDocument", newDocument, METH_VARARGS,
     "newDocument(filename,[addToProject]) - Creates a new document with name 'filename'"},
    {"saveAll", saveAll, METH_VARARGS, "saveAll([modifiedOnly]) - Saves all open documents"},
    {nullptr, nullptr, 0, nullptr}};

PyObject* editorDocuments(PyObject*, void*) {
    Workspace* documents = registry();
    if (!documents)
        return nullptr;
    PyObject* list = PyList_New(0);
    // A new wrapper is made on every access, so two reads give different objects for the same
    // document.
    for (Document* document : documents->documents()) {
        PyObject* object = documentObject(document);
        PyList_Append(list, object);
        // PyList_Append takes its own reference, so the one from documentObject is dropped here.
        Py_DECREF(object);
    }
    return list;
}

PyObject* editorCurrentDocument(PyObject*, void*) {
    Workspace* documents = registry();
    if (!documents)
        return nullptr;
    // None is returned both when there is no view manager and when no document is active.
    Document* active = documents->viewManager() ? documents->viewManager()->activeDocument() : nullptr;
    if (!active)
        Py_RETURN_NONE;
    return documentObject(active);
}

PyGetSetDef editorAttributes[] = {
    {python::name("documents"), editorDocuments, nullptr, python::name("List of currently open documents [R]"),
     nullptr},
    {python::name("currentDocument"), editorCurrentDocument, nullptr,
     python::name("TextDocument object representing the currently active document [R]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// --- TextDocument ------------------------------------------------------------

Document* liveDocument(PyObject* self) {
    Document* document = reinterpret_cast<DocumentObject*>(self)->document;
    // Every TextDocument method and attribute reaches its document through here, so a closed
    // document raises RuntimeError instead of being used.
    if (!document)
        PyErr_SetString(PyExc_RuntimeError, "The document has been closed");
    return document;
}

// The first view of the document in the view manager's order.
View* viewOf(Document* document) {
    // Sets no error when nothing is found; each caller decides what a missing view means.
    Workspace* documents = scriptHost() ? scriptHost()->documents() : nullptr;
    if (!documents || !documents->viewManager())
        return nullptr;
    for (View* view : documents->viewManager()->views())
        if (view->document() == document)
            return view;
    return nullptr;
}

PyObject* notText() {
    PyErr_SetString(PyExc_RuntimeError, "The document you are using is not a text document");
    return nullptr;
}

// The document's navigation, or null with an error raised.
ITextNavigation* navigationOf(PyObject* self) {
    Document* document = liveDocument(self);
    if (!document)
        return nullptr;
    auto* navigation = viewInterface<ITextNavigation>(viewOf(document), "ITextNavigation");
    // A document with no view at all also ends here, so it raises the same not-a-text-document
    // error.
    if (!navigation)
        notText();
    return navigation;
}

TextView* textViewOf(PyObject* self) {
    Document* document = liveDocument(self);
    if (!document)
        return nullptr;
    // qobject_cast of a null view gives null, so a document without a view raises here too.
    auto* view = qobject_cast<TextView*>(viewOf(document));
    if (!view)
        notText();
    return view;
}

PyObject* activate(PyObject* self, PyObject* args) {
    Document* document = nullptr;
    if (!PyArg_ParseTuple(args, "") || !(document = liveDocument(self)))
        return nullptr;
    // With no view the call does nothing and still returns None.
    if (View* view = viewOf(document))
        registry()->viewManager()->activateView(view, true);
    Py_RETURN_NONE;
}

PyObject* save(PyObject* self, PyObject* args) {
    Document* document = nullptr;
    if (!PyArg_ParseTuple(args, "") || !(document = liveDocument(self)))
        return nullptr;
    if (!document->save())
        return raiseIOError(QStringLiteral("Could not save file '%1'.").arg(document->path()));
    Py_RETURN_NONE;
}

PyObject* saveAs(PyObject* self, PyObject* args) {
    QString filename;
    Document* document = nullptr;
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &filename) || !(document = liveDocument(self)))
        return nullptr;
    if (!document->saveAs(filename))
        return raiseIOError(QStringLiteral("Could not save file '%1'.").arg(document->path()));
    Py_RETURN_NONE;
}

// The view manager's editing commands act on the active view.
template <void (ViewManager::*command)()>
PyObject* viewCommand(PyObject* self, PyObject* args) {
    Workspace* documents = nullptr;
    // Only checks that the document is still open; the command goes to whatever view is active, so
    // call activate() first to make this document the target.
    if (!PyArg_ParseTuple(args, "") || !liveDocument(self) || !(documents = registry()))
        return nullptr;
    if (ViewManager* manager = documents->viewManager())
        (manager->*command)();
    Py_RETURN_NONE;
}

PyObject* gotoLine(PyObject* self, PyObject* args) {
    long line = 0;
    ITextNavigation* navigation = nullptr;
    if (!PyArg_ParseTuple(args, "l", &line) || !(navigation = navigationOf(self)))
        return nullptr;
    // The long is narrowed to int before being handed to the navigation.
    navigation->gotoLine(static_cast<int>(line));
    Py_RETURN_NONE;
}

PyObject* insert(PyObject* self, PyObject* args) {
    QString text;
    TextView* view = nullptr;
    if (!PyArg_ParseTuple(args, "O&", python::textConverter, &text) || !(view = textViewOf(self)))
        return nullptr;
    view->insertText(text);
    Py_RETURN_NONE;
}

PyObject* moveCursor(PyObject* self, PyObject* args) {
    long direction = 0;
    long select = 0;
    TextView* view = nullptr;
    if (!PyArg_ParseTuple(args, "l|l", &direction, &select) || !(view = textViewOf(self)))
        return nullptr;
    // The number is cast straight to a QTextCursor::MoveOperation, so scripts pass that enum's
    // values; any non-zero select extends the selection.
    view->moveCursor(static_cast<QTextCursor::MoveOperation>(direction), select != 0);
    Py_RETURN_NONE;
}

PyMethodDef documentMethods[] = {
    {"activate", activate, METH_VARARGS, "activate() - Makes the document the currently active document in the editor"},
    {"save", save, METH_VARARGS, "save() - Saves the document"},
    {"saveAs", saveAs, METH_VARARGS, "saveAs(filename) - Saves document with name 'filename'"},
    {"undo", viewCommand<&ViewManager::undo>, METH_VARARGS, "undo() - Undoes the last editing operation"},
    {"redo", viewCommand<&ViewManager::redo>, METH_VARARGS, "redo() - Redoes the last editing operation"},
    {"cut", viewCommand<&ViewManager::cut>, METH_VARARGS, "cut() - Cuts the selected text to the clipboard"},
    {"copy", viewCommand<&ViewManager::copy>, METH_VARARGS, "copy() - Copies the selected text to the clipboard"},
    {"paste", viewCommand<&ViewManager::paste>, METH_VARARGS,
     "paste() - Pastes the text on the clipboard at the current cursor position"},
    {"selectAll", viewCommand<&ViewManager::selectAll>, METH_VARARGS, "SelectAll() - selects the entire document"},
    {"gotoLine", gotoLine, METH_VARARGS, "gotoLine(line) - Moves the cursor to 'line'"},
    {"insert", insert, METH_VARARGS, "instert(text) - inserts 'text' at the cursor"},
    {"moveCursor", moveCursor, METH_VARARGS,
     "moveCursor(CursorDirection,[SelectText]) - Moves cursor in 'CursorDirection' and optionally selects text"},
    {nullptr, nullptr, 0, nullptr}};

PyObject* documentTitle(PyObject* self, void*) {
    Document* document = liveDocument(self);
    return document ? python::fromText(document->title()) : nullptr;
}

PyObject* documentPath(PyObject* self, void*) {
    Document* document = liveDocument(self);
    return document ? python::fromText(document->path()) : nullptr;
}

PyObject* documentModified(PyObject* self, void*) {
    Document* document = liveDocument(self);
    return document ? PyLong_FromLong(document->isModified() ? 1 : 0) : nullptr;
}

PyObject* selectedText(PyObject* self, void*) {
    ITextNavigation* navigation = navigationOf(self);
    return navigation ? python::fromText(navigation->selectedText()) : nullptr;
}

PyObject* getLine(PyObject* self, void*) {
    ITextNavigation* navigation = navigationOf(self);
    if (!navigation)
        return nullptr;
    int line = 0;
    int column = 0;
    navigation->cursorPosition(line, column);
    // The reported line is one more than the line cursorPosition gives back.
    return PyLong_FromLong(line + 1);
}

int setLine(PyObject* self, PyObject* value, void*) {
    if (!value || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Line number expected");
        return -1;
    }
    // PyLong_AsLong returns -1 with an error set on overflow, which is told apart from a real -1
    // here.
    const long line = PyLong_AsLong(value);
    if (line == -1 && PyErr_Occurred())
        return -1;
    ITextNavigation* navigation = navigationOf(self);
    if (!navigation)
        return -1;
    // The value goes to gotoLine as it is, e.g. setting line to 12 calls gotoLine(12).
    navigation->gotoLine(static_cast<int>(line));
    return 0;
}

PyGetSetDef documentAttributes[] = {
    {python::name("title"), documentTitle, nullptr, python::name("Returns the title of the document [R]"), nullptr},
    {python::name("path"), documentPath, nullptr, python::name("Returns full path to the document [R]"), nullptr},
    {python::name("isModified"), documentModified, nullptr, python::name("Returns 1 if document is modified [R]"),
     nullptr},
    {python::name("selectedText"), selectedText, nullptr, python::name("Returns the currently selected text [R]"),
     nullptr},
    {python::name("line"), getLine, setLine, python::name("The current line number [RW]"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

void documentDealloc(PyObject* self) {
    // The QPointer was placement-constructed in documentObject and is destroyed by hand before
    // freeing.
    reinterpret_cast<DocumentObject*>(self)->document.~QPointer();
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

// EditorObject has no fields beyond the header, so nothing needs constructing after allocation.
PyObject* newEditor() { return PyObject_New(PyObject, &EditorType); }

QString currentSourceDocumentPath() {
    Workspace* documents = scriptHost() ? scriptHost()->documents() : nullptr;
    ViewManager* views = documents ? documents->viewManager() : nullptr;
    // Only a view that shows the debugger's markers shows a program: a help
    // page is no place to step in.
    if (!views || !viewInterface<IViewWithMarkers>(views->activeView(), "IViewWithMarkers"))
        return QString();
    // An empty string tells the step commands that there is no document to step in.
    Document* active = views->activeDocument();
    return active ? active->path() : QString();
}

bool readyEditor() {
    // The slots are set only once; repeated calls go straight to PyType_Ready.
    if (!(EditorType.tp_flags & Py_TPFLAGS_READY)) {
        EditorType.tp_name = "Editor";
        EditorType.tp_basicsize = sizeof(EditorObject);
        EditorType.tp_flags = Py_TPFLAGS_DEFAULT;
        EditorType.tp_doc = "Represents the source editor, and provides access to Text Documents";
        EditorType.tp_methods = editorMethods;
        EditorType.tp_getset = editorAttributes;
        DocumentType.tp_name = "Document";
        DocumentType.tp_basicsize = sizeof(DocumentObject);
        DocumentType.tp_flags = Py_TPFLAGS_DEFAULT;
        DocumentType.tp_doc = "Represents a single open text document";
        DocumentType.tp_dealloc = documentDealloc;
        DocumentType.tp_methods = documentMethods;
        DocumentType.tp_getset = documentAttributes;
    }
    // Document is readied only if Editor succeeded; either failure gives false.
    return PyType_Ready(&EditorType) == 0 && PyType_Ready(&DocumentType) == 0;
}

}  // namespace morrow::types
