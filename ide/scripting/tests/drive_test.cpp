// The staged IDE driven headless by a project's scripts, as a user runs it:
// QT_QPA_PLATFORM=offscreen morrow -p <project>, the scripts' answer recorded
// in the settings beforehand, the command window's output on standard output.
#include "testsupport/background.h"
#include "testsupport/process.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

    testsupport::ProcessResult morrow(const fs::path& project) { return morrow("-p", project); }
    // Morrow on a project ("-p") or a workspace ("-w"), started in its folder.
    testsupport::ProcessResult morrow(const char* option, const fs::path& file) {
        options_.workingDirectory = file.parent_path();
        return testsupport::runProcess(testsupport::stagedProgram("morrow"), {option, file.filename().string()},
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

    static int countOf(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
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

// The DSP example opened on its own (its workspace made beside it) and as
// the project of a workspace one folder up, with and without an output
// folder of its own: the build leaves its outputs in the project's folder
// (or in the output folder inside it), where the debugger finds them, and
// nothing beside a workspace of another folder.
TEST_F(HeadlessScripts, TheDspExampleStopsAtABreakpointOnTheSimulatedChipAndReadsItsSymbols) {
    const struct {
        const char* workspaceFolder;  // below the test's folder
        const char* projectFolder;  // below the workspace's; empty: the project opened on its own
        const char* outputDir;  // the project's "outputDir"
    } cases[] = {{"alone", "", ""}, {"ws", "a", ""}, {"out", "a", "out"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.workspaceFolder) + "/" + c.projectFolder + " " + c.outputDir);
        const fs::path workspaceFolder = dir_ / c.workspaceFolder;
        const fs::path folder = workspaceFolder / c.projectFolder;
        fs::create_directories(folder.parent_path());
        fs::copy(testsupport::sourceDir() / "examples" / "dorvak", folder);
        const fs::path project = folder / "drive.mrw";
        if (*c.outputDir) {
            std::string text = readFile(project);
            const std::string defines = "<property key=\"defines\">TAPS=4</property>";
            ASSERT_NE(text.find(defines), std::string::npos);
            text.insert(text.find(defines), std::string("<property key=\"outputDir\">") + c.outputDir + "</property>");
            writeFile(project, text);
        }
        agreeToScripts(project, {folder / "drive.py"});

        testsupport::ProcessResult result;
        if (*c.projectFolder) {
            writeFile(workspaceFolder / "ws.mrk", std::string("<workspace name=\"ws\"><project path=\"") +
                                                      c.projectFolder + "/drive.mrw\"/></workspace>\n");
            result = morrow("-w", workspaceFolder / "ws.mrk");
        } else {
            result = morrow(project);
        }
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(linesOf(result.out, "drive: "),
                  (std::vector<std::string>{
                      // (the script lists the project's folder)
                      *c.outputDir ? "drive: built Debug: " : "drive: built Debug: drive.dlo",
                      "drive: breakpoint at gain.asm:18",
                      "drive: stopped at gain.asm:18, PC 0x4, r1 0x0",
                      "drive: Dorvak, 3.19; modules $gain, $mixer",
                      "drive: $gain.samples: [0..15] of 24-bit unsigned integer, [0] written 0x1234, read back "
                      "0x1234",
                      "drive: $mixer.level: 24-bit unsigned integer = 256",
                      "drive: code labels: $gain.scale 0x0, $gain.loopEnd 0x7, $mix 0x9",
                      "drive: debugger stopped, closing Morrow",
                  }))
            << result.out << result.err;
        for (const char* made : {"drive.dlo", "drive.dsm", "drive.pm", "drive.dm1", "drive.dm2"})
            EXPECT_TRUE(fs::exists(folder / c.outputDir / made)) << made;
        if (*c.projectFolder) {
            std::vector<std::string> beside;
            for (const auto& entry : fs::directory_iterator(workspaceFolder))
                beside.push_back(entry.path().filename().string());
            std::sort(beside.begin(), beside.end());
            EXPECT_EQ(beside, (std::vector<std::string>{c.projectFolder, "ws.mrk"}));
        }
    }
}

// The DSP debugger over the host link to a chip whose firmware stops
// answering once the program is loaded: the first unanswered command ends
// the session with a box that names the cause, the status turns unknown
// (nothing ran), reading a register fails with the same cause and neither
// it nor stopping waits for anything.
TEST_F(HeadlessScripts, ASilentChipEndsTheDspSessionAndNothingWaitsForIt) {
    fs::copy(testsupport::sourceDir() / "examples" / "dorvak", dir_ / "dorvak");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    // The chip's port map in a runtime folder of this test's own, for the
    // chip and for morrow; the process's own folder comes back afterwards,
    // so that the tests after this one keep their chips in it.
    struct RestoreRuntime {
        std::string folder = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        ~RestoreRuntime() {
            if (folder.empty())
                unsetenv("XDG_RUNTIME_DIR");
            else
                setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
    } restore;
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    options_.environment["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    options_.timeoutSeconds = 50;
    std::string project = readFile(dir_ / "dorvak" / "drive.mrw");
    const std::string spi = "[SPI|SPITRANS=DORSIM SPIPORT=0 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100]";
    ASSERT_NE(project.find(spi), std::string::npos);
    project.replace(project.find(spi), spi.size(), "[vxsp|com7|115200]");
    project.replace(project.find("drive.py"), 8, "silent.py");
    writeFile(dir_ / "dorvak" / "drive.mrw", project);
    writeFile(dir_ / "dorvak" / "silent.py",
              "import time\n"
              "from morrow import app\n"
              "def say(text):\n"
              "    print('silent: ' + text)\n"
              "def within(began, seconds):\n"
              "    return 'at once' if time.time() - began < seconds else 'after %.1f s' % (time.time() - began)\n"
              "try:\n"
              "    app.currentProject.build()\n"
              "    processor = app.debugger.currentProcessor\n"
              "    app.debugger.run()\n"
              "    deadline = time.time() + 15\n"
              "    while processor.programStatus != 3 and time.time() < deadline:\n"
              "        app.processEvents(50)\n"
              "    say('program status %d' % processor.programStatus)\n"
              "    began = time.time()\n"
              "    try:\n"
              "        say('PC 0x%X' % processor.registers['PC'])\n"
              "    except Exception as error:\n"
              "        say('PC: %s' % error)\n"
              "    say('the read failed ' + within(began, 0.5))\n"
              "    began = time.time()\n"
              "    app.debugger.stop()\n"
              "    say('stopped ' + within(began, 0.5))\n"
              "finally:\n"
              "    app.doAction('fileExit')\n");
    agreeToScripts(dir_ / "dorvak" / "drive.mrw", {dir_ / "dorvak" / "silent.py"});

    // The chip answers its first 20 units (the start of the session, part
    // of the load) and then nothing.
    testsupport::BackgroundProcess chip(testsupport::stagedProgram("veltrixvxsp"),
                                        {"--pty", "--port", "com7", "--set", "SIMDSPVERSION=100", "--set-after", "20",
                                         "--set", "SIMVXCMDLOSE=1000", "--log", (dir_ / "chip.log").string()},
                                        dir_ / "chip.out");
    ASSERT_TRUE(chip.waitForOutput("serving")) << chip.output();
    const auto result = morrow(dir_ / "dorvak" / "drive.mrw");

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(linesOf(result.out, "silent: "), (std::vector<std::string>{
                                                   "silent: program status 3",
                                                   "silent: PC: Failed to read register 'PC': the debugging "
                                                   "session ended. The chip does not answer: it sent no reply to "
                                                   "a command within 2000 ms.",
                                                   "silent: the read failed at once",
                                                   "silent: stopped at once",
                                               }))
        << result.out << result.err;
    // One box, naming the cause.
    EXPECT_EQ(countOf(result.err, "Dorvak Error"), 1) << result.err;
    EXPECT_NE(result.err.find("Connection with the Dorvak module has been lost."), std::string::npos);
    EXPECT_NE(result.err.find("The chip does not answer: it sent no reply to a command within 2000 ms."),
              std::string::npos)
        << result.err;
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

// A script's one project, written inline: its files, the first of them the
// script that runs when it loads.
void writeScriptProject(const fs::path& project, const std::vector<std::string>& files) {
    const std::string onLoad =
        "<properties><configuration name=\"Debug\"><property key=\"runAtProjectLoad\">1"
        "</property></configuration></properties>";
    std::string text = "<project name=\"Script\">";
    for (size_t i = 0; i < files.size(); ++i)
        text += "<file path=\"" + files[i] + "\">" + (i == 0 ? onLoad : std::string()) + "</file>";
    writeFile(project, text +
                           "<properties currentconfiguration=\"Debug\"><configuration name=\"Debug\"/>"
                           "</properties></project>\n");
}

// Opening what cannot be made raises and leaves nothing behind: no
// document that could never be saved, so the IDE still ends.
TEST_F(HeadlessScripts, OpeningWhatCannotBeMadeRaisesAndMorrowStillEnds) {
    const struct {
        const char* call;
        const char* raised;
    } cases[] = {
        {"app.editor.openDocument(missing + '/x.c')", "Error opening document '%s/x.c'."},
        {"app.openWorkspace(missing + '/x.mrk')", "Cannot open workspace '%s/x.mrk'"},
        {"app.openWorkspace(missing + '/x.mrw')", "Cannot open workspace '%s/x.mrw'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const fs::path folder = dir_ / "open";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string missing = (folder / "no" / "such").string();
        writeFile(folder / "open.py",
                  std::string("from morrow import app\n"
                              "missing = '") +
                      missing + "'\n" +
                      "try:\n"
                      "    " +
                      c.call +
                      "\n"
                      "except IOError as e:\n"
                      "    print('raised:', e)\n"
                      "print('left:', [d.path for d in app.editor.documents if 'no/such' in d.path])\n"
                      "app.doAction('fileExit')\n");
        writeScriptProject(folder / "open.mrw", {"open.py"});
        agreeToScripts(folder / "open.mrw", {folder / "open.py"});
        options_.timeoutSeconds = 30;

        const auto result = morrow(folder / "open.mrw");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        char raised[512];
        std::snprintf(raised, sizeof raised, c.raised, missing.c_str());
        EXPECT_EQ(linesOf(result.out, "raised: "), std::vector<std::string>{std::string("raised: ") + raised})
            << result.out;
        EXPECT_EQ(linesOf(result.out, "left: "), std::vector<std::string>{"left: []"}) << result.out;
    }
}

// A failed evaluation is an error, not a value: each plug-in says whether
// the expression was evaluated (the Vek simulator evaluates nothing).
TEST_F(HeadlessScripts, AnExpressionThatDoesNotEvaluateRaisesValueError) {
    const char* const evaluations =
        "    for expression in EXPRESSIONS:\n"
        "        try:\n"
        "            print('evaluated: %s = %s' % (expression, processor.evaluate(expression)))\n"
        "        except ValueError as e:\n"
        "            print('evaluated: %s raised %s' % (expression, e))\n";
    // The examples' own projects and programs, driven to a stop by a
    // script of the test's in place of their drive.py.
    const struct {
        std::vector<const char*> folders;
        const char* project;
        std::string script;
        std::vector<std::string> printed;
    } cases[] = {
        {{"scripting", "vek"},
         "scripting/drive.mrw",
         std::string("import time\n"
                     "from morrow import app\n"
                     "EXPRESSIONS = ['counter']\n"
                     "try:\n"
                     "    app.currentProject.build()\n"
                     "    app.debugger.run()\n"
                     "    processor = app.debugger.currentProcessor\n"
                     "    deadline = time.time() + 10\n"
                     "    while processor.programStatus == 1 and time.time() < deadline:\n"
                     "        app.processEvents(50)\n") +
             evaluations +
             "    app.debugger.stop()\n"
             "finally:\n"
             "    app.doAction('fileExit')\n",
         {"evaluated: counter raised Could not evaluate expression: the Vek5 Simulator evaluates no expressions"}},
        {{"dorvak"},
         "dorvak/drive.mrw",
         std::string("import os, time\n"
                     "from morrow import app\n"
                     "EXPRESSIONS = ['$mixer.level', 'nosuch']\n"
                     "try:\n"
                     "    project = app.currentProject\n"
                     "    project.build()\n"
                     "    processor = app.debugger.currentProcessor\n"
                     "    processor.setBreakpoint(os.path.join(project.basePath, 'gain.asm'), 18)\n"
                     "    app.debugger.run()\n"
                     "    deadline = time.time() + 20\n"
                     "    while processor.programStatus != 0 and time.time() < deadline:\n"
                     "        app.processEvents(50)\n") +
             evaluations +
             "    app.debugger.stop()\n"
             "finally:\n"
             "    app.doAction('fileExit')\n",
         {"evaluated: $mixer.level = 0x000100",
          "evaluated: nosuch raised Could not evaluate expression: ERROR: Undefined"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        for (const char* folder : c.folders)
            fs::copy(testsupport::sourceDir() / "examples" / folder, dir_ / folder);
        const fs::path project = dir_ / c.project;
        writeFile(project.parent_path() / "drive.py", c.script);
        agreeToScripts(project, {project.parent_path() / "drive.py"});

        const auto result = morrow(project);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(linesOf(result.out, "evaluated: "), c.printed) << result.out << result.err;
    }
}

}  // namespace
