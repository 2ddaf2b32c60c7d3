// The dorasm2 pipeline: banner, keyword map, command line, then for every
// source the preprocessor and the assembler, and finally the link.
#include "dorasm/driver.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorasm/context.h"
#include "dorasm/keywords.h"
#include "dorasm/messages.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"
#include "dorasm/token.h"
#include "platform/backgroundremoval.h"
#include "platform/paths.h"
#include "zyk/product.h"

namespace dorasm {
namespace {

// Outputs to delete if the run does not write them: the object file of the
// job in hand and the linker output.  They are deleted late, when every
// file the run reads is known, so that a name that points at one of them
// (an include, say) never costs that file.
void removeUnlessRead(const std::string& name) {
    if (!name.empty() && OutputSparesInputs(name, false))
        std::remove(name.c_str());
}

void removeStaleOutputsOfJob(Context& context) {
    removeUnlessRead(context.staleObject);
    context.staleObject.clear();
}

void removeStaleOutputs(Context& context) {
    removeStaleOutputsOfJob(context);
    removeUnlessRead(context.staleLinkOutput);
    context.staleLinkOutput.clear();
}

// A fatal stop still writes the preprocessor output of the job in hand, and
// leaves no stale object or linker output behind.  (The exit clean-up is a
// plain function the message layer calls: it finds the run's context as
// the message layer does.)
void exitCleanup() {
    if (TokenList* list = ActiveTokenList())
        list->writeOutputNow();
    removeStaleOutputs(currentContext());
}

// The preprocessor's further lines, for the assembler.
class PreprocessedSource : public TokenSource {
public:
    bool more() override { return PreprocessMore(); }
};

std::string sourceFolder(const std::string& source) {
    size_t slash = source.find_last_of("/\\");
    return slash == std::string::npos ? source : source.substr(0, slash);
}

// Runs one job; false when it failed or reported an error.
bool runJob(Context& context, const Job& job, Backend& backend) {
    int errorsBefore = ErrorCount();
    ResetPreprocessor();
    // The job's object file goes unless the job writes it (see removeStaleOutputs).
    context.staleObject = job.objectName;
    // Owned here so that a fatal stop, which leaves the job by an exception
    // once the exit clean-up has written its output, does not leak it.
    auto owned = std::make_unique<TokenList>();
    TokenList* tokens = owned.get();
    tokens->setOutputName(job.preprocessorOutput);
    SetActiveTokenList(tokens);
    const Settings& s = context.settings;
    Preprocess({s.groupFile, {}}, tokens, PreprocessMode::Assembler);
    Preprocess({s.defaultFile, {}}, tokens, PreprocessMode::Assembler);
    bool ok = true;
    bool written = false;  // the object file
    if (s.assemble && ErrorCount() == errorsBefore) {
        // Nothing needs the whole token list afterwards: the assembler takes
        // the source's tokens as the preprocessor makes them, and the list
        // adds them to its preprocessor output (and the listing) as they go.
        BeginPreprocess({job.sourceName, job.preprocessorOutput}, *tokens, PreprocessMode::Assembler);
        PreprocessedSource source;
        ok = written = backend.assembleWhilePreprocessing(context, *tokens, source, job.objectName, job.listingName,
                                                          sourceFolder(job.sourceName));
    } else if (!s.assemble && job.listingName.empty()) {
        // Preprocessing only: each token goes to the output as soon as the
        // next one is made (the preprocessor marks the end of a file on the
        // list's last token).
        BeginPreprocess({job.sourceName, job.preprocessorOutput}, *tokens, PreprocessMode::Assembler);
        while (PreprocessMore())
            tokens->releaseBefore(tokens->lastRaw());
    } else {
        Preprocess({job.sourceName, job.preprocessorOutput}, tokens, PreprocessMode::Assembler);
        if (s.assemble && ErrorCount() == errorsBefore)
            ok = written = backend.assembleFile(context, *tokens, job.objectName, job.listingName,
                                                sourceFolder(job.sourceName));
    }
    if (written)
        context.staleObject.clear();
    // Written here rather than by the list's destructor, so that a failure to
    // write it stops the run like any other fatal message.
    tokens->writeOutputNow();
    SetActiveTokenList(nullptr);
    owned.reset();
    EndPreprocessorJob();
    removeStaleOutputsOfJob(context);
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
    for (const Job& job : line.jobs)
        inputs.push_back(job.sourceName);
    for (const LinkInput& input : line.linkList) {
        bool fromJob = false;
        for (const Job& job : line.jobs)
            fromJob = fromJob || job.objectName == input.fileName;
        if (!fromJob)
            inputs.push_back(input.fileName);
    }
    std::vector<std::string> outputs;
    for (const Job& job : line.jobs) {
        outputs.push_back(job.objectName);
        if (!job.preprocessorOutput.empty())
            outputs.push_back(job.preprocessorOutput);
        if (!job.listingName.empty())
            outputs.push_back(job.listingName);
    }
    if (s.link && !line.jobs.empty()) {
        outputs.push_back(s.outputFile);
        if (s.mapWanted)
            outputs.push_back(s.mapFile.empty() ? ReplaceExtension(s.outputFile, "dmap") : s.mapFile);
    }
    bool spared = true;
    for (const std::string& output : outputs) {
        for (const std::string& input : inputs) {
            if (!sameFile(output, input))
                continue;
            Error(nullptr, "Output file %s would replace the input file %s", output.c_str(), input.c_str());
            spared = false;
            break;
        }
    }
    return spared;
}

int runJobsAndLink(Context& context, const CommandLine& line, Backend& backend) {
    const Settings& s = context.settings;
    int processed = 0;
    for (const Job& job : line.jobs) {
        if (!runJob(context, job, backend))
            return 1;
        ++processed;
    }
    if (s.link && processed > 0) {
        std::string mapFile;
        if (s.mapWanted)
            mapFile = s.mapFile.empty() ? ReplaceExtension(s.outputFile, "dmap") : s.mapFile;
        // Every file the link will not read again is known now.
        if (!OutputSparesInputs(s.outputFile) || (!mapFile.empty() && !OutputSparesInputs(mapFile)))
            return 1;
        // The old output's name goes at once, but a large file takes the
        // kernel milliseconds to free: that is done on `removal`'s thread
        // while the link goes on (and waited for on every way out of here).
        platform::BackgroundRemoval removal;
        removal.remove(s.outputFile);
        context.staleLinkOutput.clear();
        if (!backend.linkModules(context, s.groupFile, s.outputFile, mapFile, line.linkList))
            return 1;
    }
    return 0;
}

int runDorasm(Context& context, int argc, char** argv, Backend& backend) {
    PrintF("dorasm2 version %d.%02d from %s.\n", kVersionMajor, kVersionMinor, product::kKitRelease);
    SetExitCleanup(exitCleanup);
    BuildKeywordMap();
    backend.installHandlers(context);

    Settings& s = context.settings;
    const std::string program = platform::programPath().string();
    s.groupFile = ReplaceExtension(program, "groups.asm");
    s.defaultFile = ReplaceExtension(program, "default.asm");

    if (argc < 2) {
        PrintUsage(false);
        return 1;
    }
    if (!ParseCommandLine(argc, argv))
        return 1;
    const CommandLine& line = commandLine();
    // Nothing is deleted before the command line is known to be good and
    // there is work to do, so an informational run never costs a file.
    if (ErrorCount() > 0)
        return 1;
    if (!outputsSpareInputs(line, s))
        return 1;

    // The linker output goes unless the link writes it.
    if (s.link && !line.jobs.empty())
        context.staleLinkOutput = s.outputFile;
    const int status = runJobsAndLink(context, line, backend);
    removeStaleOutputs(context);
    return status;
}

}  // namespace

int RunDorasm(int argc, char** argv, Backend& backend, Context& context) {
    ContextScope scope(context);
    try {
        return runDorasm(context, argc, argv, backend);
    } catch (const ProgramExit& stop) {
        return stop.status;
    }
}

}  // namespace dorasm
