// The staged plug-in library as its loader sees it: the two exports, the
// feature list and the objects created for each key.
#include "dorvak/plugin/common/testing/quietevents.h"
#include "morrow/component.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/interfaces.h"
#include "morrow/project/project.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLibrary>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class Plugin : public testing::Test {
protected:
    // argc and argv are static because QApplication keeps using them after its constructor
    // returns. SetUp loads the staged library, calls its exported factory, and asks the result for
    // IExtensionPlugin. It then drops the factory object's own reference, so `plugin` holds only
    // the one the query handed back.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "dorvak_plugin_tests";
        static char* argv[] = {name, nullptr};
        // A process can have only one application object, so one is created only when no earlier
        // test made it. `app` stays null otherwise.
        if (!QCoreApplication::instance())
            app = std::make_unique<QApplication>(argc, argv);
        library.setFileName(QString::fromStdString((testsupport::stageDir() / "plugins" / "dorvak.so").string()));
        ASSERT_TRUE(library.load()) << library.errorString().toStdString();
        using Instantiate = QUnknownInterface* (*)();
        // A factory that cannot be resolved stops the test here, before it is ever called through
        // a null pointer.
        auto instantiate = reinterpret_cast<Instantiate>(library.resolve("ucm_instantiate"));
        ASSERT_NE(instantiate, nullptr);
        QUnknownInterface* object = instantiate();
        QUnknownInterface* out = nullptr;
        ASSERT_EQ(object->queryInterface(IID_IExtensionPlugin, &out), QS_OK);
        object->release();
        plugin = static_cast<IExtensionPlugin*>(out);
    }
    // Only the plug-in interface is released here. The QLibrary is simply destroyed with the
    // fixture.
    void TearDown() override {
        if (plugin)
            plugin->release();
    }

    std::unique_ptr<QApplication> app;
    QLibrary library;
    IExtensionPlugin* plugin = nullptr;
};

TEST_F(Plugin, IdentifiesItself) {
    using Verification = const char* (*)();
    auto verification = reinterpret_cast<Verification>(library.resolve("qt_ucm_query_verification_data"));
    ASSERT_NE(verification, nullptr);
    // The text must be identical to the component string the plug-in exports.
    EXPECT_STREQ(verification(), "Morrow-Plugin/Dorvak/3/19");
    EXPECT_EQ(plugin->name(), QStringLiteral("Dorvak"));
    EXPECT_EQ(plugin->version(), QStringLiteral("3.19"));
    EXPECT_EQ(plugin->icon().size(), QSize(32, 32));
}

TEST_F(Plugin, CreatesItsFeatures) {
    const QStringList keys = plugin->featureList();
    // Index 2 is the execution environment, which the first loop never reaches because `names` has
    // two entries. The second loop starts at 3.
    ASSERT_EQ(keys, QStringList({"{6907f3f0-0ed4-11d8-be02-0050dadfe87d}", "{ad84b3cf-4bfb-4491-b367-77521a64130e}",
                                 "{2ca81310-0ecd-11d8-be02-0050dadfe87d}", "{8220180e-4e63-46de-838b-5c6327b90aee}",
                                 "{0753f92b-2769-4fae-a707-788c5158dfde}"}));
    // Entry i names the build environment created for keys[i].
    const QStringList names = {"Dorvak Build", "Command Line Build Environment"};
    for (int i = 0; i < names.size(); ++i) {
        IExtension* feature = plugin->create(keys[i]);
        ASSERT_NE(feature, nullptr) << keys[i].toStdString();
        EXPECT_EQ(feature->type(), int(BuildEnvironmentExtension));
        EXPECT_EQ(feature->name(), names[i]);
        QUnknownInterface* out = nullptr;
        ASSERT_EQ(feature->queryInterface(IID_IBuildEnvironment, &out), QS_OK);
        // The command-line environment's definitions come from the library's resource.
        const QString definitions = static_cast<IBuildEnvironment*>(out)->propertiesXml();
        // Only i == 1, the command-line environment, is expected to carry the "build" property
        // key.
        EXPECT_EQ(definitions.contains(QLatin1String("key=\"build\"")), i == 1);
        out->release();
        // Once the interface pointer is released, a count of 0 here shows that the feature held no
        // other references.
        EXPECT_EQ(feature->release(), 0u);
    }
    for (int i = 3; i < keys.size(); ++i) {
        IExtension* type = plugin->create(keys[i]);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->type(), int(TextDocumentTemplateExtension));
        QUnknownInterface* out = nullptr;
        ASSERT_EQ(type->queryInterface(IID_ITextDocTemplate, &out), QS_OK);
        EXPECT_EQ(static_cast<ITextDocTemplate*>(out)->extensions(),
                  QStringList(i == 3 ? QStringLiteral("asm") : QStringLiteral("map")));
        out->release();
        EXPECT_EQ(type->release(), 0u);
    }
    // An upper-cased known key must not be matched.
    EXPECT_EQ(plugin->create(keys.first().toUpper()), nullptr);
}

TEST_F(Plugin, CreatesTheExecutionEnvironmentForItsLowerCaseKeyOnly) {
    const QString key = QStringLiteral("{2ca81310-0ecd-11d8-be02-0050dadfe87d}");
    EXPECT_EQ(plugin->create(key.toUpper()), nullptr);
    IExtension* environment = plugin->create(key);
    ASSERT_NE(environment, nullptr);
    EXPECT_EQ(environment->type(), int(ExecutionEnvironmentExtension));
    EXPECT_EQ(environment->name(), QStringLiteral("Dorvak Environment"));
    QUnknownInterface* registers = nullptr;
    ASSERT_EQ(environment->queryInterface(IID_IRegisters, &registers), QS_OK);
    // `out` is preset to a non-null sentinel so the next check proves that a failed query writes
    // nullptr back.
    QUnknownInterface* out = reinterpret_cast<QUnknownInterface*>(1);
    EXPECT_EQ(registers->queryInterface(QUuid(), &out), QE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // One count for all of its interfaces: 2 now, and the last release deletes it.
    EXPECT_EQ(registers->addRef(), 2u);
    EXPECT_EQ(environment->release(), 2u);
    EXPECT_EQ(registers->release(), 1u);
    EXPECT_EQ(registers->release(), 0u);
}

// The plug-in is a library of its own, so only the host's events can tell it
// which window is the IDE's: its dialogs hang off the window the host offers,
// and off none when the host offers none.
TEST_F(Plugin, ItsDialogsHangOffTheMainWindowTheHostOffers) {
    QWidget window;
    // The same steps run twice: once with a real window offered by the host, and once with none.
    for (QWidget* offered : {&window, static_cast<QWidget*>(nullptr)}) {
        IExtension* feature = plugin->create(QStringLiteral("{2ca81310-0ecd-11d8-be02-0050dadfe87d}"));
        ASSERT_NE(feature, nullptr);
        auto* environment = queryComponent<IExecutionEnvironment>(feature, IID_IExecutionEnvironment);
        auto* commands = queryComponent<IExtensionCommands>(feature, IID_IExtensionCommands);
        ASSERT_NE(commands, nullptr);
        // The host object is given its own reference here and releases it at the end of the pass.
        auto* host = new QuietEvents;
        host->addRef();
        host->window = offered;
        Project project(QStringLiteral("p"), QDir::tempPath());
        IProject* projectInterface = newProjectInterface(&project);
        environment->initialise(projectInterface, host, QString());

        // `parent` starts as a sentinel that neither expected value equals. If no modal dialog
        // ever appears, the check fails in both passes, including the null one.
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        // executeCommand runs a modal dialog's event loop, and this zero-delay timer fires inside
        // it. It records the dialog's parent and rejects the dialog, which lets executeCommand
        // return.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            parent = dialog ? dialog->parentWidget() : parent;
            if (auto* shown = qobject_cast<QDialog*>(dialog))
                shown->reject();
        });
        commands->executeCommand(QStringLiteral("databreakpoint"));
        EXPECT_EQ(parent, offered);

        // Everything is released in roughly the reverse order it was obtained: the feature's
        // interfaces, the feature, the project interface, then the host.
        commands->release();
        environment->release();
        feature->release();
        projectInterface->release();
        host->release();
    }
}

}  // namespace
