/*
 * Tests the editor's text documents from file to screen and back: opening files through the
 * workspace, detecting each file's encoding and line ends, editing by simulated keys, undoing and
 * saving byte for byte. Further tests cover write and read failures, the prompt for missing files,
 * choosing a template by suffix and size, the lifetime of highlighters, copies of the text
 * formats, and plug-in text types. TextDocumentTest builds on EditingAreaTest, whose folder_,
 * workspace_, manager_ and prompter_ it uses. Tests that open files through the workspace call
 * makeWindow first, so that the four text templates are registered. Fixtures are copied into the
 * temporary folder, so saving only ever changes the copies.
 */
#include "morrow/editor/textdocument.h"

#include "morrow/interfaces.h"
#include "morrow/tabbedviewmanager.h"
#include "morrow/workspace.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"
#include "editingarea.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <sys/resource.h>

#include <csignal>
#include <memory>

namespace {

class TextDocumentTest : public EditingAreaTest {
protected:
    // The editing area of a main window with the IDE's text types.
    void makeWindow() {
        EditingAreaTest::makeWindow();
        // The C, header, Python and plain-text templates are added here, after the base window is
        // built; each test that opens a file through the workspace relies on them.
        workspace_->addTemplate(
            new CDocumentTemplate("C/C++ Header File", "Creates a C/C++ header file", QPixmap(), QStringList{"h"}));
        workspace_->addTemplate(
            new CDocumentTemplate("C Source File", "Creates a C source file", QPixmap(), QStringList{"c"}));
        workspace_->addTemplate(new PythonDocumentTemplate);
        workspace_->addTemplate(new PlainTextDocumentTemplate);
    }
    QString fixtureCopy(const QString& name) {
        const QString to = folder_.filePath(name);
        // QFile::copy refuses to overwrite an existing file, so a copy left by an earlier case is
        // removed first.
        QFile::remove(to);
        // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in a function
        // returning void.
        EXPECT_TRUE(QFile::copy(QStringLiteral(EDITOR_FIXTURES "/text/") + name, to));
        // Gives the owner read and write access, so that saving can write the copy whatever the
        // fixture's own permissions are.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        return to;
    }
    static QByteArray bytesOf(const QString& path) {
        QFile file(path);
        // A failed read gives a marker instead of an empty array, so that no comparison with an
        // empty expected value can pass by accident.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        // A failed ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    TextView* activeTextView() const { return qobject_cast<TextView*>(manager_->activeView()); }
    TextDocument* activeDocument() const { return qobject_cast<TextDocument*>(manager_->activeDocument()); }
    // Dereferences the active view without a check, so it may only be called once a text view is
    // open.
    QTextEdit* activeEditor() const { return activeTextView()->activePane()->editPart(); }
    void typeAtEnd(const QString& text) {
        QTextEdit* editor = activeEditor();
        editor->moveCursor(QTextCursor::End);
        // Key by key, as a keyboard sends them, letters beyond ASCII too.
        for (const QChar c : text) {
            // Only a press is sent, with Key_unknown and the character as the event text, so the
            // editor inserts exactly that character, whatever the keyboard layout.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
    }
};

struct RoundTrip {
    const char* file;
    TextFileFormat::Encoding encoding;
    TextFileFormat::LineEnd lineEnd;
    const char* typed;  // at the end, then Return, then "Y"
    // The bytes expected after the original content, showing the encoding used for the typed text
    // and the line end that Return writes.
    QByteArray expectedTail;
};

TEST_F(TextDocumentTest, FilesOpenEditUndoAndSaveByteForByte) {
    makeWindow();
    // Example, latin1-crlf.txt: the typed é is given as UTF-8 in the source and decoded to one
    // character, saved as the Latin-1 byte 0xE9, then Return writes CR LF and Y follows. In
    // noend.py the new line keeps the four-space indent of the line above it.
    const QList<RoundTrip> cases = {
        {"utf8-lf.c", TextFileFormat::Utf8, TextFileFormat::LF, "\xc3\xa9;", QByteArray("\xc3\xa9;\nY")},
        {"latin1-crlf.txt", TextFileFormat::Latin1, TextFileFormat::CRLF, "\xc3\xa9", QByteArray("\xe9\r\nY")},
        {"nul.txt", TextFileFormat::Utf8, TextFileFormat::LF, "Z", QByteArray("Z\nY")},
        {"bom-cr.txt", TextFileFormat::Utf8, TextFileFormat::CR, "Z", QByteArray("Z\rY")},
        {"noend.py", TextFileFormat::Utf8, TextFileFormat::LF, "Z", QByteArray("Z\n    Y")},
    };
    for (const RoundTrip& c : cases) {
        const QString path = fixtureCopy(QLatin1String(c.file));
        const QByteArray original = bytesOf(path);
        ASSERT_TRUE(workspace_->openDocument(path, true)) << c.file;
        TextDocument* document = activeDocument();
        ASSERT_NE(document, nullptr) << c.file;
        EXPECT_EQ(document->fileFormat().encoding, c.encoding) << c.file;
        EXPECT_EQ(document->fileFormat().lineEnd, c.lineEnd) << c.file;
        // A document that was only opened must not count as modified.
        EXPECT_FALSE(document->isModified()) << c.file;

        // A keystroke and its undo leave the document as it was.
        typeAtEnd(QStringLiteral("Q"));
        EXPECT_TRUE(document->isModified()) << c.file;
        EXPECT_TRUE(activeTextView()->title().endsWith(" *")) << c.file;
        // After the undo the flag is cleared again, so modification is judged against the saved
        // state and not only set by an edit.
        activeTextView()->undo();
        EXPECT_FALSE(document->isModified()) << c.file;
        // Saving the unchanged text must reproduce the file exactly, including a byte order mark,
        // a NUL byte or a missing final line end.
        ASSERT_TRUE(document->save()) << c.file;
        EXPECT_EQ(bytesOf(path), original) << c.file;

        typeAtEnd(QString::fromUtf8(c.typed));
        // Unlike typeAtEnd, keyClick sends both press and release; the line end written for this
        // Return is the one detected for the file.
        QTest::keyClick(activeEditor(), Qt::Key_Return);
        QTest::keyClicks(activeEditor(), QStringLiteral("Y"));
        ASSERT_TRUE(document->save()) << c.file;
        EXPECT_FALSE(document->isModified()) << c.file;
        EXPECT_EQ(bytesOf(path), original + c.expectedTail) << c.file;
        // Every view is closed before the next case, so that the next opened file becomes the
        // active document.
        manager_->closeAll();
    }
}

// Each line keeps the end it had in the file, whatever the other lines use;
// a line made by Enter takes the end of the line it was split from.
TEST_F(TextDocumentTest, MixedLineEndsAreKeptLineByLine) {
    makeWindow();
    struct Case {
        const char* name;
        QByteArray bytes;
        int line;  // Return is pressed at the end of this line (from 0), then "n" typed
        QByteArray after;
    };
    const QList<Case> cases = {
        {"mixed.txt", QByteArray("one\r\ntwo\nthree\rfour\r\n"), 1, QByteArray("one\r\ntwo\nn\nthree\rfour\r\n")},
        {"mixed-cr.txt", QByteArray("one\r\ntwo\nthree\rfour\r\n"), 2, QByteArray("one\r\ntwo\nthree\rn\rfour\r\n")},
        // UTF-16 read as Latin-1: its "\r\0\n\0" is two line ends with a
        // zero byte between them, and must come back as it was.
        {"utf16.txt",
         QByteArray("\xff\xfe"
                    "a\0\r\0\n\0b\0",
                    10),
         0, QByteArray()},
        // Unicode's paragraph and line separators are characters of the file.
        {"separators.txt",
         QByteArray("a\xe2\x80\xa9"
                    "b\xe2\x80\xa8"
                    "c\xc2\xa0\n"),
         0, QByteArray()},
    };
    for (const Case& c : cases) {
        const QString path = folder_.filePath(QLatin1String(c.name));
        writeBytes(path, c.bytes);
        ASSERT_TRUE(workspace_->openDocument(path, true)) << c.name;
        TextDocument* document = activeDocument();
        typeAtEnd(QStringLiteral("Q"));
        activeTextView()->undo();
        ASSERT_TRUE(document->save()) << c.name;
        EXPECT_EQ(bytesOf(path), c.bytes) << c.name;
        // Cases without an expected edit check only that the unchanged file survives opening, undo
        // and save.
        if (!c.after.isEmpty()) {
            // gotoLine counts from 1, while the case's line counts from 0.
            activeTextView()->gotoLine(c.line + 1);
            activeEditor()->moveCursor(QTextCursor::EndOfBlock);
            QTest::keyClick(activeEditor(), Qt::Key_Return);
            QTest::keyClicks(activeEditor(), QStringLiteral("n"));
            ASSERT_TRUE(document->save()) << c.name;
            EXPECT_EQ(bytesOf(path), c.after) << c.name;
        }
        manager_->closeAll();
    }
}

TEST_F(TextDocumentTest, TextThatLatinOneCannotHoldIsSavedAsUtf8RatherThanLost) {
    makeWindow();
    const QString path = fixtureCopy("latin1-crlf.txt");
    ASSERT_TRUE(workspace_->openDocument(path, true));
    // The euro sign has no Latin-1 byte.
    typeAtEnd(QStringLiteral("\u20ac"));
    ASSERT_TRUE(activeDocument()->save());
    EXPECT_EQ(activeDocument()->fileFormat().encoding, TextFileFormat::Utf8);
    // The whole file is re-encoded: the Latin-1 content becomes UTF-8, its CR LF line ends stay,
    // and the euro sign is the UTF-8 sequence E2 82 AC.
    EXPECT_EQ(bytesOf(path), QString::fromLatin1("caf\xe9\r\nna\xefve\xa0text\r\n").toUtf8() + "\xe2\x82\xac");
}

TEST_F(TextDocumentTest, AFailedWriteIsReportedAndTheOldFileStays) {
    makeWindow();
    const QString path = fixtureCopy("utf8-lf.c");
    const QByteArray original = bytesOf(path);
    ASSERT_TRUE(workspace_->openDocument(path, true));
    activeEditor()->moveCursor(QTextCursor::End);
    // 4096 bytes of new text, far more than the 64-byte file size limit set below, so the write
    // must fail part way.
    activeEditor()->insertPlainText(QString(4096, QLatin1Char('x')));

    // A disk that fills up: no file of this process may grow past 64 bytes.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // By default, exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process; ignoring it makes
    // the write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, so it can be raised back without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = activeDocument()->save();
    // The limit and the handler are restored before any assertion, so a failed check cannot leave
    // the test process limited.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(activeDocument()->isModified());
    // The file on disk keeps its old bytes, even though the write failed.
    EXPECT_EQ(bytesOf(path), original);
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].title, "Morrow");
    EXPECT_EQ(prompter_.boxes()[0].text,
              "The following file could not be written:\n" + path +
                  "\n\nPlease check that this file is not read-only and you have permission to write to it.");
    // Hidden files are listed too, so that a leftover temporary file whose name starts with a dot
    // would also fail the check.
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden), QStringList{"utf8-lf.c"});  // no leftovers
}

TEST_F(TextDocumentTest, SavingKeepsTheFilesModeAndItsLink) {
    makeWindow();
    const QString target = fixtureCopy("noend.py");
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup);
    const QString link = folder_.filePath("link.py");
    // The document is opened through a symbolic link to the fixture copy.
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(workspace_->openDocument(link, true));
    typeAtEnd(QStringLiteral("Z"));
    ASSERT_TRUE(activeDocument()->save());
    // The link is still a link after saving, and the new text reached its target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(bytesOf(target), QByteArray("def f():\n    return 1Z"));
    // Mode bits other than the owner's, here group read and owner execute, survive the save. On
    // Unix the User flags reflect the current user, who owns the file, so they mirror the owner
    // bits.
    EXPECT_EQ(QFile::permissions(target), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

TEST_F(TextDocumentTest, MissingFilesAreCreatedOnlyWhenTheUserSaysYes) {
    makeWindow();
    const QString path = folder_.filePath("new.c");
    prompter_.answer(QMessageBox::No);
    // The answer No leaves nothing open, after exactly one question.
    EXPECT_FALSE(workspace_->openDocument(path, true));
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].text,
              "The following file does not exist:\n" + path + "\n\nDo you want to create it?");
    EXPECT_EQ(prompter_.boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);

    prompter_.answer(QMessageBox::Yes);
    ASSERT_TRUE(workspace_->openDocument(path, true));
    TextDocument* document = activeDocument();
    // A newly created file starts out modified and empty, with its file name as its title.
    EXPECT_TRUE(document->isModified());
    EXPECT_EQ(document->path(), path);
    EXPECT_EQ(document->title(), "new.c");
    EXPECT_TRUE(document->textDocument()->isEmpty());
    typeAtEnd(QStringLiteral("int x;"));
    QTest::keyClick(activeEditor(), Qt::Key_Return);
    ASSERT_TRUE(document->save());
    EXPECT_EQ(bytesOf(path), QByteArray("int x;\n"));  // a new file: UTF-8 with LF
}

TEST_F(TextDocumentTest, AFileThatCannotBeReadIsReportedOnce) {
    // No window is needed: the document comes straight from a template and reports its error
    // itself.
    PlainTextDocumentTemplate plain;
    std::unique_ptr<Document> document(plain.createDocument());
    // A directory named like a text file exists but cannot be read as one.
    folder_.mkdir("folder.txt");
    EXPECT_FALSE(document->open(folder_.filePath("folder.txt")));
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].title, "Morrow");
    EXPECT_EQ(prompter_.boxes()[0].text, "The following file could not be opened:\n" + folder_.filePath("folder.txt"));
    // After the failed open the document keeps no path.
    EXPECT_EQ(document->path(), "");
}

TEST_F(TextDocumentTest, ASecondPaneOrWindowKeepsTheModifiedFlag) {
    makeWindow();
    ASSERT_TRUE(workspace_->openDocument(fixtureCopy("noend.py"), true));
    typeAtEnd(QStringLiteral("Z"));
    TextView* view = activeTextView();
    // After the split, both panes show the same document.
    view->split();
    EXPECT_EQ(view->panes().size(), 2);
    EXPECT_TRUE(activeDocument()->isModified());
    manager_->newWindow();
    EXPECT_TRUE(activeDocument()->isModified());
    // The title ends in the view's number and the modified mark; which number the new window gets
    // is not fixed.
    EXPECT_TRUE(activeTextView()->title().endsWith(":2 *") || activeTextView()->title().endsWith(":1 *"))
        << activeTextView()->title().toStdString();
}

TEST_F(TextDocumentTest, HighlightersGoWithTheirDocuments) {
    auto* type = new PythonDocumentTemplate;
    // The template is owned here so that it is deleted at the end of the test; the document it
    // creates is deleted by hand below.
    std::unique_ptr<DocumentTemplate> owner(type);
    Document* document = type->createDocument();
    // QPointer becomes null once the highlighter object is destroyed, so it can tell whether
    // deleting the document took the highlighter with it.
    QPointer<SyntaxHighlighter> highlighter = type->highlighterOf(document);
    ASSERT_FALSE(highlighter.isNull());
    EXPECT_EQ(static_cast<TextDocument*>(document)->highlighter(), highlighter.data());
    delete document;
    EXPECT_TRUE(highlighter.isNull());
    // Once the document is deleted the template no longer associates a highlighter with it, even
    // though the pointer passed is now dangling.
    EXPECT_EQ(type->highlighterOf(document), nullptr);

    PlainTextDocumentTemplate plain;
    std::unique_ptr<Document> text(plain.createDocument());
    EXPECT_EQ(plain.highlighterOf(text.get()), nullptr);
}

TEST_F(TextDocumentTest, TemplatesChooseBySuffixAndSize) {
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tessaly", "Morrow");
        settings.setValue("3/Editor/MaxTextFileSize", 10);
    }
    CDocumentTemplate c("C Source File", "Creates a C source file", QPixmap(), QStringList{"c"});
    PlainTextDocumentTemplate plain;
    EXPECT_EQ(c.maxFileSize(), 10);
    writeBytes(folder_.filePath("MAIN.C"), "0123456789");
    writeBytes(folder_.filePath("big.c"), "0123456789A");
    EXPECT_TRUE(c.canOpen(folder_.filePath("MAIN.C")));  // exactly the limit, suffix lower-cased
    EXPECT_FALSE(c.canOpen(folder_.filePath("big.c")));  // one byte more
    EXPECT_FALSE(plain.canOpen(folder_.filePath("big.c")));
    EXPECT_FALSE(c.canOpen(folder_.filePath("main.cpp")));  // not there: size 0, wrong suffix
    EXPECT_TRUE(plain.canOpen(folder_.filePath("main.cpp")));
    EXPECT_EQ(c.defaultExtension(), "c");
    EXPECT_EQ(plain.defaultExtension(), "");
    EXPECT_TRUE(plain.canCreate());
}

TEST_F(TextDocumentTest, ModifiedOutsideFollowsTheFilesTime) {
    PlainTextDocumentTemplate plain;
    const QString path = fixtureCopy("nul.txt");
    std::unique_ptr<Document> document(plain.createDocument());
    ASSERT_TRUE(document->open(path));
    EXPECT_FALSE(document->isModifiedOutside());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Moves the file's modification time five seconds past the time the document recorded when
        // it opened the file.
        ASSERT_TRUE(file.setFileTime(document->lastModified().addSecs(5), QFileDevice::FileModificationTime));
    }
    EXPECT_TRUE(document->isModifiedOutside());
    QFile::remove(path);
    // A file that has gone away does not count as modified outside.
    EXPECT_FALSE(document->isModifiedOutside());
    EXPECT_EQ(document->title(), "nul.txt");
    // A document built without a file has an empty title.
    TextDocument unnamed(&plain);
    EXPECT_EQ(unnamed.title(), "");
}

TEST_F(TextDocumentTest, TemplateCopiesOfTheFormatsNeverWriteTheEditorSettings) {
    {
        CDocumentTemplate c("C Source File", "Creates a C source file", QPixmap(), QStringList{"c"});
        PythonDocumentTemplate python;
        {
            MORROWTextFormats formats;
            formats.setTabSize(7);
            c.setTextFormats(formats);
            // The C template keeps a copy with tab size 7; the main object goes on to tab size 3.
            formats.setTabSize(3);
            python.setTextFormats(formats);
        }
        // The main object has gone; the templates' copies go after it.
    }
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tessaly", "Morrow");
    // If the C template's copy wrote the settings when destroyed, the stored tab size would be 7;
    // 3 is the last value of the main formats object.
    EXPECT_EQ(settings.value("3/Editor/TabSize").toInt(), 3);
}

// A plug-in's text type.
class FakeTextType : public IExtension, public ITextDocTemplate {
public:
    // Only ITextDocTemplate is handed out, and a reference is counted for the caller; any other
    // interface gets a null pointer and QE_NOINTERFACE.
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        if (id == IID_ITextDocTemplate) {
            *out = static_cast<ITextDocTemplate*>(this);
            addRef();
            return QS_OK;
        }
        *out = nullptr;
        return QE_NOINTERFACE;
    }
    unsigned long addRef() override { return references++; }
    unsigned long release() override { return --references; }
    int type() const override { return 4; }
    QString name() const override { return "Vek Assembler File"; }
    QString description() const override { return "Creates a Vek assembler file"; }
    QStringList extensions() const override { return {"asm", "inc"}; }
    QPixmap icon() const override { return QPixmap(); }
    SyntaxHighlighter* createSyntaxHighlighter() override { return nullptr; }
    Indenter* createIndenter() override { return nullptr; }
    // The test expects this to return to 0, so every reference taken must be released.
    unsigned long references = 0;
};

TEST_F(TextDocumentTest, PluginTypesTakeTheirDescriptionAndAWorkingDefaultHighlighter) {
    FakeTextType fake;
    // The factory knows only the key {vek}; for it, it counts a reference for the caller before
    // handing out the fake.
    morrow::setComponentFactory([&](const QString& key) -> IExtension* {
        if (key != "{vek}")
            return nullptr;
        fake.addRef();
        return &fake;
    });
    MORROWTextFormats formats(false);
    // The shipped formats give the default highlighter's formats their font families.
    formats.loadFromFile(QStringLiteral(SHIPPED_TEXTFORMATS));
    {
        PluginTextDocumentTemplate vek("{vek}");
        vek.setTextFormats(formats);
        EXPECT_EQ(vek.name(), "Vek Assembler File");
        EXPECT_EQ(vek.extensions(), (QStringList{"asm", "inc"}));
        EXPECT_TRUE(vek.canOpen(folder_.filePath("blink.ASM")));
        std::unique_ptr<Document> document(vek.createDocument());
        // The plug-in creates no highlighter and no indenter, yet the template supplies a default
        // highlighter with an indenter and formats.
        SyntaxHighlighter* highlighter = vek.highlighterOf(document.get());
        ASSERT_NE(highlighter, nullptr);
        ASSERT_NE(highlighter->indenter(), nullptr);
        ASSERT_NE(highlighter->findTextFormat(1), nullptr);
        EXPECT_FALSE(highlighter->findTextFormat(1)->fontFamilies().toStringList().isEmpty());

        PluginTextDocumentTemplate missing("{gone}");
        // A key the factory does not know gives a template that can neither open nor create files.
        EXPECT_FALSE(missing.canOpen(folder_.filePath("any.txt")));
        EXPECT_FALSE(missing.canCreate());
    }
    morrow::setComponentFactory(nullptr);
    // The templates are gone with the block, and every reference they took has been released.
    EXPECT_EQ(fake.references, 0u);
}

}  // namespace
