// A throw-away installation of the IDE for tests in the process: bin/,
// config/ and plugins/ under a temporary root, a home and settings folder of
// the test's own, the warnings the IDE prints, and the boxes it shows.
#pragma once

#include "morrow/app/ideapplication.h"
#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/qtprint.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Each test gets its own temporary root and message handler. The application object is created
// only when start() is called.
class MorrowTest : public ::testing::Test {
protected:
    // The installation folders are created under the temporary directory, which is removed when
    // the fixture is destroyed.
    MorrowTest() {
        root_ = QDir(install_.path());
        for (const char* sub : {"bin", "config", "plugins", "python"})
            root_.mkpath(QLatin1String(sub));
        // The text formats come with every installation.
        QFile::copy(QStringLiteral(MORROW_TEXTFORMATS), root_.filePath(QStringLiteral("config/textformats.xml")));
        // The warnings list is static and shared by all tests, so it is emptied for each one.
        warnings().clear();
        // The previous handler is kept so the destructor can put it back.
        previousHandler_ = qInstallMessageHandler(&MorrowTest::record);
    }
    ~MorrowTest() override {
        // The application is destroyed before the handler is restored, so warnings printed during
        // shutdown are still recorded.
        app_.reset();
        qInstallMessageHandler(previousHandler_);
    }

    QString root() const { return root_.path(); }
    QString programFolder() const { return root_.filePath(QStringLiteral("bin")); }

    void writeConfig(const QString& name, const QByteArray& text) {
        QFile file(root_.filePath(QStringLiteral("config/") + name));
        // An ASSERT in a void function ends the helper on failure; the test itself goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    void copyFile(const QString& from, const QString& to) {
        // QFile::copy does not overwrite an existing file, so the target is removed first.
        QFile::remove(root_.filePath(to));
        ASSERT_TRUE(QFile::copy(from, root_.filePath(to))) << from.toStdString();
    }
    void useShippedConfig() { copyFile(QStringLiteral(MORROW_UICONFIG), QStringLiteral("config/uiconfig.xml")); }
    void useFixtureConfig(const char* name) {
        copyFile(QStringLiteral(MORROW_FIXTURES "/") + QLatin1String(name), QStringLiteral("config/uiconfig.xml"));
    }
    void installPlugin(const char* name) {
        copyFile(QStringLiteral(MORROW_TEST_PLUGINS "/") + QLatin1String(name) + QStringLiteral(".so"),
                 QStringLiteral("plugins/") + QLatin1String(name) + QStringLiteral(".so"));
    }
    void installBranding() { copyFile(QStringLiteral(MORROW_BRANDING), QStringLiteral("bin/branding.so")); }
    // The shared test environments (build and execution), as a plug-in of
    // this installation.
    void installTestEnvironments() {
        copyFile(QStringLiteral(MORROW_TEST_ENVIRONMENTS), QStringLiteral("plugins/testenvironments.so"));
    }
    // A value in the IDE's settings before it starts.
    void setSetting(const QString& key, const QVariant& value) {
        // The IDE's settings are read in the INI format at user scope under this organisation and
        // application; every key lives under the "3/" group.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"),
                           QStringLiteral("Morrow"));
        settings.setValue(QStringLiteral("3/") + key, value);
    }

    IDEApplication& start() {
        // A new application replaces any earlier one. argc_ and argv_ are static because a Qt
        // application keeps references to them for its whole lifetime.
        app_ = std::make_unique<IDEApplication>(argc_, argv_, programFolder());
        return *app_;
    }

    static QStringList& warnings() {
        // A function-local static lets the static message handler reach the list without a fixture
        // instance.
        static QStringList list;
        return list;
    }
    static int countWarnings(const QString& text) {
        int n = 0;
        for (const QString& warning : warnings())
            n += warning == text ? 1 : 0;
        return n;
    }

    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    QTemporaryDir install_;
    QDir root_;
    std::unique_ptr<IDEApplication> app_;

    static inline int argc_ = 1;
    static inline char program_[] = "morrow";
    static inline char* argv_[] = {program_, nullptr};

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        // Only warnings and critical messages are kept. Every message is handled here and not
        // passed on to the previous handler.
        if (type == QtWarningMsg || type == QtCriticalMsg)
            warnings().append(message);
    }
    QtMessageHandler previousHandler_ = nullptr;
};
