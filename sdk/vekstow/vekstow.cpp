/*
 * Runs one vekstow command line. It turns the key letters into one operation plus create and
 * verbose flags. It then adds or replaces modules in a library file and saves it, extracts modules
 * to files, or prints the interface names the library leaves unresolved. Each failure throws
 * Failure, which runVekstow turns into one line on err and status 1; success gives 0. loadLibrary
 * makes a folder, a damaged file or an oversized file fail.
 */
#include "vekstow.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "library.h"
#include "platform/files.h"
#include "sdk/banner.h"

namespace vekstow {

namespace {

// Every failure ends the command with one message.
struct Failure {
    std::string message;
};

enum class Operation { None, AddOrReplace, Extract, ListUnresolved };

struct Keys {
    Operation operation = Operation::None;
    bool create = false;
    bool verbose = false;
};

Keys parseKeys(const std::string& keys) {
    static constexpr std::string_view kUnsupported = "NPVabdimopt";
    Keys parsed;
    // Letters are taken in order, and a later operation letter wins: "xr" adds or replaces. A
    // leading "-" as in "-rc" is not recognised.
    for (const char letter : keys) {
        switch (letter) {
        case 'q':
        case 'r':
        case 'u': parsed.operation = Operation::AddOrReplace; break;
        case 'x': parsed.operation = Operation::Extract; break;
        case 'e': parsed.operation = Operation::ListUnresolved; break;
        case 'c': parsed.create = true; break;
        case 'v': parsed.verbose = true; break;
        case 'S':
        case 'f':
        case 'l':
        // These letters are accepted and have no effect.
        case 's': break;
        default:
            if (kUnsupported.find(letter) != std::string_view::npos)
                throw Failure{std::string("Option ") + letter + " is not supported."};
            throw Failure{std::string("Option ") + letter + " is not recognised."};
        }
    }
    // Keys without q, r, u, x or e, such as "cv", fail here.
    if (parsed.operation == Operation::None)
        throw Failure{"No action specified."};
    return parsed;
}

Library loadLibrary(const std::string& path) {
    std::error_code error;
    // The error_code form makes a missing path read as no folder instead of throwing, so it goes
    // on to load.
    if (std::filesystem::is_directory(path, error))
        throw Failure{"Library " + path + " is a folder, not a library file"};
    ReadOutcome outcome;
    std::string problem;
    Library library = Library::load(path, &outcome, &problem);
    if (outcome == ReadOutcome::Damaged)
        throw Failure{"Library " + path + " is damaged (" + problem + ")"};
    if (outcome == ReadOutcome::TooLarge)
        throw Failure{"Library " + path + " unpacks to more than " + std::to_string(kMaxUnpackedBytes) +
                      " bytes, more than a library can hold"};
    return library;
}

void writeOutput(const std::string& file, const Module& module) {
    if (!platform::writeFileAtomically(file, module.extract()))
        throw Failure{"Unable to write to " + file};
}

// A module name used as a file name in the current folder must stay there.
bool isSafeFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void addOrReplace(const Keys& keys, const std::string& path, const std::vector<std::string>& moduleArgs,
                  std::ostream& err) {
    // With 'c' the existing file is never read, so the saved library holds only the modules named
    // now.
    Library library = keys.create ? Library() : loadLibrary(path);
    // The base name must be set before addModule, whose naming-convention check uses it.
    library.setBaseName(path);
    for (const std::string& arg : moduleArgs) {
        ModuleHandle module = Module::read(arg);
        // The first invalid module stops the command before save, leaving the library file as it
        // was.
        if (!module)
            throw Failure{"Module " + arg + " is not valid"};
        library.addModule(std::move(module));
    }
    try {
        library.save(path);
    } catch (const Module::FileException&) {
        throw Failure{"Unable to write to " + path};
    }
    // The naming report comes only after a successful save.
    if (keys.verbose)
        library.reportNamingConventions(err);
}

void extract(const std::string& path, const std::vector<std::string>& moduleArgs) {
    const Library library = loadLibrary(path);
    for (const std::string& arg : moduleArgs) {
        // "bar.o" looks up the module "bar" but writes the file "bar.o", the argument as given.
        const std::string name = arg.size() > 1 && arg.ends_with(".o") ? arg.substr(0, arg.size() - 2) : arg;
        const ModuleHandle module = library.findModule(name);
        if (!module)
            throw Failure{"Module " + arg + " not found"};
        writeOutput(arg, *module);
    }
    if (!moduleArgs.empty())
        return;
    for (const ModuleHandle& module : library.modules()) {
        // Each name is checked just before its own file is written, so a bad name stops after
        // earlier modules are written.
        if (!isSafeFileName(module->name()))
            throw Failure{"Module name " + module->name() + " cannot be used as a file name"};
        writeOutput(module->name() + ".o", *module);
    }
}

void listUnresolved(const std::string& path, std::ostream& err) {
    const Library library = loadLibrary(path);
    std::set<std::string> undeclared;
    std::set<std::string> declared;
    for (const ModuleHandle& module : library.modules()) {
        // Gathered over all modules: if A leaves {f, g} undeclared and B declares g, only f is
        // printed, sorted, each once, to err.
        undeclared.merge(module->parseInterface(".UNDECLARED"));
        declared.merge(module->parseInterface(".DECLARED"));
    }
    for (const std::string& name : undeclared)
        if (!declared.contains(name))
            err << name << "\n";
}

}  // namespace

int runVekstow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // A version request prints the banner and exits with status 1.
    if (sdk::isVersionRequest(args)) {
        sdk::printKitBanner(out, "vekstow");
        return 1;
    }
    try {
        // The program name, the keys and the library path are all required.
        if (args.size() < 3)
            throw Failure{"Not enough arguments"};
        const Keys keys = parseKeys(args[1]);
        const std::string& path = args[2];
        // Anything after the library path is a module argument; listing unresolved names ignores
        // them.
        const std::vector<std::string> moduleArgs(args.begin() + 3, args.end());
        switch (keys.operation) {
        case Operation::AddOrReplace: addOrReplace(keys, path, moduleArgs, err); break;
        case Operation::Extract: extract(path, moduleArgs); break;
        case Operation::ListUnresolved: listUnresolved(path, err); break;
        // parseKeys never returns None, as it throws first.
        case Operation::None: break;
        }
    } catch (const Failure& failure) {
        err << failure.message << "\n";
        return 1;
    }
    return 0;
}

}  // namespace vekstow
