/*
 * Runs one pinbind command line. It empties both outputs, reads the description, and lets a
 * Grammar read it and write the header and C texts. Only after that does it write both files,
 * header first. The success line goes to `out`; usage and every error go to `err`. Every path
 * other than success returns 1.
 */
#include "pinbind.h"

#include "grammar.h"
#include "platform/files.h"

namespace pinbind {

namespace {

void error(std::ostream& err, const std::string& text, const std::string& line) {
    err << "\nPinbind (.button file error): " << text << " " << line << "\n";
}

void usage(std::ostream& err, const std::string& program) {
    err << "\nUsage: " << program << " <text filename> <code filename> \n" << get_example_textfile();
}

}  // namespace

int runPinbind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Only the first argument is checked; the version text goes to `out` with exit status 1.
    if (args.size() > 1 && (args[1] == "-version" || args[1] == "--version")) {
        out << "pinbind from wibble.\nflibble\n";
        return 1;
    }
    if (args.size() != 3) {
        usage(err, args.empty() ? "pinbind" : args[0]);
        return 1;
    }
    const std::string& textFile = args[1];
    const std::string& codeFile = args[2];
    const std::string headerName = codeFile + ".h";
    const std::string cName = codeFile + ".c";

    // Both outputs exist, empty, before the description is read, so a make
    // rule sees them either way; the finished files replace them whole.
    for (const std::string& name : {headerName, cName}) {
        if (!platform::writeFileAtomically(name, "")) {
            error(err, "Unable to write to " + name, "");
            return 1;
        }
    }
    std::string text;
    if (!platform::readWholeFile(textFile, text)) {
        error(err, "Unable to read " + textFile, "");
        return 1;
    }
    Grammar grammar;
    std::string header;
    std::string cfile;
    try {
        grammar.read(text, textFile);
        // On any description fault both outputs stay empty.
        grammar.write(header, cfile, codeFile);
    } catch (const PinbindError& e) {
        error(err, e.text, e.line);
        return 1;
    }
    // If the header is written but the C file write fails, the header keeps its new contents while
    // the C file stays empty.
    for (const auto& [name, contents] : {std::pair{headerName, &header}, std::pair{cName, &cfile}}) {
        if (!platform::writeFileAtomically(name, *contents)) {
            error(err, "Unable to write to " + name, "");
            return 1;
        }
    }
    out << "Successfully created files " << cName << " and " << headerName << " from " << textFile << "\n";
    return 0;
}

}  // namespace pinbind
