// The staged IDE driven headless by a project's scripts, as a user runs it:
// QT_QPA_PLATFORM=offscreen morrow -p <project>, the scripts' answer recorded
// in the settings beforehand, the command window's output on standard output.
#include "testsupport/process.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

class HeadlessScripts : public ::testing::Test {
protected:
    HeadlessScripts() {
        fs::create_directories(dir_ / "home");
        options_.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                {"HOME", (dir_ / "home").string()},
                                {"XDG_CONFIG_HOME", (dir_ / "home").string()},
                                {"XDG_DATA_HOME", (dir_ / "home").string()}};
    }

    // The user's Yes to the project's load scripts, kept where morrow looks
    // for it: per project file and list of scripts with their contents.
    void agreeToScripts(const fs::path& project, const std::vector<fs::path>& onLoad) {
        QStringList asked{text(fs::canonical(project))};
        for (const fs::path& script : onLoad) {
            const QByteArray contents = QByteArray::fromStdString(readFile(script));
            asked << text(fs::canonical(script)) + QLatin1Char('\t') +
                         QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex());
        }
        asked << QString();
        const QByteArray key =
            QCryptographicHash::hash(asked.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex();
        QSettings settings(text(dir_ / "home" / "Tessaly" / "Morrow.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("3/ProjectScripts/") + QString::fromLatin1(key), true);
    }

    testsupport::ProcessResult morrow(const fs::path& project) {
        options_.workingDirectory = project.parent_path();
        return testsupport::runProcess(testsupport::stagedProgram("morrow"), {"-p", project.filename().string()},
                                       options_);
    }

    // The lines of the output that start with the prefix.
    static std::vector<std::string> linesOf(const std::string& out, const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    testsupport::TempDir dir_;
    testsupport::ProcessOptions options_;
};

TEST_F(HeadlessScripts, TheDriveExampleBuildsRunsReadsMemoryAndEnds) {
    for (const char* folder : {"scripting", "vek"})
        fs::copy(testsupport::sourceDir() / "examples" / folder, dir_ / folder);
    for (const char* made : {"blink.vpv", "blink.vdv", "blink.sym"})
        fs::remove(dir_ / "vek" / made);
    const fs::path project = dir_ / "scripting" / "drive.mrw";
    agreeToScripts(project, {dir_ / "scripting" / "drive.py"});

    const auto result = morrow(project);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "drive: "),
              (std::vector<std::string>{
                  "drive: projects: Drive - 'drive'",
                  "drive: opened blink.asm in the editor",
                  "drive: built Default: drive.vdv, drive.vpv",
                  "drive: running Drive - 'drive' on the simulator",
                  "drive: stopped at line 47 of blink.asm: program status 0, processor status 1",
                  "drive: \"Data\" memory, Word16, 0x0000 to 0xFFFF",
                  "drive: counter at 0x0200: 0 flashes left",
                  "drive: constants at 0x4000: $flashes 5, mask 0x00012345",
                  "drive: debugger stopped, closing Morrow",
              }))
        << result.out;
    EXPECT_TRUE(fs::exists(dir_ / "scripting" / "drive.mrk")) << "the workspace -p makes beside the project";
}

TEST_F(HeadlessScripts, TheDspExampleStopsAtABreakpointOnTheSimulatedChipAndReadsItsSymbols) {
    fs::copy(testsupport::sourceDir() / "examples" / "dorvak", dir_ / "dorvak");
    const fs::path project = dir_ / "dorvak" / "drive.mrw";
    agreeToScripts(project, {dir_ / "dorvak" / "drive.py"});

    const auto result = morrow(project);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "drive: "),
              (std::vector<std::string>{
                  "drive: built Debug: drive.dlo",
                  "drive: breakpoint at gain.asm:18",
                  "drive: stopped at gain.asm:18, PC 0x4, r1 0x0",
                  "drive: Dorvak, 3.19; modules $gain, $mixer",
                  "drive: $gain.samples: [0..15] of 24-bit unsigned integer, [0] written 0x1234, read back 0x1234",
                  "drive: $mixer.level: 24-bit unsigned integer = 256",
                  "drive: code labels: $gain.scale 0x0, $gain.loopEnd 0x7, $mix 0x9",
                  "drive: debugger stopped, closing Morrow",
              }))
        << result.out;
}

TEST_F(HeadlessScripts, ARaisingScriptShowsItsTracebackAndTheNextOneStillRuns) {
    writeFile(dir_ / "raise.py", "raise ValueError('no such board')\n");
    writeFile(dir_ / "report.py",
              "from morrow import app\n"
              "open('report.txt', 'w').write('projects: %d\\n' % len(app.projects))\n"
              "app.doAction('fileExit')\n");
    const std::string onLoad =
        "<properties><configuration name=\"Debug\"><property key=\"runAtProjectLoad\">1"
        "</property></configuration></properties>";
    writeFile(dir_ / "two.mrw", "<project name=\"Two\"><file path=\"raise.py\">" + onLoad +
                                    "</file><file path=\"report.py\">" + onLoad +
                                    "</file><properties currentconfiguration=\"Debug\"><configuration "
                                    "name=\"Debug\"/></properties></project>\n");
    agreeToScripts(dir_ / "two.mrw", {dir_ / "raise.py", dir_ / "report.py"});

    const auto result = morrow(dir_ / "two.mrw");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Traceback (most recent call last):"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ValueError: no such board\n"), std::string::npos) << result.out;
    EXPECT_EQ(readFile(dir_ / "report.txt"), "projects: 1\n");
}

}  // namespace
