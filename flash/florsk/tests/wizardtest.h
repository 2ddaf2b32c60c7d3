// The fixture of the wizard's headless tests: an application object, a
// home and settings folder of the test's own, recorded message boxes, file
// dialogs answered by the test, and the engine's search calls replaced by
// lists the test gives.
#pragma once

#include "florsk/app.h"
#include "florsk/engine.h"
#include "florsk/filedialog.h"
#include "florsk/pages.h"
#include "florsk/sheet.h"

#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include "../../../sim/tests/dfu_script.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

class WizardTest : public ::testing::Test {
protected:
    WizardTest() {
        app_ = prompter::makeTestApplication();
        calls().usbDevices = [this] { return usbDevices; };
        calls().comPorts = [this](const QStringList&) { return comPorts; };
        calls().baudRates = [this](const QString& port) {
            return port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? baudRates : QStringList();
        };
        florsk::DFUFileDialog::setRunner([this](florsk::DFUFileDialog& dialog) {
            ++fileDialogs;
            return fileDialogAnswer ? fileDialogAnswer(dialog) : QString();
        });
        writeValidFile(valid, "golden firmware");
    }
    ~WizardTest() override {
        calls() = florsk::defaultEngineCalls();
        florsk::DFUFileDialog::setRunner(nullptr);
    }

    static florsk::EngineCalls& calls() { return florsk::engineCalls(); }

    // An upgrade file with a comment (or none).
    void writeValidFile(const QString& path, const std::string& comment) {
        auto bytes = dfuscript::bytes("FILE");
        std::string file(bytes.begin(), bytes.end());
        testsupport::writeFile(path.toStdString(), file);
        if (comment != "golden firmware") {
            ASSERT_TRUE(calls().setComment(path, QString::fromStdString(comment)));
        }
    }

    // Builds the wizard for a command line (a demonstration build: the
    // simulated connection is offered) and shows it.
    florsk::DFUSheet& start(const QStringList& arguments,
                            const QString& specialBuild = QStringLiteral("Demonstration")) {
        wizard_ = std::make_unique<florsk::FlorskApp>(
            florsk::VersionValues{QStringLiteral("4.1-Release"), specialBuild, QStringLiteral("Copyright (C) test")});
        florsk::DFUSheet& sheet = wizard_->prepare(arguments);
        QObject::connect(&sheet, &florsk::DFUSheet::pageActivated, [this](int id) { visited.append(id); });
        sheet.show();
        settle();
        return sheet;
    }
    florsk::DFUSheet& sheet() { return *wizard_->sheet(); }
    int active() { return sheet().activePage() ? sheet().activePage()->id() : 0; }

    // Lets the posted steps run.
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    static bool pumpUntil(const std::function<bool()>& condition, int limitMs = 20000) {
        return prompter::waitWithEvents(condition, limitMs);
    }

    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<florsk::FlorskApp> wizard_;
    testsupport::TempDir dir_;
    const QString valid = QString::fromStdString((dir_ / "valid.dfu").string());
    const QString missing = QString::fromStdString((dir_ / "missing.dfu").string());

    QStringList usbDevices;
    QStringList comPorts{QStringLiteral("COM1"), QStringLiteral("COM10")};
    QStringList baudRates{QStringLiteral("115200"), QStringLiteral("921600")};
    QList<int> visited;
    int fileDialogs = 0;
    std::function<QString(florsk::DFUFileDialog&)> fileDialogAnswer;
};
