// Editor and TextDocument over a real registry of open documents: opening,
// creating and saving, the cursor and text of a document's view, and
// documents that were closed.
#include "editingarea.h"
#include "morrow/document.h"
#include "morrow/editor/textdocument.h"
#include "scriptingtest.h"

namespace {

// Fixture that gives the scripting host a real Workspace shown through a tabbed view manager, so
// scripts act on actual documents; every test starts with notes.txt and data.bin written into
// dir_.
class EditorTest : public ScriptingTest {
protected:
    EditorTest() {
        window_ = std::make_unique<QMainWindow>();
        // The manager becomes the window's central widget, so the window owns it; that is why the
        // destructor closes documents before it resets window_.
        manager_ = new TabbedViewManager(window_.get(), QStringLiteral("viewManager"));
        window_->setCentralWidget(manager_);
        window_->show();
        registry_ = std::make_unique<Workspace>(nullptr, QStringLiteral("workspace"));
        registry_->setViewManager(manager_);
        // No type takes every file: some are left that nothing opens.
        registry_->addTemplate(new PythonDocumentTemplate);
        // Only the txt extension is listed, so notes.txt opens as a text document and copy.txt can
        // be saved as one, while data.bin is the file the IOError case expects nothing to open.
        registry_->addTemplate(
            new CDocumentTemplate(QStringLiteral("Text"), QString(), QPixmap(), QStringList{QStringLiteral("txt")}));
        // Scripts reach the registry only through host_; the destructor clears this pointer first
        // so no script-side call can see a registry that is being destroyed.
        host_.registry = registry_.get();
        QFile file(dir_.filePath(QStringLiteral("notes.txt")));
        file.open(QIODevice::WriteOnly);
        file.write("first line\nsecond line\n");
        QFile data(dir_.filePath(QStringLiteral("data.bin")));
        data.open(QIODevice::WriteOnly);
        data.write("\x01\x02");
    }
    // Order matters: host_ forgets the registry, every document closes without prompts while the
    // view manager still exists, then the registry goes, and last the window that owns manager_.
    ~EditorTest() override {
        host_.registry = nullptr;
        closeAllWithoutQuestions(manager_, registry_.get());
        registry_.reset();
        window_.reset();
    }
    // Binds folder to dir_'s path, wrapped in single quotes as a Python literal, ahead of body;
    // run returns what the script printed.
    QString script(const QString& body) {
        return run(QStringLiteral("from morrow import app\nimport morrow\nfolder = %1\n")
                       .arg(QLatin1Char('\'') + dir_.path() + QLatin1Char('\'')) +
                   body);
    }

    std::unique_ptr<QMainWindow> window_;
    ViewManager* manager_ = nullptr;
    std::unique_ptr<Workspace> registry_;
};

// The cases run in order on one registry and one script namespace, so later cases work on the
// document the first one opened; the first shows that a path with "/./" comes back cleaned, and
// that isModified and line print as numbers.
TEST_F(EditorTest, DocumentsOpenedTheirTextAndCursor) {
    const struct {
        const char* body;
        const char* printed;
    } cases[] = {
        {"app.editor.openDocument(folder + '/./notes.txt')\nd = app.editor.currentDocument\n"
         "print(d.title, d.path == folder + '/notes.txt', d.isModified, d.line, type(d).__name__)\n",
         "notes.txt True 0 1 Document\n"},
        {"d = app.editor.currentDocument\nd.line = 2\nd.moveCursor(morrow.mcLineEnd, 1)\nprint(d.line, "
         "d.selectedText)\n",
         "2 second line\n"},
        {"d = app.editor.currentDocument\nd.gotoLine(1)\nd.insert('new ')\nprint(d.isModified, d.line)\n", "1 1\n"},
        {"print(app.editor.currentDocument is app.editor.currentDocument, len(app.editor.documents))\n", "False 1\n"},
        {"try:\n app.editor.openDocument(folder + '/data.bin')\nexcept IOError as e:\n print(e)\n",
         "Error opening document '%1/data.bin'.\n"},
        {"app.editor.openDocument('disassembler:anything')\n", ""},
        {"try:\n app.editor.newDocument('image.bin')\nexcept ValueError as e:\n print(e)\n",
         "No document template for 'image.bin' could not be found.\n"},
        {"app.editor.newDocument(folder + '/made.py', 1)\nprint(app.editor.currentDocument.title)\n", "made.py\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A "%1" in an expected text stands for dir_'s path, as in the data.bin error message,
        // which names the full file.
        EXPECT_EQ(script(QString::fromLatin1(c.body)),
                  QString::fromLatin1(c.printed).replace(QLatin1String("%1"), dir_.path()));
    }
    // Across all the cases, the only host call is the one made by the 'disassembler:' request,
    // which prints nothing and opens no document.
    EXPECT_EQ(host_.calls, QStringList{QStringLiteral("disassembly")});
}

TEST_F(EditorTest, SavingAndClosedDocuments) {
    EXPECT_EQ(script("app.editor.openDocument(folder + '/notes.txt')\nd = app.editor.currentDocument\n"
                     "d.insert('saved ')\nd.save()\nprint(d.isModified)\n"
                     "d.saveAs(folder + '/copy.txt')\nprint(d.title)\n"),
              QStringLiteral("0\ncopy.txt\n"));
    QFile copy(dir_.filePath(QStringLiteral("copy.txt")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll().startsWith("saved first line"));
    // The earlier script's d survives because run keeps one namespace, so it now wraps a closed
    // document.
    closeAllWithoutQuestions(manager_, registry_.get());
    // Property reads and method calls alike raise the same RuntimeError instead of touching the
    // closed document.
    EXPECT_EQ(script("for thing in (lambda: d.title, lambda: d.line, lambda: d.save(), lambda: d.undo()):\n"
                     "    try:\n        thing()\n    except RuntimeError as e:\n        print(e)\n"),
              QStringLiteral("The document has been closed\n").repeated(4));
    EXPECT_EQ(script("print(app.editor.currentDocument, app.editor.documents)\n"), QStringLiteral("None []\n"));
}

}  // namespace
