/*
 * Runs one glowgen command line. It empties both output files, reads the description and writes
 * the C file's opening. It then builds the model and both generated texts in memory, and writes
 * each file whole. A version request, a wrong argument count and every failure return 1; only a
 * finished run returns 0.
 */
#include "glowgen.h"

#include "pattern.h"
#include "platform/files.h"
#include "sdk/banner.h"

namespace glowgen {

namespace {

// Every description fault and file fault is printed here; file faults pass 0 as their line.
void error(std::ostream& out, const std::string& text, int line) {
    out << "\nPinbind: Error on line " << line << "\n" << text << "\n";
}

}  // namespace

int runGlowgen(const std::vector<std::string>& args, std::ostream& out) {
    if (sdk::isVersionRequest(args)) {
        sdk::printKitBanner(out, "glowgen");
        return 1;
    }
    // Any count other than program, description and code name prints the usage and the example
    // description to `out`.
    if (args.size() != 3) {
        out << "\nUsage: " << (args.empty() ? "glowgen" : args[0]) << " <text filename> <code filename> \n"
            << get_example_textfile();
        return 1;
    }
    const std::string& textFile = args[1];
    const std::string cName = args[2] + ".c";
    const std::string headerName = args[2] + ".h";

    // Both outputs exist, empty, before the description is opened; once it
    // is, the C file holds its comment block and include line while the
    // description is read.  The finished files replace them whole.
    const bool cOpened = platform::writeFileAtomically(cName, "");
    const bool hOpened = platform::writeFileAtomically(headerName, "");
    // When both writes fail, only the C file's name is reported.
    if (!cOpened || !hOpened) {
        error(out, "Unable to write to " + (cOpened ? headerName : cName), 0);
        return 1;
    }
    std::string text;
    if (!platform::readWholeFile(textFile, text)) {
        error(out, "Unable to read " + textFile, 0);
        return 1;
    }
    // The include names the header exactly as built from the second argument, including any path
    // given there.
    std::string cfile = commentBlock() + "#include \"" + headerName + "\"\n\n";
    if (!platform::writeFileAtomically(cName, cfile)) {
        error(out, "Unable to write to " + cName, 0);
        return 1;
    }
    std::string header;
    try {
        // Nothing from the model reaches disk until all three steps succeed. On a fault the C file
        // keeps only the opening written above, and the header stays empty.
        const LedDescription description = extract(text);
        writeCFile(description, cfile);
        writeHFile(description, header);
    } catch (const GlowgenError& e) {
        error(out, e.text, e.line);
        return 1;
    }
    // The C file is written before the header, so if that write fails the header keeps its empty
    // content.
    for (const auto& [name, contents] : {std::pair{&cName, &cfile}, std::pair{&headerName, &header}}) {
        if (!platform::writeFileAtomically(*name, *contents)) {
            error(out, "Unable to write to " + *name, 0);
            return 1;
        }
    }
    out << "Successfully created files " << cName << " and " << headerName << " from " << textFile << "\n";
    return 0;
}

}  // namespace glowgen
