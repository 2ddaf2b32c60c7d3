// The dorasm2 pipeline: banner, keyword map, command line, then for every
// source the preprocessor and the assembler, and finally the link.
#include "dorasm/driver.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dorasm/assemble_hook.h"
#include "dorasm/keywords.h"
#include "dorasm/link_hook.h"
#include "dorasm/messages.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "zyk/product.h"
#include "dorasm/token.h"
#include "platform/paths.h"

namespace dorasm {
namespace {

// Outputs to delete if the run does not write them: the object file of the
// job in hand and the linker output.  They are deleted late, when every
// file the run reads is known, so that a name that points at one of them
// (an include, say) never costs that file.
const Job* g_activeJob = nullptr;
std::string g_staleLinkOutput;

void removeUnlessRead(const std::string& name) {
    if (!name.empty() && OutputSparesInputs(name, false)) std::remove(name.c_str());
}

void removeStaleOutputsOfJob() {
    if (g_activeJob) removeUnlessRead(g_activeJob->objectName);
    g_activeJob = nullptr;
}

void removeStaleOutputs() {
    removeStaleOutputsOfJob();
    removeUnlessRead(g_staleLinkOutput);
    g_staleLinkOutput.clear();
}

// A fatal stop still writes the preprocessor output of the job in hand, and
// leaves no stale object or linker output behind.
void exitCleanup() {
    if (TokenList* list = ActiveTokenList()) list->writeOutputNow();
    removeStaleOutputs();
}

std::string sourceFolder(const std::string& source) {
    size_t slash = source.find_last_of("/\\");
    return slash == std::string::npos ? source : source.substr(0, slash);
}

// Runs one job; false when it failed or reported an error.
bool runJob(const Job& job) {
    int errorsBefore = ErrorCount();
    ResetPreprocessor();
    // The job's object file goes unless the job writes it (see removeStaleOutputs).
    g_activeJob = &job;
    auto* tokens = new TokenList;
    tokens->setOutputName(job.preprocessorOutput);
    SetActiveTokenList(tokens);
    const Settings& s = settings();
    Preprocess({s.groupFile, {}}, tokens, PreprocessMode::Assembler);
    Preprocess({s.defaultFile, {}}, tokens, PreprocessMode::Assembler);
    bool ok = true;
    bool written = false;  // the object file
    if (s.assemble && ErrorCount() == errorsBefore && job.preprocessorOutput.empty() && job.listingName.empty()) {
        // Nothing needs the whole token list afterwards: the assembler takes
        // the source's tokens as the preprocessor makes them.
        BeginPreprocess({job.sourceName, {}}, *tokens, PreprocessMode::Assembler);
        ok = written =
            AssembleWhilePreprocessing(*tokens, PreprocessMore, job.objectName, sourceFolder(job.sourceName));
    } else {
        Preprocess({job.sourceName, job.preprocessorOutput}, tokens, PreprocessMode::Assembler);
        if (s.assemble && ErrorCount() == errorsBefore)
            ok = written = AssembleFile(*tokens, job.objectName, job.listingName, sourceFolder(job.sourceName));
    }
    if (written) g_activeJob = nullptr;
    SetActiveTokenList(nullptr);
    delete tokens;  // writes the preprocessor output
    EndPreprocessorJob();
    removeStaleOutputsOfJob();
    return ok && ErrorCount() == errorsBefore;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// Every job deletes and rewrites its outputs, and the link deletes the
// linker output first: a name that points at a file the run reads would
// lose that file.  Reports each such name; true when there is none.
bool outputsSpareInputs(const CommandLine& line, const Settings& s) {
    std::vector<std::string> inputs = {s.groupFile, s.defaultFile};
    for (const Job& job : line.jobs) inputs.push_back(job.sourceName);
    for (const LinkInput& input : line.linkList) {
        bool fromJob = false;
        for (const Job& job : line.jobs) fromJob = fromJob || job.objectName == input.fileName;
        if (!fromJob) inputs.push_back(input.fileName);
    }
    std::vector<std::string> outputs;
    for (const Job& job : line.jobs) {
        outputs.push_back(job.objectName);
        if (!job.preprocessorOutput.empty()) outputs.push_back(job.preprocessorOutput);
        if (!job.listingName.empty()) outputs.push_back(job.listingName);
    }
    if (s.link && !line.jobs.empty()) {
        outputs.push_back(s.outputFile);
        if (s.mapWanted) outputs.push_back(s.mapFile.empty() ? ReplaceExtension(s.outputFile, "dmap") : s.mapFile);
    }
    bool spared = true;
    for (const std::string& output : outputs) {
        for (const std::string& input : inputs) {
            if (!sameFile(output, input)) continue;
            Error(nullptr, "Output file %s would replace the input file %s", output.c_str(), input.c_str());
            spared = false;
            break;
        }
    }
    return spared;
}

int runJobsAndLink(const CommandLine& line, const Settings& s) {
    int processed = 0;
    for (const Job& job : line.jobs) {
        if (!runJob(job)) return 1;
        ++processed;
    }
    if (s.link && processed > 0) {
        std::string mapFile;
        if (s.mapWanted) mapFile = s.mapFile.empty() ? ReplaceExtension(s.outputFile, "dmap") : s.mapFile;
        // Every file the link will not read again is known now.
        if (!OutputSparesInputs(s.outputFile) || (!mapFile.empty() && !OutputSparesInputs(mapFile))) return 1;
        removeUnlessRead(s.outputFile);
        g_staleLinkOutput.clear();
        if (!LinkModules(s.groupFile, s.outputFile, mapFile, line.linkList)) return 1;
    }
    return 0;
}

}  // namespace

int RunDorasm(int argc, char** argv) {
    PrintF("dorasm2 version %d.%02d from %s.\n", kVersionMajor, kVersionMinor, product::kKitRelease);
    SetExitCleanup(exitCleanup);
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
    const CommandLine& line = commandLine();
    // Nothing is deleted before the command line is known to be good and
    // there is work to do, so an informational run never costs a file.
    if (ErrorCount() > 0) return 1;
    if (!outputsSpareInputs(line, s)) return 1;

    // The linker output goes unless the link writes it.
    if (s.link && !line.jobs.empty()) g_staleLinkOutput = s.outputFile;
    const int status = runJobsAndLink(line, s);
    removeStaleOutputs();
    return status;
}

}  // namespace dorasm
