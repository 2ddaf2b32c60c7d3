// Every text box of the suite's GUI programs, the real widgets as each
// program builds them, handed data that offers no format at all: what an X11
// desktop hands over when no program owns the clipboard or the primary
// selection.  Each takes a middle click and a paste of it as an edit that
// changes nothing, and the program goes on.
//
// Each text box goes three ways: a middle-button press and release on it
// (Qt pastes the selection there where the platform has one, as X11 does;
// the offscreen platform has none, and Qt skips it), Ctrl+V (Qt's paste, or
// the program's own), and Qt's paste itself, the path a middle click takes
// from the text control into the text box's insertFromMimeData, the one
// Qt 6.4 crashed in.
#include "bookreach/dialogs.h"
#include "dorvak/plugin/transport/transportwizard.h"
#include "florsk/filedialog.h"
#include "glimwrite/dialog.h"
#include "keyfeign/keyfeigndlg.h"
#include "lurkview/lurkviewdlg.h"
#include "lurkview/vmdatadlg.h"
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/testing/testenvironment.h"
#include "morrow/editor/textdocument.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/output/commandlinewindow.h"
#include "morrow/shell/testing/widgettest.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>

namespace {

using debugtest::TestEnvironment;

// The text a text box holds, whatever its kind.
QString textOf(QWidget* box) {
    if (auto* rich = qobject_cast<QTextEdit*>(box))
        return rich->toPlainText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(box))
        return plain->toPlainText();
    return static_cast<QLineEdit*>(box)->text();
}

// Where a click on a text box lands.
QWidget* clickTarget(QWidget* box) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(box))
        return area->viewport();
    return box;
}

// Qt's own paste, past whatever the program puts over it.
void qtPaste(QWidget* box) {
    if (auto* rich = qobject_cast<QTextEdit*>(box))
        rich->QTextEdit::paste();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(box))
        plain->QPlainTextEdit::paste();
    else
        static_cast<QLineEdit*>(box)->QLineEdit::paste();
}

// Every text box in a window: rich and plain text areas and line edits
// (those inside combo and spin boxes too).
QList<QWidget*> textBoxesIn(QWidget* window) {
    QList<QWidget*> boxes;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (qobject_cast<QTextEdit*>(child) || qobject_cast<QPlainTextEdit*>(child) || qobject_cast<QLineEdit*>(child))
            boxes << child;
    return boxes;
}

class TextBoxes : public WidgetTest {
protected:
    TextBoxes() {
        environment_.offered << IID_IMemory;
        environment_.regions = TestEnvironment::dspRegions();
    }

    // Data with no format as the clipboard, and as the selection where the
    // platform has one.
    static void offerNothing() {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->setMimeData(new QMimeData, QClipboard::Clipboard);
        if (clipboard->supportsSelection())
            clipboard->setMimeData(new QMimeData, QClipboard::Selection);
        ASSERT_TRUE(clipboard->mimeData()->formats().isEmpty());
    }

    QTemporaryDir folder_;
    TestEnvironment environment_;
};

TEST_F(TextBoxes, TakeAMiddleClickAndAPasteOfNothingAsAnEditThatChangesNothing) {
    QSettings settings(folder_.filePath(QStringLiteral("history.ini")), QSettings::IniFormat);
    CDocumentTemplate cType(QStringLiteral("C Source File"), QStringLiteral("Creates a C source file"), QPixmap(),
                            QStringList{QStringLiteral("c")});
    std::unique_ptr<TextDocument> document(static_cast<TextDocument*>(cType.createDocument()));
    document->textDocument()->setPlainText(QStringLiteral("int a;\nint b;\n"));
    document->textDocument()->setModified(false);

    const struct {
        const char* program;
        std::function<QWidget*()> make;  // the window, with its text boxes
    } windows[] = {
        {"the IDE's command window",
         [&]() -> QWidget* {
             auto* console = new CommandLineWindow(&settings, QStringLiteral("CmdHistory/Cmd"), 50, nullptr,
                                                   "commandWindow");
             console->outputLine(QStringLiteral("output\n"));
             console->outputPrompt(QStringLiteral(">>> "));
             return console;
         }},
        {"the IDE's editor", [&]() -> QWidget* { return static_cast<TextView*>(cType.createView(document.get())); }},
        {"the DSP memory window",
         [&]() -> QWidget* {
             auto* window = new MemoryWindow;
             window->setMemory(&environment_);
             window->regionBox()->setCurrentIndex(1);  // the DSP's data memory
             window->selectRegion();
             return window;
         }},
        {"the DSP plug-in's transport summary",
         [&]() -> QWidget* {
             auto* page = new TransportSummaryPage;
             page->setSummary(QStringLiteral("<p>SPI over DORSIM</p>"));
             return page;
         }},
        {"Glimwrite", []() -> QWidget* { return new glimwrite::CGlimwriteDlg; }},
        {"Glimwrite's chip identity",
         []() -> QWidget* { return new glimwrite::CIdDlg(QStringLiteral("Chip 1: Veltrix")); }},
        {"florsk's file dialog",
         [&]() -> QWidget* { return new florsk::DFUFileDialog(nullptr, folder_.path(), false); }},
        {"lurkview", []() -> QWidget* { return new lurkview::CLurkviewDlg; }},
        {"lurkview's VM data", []() -> QWidget* { return new lurkview::CVMDataDlg; }},
        {"bookreach", []() -> QWidget* { return new bookreach::CBookreachDlg; }},
        {"keyfeign", []() -> QWidget* { return new keyfeign::CKeyfeignDlg; }},
    };
    int boxesSeen = 0;
    for (const auto& w : windows) {
        SCOPED_TRACE(w.program);
        std::unique_ptr<QWidget> window(w.make());
        window->resize(700, 500);
        window->show();
        QApplication::processEvents();
        const QList<QWidget*> boxes = textBoxesIn(window.get()) + (qobject_cast<QTextEdit*>(window.get())
                                                                       ? QList<QWidget*>{window.get()}
                                                                       : QList<QWidget*>());
        EXPECT_FALSE(boxes.isEmpty());
        for (QWidget* box : boxes) {
            SCOPED_TRACE(box->metaObject()->className() + (QLatin1Char(' ') + box->objectName()).toStdString());
            ++boxesSeen;
            const QString before = textOf(box);
            offerNothing();
            QWidget* target = clickTarget(box);
            const QPoint middle = target->rect().center();
            QTest::mousePress(target, Qt::MiddleButton, {}, middle);
            QTest::mouseRelease(target, Qt::MiddleButton, {}, middle);
            offerNothing();
            box->setFocus();
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            offerNothing();
            qtPaste(box);
            EXPECT_EQ(textOf(box), before);
        }
    }
    EXPECT_FALSE(document->textDocument()->isModified());
    EXPECT_GT(boxesSeen, 0);
}

}  // namespace
