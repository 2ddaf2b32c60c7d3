// The Qt bridge: a form's widgets, properties, slots and signals as a
// script reaches them, and wrappers that go with their objects.
#include "morrow/scripting/qtwrapper.h"

#include "scriptingtest.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// Fixture for the Qt bridge cases; every case runs in the one interpreter that ScriptingTest
// builds, so names a script binds stay bound for the later runs of the same test.
class QtBridgeTest : public ScriptingTest {
protected:
    // Puts two lines in front of the body: one imports app, and one loads the test form into
    // `form`. Each call therefore works on a newly loaded form. For example, the body "print(1)\n"
    // runs as a three-line script.
    QString runWithForm(const QString& body) {
        return run(QStringLiteral("from morrow import app\nform = app.loadUI(%1)\n").arg(quoted(formPath())) + body);
    }
    // The path of the .ui file the bridge cases load, taken from the SCRIPTING_TEST_FORM macro.
    static QString formPath() { return QStringLiteral(SCRIPTING_TEST_FORM); }
    // Wraps the text in single quotes without escaping anything, so the text must hold no single
    // quote if the result is to stay a valid Python string literal.
    static QString quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }
};

// Each body runs as its own script with a fresh form, and the whole of what it printed must equal
// `printed`. The cases cover int-to-bool conversion (checkable = 1 prints True), a lambda taking a
// signal's arguments, the exact texts of the bridge's errors, and a repr cut to its first 28
// characters so that what follows the object name is not compared.
TEST_F(QtBridgeTest, AFormsWidgetsPropertiesSlotsAndSignals) {
    const struct {
        const char* body;
        const char* printed;
    } cases[] = {
        {"print(form.windowTitle, form.goButton.text, form.box.goButton is form.goButton)\n", "Measure Go True\n"},
        {"form.nameEdit.text = 'probe'\nprint(form.nameEdit.text, form.nameEdit.maxLength)\n", "probe 32767\n"},
        {"form.goButton.checkable = 1\nprint(form.goButton.checkable)\n", "True\n"},
        {"log = []\nform.goButton.onClicked = lambda button, checked: log.append((button.objectName, checked))\n"
         "form.goButton.click()\nprint(log, form.goButton.onClicked is not None)\n",
         "[('goButton', False)] True\n"},
        {"form.nameEdit.setText('slot')\nprint(form.nameEdit.text)\nform.nameEdit.clear()\n"
         "print(repr(form.nameEdit.text), form.goButton.close(), form.goButton.visible)\n",
         "slot\n'' 1 False\n"},
        {"print('execute' in form.slots, 'onAccepted' in form.signals, 'windowTitle' in form.properties)\n",
         "True True True\n"},
        {"print([c.objectName for c in form.children if c.objectName])\n", "['layout', 'nameEdit', 'box']\n"},
        {"print(form.goButton.click.__name__)\n", "click\n"},
        {"try:\n form.nameEdit.setText()\nexcept TypeError as e:\n print(e)\n",
         "setText(QString) expects 1 arguments\n"},
        {"try:\n form.nameEdit.setText(5)\nexcept TypeError as e:\n print('TypeError')\n", "TypeError\n"},
        {"try:\n form.nothing\nexcept AttributeError as e:\n print(e)\n", "Unknown property 'nothing'\n"},
        {"try:\n form.isActiveWindow = 1\nexcept AttributeError as e:\n print(e)\n", "Property is read-only\n"},
        {"try:\n form.windowTitle = []\nexcept TypeError as e:\n print(e)\n", "Unsupported Python type\n"},
        {"try:\n form.goButton.onClicked = 3\nexcept TypeError as e:\n print(e)\n", "Function expected\n"},
        {"print(repr(form)[:28])\n", "<QDialog instance 'measure' \n"},
    };
    // SCOPED_TRACE names the failing body in the report, because all cases share one EXPECT_EQ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(runWithForm(QString::fromLatin1(c.body)), QString::fromLatin1(c.printed));
    }
}

TEST_F(QtBridgeTest, ErrorsOfTheApp) {
    // A missing .ui file reaches the script as an IOError that carries the path.
    EXPECT_EQ(run(QStringLiteral("from morrow import app\ntry:\n app.loadUI('/no/such.ui')\n"
                                 "except IOError as e:\n print(e)\n")),
              QStringLiteral("Failed to load UI from file /no/such.ui\n"));
    // An unknown class name passed to createUI is a TypeError, not an IOError.
    EXPECT_EQ(run(QStringLiteral("from morrow import app\ntry:\n app.createUI('NoSuchWidget')\n"
                                 "except TypeError as e:\n print(e)\n")),
              QStringLiteral("Failed to create widget NoSuchWidget\n"));
    // dockUI given a non-widget (the int 1) raises TypeError; only the exception type is checked,
    // not its text.
    EXPECT_EQ(
        run(QStringLiteral("from morrow import app\ntry:\n app.dockUI(1)\nexcept TypeError:\n print('TypeError')\n")),
        QStringLiteral("TypeError\n"));
}

TEST_F(QtBridgeTest, WrappersGoWithTheirObjects) {
    // The count is compared with its value at the start rather than with zero, because wrappers
    // from earlier tests may still be alive.
    const int before = QtWrapper::count();
    // Widgets a script makes and lets go of leave nothing behind.
    EXPECT_EQ(run(QStringLiteral("from morrow import app\n"
                                 "def make():\n"
                                 "    for i in range(10000):\n"
                                 "        w = app.createUI('QLabel', 'label%d' % i)\n"
                                 "        w.text = 'x'\n"
                                 "    return w.windowTitle\n"
                                 "print(make())\n")),
              QStringLiteral("label9999\n"));
    // The 10000 labels are dropped one by one as `w` is rebound, and the last goes when make()
    // returns. The count coming back to `before` shows that each wrapper went with its label. The
    // expected "label9999" shows that windowTitle reads back the name given to createUI.
    EXPECT_EQ(QtWrapper::count(), before);
    // The script keeps a wrapper whose object goes: it says so.
    EXPECT_EQ(runWithForm(QStringLiteral("button = form.goButton\ndel form\n"
                                         "print(repr(button))\n"
                                         "try:\n button.text\nexcept RuntimeError as e:\n print(e)\n")),
              QStringLiteral("<Destroyed object>\nObject has been destroyed\n"));
    // Deleting `form` takes goButton's object with it, but the script still holds `button`. Its
    // wrapper answers with the destroyed texts instead of reaching a dead object.
    EXPECT_EQ(QtWrapper::count(), before);
}

TEST_F(QtBridgeTest, AtTheEndEveryWrapperGoesWithWhatItOwns) {
    const int before = QtWrapper::count();
    // Binds four wrappers: kept, timer, form and button.
    run(QStringLiteral("from morrow import app\nkept = app.createUI('QLabel', 'kept')\n"
                       "timer = app.createTimer()\nform = app.loadUI(%1)\nbutton = form.goButton\n")
            .arg(QLatin1Char('\'') + formPath() + QLatin1Char('\'')));
    // Each of the four names holds exactly one new wrapper, so the count grows by four.
    EXPECT_EQ(QtWrapper::count(), before + 4);
    // Deletes every wrapper together with the objects it owns, including wrappers older than this
    // test, which is why the count must fall to zero and not to `before`.
    QtWrapper::deleteAll();
    EXPECT_EQ(QtWrapper::count(), 0);
    // This second run shares the interpreter with the first, so `kept` and `button` still exist as
    // names, but their wrappers now report destroyed objects.
    EXPECT_EQ(run(QStringLiteral("print(repr(kept), repr(button))\n")),
              QStringLiteral("<Destroyed object> <Destroyed object>\n"));
}

TEST_F(QtBridgeTest, DockedWidgetsAndTimers) {
    // dockUI without an area is recorded by the host as area 1. A new timer reads an interval of
    // 1000. The loop processes events in slices until the timeout lambda fires; the expected "1
    // False" means one tick, after which the timer is no longer active.
    EXPECT_EQ(run(QStringLiteral("from morrow import app\n"
                                 "w = app.createUI('QLabel', 'probe')\napp.dockUI(w, 3)\napp.dockUI(w)\n"
                                 "t = app.createTimer('tick')\nprint(t.interval, t.objectName)\n"
                                 "t.interval = 5\nticks = []\nt.onTimeout = lambda timer: ticks.append(1)\n"
                                 "t.start(1)\n"
                                 "while not ticks:\n    app.processEvents(50)\n"
                                 "print(len(ticks), t.active)\n")),
              QStringLiteral("1000 tick\n1 False\n"));
    // The fake host records the dock calls in the order the script made them.
    EXPECT_EQ(host_.calls, (QStringList{QStringLiteral("dock 3"), QStringLiteral("dock 1")}));
}

// The text boxes a script makes, alone or in a form, take a paste of data
// that offers no format (what an X11 desktop hands over on a middle click
// when nobody owns the selection) as an edit that changes nothing: Qt's
// own text boxes crashed the IDE there.
TEST_F(QtBridgeTest, AScriptsTextBoxesTakeAPasteOfNothingAsAnEditThatChangesNothing) {
    // The form is written into the fixture's temporary folder, so it goes when the fixture does.
    const QString form = dir_.filePath(QStringLiteral("notes.ui"));
    QFile file(form);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The QTextBrowser is made writable in the .ui file, so that all five boxes are editable and
    // the script's print confirms it.
    file.write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
        " <widget class=\"QDialog\" name=\"notes\">\n"
        "  <layout class=\"QVBoxLayout\" name=\"layout\">\n"
        "   <item><widget class=\"QTextEdit\" name=\"formRich\"/></item>\n"
        "   <item><widget class=\"QPlainTextEdit\" name=\"formPlain\"/></item>\n"
        "   <item><widget class=\"QTextBrowser\" name=\"formBrowser\">\n"
        "    <property name=\"readOnly\"><bool>false</bool></property></widget></item>\n"
        "  </layout>\n </widget>\n</ui>\n");
    file.close();
    EXPECT_EQ(run(QStringLiteral("from morrow import app\n"
                                 "rich = app.createUI('QTextEdit', 'rich')\n"
                                 "plain = app.createUI('QPlainTextEdit', 'plain')\n"
                                 "form = app.loadUI('%1')\n"
                                 "for box in (rich, plain, form.formRich, form.formPlain, form.formBrowser):\n"
                                 "    box.setPlainText('kept')\n"
                                 "print(rich.readOnly, form.formBrowser.readOnly)\n")
                      .arg(form)),
              QStringLiteral("False False\n"));

    int seen = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        const QString name = widget->objectName();
        // Only the five boxes the script made are checked; every other widget in the application
        // is skipped.
        if (!QStringList{"rich", "plain", "formRich", "formPlain", "formBrowser"}.contains(name))
            continue;
        SCOPED_TRACE(name.toStdString());
        ++seen;
        // A fresh, empty QMimeData offers no format at all. The clipboard takes ownership of it.
        QApplication::clipboard()->setMimeData(new QMimeData);
        // qobject_cast to QTextEdit also matches the QTextBrowser, which derives from QTextEdit.
        if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
            rich->paste();
            // The paste of nothing must leave the text the script set exactly as it was.
            EXPECT_EQ(rich->toPlainText(), QStringLiteral("kept"));
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
            plain->paste();
            EXPECT_EQ(plain->toPlainText(), QStringLiteral("kept"));
        }
    }
    // Five names seen shows that no box went missing between the script and this check.
    EXPECT_EQ(seen, 5);
}

}  // namespace
