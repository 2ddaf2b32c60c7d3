// The jobs and link list that the command line builds.  Each case is read
// in a context of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dorasm/context.h"
#include "dorasm/driver.h"
#include "dorasm/settings.h"

namespace {

using namespace dorasm;

// Only the part after the last dot of the final path part is replaced: a dot in a folder name is
// ignored ("dir.x/src" gets ".dpp" added), and a leading dot in the new extension is not doubled
// ("a.b.c" with ".dlst" gives "a.b.dlst"); FileExtension keeps the case and returns the whole last
// path part when there is no dot.
TEST(Driver, ReplacesExtensions) {
    EXPECT_EQ(ReplaceExtension("a.asm", "dobj"), "a.dobj");
    EXPECT_EQ(ReplaceExtension("dir.x/src", "dpp"), "dir.x/src.dpp");
    EXPECT_EQ(ReplaceExtension("C:\\kit\\bin\\dorasm2.exe", "groups.asm"), "C:\\kit\\bin\\dorasm2.groups.asm");
    EXPECT_EQ(ReplaceExtension("/opt/zyk/bin/dorasm2", "default.asm"), "/opt/zyk/bin/dorasm2.default.asm");
    EXPECT_EQ(ReplaceExtension("a.b.c", ".dlst"), "a.b.dlst");
    EXPECT_EQ(FileExtension("x/y.ASM"), "ASM");
    EXPECT_EQ(FileExtension("dir.d/asm"), "asm");
    EXPECT_EQ(FileExtension("noext"), "noext");
}

// One line per job as source>object|preprocessor output|listing, with unused names left empty,
// then one line per link input marked obj or lib in list order.
std::string describe() {
    std::string out;
    for (const Job& job : commandLine().jobs)
        out += job.sourceName + ">" + job.objectName + "|" + job.preprocessorOutput + "|" + job.listingName + "\n";
    for (const LinkInput& input : commandLine().linkList)
        out += (input.library ? "lib " : "obj ") + input.fileName + "\n";
    return out;
}

// The arguments after the program name and the describe() text they must produce.
struct JobCase {
    std::vector<std::string> args;
    std::string expected;
};

// The rows show that a named -Fo applies only to the next source, that -Fl and -Fp without a name
// give each later source its own file while a name is shared, that -Ta and -To force the kind
// whatever the extension, and that a second conflicting chip switch adds no job.
const JobCase kJobCases[] = {
    {{"-Fo", "out.dobj", "a.asm", "b.asm"}, "a.asm>out.dobj||\nb.asm>b.dobj||\nobj out.dobj\nobj b.dobj\n"},
    {{"-Fl", "a.asm", "b.asm"}, "a.asm>a.dobj||a.dlst\nb.asm>b.dobj||b.dlst\nobj a.dobj\nobj b.dobj\n"},
    {{"-Flx.lst", "a.asm", "b.asm"}, "a.asm>a.dobj||x.lst\nb.asm>b.dobj||x.lst\nobj a.dobj\nobj b.dobj\n"},
    {{"-fp", "-Tadir.x/src", "y.dlib", "-Toz.o", "w.DOBJO", "v.dlibo"},
     "dir.x/src>dir.x/src.dobj|dir.x/src.dpp|\nobj dir.x/src.dobj\nlib y.dlib\nobj z.o\nobj w.DOBJO\nlib v.dlibo\n"},
    {{"a.asm", "-Fpfirst.dpp", "b.asm", "-Fp", "c.asm"},
     "a.asm>a.dobj||\nb.asm>b.dobj|first.dpp|\nc.asm>c.dobj|c.dpp|\nobj a.dobj\nobj b.dobj\nobj c.dobj\n"},
    {{"-k2", "-k3", "a.asm"}, "a.asm>a.dobj||\nobj a.dobj\n"},
};

// Each row parses in its own Context made current by ContextScope, so jobs and settings from the
// row before do not carry over.
TEST(Driver, JobsAndLinkList) {
    for (const JobCase& c : kJobCases) {
        Context context;
        ContextScope scope(context);
        // The program name goes at index 0, as main receives it; the switches follow.
        std::vector<char*> argv = {const_cast<char*>("dorasm2")};
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        ParseCommandLine(int(argv.size()), argv.data());
        EXPECT_EQ(describe(), c.expected);
    }
}

// Every switch tested together in one context; "-ec1F" must give 31, "--" must end switch parsing
// so "-x.asm" becomes a source, and "-Iinc" gains a trailing slash while "-Iother/" keeps its
// single one.
TEST(Driver, SettingsFromSwitches) {
    Context context;
    ContextScope scope(context);
    const char* words[] = {"dorasm2",  "-c",       "-Po",        "-Pl",  "-nc",   "-nd",      "-ec1F", "-W",
                           "-&",       "-es",      "-k4",        "-m16", "-nocv", "-lp",      "-f",    "-p",
                           "-Fgg.asm", "-Fdd.asm", "-Feout.dlo", "-Fm",  "-Iinc", "-Iother/", "--",    "-x.asm"};
    ParseCommandLine(int(std::size(words)), const_cast<char**>(words));
    const Settings& s = settings();
    // All expectations are folded into one boolean, so a failure reports only that some value
    // differed.
    const bool all = !s.link && !s.assemble && s.lineDirectives && !s.errorContext && !s.debugInfo &&
                     s.maxErrors == 31 && s.warningsAsErrors && !s.warnMissingAmpersand && s.commasRequired &&
                     !s.warnMissingComma && s.chipVariant == 4 && s.mode16 && !s.warnCarryOverflow &&
                     s.showLinkerModules && s.fullObjectStyle && s.privateModules && s.groupFile == "g.asm" &&
                     s.defaultFile == "d.asm" && s.outputFile == "out.dlo" && s.mapWanted && s.mapFile.empty() &&
                     s.includePaths == std::vector<std::string>({"inc/", "other/"}) && !s.switchesRecognised &&
                     commandLine().jobs.size() == 1 && commandLine().jobs[0].sourceName == "-x.asm";
    EXPECT_TRUE(all);
    // The next context starts from the defaults.
    Context next;
    ContextScope nextScope(next);
    EXPECT_TRUE(settings().link && settings().chipVariant == 1 && commandLine().jobs.empty());
}

}  // namespace
