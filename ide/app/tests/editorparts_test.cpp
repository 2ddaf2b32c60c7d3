/*
 * Builds a main window from the shipped configuration and checks the editor parts it assembles:
 * the output window's pages with their fonts and colors, the text view and highlighter a file's
 * type brings, user text formats overriding the defaults, and the editor settings written back
 * when the window is destroyed. The fixture owns the window, and tests set their settings before
 * build, since that is when the window is made. The destructor clears every document's modified
 * flag and closes all views before the window goes.
 */
#include "morrow/app/mainwindow.h"
#include "morrow/document.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/output/outputwindow.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "morrowfixture.h"

#include <QFile>

namespace {

// The editor's parts as the main window puts them together.
class EditorPartsTest : public MorrowTest {
protected:
    MainWindow& build() {
        useShippedConfig();
        start();
        window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
        return *window_;
    }
    // window_ is null when build was never called or a test already reset it.
    ~EditorPartsTest() override {
        if (window_) {
            for (Document* document : window_->workspace()->documents())
                document->setModified(false);
            window_->viewManager()->closeAll();
        }
        window_.reset();
    }
    // The QFile closes in its destructor as the function returns, so the bytes are on disk before
    // the path is used. The path is returned even if the open failed.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(root()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Null when the active view is no TextView, since qobject_cast returns null on a type
    // mismatch.
    TextView* open(const QString& path) {
        EXPECT_TRUE(window_->workspace()->openDocument(path, true));
        return qobject_cast<TextView*>(window_->viewManager()->activeView());
    }
    // A fresh QSettings on the user-scope INI file reads what the window wrote, under the group
    // prefix 3/.
    static QVariant stored(const QString& key) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"),
                           QStringLiteral("Morrow"));
        return settings.value(QStringLiteral("3/") + key);
    }

    std::unique_ptr<MainWindow> window_;
};

TEST_F(EditorPartsTest, TheOutputDockHoldsTheOutputWindowInTheSecondGroupsLook) {
    MainWindow& window = build();
    auto* output = window.findChild<OutputWindow*>(QStringLiteral("outputWindow"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->pageCount(), 3);
    EXPECT_EQ(output->page(0)->font().family(), "Courier");
    EXPECT_EQ(output->page(0)->font().pointSize(), 9);
    EXPECT_EQ(output->page(2)->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
}

TEST_F(EditorPartsTest, FilesOpenIntoTextViewsOfTheirTypeWithTheEditorsFormats) {
    build();
    TextView* c = open(writeFile("main.c", "int x;\n"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->highlighter(), nullptr);
    EXPECT_EQ(c->activePane()->editPart()->font().family(), "Courier");
    EXPECT_EQ(c->activePane()->editPart()->font().pointSize(), 10);
    TextView* text = open(writeFile("notes.asm", "nop\n"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->highlighter(), nullptr);
    EXPECT_EQ(text->windowIcon().isNull(), false);
}

TEST_F(EditorPartsTest, TheUsersFormatsWinOverTheFile) {
    // The first two fields of each list are family and point size. The text file shows the Body
    // format's Serif 13, not Normal text's Mono 12.
    setSetting(QStringLiteral("TextFormats/0:Mine/0:Normal text"), QStringList{"Mono", "12", "0", "0", "0", "ffffff"});
    setSetting(QStringLiteral("TextFormats/0:Mine/1:Body"), QStringList{"Serif", "13", "0", "0", "0"});
    build();
    TextView* text = open(writeFile("notes.txt", "words\n"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->activePane()->editPart()->font().family(), "Serif");
    EXPECT_EQ(text->activePane()->editPart()->font().pointSize(), 13);
}

TEST_F(EditorPartsTest, TheMainWindowsFormatsWriteTheEditorSettingsWhenItGoes) {
    setSetting(QStringLiteral("Editor/TabSize"), 0);
    build();
    // Destroying the window is what writes the settings; a tab size of 0 comes back as 4.
    window_.reset();
    EXPECT_EQ(stored(QStringLiteral("Editor/TabSize")).toInt(), 4);  // 0 is never kept
    EXPECT_TRUE(stored(QStringLiteral("Editor/IndentMode")).isValid());
}

}  // namespace
