/*
 * Runs end-to-end cases described by .run files: fixtureCases lists them sorted, readCase parses
 * one into a CaseFile, and runFixtureCase copies its inputs into a fresh TempDir, runs the staged
 * program there and compares exit status, both output streams and made files with files beside the
 * case. Before any comparison the working folder's and staged tree's paths become {TMP} and
 * {STAGE}, and MASK lines cut variable line tails through maskedLines. With ZYK_UPDATE_FIXTURES
 * set to anything but empty or "0", the same results are written back into the expected files and
 * the STATUS line instead of being checked.
 */
#include "testsupport/fixture.h"

#include "testsupport/process.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// One FILE line: a path under the working folder the run must create, and the file beside the case
// it must equal after normalizing and masking.
struct ExpectedFile {
    std::string made;  // in the working folder
    fs::path expected;  // beside the case
};

// outNamed and errNamed record a STDOUT or STDERR line; in update mode they decide whether an
// empty output deletes its expected file or writes it empty.
struct CaseFile {
    std::vector<std::string> run;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> copies;  // from beside the case, to the working folder
    fs::path out;
    fs::path err;
    bool outNamed = false;
    bool errNamed = false;
    std::vector<ExpectedFile> files;
    std::vector<std::string> absent;
    std::vector<std::string> masks;
};

// Words at blanks; "..." keeps blanks and may be empty; \" is a quote and
// \\ a backslash, any other backslash stands for itself.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // A quote sets inWord, so `a "b c" ""` gives three words: a, "b c" with its blank, and an
    // empty word; an unclosed quote runs to the end of the text.
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            word += text[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::optional<CaseFile> readCase(const FixtureCase& fixture) {
    CaseFile c;
    const fs::path folder = fixture.file.parent_path();
    // Defaults, replaced when a STDOUT or STDERR line names another file.
    c.out = folder / (fixture.name + ".out");
    c.err = folder / (fixture.name + ".err");
    std::istringstream in(readFile(fixture.file));
    std::string line;
    int number = 0;
    bool ok = true;
    while (std::getline(in, line)) {
        ++number;
        // Dropping the '\r' lets case files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Without ": " the whole line is the key and the value is empty, so "STATUS:" alone is an
        // unknown key and fails.
        const size_t colon = line.find(": ");
        const std::string key = line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        const std::vector<std::string> words = splitWords(value);
        if (key == "RUN") {
            c.run = words;
        } else if (key == "STATUS") {
            // atoi gives 0 for text that is not a number.
            c.status = std::atoi(value.c_str());
        } else if (key == "COPY") {
            // Only the last path component is kept in the working folder: "data/in.txt" is copied
            // to "in.txt".
            for (const std::string& word : words)
                c.copies.push_back({word, fs::path(word).filename().string()});
        } else if (key == "COPYAS" && words.size() == 2) {
            c.copies.push_back({words[0], words[1]});
        } else if (key == "STDOUT" && words.size() == 1) {
            c.out = folder / words[0];
            c.outNamed = true;
        } else if (key == "STDERR" && words.size() == 1) {
            c.err = folder / words[0];
            c.errNamed = true;
        } else if (key == "FILE" && (words.size() == 1 || words.size() == 2)) {
            // With one word, words.back() is that word, so the made and expected names match.
            c.files.push_back({words[0], folder / words.back()});
        } else if (key == "NOFILE" && words.size() == 1) {
            c.absent.push_back(words[0]);
        } else if (key == "MASK" && !value.empty()) {
            // The raw value is kept, so quotes and blanks in a mask are taken literally.
            c.masks.push_back(value);
        } else {
            // Parsing goes on after a bad line so every one is reported in one run, but any
            // failure makes the case skip running.
            ADD_FAILURE() << fixture.file.string() << ":" << number << ": cannot read \"" << line << "\"";
            ok = false;
        }
    }
    if (c.run.empty()) {
        ADD_FAILURE() << fixture.file.string() << ": no RUN line";
        ok = false;
    }
    return ok ? std::optional<CaseFile>(c) : std::nullopt;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    // The next search starts after the inserted text, so a `to` that contains `from` is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Each line keeps its '\n', and a last line without one is handled; the first mask in list order
// that starts the line wins, e.g. mask "time: " turns "time: 12:03\r\n" into "time: <masked>\r\n".
std::string maskedLines(const std::string& text, const std::vector<std::string>& masks) {
    if (masks.empty())
        return text;
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        const auto mask = std::find_if(masks.begin(), masks.end(),
                                       [&](const std::string& m) { return line.starts_with(m); });
        if (mask == masks.end()) {
            out += line;
        } else {
            const bool crlf = line.ends_with("\r\n");
            out += *mask + "<masked>" + (crlf ? "\r\n" : line.ends_with("\n") ? "\n" : "");
        }
        start = end;
    }
    return out;
}

namespace {

bool updating() {
    const char* update = std::getenv("ZYK_UPDATE_FIXTURES");
    return update && *update && std::string(update) != "0";
}

// An expected output file: absent means nothing is expected.
std::string expectedText(const fs::path& file) { return fs::exists(file) ? readFile(file) : std::string(); }

// Files that hold what they should are left alone, so that a rewrite shows
// only the real differences.
void updateOutput(const fs::path& file, const std::string& text, bool named) {
    if (expectedText(file) == text)
        return;
    // An absent default file already means empty output, so it is removed; a file named by STDOUT
    // or STDERR is written empty to keep what that line names.
    if (text.empty() && !named) {
        std::error_code ignored;
        fs::remove(file, ignored);
    } else {
        writeFile(file, text);
    }
}

// Every STATUS line is rewritten; with none, a line is appended only for a nonzero status, since 0
// is the default.
void updateStatus(const FixtureCase& fixture, int status) {
    std::istringstream in(readFile(fixture.file));
    std::string text, line;
    bool written = false;
    while (std::getline(in, line)) {
        if (line.starts_with("STATUS: ")) {
            line = "STATUS: " + std::to_string(status);
            written = true;
        }
        text += line + "\n";
    }
    if (!written && status != 0)
        text += "STATUS: " + std::to_string(status) + "\n";
    writeFile(fixture.file, text);
}

}  // namespace

std::vector<FixtureCase> fixtureCases(const fs::path& folder) {
    std::vector<FixtureCase> cases;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".run")
            cases.push_back({entry.path().stem().string(), entry.path()});
    // directory_iterator gives no set order, so sorting keeps the test order stable; an unreadable
    // folder gives no cases.
    std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return cases;
}

std::string testNameOf(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

std::string fixtureTestName(const testing::TestParamInfo<FixtureCase>& info) { return testNameOf(info.param.name); }

// The case file, from the source tree's root when it lies there.
void PrintTo(const FixtureCase& fixture, std::ostream* os) {
    // An empty result, or one starting with "..", means the file is not under the source tree, so
    // the full path is printed.
    const fs::path relative = fixture.file.lexically_relative(sourceDir());
    *os << (relative.empty() || relative.begin()->string() == ".." ? fixture.file : relative).string();
}

void runFixtureCase(const FixtureCase& fixture) {
    const auto c = readCase(fixture);
    // readCase has already reported why the case could not be read.
    if (!c)
        return;
    const fs::path folder = fixture.file.parent_path();
    TempDir work;
    for (const auto& [from, to] : c->copies) {
        std::error_code error;
        // recursive, so COPY may name folders.
        fs::copy(folder / from, work / to, fs::copy_options::recursive, error);
        if (error) {
            ADD_FAILURE() << fixture.file.string() << ": cannot copy " << from << ": " << error.message();
            return;
        }
    }

    ProcessOptions options;
    options.workingDirectory = work.path();
    // readCase guarantees run is not empty, so run[0], the staged program's name, exists.
    const std::vector<std::string> args(c->run.begin() + 1, c->run.end());
    const ProcessResult result = runProcess(stagedProgram(c->run[0]), args, options);
    const auto normal = [&](const std::string& text) {
        // The working folder is replaced first, so if it lay inside the staged tree its paths
        // would still read {TMP}.
        return replaceAll(replaceAll(text, work.path().string(), "{TMP}"), stageDir().string(), "{STAGE}");
    };
    const std::string out = normal(result.out);
    const std::string err = normal(result.err);

    if (updating()) {
        updateOutput(c->out, out, c->outNamed);
        updateOutput(c->err, err, c->errNamed);
        if (result.exitCode != c->status)
            updateStatus(fixture, result.exitCode);
        for (const ExpectedFile& file : c->files) {
            if (!fs::is_regular_file(work / file.made))
                ADD_FAILURE() << file.made << " was not written; its expectation is left as it is";
            else if (const std::string made = normal(readFile(work / file.made));
                     maskedLines(made, c->masks) != maskedLines(expectedText(file.expected), c->masks))
                writeFile(file.expected, made);
        }
        std::cout << "[  UPDATED ] " << fixture.file.string() << "\n";
        // Update mode checks nothing, and NOFILE lines are not looked at.
        return;
    }

    // EXPECT rather than ASSERT, so each mismatch of the case is reported on its own.
    EXPECT_EQ(result.exitCode, c->status) << "exit status";
    EXPECT_EQ(out, expectedText(c->out)) << "standard output, expected in " << c->out.string();
    EXPECT_EQ(err, expectedText(c->err)) << "standard error, expected in " << c->err.string();
    for (const ExpectedFile& file : c->files) {
        const fs::path made = work / file.made;
        if (!fs::is_regular_file(made)) {
            ADD_FAILURE() << file.made << " was not written";
            continue;
        }
        // Only the made file is normalized; the expected file already holds {TMP} and {STAGE} as
        // written in update mode.
        EXPECT_EQ(maskedLines(normal(readFile(made)), c->masks), maskedLines(expectedText(file.expected), c->masks))
            << file.made << ", expected in " << file.expected.string();
    }
    for (const std::string& name : c->absent)
        EXPECT_FALSE(fs::exists(work / name)) << name << " should not be written";
}

}  // namespace testsupport
