// How the tree compiles: in batches (a unity build) by default, as CI and a
// cold build want, and one source at a time when the developer configures
// -DCMAKE_UNITY_BUILD=OFF, so that compile_commands.json names every source
// file itself for clangd and other tools.  The source tree is configured
// (not built) into a folder of the test's own, first as it comes, then
// switched off, as a developer switches an existing tree.
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct CompileCommands {
    std::set<std::string> files;  // every file compiled, as the database names it
    std::vector<std::string> batches;  // those that are batch files a unity build made
    std::set<std::string> batched;  // the sources those batch files include
};

CompileCommands compileCommandsOf(const fs::path& build) {
    CompileCommands commands;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromStdString(testsupport::readFile(build / "compile_commands.json")));
    for (const auto& entry : document.array()) {
        const std::string file = entry.toObject().value(QStringLiteral("file")).toString().toStdString();
        commands.files.insert(file);
        if (file.find("/Unity/unity_") == std::string::npos)
            continue;
        commands.batches.push_back(file);
        static const std::regex included(R"re(#include "([^"]+)")re");
        const std::string text = testsupport::readFile(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), included); it != std::sregex_iterator(); ++it)
            commands.batched.insert((*it)[1]);
    }
    return commands;
}

// Configures the source tree into the folder with the options, as
// scripts/build does.
testsupport::ProcessResult configure(const fs::path& build, const std::vector<std::string>& options) {
    std::vector<std::string> args = {
        "-S", testsupport::sourceDir().string(), "-B", build.string(), "-G", ZYK_CMAKE_GENERATOR};
    args.insert(args.end(), options.begin(), options.end());
    testsupport::ProcessOptions generous;
    generous.timeoutSeconds = 240;
    return testsupport::runProcess(ZYK_CMAKE_COMMAND, args, generous);
}

TEST(UnityBuild, BatchesByDefaultAndEachSourceOnItsOwnWhenSwitchedOff) {
    testsupport::TempDir work;
    const fs::path build = work / "build";

    auto run = configure(build, {});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const CompileCommands batched = compileCommandsOf(build);
    EXPECT_FALSE(batched.batches.empty()) << "a tree configured as it comes compiles no batches";

    run = configure(build, {"-DCMAKE_UNITY_BUILD=OFF"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const CompileCommands single = compileCommandsOf(build);
    std::string batches;
    for (const std::string& file : single.batches)
        batches += "  " + file + "\n";
    EXPECT_EQ(batches, "") << "batch files compiled with -DCMAKE_UNITY_BUILD=OFF";
    // Every source the batches held is compiled on its own instead.
    std::string missing;
    for (const std::string& file : batched.batched)
        if (!single.files.count(file))
            missing += "  " + file + "\n";
    EXPECT_EQ(missing, "") << "sources of the batches not compiled on their own";
    // (the batch files were read: each holds a source or more)
    EXPECT_GT(batched.batched.size(), batched.batches.size());
}

}  // namespace
