// Reading dorasm2's command line: the switch table, argument files and input
// files by extension.
#include <cctype>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dorasm/context.h"
#include "dorasm/driver.h"
#include "dorasm/linksym.h"
#include "dorasm/messages.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/sourcereader.h"

namespace dorasm {
namespace cmdline {

// What a pending switch does with a word that begins with "-".
enum class ArgumentCheck { None, FileName, Number };

// One row of the switch table: ProcessArgument picks the first row whose name begins the word
// after its '-' (letter case ignored) and passes the remainder of the word to the handler;
// `argument`, `help` and `hidden` are used only by PrintUsage.
struct SwitchRow {
    const char* name;
    const char* argument;
    const char* help;
    bool hidden;
    ArgumentCheck check;
    // A false answer makes this row pending, so the next word that does not begin with '-' is
    // passed to the same handler as its argument. This is how "-Fo out.dobj" works as well as
    // "-Foout.dobj".
    bool (*handler)(const std::string& rest);  // true: the word is done
};

// Where the word being handled came from, for "%s %d: ..." messages.
struct WordOrigin {
    std::string source = "command line argument";
    // Either the argv index of the word or the logical line number within an argument file.
    int number = 0;
};

// An open argument file: one logical line at a time, split into words.
struct ArgumentFile {
    std::unique_ptr<SourceReader> reader;
    // Words of the current logical line not yet handled; the file's next line is read only when
    // this is empty.
    std::deque<std::string> words;
    int line = 0;
};

// Per-context parse state, created on first use by state(); jobs and link inputs collect in
// `result` in command-line order.
struct CommandLineState {
    CommandLine result;
    // The row waiting for its argument; it is cleared before its handler runs, so a second false
    // answer does not chain.
    const SwitchRow* pending = nullptr;
    // Set by -Fp, -Fl and -Fo and cleared by addJob. If it is still set when parsing ends, one of
    // those switches had no ASM file after it.
    bool nameAfterLastSource = false;
    std::string waitingObjectName;
    // The waiting -Fo name is used by the next job only; later jobs fall back to the source name
    // with "dobj".
    bool haveObjectName = false;
    // addJob never clears these flags or names, so one -Fp or -Fl applies to every ASM file after
    // it. An empty name means each job derives its own.
    bool preprocessorOutput = false;
    std::string preprocessorName;
    bool listing = false;
    std::string listingName;
    WordOrigin origin;
    // A stack of open argument files: only back() is read, so a nested file is finished before its
    // parent resumes.
    std::vector<ArgumentFile> argumentFiles;
};

}  // namespace cmdline

namespace {

using cmdline::ArgumentCheck;
using cmdline::ArgumentFile;
using cmdline::CommandLineState;
using cmdline::SwitchRow;
using cmdline::WordOrigin;

// The state hangs off the current Context and is freed with it through the deleter lambda, so each
// run starts with a fresh table of jobs.
CommandLineState& state() {
    Context& context = currentContext();
    if (!context.commandLine)
        context.commandLine = {new CommandLineState, [](CommandLineState* state) { delete state; }};
    return *context.commandLine;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = char(std::tolower((unsigned char)c));
    return text;
}

// This is both the handler for -Ta and the handler for .asm words. On an empty name it answers
// false, so "-Ta foo.s" makes -Ta pending and "foo.s" becomes the job.
bool addJob(const std::string& source) {
    if (source.empty())
        return false;
    CommandLineState& s = state();
    Job job;
    job.sourceName = source;
    if (s.haveObjectName) {
        job.objectName = s.waitingObjectName;
        s.haveObjectName = false;
        s.waitingObjectName.clear();
    } else {
        // Example: "src/a.asm" gives "src/a.dobj".
        job.objectName = ReplaceExtension(source, "dobj");
    }
    if (s.preprocessorOutput)
        job.preprocessorOutput = s.preprocessorName.empty() ? ReplaceExtension(source, "dpp") : s.preprocessorName;
    if (s.listing)
        job.listingName = s.listingName.empty() ? ReplaceExtension(source, "dlst") : s.listingName;
    s.result.jobs.push_back(job);
    // The job's object file joins the link list at the job's position, so link order follows
    // command-line order.
    s.result.linkList.push_back({job.objectName, false});
    s.nameAfterLastSource = false;
    return true;
}

bool addLinkInput(const std::string& name, bool library) {
    // An empty name answers false so that -To and -Tl take their file from the next word.
    if (name.empty())
        return false;
    state().result.linkList.push_back({name, library});
    return true;
}

// Argument files that name each other would otherwise be opened without end.
constexpr size_t kMaxArgumentFileDepth = 64;

bool openArgumentFile(const std::string& name) {
    // The depth check runs before opening, so a file that includes itself fails after 64 levels
    // instead of recursing without end.
    if (state().argumentFiles.size() >= kMaxArgumentFileDepth)
        Fatal(nullptr, "%s %d: Argument files nested more than %d deep", state().origin.source.c_str(),
              state().origin.number, int(kMaxArgumentFileDepth));
    auto reader = std::make_unique<SourceReader>();
    if (name.empty() || !reader->tryOpen(name))
        Fatal(nullptr, "Unable to open file %s", name.c_str());
    // ParseCommandLine reads this file before any remaining argv word, so its words act where the
    // -Fi word stood.
    state().argumentFiles.push_back(ArgumentFile{std::move(reader), {}, 0});
    return true;
}

bool setChipVariant(int variant) {
    int& current = settings().chipVariant;
    // Variant 1 counts as unset. "-k1 -k2" gives 2, while "-k2 -k3" or "-k2 -k1" reports a
    // conflict and keeps 2.
    if (current != 1 && current != variant) {
        // Refusing would make the next word the switch's argument and lose it;
        // the conflict is reported instead.
        Error(nullptr, "Switch -k%d conflicts with -k%d given before", variant, current);
        return true;
    }
    current = variant;
    return true;
}

// Answering false leaves -version pending: a following plain word is passed here again, and its
// false answer makes ParseCommandLine return false.
bool never(const std::string&) { return false; }

// The first row whose name is a prefix of the word wins, so row order matters: "-fofoo.dobj"
// matches "Fo" with rest "foo.dobj" before the lone "f" row is reached. Any text after a switch
// that takes no argument (as in "-cxyz") is ignored.
const SwitchRow kSwitches[] = {
    {"version", "", "Display version information", false, ArgumentCheck::None, never},
    {"?", "", "Display this message", false, ArgumentCheck::None,
     [](const std::string&) {
         PrintUsage(false);
         // As with -version, the false answer makes the row pending, so a following plain word
         // prints the usage again and stops parsing.
         return false;
     }},
    {"h", "", "Display this message", false, ArgumentCheck::None,
     [](const std::string&) {
         PrintUsage(false);
         return false;
     }},
    {"-", "", "Stop processing switches", false, ArgumentCheck::None,
     [](const std::string&) {
         // From here on, words that begin with '-' are treated as file names.
         settings().switchesRecognised = false;
         return true;
     }},
    {"c", "", "Do not link", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().link = false;
         return true;
     }},
    {"Fi", "<filename>", "Include arguments from file", false, ArgumentCheck::FileName, openArgumentFile},
    {"Fp", "[<filename>]", "Define the name of the processor output file", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         state().preprocessorOutput = true;
         state().preprocessorName = rest;
         state().nameAfterLastSource = true;
         return true;
     }},
    {"Fo", "<filename>", "Define the name of the object file", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         // An empty rest answers false, so the object name is taken from the next word.
         if (rest.empty())
             return false;
         state().waitingObjectName = rest;
         state().haveObjectName = true;
         state().nameAfterLastSource = true;
         return true;
     }},
    {"Fg", "<filename>", "Define the name of the group file", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         if (rest.empty())
             return false;
         settings().groupFile = rest;
         return true;
     }},
    {"Fd", "<filename>", "Define the name of the default file", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         if (rest.empty())
             return false;
         settings().defaultFile = rest;
         return true;
     }},
    {"Fl", "[<filename>]", "Define the name of the listing file", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         state().listing = true;
         state().listingName = rest;
         state().nameAfterLastSource = true;
         return true;
     }},
    {"Fe", "<filename>", "Define the name of the linker output file", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         if (rest.empty())
             return false;
         settings().outputFile = rest;
         return true;
     }},
    {"Fm", "[<filename>]", "Define the name of the linker map file", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         settings().mapWanted = true;
         settings().mapFile = rest;
         return true;
     }},
    {"I", "<path name>", "Add path name to the include file search path", false, ArgumentCheck::FileName,
     [](const std::string& rest) {
         if (rest.empty())
             return false;
         std::string path = rest;
         // A separator is appended unless one is already there: "inc" becomes "inc/", while "inc\"
         // is kept as it is.
         if (path.back() != '/' && path.back() != '\\')
             path += '/';
         settings().includePaths.push_back(path);
         return true;
     }},
    {"Ta", "<filename>", "Process file as ASM file", false, ArgumentCheck::FileName, addJob},
    {"To", "<filename>", "Process file as object file", false, ArgumentCheck::FileName,
     [](const std::string& rest) { return addLinkInput(rest, false); }},
    {"Tl", "<filename>", "Process file as library file", false, ArgumentCheck::FileName,
     [](const std::string& rest) { return addLinkInput(rest, true); }},
    {"Po", "", "Preprocessor files only", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().assemble = false;
         return true;
     }},
    {"Pl", "", "Preprocessor output file includes .line & .file", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().lineDirectives = true;
         return true;
     }},
    {"nc", "", "Do not generate error context with error messages", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().errorContext = false;
         return true;
     }},
    {"nd", "", "Do not generate debug information in the ouput file", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().debugInfo = false;
         return true;
     }},
    {"ec", "<number>", "Set maximum error count", false, ArgumentCheck::Number,
     [](const std::string& rest) {
         unsigned count = 0;
         // The count is read as hexadecimal, so "-ec10" sets 16. An empty or unreadable rest
         // leaves the count unchanged and still ends the word.
         if (std::sscanf(rest.c_str(), " %x", &count) == 1)
             settings().maxErrors = int(count);
         return true;
     }},
    {"W", "", "Change warnings into error", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().warningsAsErrors = true;
         return true;
     }},
    {"D", "<name>[=<value>]", "Define a preprocesor symbol", false, ArgumentCheck::None,
     [](const std::string& rest) { return AddCommandLineDefine(rest); }},
    {"&", "", "Do not warn if an & is missed from an address", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().warnMissingAmpersand = false;
         return true;
     }},
    {"es", "", "Error if expressions are not separated by commas", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().commasRequired = true;
         // Both -es and -ns turn off the missing-comma warning; whichever comes last decides
         // commasRequired.
         settings().warnMissingComma = false;
         return true;
     }},
    {"ns", "", "Do not require comma separators in expressions", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().commasRequired = false;
         settings().warnMissingComma = false;
         return true;
     }},
    {"k1", "", "Assemble for VX3-mm", false, ArgumentCheck::None, [](const std::string&) { return setChipVariant(1); }},
    {"k2", "", "Assemble for VX5-mm", false, ArgumentCheck::None, [](const std::string&) { return setChipVariant(2); }},
    {"k3", "", "Assemble for VX5-ROM", false, ArgumentCheck::None,
     [](const std::string&) { return setChipVariant(3); }},
    {"k4", "", "Assemble for VX5-AMAP", false, ArgumentCheck::None,
     [](const std::string&) { return setChipVariant(4); }},
    {"m16", "", "Enable support for 16-bit mode", false, ArgumentCheck::None,
     [](const std::string&) {
         settings().mode16 = true;
         return true;
     }},
    {"nocv", "", "Disable warnings about testing Carry or Overflow flags after non-modifying instruction", false,
     ArgumentCheck::None,
     [](const std::string&) {
         settings().warnCarryOverflow = false;
         return true;
     }},
    {"vh", "", "Produce full help", true, ArgumentCheck::None,
     [](const std::string&) {
         PrintUsage(true);
         return false;
     }},
    {"vl", "", "Verbose file list", true, ArgumentCheck::None,
     [](const std::string&) {
         PrintVerboseFileList();
         return false;
     }},
    {"lp", "", "Show linker module processing", true, ArgumentCheck::None,
     [](const std::string&) {
         settings().showLinkerModules = true;
         return true;
     }},
    {"f", "", "Use full length object file keywords", true, ArgumentCheck::None,
     [](const std::string&) {
         settings().fullObjectStyle = true;
         return true;
     }},
    {"p", "", "Allows creation of private modules", true, ArgumentCheck::None,
     [](const std::string&) {
         settings().privateModules = true;
         return true;
     }},
};

// This relies on offset being no greater than word.size(); ProcessArgument calls it with offset 1
// on a word of at least one character, so the subtraction cannot wrap.
bool startsWithNoCase(const std::string& word, size_t offset, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    if (word.size() - offset < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)word[offset + i]) != std::tolower((unsigned char)prefix[i]))
            return false;
    return true;
}

// Splits a logical line of an argument file into words: blanks separate,
// double quotes group (and are dropped).
std::deque<std::string> splitWords(std::string_view line) {
    // Example: `a "b c"d` gives the two words "a" and "b cd". A quote inside a word only toggles
    // grouping and does not split it.
    std::deque<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // Setting inWord here makes a bare "" produce an empty word rather than nothing.
            inWord = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        word.push_back(c);
        inWord = true;
    }
    if (inWord)
        words.push_back(word);
    return words;
}

}  // namespace

// The result is complete only after ParseCommandLine has run in this context.
const CommandLine& commandLine() { return state().result; }

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
    std::string result = name;
    // A dot is stripped only when it comes after the last '/', '\' or ':'. So "dir.v/file" gives
    // "dir.v/file.dobj", while "a.b.asm" gives "a.b.dobj".
    size_t last = result.find_last_of("/\\:.");
    if (last != std::string::npos && result[last] == '.')
        result.erase(last);
    std::string bare = extension;
    // A leading dot on the new extension is dropped, so "dobj" and ".dobj" give the same result.
    if (!bare.empty() && bare[0] == '.')
        bare.erase(0, 1);
    return result + "." + bare;
}

std::string FileExtension(const std::string& name) {
    size_t last = name.find_last_of("./\\:");
    // This returns the text after the last dot or separator. For a name with no dot, that is its
    // last path component, for example "src/readme" gives "readme".
    return last == std::string::npos ? name : name.substr(last + 1);
}

void PrintUsage(bool full) {
    Print(
        "Usage: DORASM2 <options and inputs files>\n"
        "  where input files may be:\n"
        "    xxx.asm ASM file\n"
        "    xxx.dobj object file\n"
        "    xxx.dlib library file\n"
        "  where options may be:\n");
    for (const SwitchRow& row : kSwitches) {
        if (row.hidden && !full)
            continue;
        std::string nameAndArgument = std::string(row.name) + row.argument;
        // Name and argument are padded together to 20 columns, so the help texts line up.
        PrintF("    -%-20s %s\n", nameAndArgument.c_str(), row.help);
    }
}

// Answers false only when a pending row's handler refuses a plain word; every other problem is
// reported, and parsing goes on.
bool ProcessArgument(const std::string& rawWord) {
    CommandLineState& s = state();
    size_t start = rawWord.find_first_not_of(" \t");
    // A word of only blanks is skipped, and leading blanks are stripped from any other word.
    if (start == std::string::npos)
        return true;
    std::string word = rawWord.substr(start);

    if (word[0] == '-' && settings().switchesRecognised) {
        // A dash word cannot be an argument. If the pending row needs a file name or number the
        // run stops; otherwise the word is reported and dropped without being tried as a switch.
        if (s.pending) {
            const SwitchRow* pending = s.pending;
            s.pending = nullptr;
            if (pending->check == ArgumentCheck::FileName)
                Fatal(nullptr, "%s %d: No filename specified", s.origin.source.c_str(), s.origin.number);
            if (pending->check == ArgumentCheck::Number)
                Fatal(nullptr, "%s %d: Illegal number format", s.origin.source.c_str(), s.origin.number);
            // A switch that takes no argument cannot take this one either.
            Error(nullptr, "Illegal switch '%s'", word.c_str());
            return true;
        }
        for (const SwitchRow& row : kSwitches) {
            if (!startsWithNoCase(word, 1, row.name))
                continue;
            // The rest keeps its original letter case, so file names pass through unchanged.
            std::string rest = word.substr(1 + std::char_traits<char>::length(row.name));
            if (!row.handler(rest))
                s.pending = &row;
            return true;
        }
        Error(nullptr, "Illegal switch '%s'", word.c_str());
        return true;
    }

    if (s.pending) {
        const SwitchRow* pending = s.pending;
        s.pending = nullptr;
        // The pending handler's answer becomes the result for this word, so a second refusal ends
        // parsing.
        return pending->handler(word);
    }

    // Extensions are compared in lower case, so "A.ASM" becomes a job.
    std::string extension = lowerCase(FileExtension(word));
    if (extension == "asm")
        return addJob(word);
    if (extension == "dlib" || extension == "dlibo")
        return addLinkInput(word, true);
    if (extension == "dobj" || extension == "dobjo")
        return addLinkInput(word, false);
    Error(nullptr, "Unknown file extension on '%s'", word.c_str());
    return true;
}

// Argument files always take priority over argv. The loop ends only when the stack is empty and
// every argv word has been used.
bool ParseCommandLine(int argc, char** argv) {
    CommandLineState& s = state();
    int index = 1;
    while (true) {
        std::string word;
        if (!s.argumentFiles.empty()) {
            ArgumentFile& file = s.argumentFiles.back();
            if (file.words.empty()) {
                // At end of file the file is popped and the loop continues with the parent file or
                // argv. An empty line just yields no words, and the next line is read.
                if (!file.reader->readLogicalLine()) {
                    s.argumentFiles.pop_back();
                    continue;
                }
                file.line = file.reader->logicalLineNumber();
                file.words = splitWords(file.reader->line());
                continue;
            }
            word = file.words.front();
            file.words.pop_front();
            // The origin is set for each word, so messages name the file and logical line it came
            // from.
            s.origin.source = file.reader->fileName();
            s.origin.number = file.line;
        } else if (index < argc) {
            word = argv[index];
            s.origin.source = "command line argument";
            s.origin.number = index;
            ++index;
        } else {
            break;
        }
        if (!ProcessArgument(word))
            return false;
    }
    // This is reported only when there are no earlier errors. For example, "a.asm -Fo b.dobj" ends
    // with a -Fo name that no job used.
    if (s.nameAfterLastSource && ErrorCount() == 0)
        Error(nullptr, "-Fp, -Fl or -Fo found after the last ASM file");
    return true;
}

}  // namespace dorasm
