// The dorasm2 driver: start-up, the command line, the jobs it builds and
// the order of the pipeline steps.
#pragma once

#include <string>
#include <vector>

#include "dorasm/backend.h"

namespace dorasm {

// The version printed at every start: 2.07.
constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 7;

struct Job {
    std::string sourceName;
    std::string objectName;
    std::string preprocessorOutput;  // empty: none
    std::string listingName;  // empty: none
};

// What the command line asked for (besides the Settings).
struct CommandLine {
    std::vector<Job> jobs;
    std::vector<LinkInput> linkList;
};

// "name" with the text after its last period replaced by the extension
// (when the last of / \ : . is a period), else with "." and the extension
// appended.
std::string ReplaceExtension(const std::string& name, const std::string& extension);
// The text after the last period, slash, backslash or colon.
std::string FileExtension(const std::string& name);

struct Context;

// Runs dorasm2 in a context of its own (installed for the run) with the back
// end the program was built with; returns the exit status (0, 1, or -1 for
// a fatal stop).
int RunDorasm(int argc, char** argv, Backend& backend, Context& context);

// Command-line reading, exposed for the driver's tests.
bool ParseCommandLine(int argc, char** argv);
bool ProcessArgument(const std::string& word);
void PrintUsage(bool full);
const CommandLine& commandLine();

}  // namespace dorasm
