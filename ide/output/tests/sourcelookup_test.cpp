/*
 * Checks that a line of build output naming a file and a line opens that file at that line. A
 * relative and an absolute spelling of the same file should open a single document, and a missing
 * file should return false after one prompt.
 */
#include "morrow/output/sourcelookup.h"

#include "morrow/tabbedviewmanager.h"
#include "morrow/workspace.h"
#include "morrow/output/outputwindow.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textview.h"
#include "editingarea.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTextDocument>

#include <memory>

namespace {

class SourceLookupTest : public EditingAreaTest {
protected:
    SourceLookupTest() {
        makeWindow();
        workspace_->addTemplate(new PlainTextDocumentTemplate);
        QFile file(folder_.filePath("blink.asm"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Three lines of text. The QFile closes when the constructor returns, so the text is on
        // disk before any lookup reads it.
        file.write("start:\n  nop\n  jmp start\n");
    }
    int activeLine() const {
        auto* view = qobject_cast<TextView*>(manager_->activeView());
        // Stays -1 when there is no active view or it is not a TextView.
        int line = -1;
        int column = -1;
        if (view)
            view->cursorPosition(line, column);
        return line;
    }
};

TEST_F(SourceLookupTest, ABuildLineOpensItsFileOnceAtItsLine) {
    OutputWindow output(nullptr, "outputWindow");
    QObject::connect(&output, &OutputWindow::lookupSource, [this](const QString& file, int line) {
        openSourceLine(*workspace_, file, line, folder_.path());
    });
    // The first line's relative name is resolved against folder_.path(), which the connected slot
    // passes as the base.
    output.outputLine(0u, QStringLiteral("blink.asm(3): undefined symbol\n") + folder_.filePath("blink.asm") +
                              QStringLiteral("(2): warning\n"));
    QMetaObject::invokeMethod(output.page(0), "printMonitorTimeout");
    output.page(0)->setTextCursor(QTextCursor(output.page(0)->document()));
    output.lookupCurrentLine();
    // The cursor line counts from zero, so "(3)" lands on 2 and "(2)" on 1.
    EXPECT_EQ(activeLine(), 2);
    output.lookupNextLine();
    EXPECT_EQ(activeLine(), 1);
    EXPECT_EQ(workspace_->documents().size(), 1);  // both spellings name one document
    // Answers the one box that the missing file brings up.
    prompter_.answer(QMessageBox::No);  // not to be made
    EXPECT_FALSE(openSourceLine(*workspace_, folder_.filePath("none.asm"), 1));
    EXPECT_EQ(prompter_.boxes().size(), 1);
}

}  // namespace
