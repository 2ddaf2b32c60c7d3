// What the build environments' tests share: an application object, a
// throw-away installation and project folder, the project model behind the
// host's interfaces, and a build-event sink that records what it is told.
#pragma once

#include "morrow/component.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// Plain and HTML feedback both go to output, both debug kinds to debugOutput, each XML text stays
// its own entry, and finished holds one entry per reported end.
class RecordingEvents : public SingleComponent<IBuildEvents> {
public:
    void buildFinished(bool ok) override { finished << ok; }
    void feedback(const QString& text) override { output += text; }
    void feedbackHtml(const QString& text) override { output += text; }
    void debugFeedback(const QString& text) override { debugOutput += text; }
    void debugFeedbackHtml(const QString& text) override { debugOutput += text; }
    void xmlFeedback(const QString& text) override { xml << text; }

    QList<bool> finished;
    QString output;
    QString debugOutput;
    QStringList xml;
};

class BuildFixture : public testing::Test {
protected:
    BuildFixture() {
        // Static because QCoreApplication keeps references to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "dorvak_build_tests";
        static char* argv[] = {name, nullptr};
        // An application object left by an earlier test is reused; only one created here is
        // deleted with the fixture.
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        // sink keeps the raw object for inspecting what it recorded, while events_ holds the
        // interface reference the destructor releases.
        events_ = queryComponent<IBuildEvents>(sink = new RecordingEvents, IID_IBuildEvents);
    }
    ~BuildFixture() override {
        if (projectInterface_)
            projectInterface_->release();
        events_->release();
    }

    QString path(const QString& name) const {
        return QString::fromStdString((dir_.path() / name.toStdString()).string());
    }
    void write(const QString& name, const QByteArray& bytes, bool executable = false) {
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile file(path(name));
        // On a failed open ASSERT_TRUE returns from write and fails the test, so nothing is
        // written.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    QString read(const QString& name) const {
        QFile file(path(name));
        // A missing or unreadable file reads as an empty string.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Loads <folder>/<name>.mrw, written from `xml` first.
    IProject* loadProject(const QString& folder, const QString& name, const QByteArray& xml) {
        write(folder + QLatin1Char('/') + name + QStringLiteral(".mrw"), xml);
        project_ = std::make_unique<Project>();
        EXPECT_TRUE(project_->load(path(folder + QLatin1Char('/') + name + QStringLiteral(".mrw"))));
        // Only one project interface is kept: loading again releases the earlier one before
        // replacing it.
        if (projectInterface_)
            projectInterface_->release();
        projectInterface_ = newProjectInterface(project_.get());
        return projectInterface_;
    }

    // Processes events until the run reports its end.
    bool waitFinished(int count = 1, int timeoutMs = 30000) {
        QDeadlineTimer deadline(timeoutMs);
        // Polls in 20 ms slices until count finishes are recorded or the deadline passes.
        while (sink->finished.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more pass delivers feedback posted after the finish event, such as the closing text
        // a run posts last.
        QCoreApplication::processEvents();
        return sink->finished.size() >= count;
    }

    RecordingEvents* sink = nullptr;
    IBuildEvents* events() const { return events_; }

private:
    std::unique_ptr<QCoreApplication> app_;
    testsupport::TempDir dir_;
    std::unique_ptr<Project> project_;
    IProject* projectInterface_ = nullptr;
    IBuildEvents* events_ = nullptr;
};
