// The dorasm2 pipeline: banner, keyword map, command line, then for every
// source the preprocessor and the assembler, and finally the link.
#include "dorasm/driver.h"

#include <cstdio>
#include <filesystem>

#include "dorasm/assemble_hook.h"
#include "dorasm/keywords.h"
#include "dorasm/link_hook.h"
#include "dorasm/messages.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/token.h"
#include "platform/paths.h"

namespace dorasm {
namespace {

// A fatal stop still writes the preprocessor output of the job in hand.
void writeActiveOutput() {
    if (TokenList* list = ActiveTokenList()) list->writeOutputNow();
}

std::string sourceFolder(const std::string& source) {
    size_t slash = source.find_last_of("/\\");
    return slash == std::string::npos ? source : source.substr(0, slash);
}

// Runs one job; false when it failed or reported an error.
bool runJob(const Job& job) {
    int errorsBefore = ErrorCount();
    ResetPreprocessor();
    std::remove(job.objectName.c_str());
    auto* tokens = new TokenList;
    tokens->setOutputName(job.preprocessorOutput);
    SetActiveTokenList(tokens);
    const Settings& s = settings();
    Preprocess({s.groupFile, {}}, tokens, PreprocessMode::Assembler);
    Preprocess({s.defaultFile, {}}, tokens, PreprocessMode::Assembler);
    Preprocess({job.sourceName, job.preprocessorOutput}, tokens, PreprocessMode::Assembler);
    bool ok = true;
    if (s.assemble && ErrorCount() == errorsBefore)
        ok = AssembleFile(*tokens, job.objectName, job.listingName, sourceFolder(job.sourceName));
    SetActiveTokenList(nullptr);
    delete tokens;  // writes the preprocessor output
    EndPreprocessorJob();
    return ok && ErrorCount() == errorsBefore;
}

}  // namespace

int RunDorasm(int argc, char** argv) {
    PrintF("dorasm2 version %d.%02d from Tarnkit 4.1-Release.\n", kVersionMajor, kVersionMinor);
    SetExitCleanup(writeActiveOutput);
    BuildKeywordMap();
    InstallAssemblerHandlers();

    Settings& s = settings();
    const std::string program = platform::programPath().string();
    s.groupFile = ReplaceExtension(program, "groups.asm");
    s.defaultFile = ReplaceExtension(program, "default.asm");

    if (argc < 2) {
        PrintUsage(false);
        return 1;
    }
    if (!ParseCommandLine(argc, argv)) return 1;
    // Nothing is deleted before the command line is known to be good and
    // there is work to do, so an informational run never costs a file.
    if (ErrorCount() > 0) return 1;

    const CommandLine& line = commandLine();
    if (s.link && !line.jobs.empty()) std::remove(s.outputFile.c_str());

    int processed = 0;
    for (const Job& job : line.jobs) {
        if (!runJob(job)) return 1;
        ++processed;
    }

    if (s.link && processed > 0) {
        std::string mapFile;
        if (s.mapWanted) mapFile = s.mapFile.empty() ? ReplaceExtension(s.outputFile, "dmap") : s.mapFile;
        if (!LinkModules(s.groupFile, s.outputFile, mapFile, line.linkList)) return 1;
    }
    return 0;
}

}  // namespace dorasm
