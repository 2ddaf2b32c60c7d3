/*
 * Drives one assembler run: VekasmMain turns the command line into the run's settings, then
 * AssembleProgram parses each source into the shared program representation and produces the
 * outputs. With -c it writes only the global symbol list. Otherwise it runs passes until one
 * reports no change, then two further passes and the equate and reservation checks, and finally
 * writes either the segment sizing list (-s) or the .vdv, .vpv and .sym tables. Before any output
 * is written, each output name is checked against every file the run read. Errors set the
 * diagnostics' error flag and the run returns 1; a FatalStop thrown inside becomes its own status.
 */
#include "assemble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "context.h"
#include "parse.h"
#include "tablewriter.h"
#include "zyk/product.h"

namespace vek {

namespace {

void outText(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string versionLine() { return std::string("vekasmzyk from ") + product::kKitRelease; }

void printBanner() {
    outText("vekasmzyk  - a vek assembler\n");
    outText(versionLine() + "\n");
    outText(std::string(product::kNoticeLine) + "\n");
}

// Clamps to plus or minus 2147483647, so "5000000000" reads as 2147483647. Text with no leading
// digits reads as 0, which the -pass, -opt and -code checks then reject.
bool parseCount(const char* text, int& value) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    value = n > 2147483647L ? 2147483647 : n < -2147483647L ? -2147483647 : static_cast<int>(n);
    return true;
}

// Strips the last extension unless the last dot lies in a directory part. So "src/prog.vek" gives
// "src/prog", while "dir.v1/prog" and "prog" come back unchanged. The directory is kept, so the
// outputs land beside the source.
std::string baseNameOf(const std::string& source) {
    const size_t separator = source.find_last_of("\\/");
    const size_t dot = source.rfind('.');
    if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
        return source;
    return source.substr(0, dot);
}

}  // namespace

// ---------------------------------------------------------------- driver

void PrintUsage() {
    printBanner();
    outText(
        "\n"
        "vekasmzyk src_file1 [src_file2 ...] [-cmdfile file] [-list]\n"
        "\t   [-supmac] [-supinc] [-supcmt] [-quiet] [-o out_file] [-c|s]\n"
        "\t   [-small|large] [-pass n] [-opt n] [-code n]\n"
        "\n"
        "\toptions:\n"
        "\t\t-cmdfile file  - read arguments from 'file'.  Unsupported.\n"
        "\t\t-list          - generate list file.\n"
        "\t\t-quiet         - suppress the screen banner.\n"
        "\t\t-supmac        - suppress MACRO expansion in list file.\n"
        "\t\t-supinc        - suppress INCLUDE expansion in list file.\n"
        "\t\t-supcmt        - suppress comments in output files.\n"
        "\t\t-o out_file    - set the output file name to 'file'.\n"
        "\t\t-c             - generate global symbol list.\n"
        "\t\t-s             - generate segment sizing info.\n"
        "\t\t-small         - small memory model.\n"
        "\t\t-large         - large memory model.\n"
        "\t\t-pass n        - set number of passes (default 6).\n"
        "\t\t-opt n         - set optimization level.\n"
        "\t\t                   (acceptable change in code size per pass)\n"
        "\t\t-code n        - set the number of address bits for code\n"
        "\t\t                 (small default 16, large default 24).  Must be 16.\n"
        "\t\t-I path        - add a path to search for include files.\n"
        "\t\tNo Args        - display a command format help message.\n");
}

namespace {

// The error_code form does not throw: a name that does not exist, such as an output not yet
// written, compares as different.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// An output that names a file the run read (a source or an included file)
// would replace it.  Reports each such name; true when there is none.
bool outputsSpareInputs(Assembly& assembly, const std::vector<std::string>& outputs) {
    // The inputs are the named sources plus every file name the program's sources recorded, which
    // includes the included files.
    std::vector<std::string> inputs = assembly.settings.sourceFiles;
    for (const std::string& name : assembly.program.sources.Names()) {
        inputs.push_back(name);
        // Opened with its backslashes as slashes when that was what worked.
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        if (slashed != name)
            inputs.push_back(slashed);
    }
    bool spared = true;
    // Every output is checked before returning, so all clashes are reported. The break keeps each
    // output to a single report.
    for (const std::string& output : outputs)
        for (const std::string& input : inputs)
            if (sameFile(output, input)) {
                assembly.diagnostics.text("Output file " + output + " would replace the input file " + input + "\n");
                spared = false;
                break;
            }
    return spared;
}

}  // namespace

int AssembleProgram(Assembly& assembly) {
    Settings& s = assembly.settings;
    Diagnostics& diagnostics = assembly.diagnostics;
    ProgramRep& rep = assembly.program;
    auto errorText = [&diagnostics](const std::string& text) { diagnostics.text(text); };
    bool& errorFlag = diagnostics.errorFlag;
    // One set of keyword tables is shared by the parsers of all the sources.
    KeywordTables tables;
    s.startTime = std::time(nullptr);
    rep.CreateDefaultSegments();

    for (const std::string& source : s.sourceFiles) {
        if (s.banner)
            errorText("Reading file " + source + "\n");
        // Each source gets a parser of its own, and each one builds into the same program
        // representation.
        Parser parser(source, assembly, tables);
        if (!parser.IsOpen()) {
            // The others are still assembled, but the program lacks this
            // file's code: a failed run.
            errorText(parser.OpenFailure() + "\n");
            errorFlag = true;
            continue;
        }
        parser.ParseFile();
    }

    // Without -o, the list is named after the first source, so "src/prog.vek" gives
    // "src/prog.lif".
    const std::string listName = s.outputFileName.empty() ? s.outputBaseName + ".lif" : s.outputFileName;
    // The -c option ends the run after the list: no passes run and no tables are written.
    if (s.globalSymbolList) {
        if (!outputsSpareInputs(assembly, {listName}))
            return 1;
        // A list that could not be written is a failed run, as for the tables.
        const bool listed = WriteGlobalSymbolList(assembly, listName);
        // The list is written first and then combined with FinishFileReplacement's result, so a
        // failure in either one fails the run.
        if (!(FinishFileReplacement(assembly) && listed))
            errorFlag = true;
        return errorFlag ? 1 : 0;
    }

    if (!CheckSegmentPlacement(rep))
        errorFlag = true;

    // The change value starts at -1 so the loop runs at least once. The variable pass counts one
    // past the last pass run, and once it exceeds maximumPasses the run stops with status 1.
    int pass = 1;
    int change = -1;
    while (pass <= s.maximumPasses && change != 0) {
        change = RunPass(rep);
        // These lines are shown even with -quiet, unlike the lines of the two passes below.
        errorText("Pass " + std::to_string(pass) + " (" + std::to_string(change) + ")  ");
        ++pass;
        // A change of -1 ends the run with status 1 at once, after its pass line has been shown.
        if (change == -1)
            return 1;
    }
    if (pass > s.maximumPasses)
        return 1;
    // Two further passes follow, numbered on from the loop. When rep.settled is set, a pass is
    // skipped and reported as 0.
    for (int i = 0; i < 2; ++i) {
        // A pass that changed nothing at all leaves the state it found; the
        // next would repeat it exactly, so its result is known.
        const int result = rep.settled ? 0 : RunPass(rep);
        if (s.banner)
            errorText("Pass " + std::to_string(pass) + " (" + std::to_string(result) + ")  ");
        ++pass;
    }
    // A failed check here only sets the flag, so the outputs are still written.
    if (!EvaluateEquates(rep))
        errorFlag = true;
    if (!CheckReservations(rep))
        errorFlag = true;

    // With -s only the list is produced; otherwise the three tables named after the first source
    // are produced. All of them are checked against the inputs before any is written.
    const std::vector<std::string> outputs = s.segmentSizes ? std::vector<std::string>{listName}
                                                            : std::vector<std::string>{s.outputBaseName + ".vdv",
                                                                                       s.outputBaseName + ".vpv",
                                                                                       s.outputBaseName + ".sym"};
    if (!outputsSpareInputs(assembly, outputs))
        return 1;
    bool written = true;
    if (s.segmentSizes) {
        written = WriteSegmentSizes(assembly, listName);
    } else {
        // Each writer is called before '&& written', so every table is attempted even after an
        // earlier one fails.
        written = WriteConstantTable(assembly, s.outputBaseName + ".vdv") && written;
        ReportOperandWarnings(rep);
        written = WriteCodeTable(assembly, s.outputBaseName + ".vpv") && written;
        // The listing and log steps write no file.
        written = WriteSymbolTable(assembly, s.outputBaseName + ".sym") && written;
    }
    // FinishFileReplacement runs even when a writer has already failed, and its result joins the
    // writers' results.
    written = FinishFileReplacement(assembly) && written;
    if (!written)
        errorFlag = true;
    return errorFlag ? 1 : 0;
}

// All arguments, argv[0] included, are recorded. Fewer than two prints the usage and returns 1.
int VekasmMain(int argc, char** argv, Assembly& assembly) {
    Settings& s = assembly.settings;
    auto errorText = [&assembly](const std::string& text) { assembly.diagnostics.text(text); };
    for (int i = 0; i < argc; ++i)
        s.arguments.push_back(argv[i]);
    if (argc < 2) {
        PrintUsage();
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Anything not starting with '-', including an empty argument, is taken as a source file.
        if (argument.empty() || argument[0] != '-') {
            s.sourceFiles.push_back(argument);
            continue;
        }
        const std::string name = argument.substr(1);
        // Options match in any case, except -I, which is compared exactly, so "-i" is an unknown
        // switch.
        const std::string upper = ToUpper(name);
        // The next argument is taken as the value even if it starts with '-', so "-o -list" names
        // the output "-list".
        const bool hasValue = i + 1 < argc;
        // A lone "-" stops the run, reporting the argument's position i.
        if (name.empty()) {
            outText("Non existent option #" + std::to_string(i) + "\n");
            return 1;
        } else if (upper == "CMDFILE") {
            outText("cmdfile unsupported\n");
            return 1;
        } else if (upper == "LIST") {
            s.list = true;
        } else if (upper == "SUPMAC") {
            s.suppressMacroListing = true;
        } else if (upper == "SUPINC") {
            s.suppressIncludeListing = true;
        } else if (upper == "SUPCMT") {
            s.suppressComments = true;
        } else if (upper == "QUIET") {
            s.banner = false;
        } else if (upper == "O") {
            if (!hasValue) {
                errorText("Output filename missing from -o option\n");
                return 1;
            }
            s.outputFileName = argv[++i];
        } else if (upper == "C") {
            s.globalSymbolList = true;
        } else if (upper == "S") {
            s.segmentSizes = true;
        } else if (upper == "SMALL") {
            s.memoryModel = 0;
        } else if (upper == "LARGE") {
            s.memoryModel = 1;
        } else if (upper == "PASS") {
            if (!hasValue) {
                errorText("maximum number of passes missing from -pass option\n");
                return 1;
            }
            parseCount(argv[++i], s.maximumPasses);
            if (s.maximumPasses <= 1) {
                errorText("maximum number of passes too small - must be at least 2\n");
                return 1;
            }
        } else if (upper == "OPT") {
            if (!hasValue) {
                errorText("optimisation size missing from -opt option\n");
                return 1;
            }
            parseCount(argv[++i], s.optimisationSize);
            if (s.optimisationSize <= 1) {
                errorText("optimisation size too small - must be at least 2\n");
                return 1;
            }
        } else if (upper == "CODE") {
            if (!hasValue) {
                errorText("code address size missing from -code option\n");
                return 1;
            }
            parseCount(argv[++i], s.codeAddressBits);
            if (s.codeAddressBits != 16) {
                errorText("code address size must be 16\n");
                return 1;
            }
        } else if (name == "I") {
            if (!hasValue) {
                errorText("include path missing from -I option\n");
                return 1;
            }
            s.includeDirectories.push_back(argv[++i]);
        } else if (upper == "VERSION" || upper == "-VERSION") {
            outText(versionLine() + "\n" + product::kNoticeLine + "\n");
            return 1;
        } else {
            errorText("Unknown switch '" + argument + "'\n");
            // The error goes to the diagnostics stream and the usage goes to stdout, so the error
            // is flushed first to keep it ahead of the usage text.
            assembly.diagnostics.flush();
            PrintUsage();
            return 1;
        }
    }
    if (s.sourceFiles.empty()) {
        // Options alone name no program to assemble.
        PrintUsage();
        return 1;
    }
    // Only the first source names the outputs.
    s.outputBaseName = baseNameOf(s.sourceFiles.front());
    if (s.banner)
        printBanner();
    // Flushes the banner on stdout before the run writes messages to the diagnostics stream.
    std::fflush(stdout);

    int status;
    try {
        status = AssembleProgram(assembly);
    } catch (const FatalStop& stop) {
        // A FatalStop raised anywhere in the run becomes the returned status.
        status = stop.status;
    }
    // Waits for any table files still being written and reports their failures before returning,
    // even after a fatal stop.
    assembly.diagnostics.files.settle();
    return status;
}

}  // namespace vek
