// README.md's examples, pasted in order into one shell.
//
// "Using the programs" promises that its examples run from the top of the
// source tree with the staged programs on the path, and that they can be
// pasted one after another into one shell: each starts in the top folder and
// leaves the shell there, stops what it started in the background, and needs
// no display unless it says so.  This test holds the README to that, the way
// a user without a display would find it:
//
//  - An example is an indented block holding commands: lines beginning
//    "$ " (a line ending in "\" goes on in the next); its other lines are
//    what the commands print.  Indented blocks without such lines (usage
//    lines, the build and test command lists) are left alone.
//  - The blocks run in README order in one bash, started in a copy of the
//    source tree (its build/ a link to the tree being tested), with a home,
//    a runtime folder and a temporary folder (TMPDIR) of their own and no
//    display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset).  The
//    README's names under /tmp/ are taken to a folder of the test's own, so
//    that the examples never meet another run's files.
//  - Every command ends with status 0: an example that shows a failure shows
//    its status (`; echo $?`), and a command ending so prints the status
//    shown as its last line.  Nothing else the commands print is compared
//    with the lines shown under them (ptys, paths and times differ).
//  - A command commented "# at a display" opens a window and waits for a
//    person: it is left out (and listed in the test's output).
//  - A command run in the background ("&") is waited for, as a user waits,
//    until its output holds the last line shown under it, up to that line's
//    first digit (ptys, paths and ports differ from machine to machine).
//  - After each block the shell is in the top folder again, has no
//    background job left, and none of the suite's daemons that the block
//    started runs on: neither those it started itself nor the simulated chip
//    (veltrixsim) that its programs started on demand.
//  - At the end the copy of the tree is as it was, nothing the examples
//    started is left running, and what they made is under /tmp/zyk: nothing
//    else of theirs lies in /tmp (named there, or a folder of mktemp's).
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Command {
    int line = 0;  // the README line of its "$ "
    std::string text;  // as typed: continued lines joined by their line feeds
    std::vector<std::string> shown;  // the lines shown under it
};

struct Example {
    int line = 0;  // the README line the block starts at
    std::vector<Command> commands;
};

bool isIndented(const std::string& line) { return line.starts_with("    "); }
bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// The indented blocks of the README that hold commands, in order.
std::vector<Example> examplesOf(const std::string& readme) {
    std::vector<Example> examples;
    Example block;
    bool inBlock = false;
    bool continues = false;  // the last command line ended in a backslash
    const auto finish = [&] {
        if (!block.commands.empty())
            examples.push_back(block);
        block = {};
        inBlock = false;
        continues = false;
    };
    std::istringstream lines(readme);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (isBlank(line))
            continue;  // a blank line neither starts nor ends a block
        if (!isIndented(line)) {
            finish();
            continue;
        }
        if (!inBlock) {
            block.line = number;
            inBlock = true;
        }
        const std::string code = line.substr(4);
        if (continues) {
            block.commands.back().text += "\n" + code;
        } else if (code.starts_with("$ ")) {
            block.commands.push_back({number, code.substr(2), {}});
        } else if (!block.commands.empty()) {
            block.commands.back().shown.push_back(code);
            continue;
        } else {
            continue;
        }
        continues = code.ends_with("\\");
    }
    finish();
    return examples;
}

bool needsADisplay(const Command& command) {
    static const std::regex marker(R"(#\s*at a display)");
    return std::regex_search(command.text, marker);
}

// The status a command ending in "echo $?" shows it prints, or nothing.
std::string shownStatus(const Command& command) {
    static const std::regex echoesStatus(R"(echo \$\?\s*$)");
    if (command.shown.empty() || !std::regex_search(command.text, echoesStatus))
        return {};
    return command.shown.back();
}

bool runsInTheBackground(const Command& command) {
    static const std::regex background(R"((^|[^&])&\s*(#.*)?$)");
    return std::regex_search(command.text, background);
}

// What a background command has printed once it is ready: the last line
// shown under it, up to its first digit.
std::string readyText(const Command& command) {
    if (command.shown.empty())
        return {};
    const std::string& last = command.shown.back();
    return last.substr(0, last.find_first_of("0123456789"));
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string singleQuoted(const std::string& text) { return "'" + replaceAll(text, "'", "'\\''") + "'"; }

// The shell's own helpers, ahead of the examples.  The examples' output and
// that of everything they start goes to a file, never to the test's pipes,
// so that a program left running cannot hold the test.
const char* const kPrelude = R"sh(# README.md's examples in order, written by readme_tests.
exec >>"$ZYK_README_LOG" 2>&1 </dev/null
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
__zyk_root=$(pwd -P)
__zyk_fail() { printf '%s\n' "$*" >>"$ZYK_README_VERDICT"; exit 1; }
__zyk_at() { printf 'README line %s\n' "$1" >"$ZYK_README_AT"; }
__zyk_logsize() { stat -c %s "$ZYK_README_LOG"; }
__zyk_after() {
  jobs >/dev/null  # as at a prompt: jobs that ended are reported and dropped
  [ "$1" -eq 0 ] || __zyk_fail "README line $2: the command ended with status $1"
}
__zyk_printed() {
  tail -c +"$(($2 + 1))" "$ZYK_README_LOG" | grep -qxF -- "$3" ||
    __zyk_fail "README line $1: the command did not print the status $3 shown under it"
}
__zyk_ready() {
  local tries
  for ((tries = 0; tries < 1200; tries++)); do
    tail -c +"$(($2 + 1))" "$ZYK_README_LOG" | grep -qF -- "$3" && return 0
    kill -0 "$!" 2>/dev/null || __zyk_fail "README line $1: the program it started ended before it printed \"$3\""
    sleep 0.05
  done
  __zyk_fail "README line $1: the program it started did not print \"$3\" within a minute"
}
# The suite's daemons that the examples started, also those started on demand
# (simlace and spidevsim start veltrixsim), by name.
__zyk_daemons() {
  local p name left=
  for p in /proc/[0-9]*; do
    read -r name 2>/dev/null <"$p/comm" || continue
    case $name in veltrixsim | veltrixvxsp | netlaced | spidevsim | zykvxd) ;; *) continue ;; esac
    grep -qzxF "ZYK_README_EXAMPLES=$ZYK_README_EXAMPLES" "$p/environ" 2>/dev/null && left="$left $name"
  done
  printf '%s' "$left"
}
__zyk_block_end() {
  local tries left
  [ "$(pwd -P)" = "$__zyk_root" ] ||
    __zyk_fail "README block at line $1: it leaves the shell in $(pwd -P), not in the top folder where it started"
  [ -z "$(jobs -p)" ] || __zyk_fail "README block at line $1: it leaves jobs in the background: $(jobs)"
  # A daemon told to stop may take a moment to be gone.
  for ((tries = 0; tries < 200; tries++)); do
    left=$(__zyk_daemons)
    [ -z "$left" ] && return 0
    sleep 0.05
  done
  __zyk_fail "README block at line $1: it leaves running:$left"
}
__zyk_end() {
  local status=$?
  [ -z "$(jobs -p)" ] || kill $(jobs -p) 2>/dev/null
  wait
  exit $status
}
trap __zyk_end EXIT
)sh";

struct Script {
    std::string text;
    std::vector<std::string> leftOut;
};

Script scriptOf(const std::vector<Example>& examples, const fs::path& scratch) {
    Script script{kPrelude, {}};
    for (const Example& example : examples) {
        script.text += "\n# README line " + std::to_string(example.line) + "\n";
        for (const Command& command : example.commands) {
            const std::string line = std::to_string(command.line);
            if (needsADisplay(command)) {
                script.leftOut.push_back("README line " + line + ": " + command.text);
                continue;
            }
            script.text += "__zyk_at " + line + "\n__zyk_mark=$(__zyk_logsize)\n";
            script.text += replaceAll(command.text, "/tmp/", scratch.string() + "/") + "\n";
            script.text += "__zyk_after $? " + line + "\n";
            if (const std::string status = shownStatus(command); !status.empty())
                script.text += "__zyk_printed " + line + " \"$__zyk_mark\" " + singleQuoted(status) + "\n";
            if (const std::string ready = readyText(command); runsInTheBackground(command) && !ready.empty())
                script.text += "__zyk_ready " + line + " \"$__zyk_mark\" " + singleQuoted(ready) + "\n";
        }
        script.text += "__zyk_block_end " + std::to_string(example.line) + "\n";
    }
    return script;
}

// The source tree without its .git and build folders, with build/ a link to
// the build tree under test.
void copySourceTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        if (name == ".git" || name.starts_with("build"))
            continue;
        fs::copy(entry.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::create_directory_symlink(testsupport::stageDir().parent_path(), to / "build");
}

// Every file and folder of the copy (not below build/) with its size and time.
std::map<std::string, std::string> snapshot(const fs::path& tree) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(tree);
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        entries[relative.string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return entries;
}

std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string text;
    for (const auto& [name, state] : after) {
        const auto was = before.find(name);
        if (was == before.end())
            text += "  made: " + name + "\n";
        else if (was->second != state)
            text += "  changed: " + name + "\n";
    }
    for (const auto& [name, state] : before) {
        if (!after.count(name))
            text += "  removed: " + name + "\n";
    }
    return text;
}

// The processes whose environment holds the marker, with their names.
std::map<pid_t, std::string> markedProcesses(const std::string& marker) {
    std::map<pid_t, std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            if (variable == marker) {
                std::string command = testsupport::readFile(entry.path() / "cmdline");
                std::replace(command.begin(), command.end(), '\0', ' ');
                found[std::stoi(name)] = command;
                break;
            }
        }
    }
    return found;
}

std::string tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    while (lines-- > 0 && at > 0)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

TEST(ReadmeExamples, RunInOrderInOneShellWithoutADisplay) {
    const std::string readme = testsupport::readFile(testsupport::sourceDir() / "README.md");
    const std::vector<Example> examples = examplesOf(readme);
    ASSERT_FALSE(examples.empty()) << "README.md shows no commands";

    testsupport::TempDir work;
    const fs::path tree = work / "zyk";
    copySourceTree(testsupport::sourceDir(), tree);
    for (const char* folder : {"home", "tmp", "scratch"})
        fs::create_directory(work / folder);
    fs::create_directory(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all);

    const Script script = scriptOf(examples, work / "scratch");
    for (const std::string& command : script.leftOut)
        std::cout << "left out, it needs a person at a display: " << command << "\n";
    testsupport::writeFile(work / "examples.sh", script.text);
    testsupport::writeFile(work / "output", "");

    const std::string marker = "ZYK_README_EXAMPLES=" + work.path().string();
    testsupport::ProcessOptions options;
    options.workingDirectory = tree;
    options.timeoutSeconds = 240;
    options.environment = {{"HOME", (work / "home").string()},
                           {"XDG_RUNTIME_DIR", (work / "run").string()},
                           {"TMPDIR", (work / "tmp").string()},
                           {"ZYK_README_LOG", (work / "output").string()},
                           {"ZYK_README_VERDICT", (work / "verdict").string()},
                           {"ZYK_README_AT", (work / "at").string()},
                           {"ZYK_README_EXAMPLES", work.path().string()}};
    const auto before = snapshot(tree);
    const auto run = testsupport::runProcess("/bin/bash", {(work / "examples.sh").string()}, options);

    std::map<pid_t, std::string> left;
    testsupport::waitUntil([&] { return (left = markedProcesses(marker)).empty(); }, std::chrono::seconds(20));
    for (const auto& [pid, command] : left)
        ::kill(pid, SIGKILL);

    const std::string output = testsupport::readFile(work / "output");
    const std::string verdict = fs::exists(work / "verdict") ? testsupport::readFile(work / "verdict") : "";
    const std::string at = fs::exists(work / "at") ? testsupport::readFile(work / "at") : "";
    EXPECT_EQ(run.exitCode, 0) << (verdict.empty() ? "stopped at " + at : verdict)
                               << "\nthe last lines of the examples' output:\n"
                               << tail(output, 40) << run.err;
    EXPECT_EQ(differences(before, snapshot(tree)), "") << "the examples wrote into the source tree";
    std::string elsewhere;
    for (const auto& entry : fs::directory_iterator(work / "scratch"))
        if (entry.path().filename() != "zyk")
            elsewhere += "  /tmp/" + entry.path().filename().string() + "\n";
    for (const auto& entry : fs::directory_iterator(work / "tmp"))
        elsewhere += "  $TMPDIR/" + entry.path().filename().string() + "\n";
    EXPECT_EQ(elsewhere, "") << "the examples wrote outside /tmp/zyk";
    std::string running;
    for (const auto& [pid, command] : left)
        running += "  " + std::to_string(pid) + ": " + command + "\n";
    EXPECT_EQ(running, "") << "still running after the examples (now killed)";
}

}  // namespace
