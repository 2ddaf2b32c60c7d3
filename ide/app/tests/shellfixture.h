// The main window over workspaces written for the test: projects whose build
// and execution environments are the shared test environments, each with the
// option words it is given (see cli/tests/testplugin), read through the
// project model and opened by the window.
#pragma once

#include "morrow/app/mainwindow.h"
#include "morrow/document.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"
#include "morrowfixture.h"

#include <QDateTime>
#include <QLibrary>

#include <optional>
#include <ostream>

// Test messages name the IDE states.
inline std::ostream& operator<<(std::ostream& out, IdeState state) { return out << IdeSession::name(state); }

// The test environments' feature keys.
inline const char* const kTestBuildKey = "{d2a7e4f0-5c1b-4e8a-9f3d-2b6c8a1e7f40}";
inline const char* const kTestExecutionKey = "{3c9e1b7a-8f2d-4a6b-b1e5-7d4c2a9f6e81}";

// One project of a workspace: its file's base name, its environments'
// option texts (none: no environment of that kind), its configurations (the
// first current) and its display name (the base name when null).
struct ProjectSpec {
    ProjectSpec(QString name, std::optional<QString> buildOption = std::nullopt,
                std::optional<QString> executionOption = std::nullopt,
                QStringList configurations = {QStringLiteral("Debug")}, QString displayName = QString())
        : name(std::move(name)),
          buildOption(std::move(buildOption)),
          executionOption(std::move(executionOption)),
          configurations(std::move(configurations)),
          displayName(std::move(displayName)) {}

    QString name;
    std::optional<QString> buildOption;
    std::optional<QString> executionOption;
    QStringList configurations;
    QString displayName;
};

class ShellTest : public MorrowTest {
protected:
    ShellTest() {
        useShippedConfig();
        installTestEnvironments();
    }
    ~ShellTest() override {
        if (window_) {
            for (Document* document : window_->workspace()->documents())
                document->setModified(false);
            window_->viewManager()->closeAll();
        }
        window_.reset();
    }

    MainWindow& build() {
        if (!app_)
            start();
        warnings().clear();
        window_ = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
        return *window_;
    }

    QString writeProject(const ProjectSpec& spec) {
        QString root =
            QStringLiteral("<project name=\"%1\"").arg(spec.displayName.isNull() ? spec.name : spec.displayName);
        if (spec.buildOption)
            root += QStringLiteral(
                        " buildenvironment=\"%1\" buildenvironmentname=\"Test Build\" "
                        "buildenvironmentoption=\"%2\"")
                        .arg(QLatin1String(kTestBuildKey), *spec.buildOption);
        if (spec.executionOption)
            root += QStringLiteral(
                        " executionenvironment=\"%1\" executionenvironmentname=\"Test Execution\" "
                        "executionenvironmentoption=\"%2\"")
                        .arg(QLatin1String(kTestExecutionKey), *spec.executionOption);
        QString configurations;
        for (const QString& name : spec.configurations)
            configurations += QStringLiteral(
                                  "<configuration name=\"%1\"><property key=\"k\">v</property>"
                                  "</configuration>")
                                  .arg(name);
        const QString text = root + QStringLiteral("><properties currentconfiguration=\"%1\">%2</properties></project>")
                                        .arg(spec.configurations.value(0), configurations);
        return writeFile(spec.name + QStringLiteral(".mrw"), text.toUtf8());
    }
    // A workspace of the projects, written beside them.
    QString writeWorkspace(const QString& name, const QList<ProjectSpec>& projects) {
        QString text = QStringLiteral("<workspace name=\"%1\">").arg(name);
        for (const ProjectSpec& spec : projects) {
            writeProject(spec);
            text += QStringLiteral("<project path=\"%1.mrw\"/>").arg(spec.name);
        }
        return writeFile(name + QStringLiteral(".mrk"), (text + QStringLiteral("</workspace>")).toUtf8());
    }
    // The file's disk time moved `seconds` past now, as when another
    // program wrote it.
    static void touch(const QString& path, int seconds = 60) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
    }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(root()).filePath(QStringLiteral("work/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        return path;
    }
    MainWindow& open(const QList<ProjectSpec>& projects) {
        MainWindow& window = window_ ? *window_ : build();
        EXPECT_TRUE(window.openWorkspace(writeWorkspace(QStringLiteral("ws"), projects), false))
            << warnings().join('\n').toStdString();
        return window;
    }

    // What the test environments saw, read from the loaded plug-in.
    QLibrary& environments() {
        if (!library_.isLoaded()) {
            library_.setFileName(QDir(root()).filePath(QStringLiteral("plugins/testenvironments.so")));
            EXPECT_TRUE(library_.load()) << library_.errorString().toStdString();
        }
        return library_;
    }
    int environmentsAlive() { return call<int (*)()>("testEnvironmentsAlive")(); }
    int hostReferencesHeld() { return call<int (*)()>("testEnvironmentsHostReferences")(); }
    QStringList callLog() {
        QStringList log;
        call<void (*)(QStringList*)>("testEnvironmentsLog")(&log);
        return log;
    }
    void clearCallLog() { call<void (*)()>("testEnvironmentsClearLog")(); }
    // The objects the library has made for a feature key so far.
    int objectsMade(const QString& key) { return call<int (*)(const QString*)>("testEnvironmentsMade")(&key); }

    QStringList boxTexts() const {
        QStringList texts;
        for (const prompter::Box& box : prompter_.boxes())
            texts << box.text;
        return texts;
    }

    std::unique_ptr<MainWindow> window_;

private:
    template <typename Function>
    Function call(const char* name) {
        auto function = reinterpret_cast<Function>(environments().resolve(name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }
    QLibrary library_;
};
