/*
 * Runs one mrwbuild invocation: parses the arguments, loads the project and picks the
 * configurations. It then binds the build environment named by the project's key, and builds or
 * cleans while polling the console sink. RunObjects holds the environment, project, plug-in
 * manager and sink reference, so every early return releases them in order. The success flag is
 * read from the sink before letGo. Failures before the build exit with kFailureStatus; a build
 * that was started exits with 0 or 1.
 */
#include "mrwbuild.h"

#include "cli/binding.h"
#include "cli/commandline.h"
#include "cli/consolesinks.h"
#include "cli/eventwait.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"

namespace mrwbuild {

namespace {

IBuildEnvironment* loadBuildEnvironment(RunObjects& held, const QString& key) {
    // The static_cast relies on bindEnvironment having queried for IID_IBuildEnvironment, so a
    // non-null answer is that interface.
    return static_cast<IBuildEnvironment*>(held.bindEnvironment(key, IID_IBuildEnvironment));
}

}  // namespace

void printUsage(std::ostream& out) {
    cli::printMessage(out,
                      "Morrow command line builder, 3.22\n"
                      "\n"
                      "mrwbuild [-b | -f | -c] [-d | -a | -n configuration] project\n"
                      "\n"
                      "Operation Selection:\n"
                      "     -b: Standard Build (default)\n"
                      "     -f: Rebuild All\n"
                      "     -c: Clean\n"
                      "Configuration Selection:\n"
                      "     -d: Build/clean default build configuration (default)\n"
                      "     -a: Build/clean all build configurations\n"
                      "     -n: Build/clean a named build configuration\n"
                      "\n"
                      "project: project to build (.mrw file)\n");
}

Parse parseArguments(const QStringList& arguments, Settings& settings) {
    // Settings are reset first, so a reused struct carries nothing over from an earlier scan.
    settings = Settings();
    bool good = true;
    // An operation or a selection may be given only once. A second one, even the same switch
    // repeated, marks the line wrong, but the scan goes on so a later help switch still wins. For
    // example, "-b -f p.mrw" keeps operation 1 and returns Wrong.
    auto setOnce = [&](int& field, int value) {
        if (field == 0)
            field = value;
        else
            good = false;
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (cli::isOneOf(argument, {"-h", "-help", "--help", "/h", "/help"}))
            return Parse::Help;
        if (cli::isOneOf(argument, {"-b", "/b"})) {
            setOnce(settings.operation, Build);
        } else if (cli::isOneOf(argument, {"-f", "/f"})) {
            setOnce(settings.operation, RebuildAll);
        } else if (cli::isOneOf(argument, {"-c", "/c"})) {
            setOnce(settings.operation, Clean);
        } else if (cli::isOneOf(argument, {"-d", "/d"})) {
            setOnce(settings.selection, CurrentConfiguration);
        } else if (cli::isOneOf(argument, {"-a", "/a"})) {
            setOnce(settings.selection, AllConfigurations);
        } else if (cli::isOneOf(argument, {"-n", "/n"})) {
            setOnce(settings.selection, NamedConfiguration);
            // -n takes the next argument as the configuration name, whatever it looks like. An -n
            // at the very end makes the line wrong.
            if (i + 1 < arguments.size())
                settings.configurations << arguments[++i];
            else
                good = false;
        } else {
            // Any other argument, an unknown switch such as -z included, becomes the project file.
            // When several are given, the last one wins.
            settings.projectFile = argument;
        }
    }
    if (!good || settings.projectFile.isEmpty())
        return Parse::Wrong;
    if (settings.operation == OperationUnset)
        settings.operation = Build;
    if (settings.selection == SelectionUnset)
        settings.selection = CurrentConfiguration;
    return Parse::Run;
}

int run(const QStringList& arguments, std::ostream& out, std::ostream&) {
    Settings settings;
    // mid(1) drops the program name. A returned status means the usage text was printed and the
    // tool ends.
    if (const auto status = cli::usageExit(parseArguments(arguments.mid(1), settings), out, printUsage))
        return *status;

    RunObjects held;
    // The project is stored in held at once, so it is deleted however run returns.
    auto* project = held.project = new Project(QString(), QString());
    if (!project->load(settings.projectFile)) {
        // An empty loadError means the file could not be opened at all; otherwise the reader's own
        // message is quoted.
        if (project->loadError().isEmpty())
            out << "Failed to open project file: " << settings.projectFile.toLatin1().constData() << " \n";
        else
            out << "Cannot read project file " << settings.projectFile.toLatin1().constData() << " as a project ("
                << project->loadError().toLatin1().constData() << ")\n";
        out.flush();
        return cli::kFailureStatus;
    }

    QStringList configurations = settings.configurations;
    const QStringList known = project->properties().configurations();
    switch (settings.selection) {
    // Only -n fills the list, so here the current configuration is appended to an empty list.
    case CurrentConfiguration: configurations << project->currentConfiguration(); break;
    case AllConfigurations: configurations = known; break;
    case NamedConfiguration:
        // Run with NamedConfiguration comes only after a name was appended, so first() is the -n
        // name. contains is case-sensitive, so "debug" does not match "Debug".
        if (!known.contains(configurations.first())) {
            cli::printMessage(out,
                              "Non-default configuration speficied on command line does not exist in project.\n\n");
            out << "Valid configurations are: " << known.join(QStringLiteral(", ")).toLatin1().constData() << "\n";
            out.flush();
            return cli::kFailureStatus;
        }
        break;
    }

    const QString key = project->buildEnvironmentKey();
    const QString option = project->buildEnvironmentOption();
    // The project yields no key, so the message quotes the environment name it gives, which may be
    // empty.
    if (key.isEmpty()) {
        out << "This project uses the " << project->buildEnvironmentName().toLatin1().constData()
            << " build environment, which is not installed.\n"
               "You will not be able to build the project.\n";
        out.flush();
        return cli::kFailureStatus;
    }

    IBuildEnvironment* environment = loadBuildEnvironment(held, key);
    // The environment is recorded before the null check, so held owns the reference from the
    // start.
    held.environment = environment;
    if (!environment) {
        cli::printMessage(out, "The build environment could not be loaded.\n");
        return cli::kFailureStatus;
    }

    // mrwbuild keeps a reference of its own on the sink for as long as it
    // reads it, whatever the environment does with its own.
    auto* sink = new IBuildEventsImpl(out);
    // This is the one reference the tool holds on the sink. It is the 1 passed as ownReferences to
    // waitForBuild, and letGo releases it.
    auto* events = queryComponent<IBuildEvents>(sink, IID_IBuildEvents);
    held.events = events;
    const bool initialised = environment->initialise(events, option);
    if (!initialised) {
        // Delivers any reports the environment posted during its failed initialise, so its own
        // reason prints before mrwbuild's message.
        processPendingEvents();
        cli::printMessage(out, "The build system could not be initialised.\n");
        return cli::kFailureStatus;
    }

    IProject* projectInterface = newProjectInterface(project);
    environment->setProject(projectInterface);
    // The tool keeps no reference to the project interface once it has been handed to the
    // environment.
    projectInterface->release();

    // Running is set before the request. An environment that finishes synchronously clears it
    // inside build or clean, and the wait then ends at once with Reported.
    sink->setRunning(true);
    if (settings.operation == Clean)
        environment->clean(configurations);
    else
        environment->build(configurations, settings.operation == RebuildAll);

    const BuildWaitEnd end = waitForBuild(*sink, 1, platform::systemClock(), kSilenceLimit);
    if (end == BuildWaitEnd::Silent)
        environment->stop();
    processPendingEvents();
    // Read before the run's objects go: the sink goes last of them.
    const bool success = end == BuildWaitEnd::Reported && sink->succeeded();
    if (end == BuildWaitEnd::Abandoned)
        cli::printMessage(out, "The build environment ended the build without reporting its result.\n");
    else if (end == BuildWaitEnd::Silent)
        out << "The build environment reported nothing for " << static_cast<int>(kSilenceLimit.count())
            << " minutes; the build was stopped.\n";

    // Everything is released before the summary line. success was read above because the sink may
    // be gone after this.
    held.letGo();
    if (success) {
        cli::printMessage(out, "Build completed sucessfully.\n");
        return 0;
    }
    cli::printMessage(out, "Build failed.\n");
    // A failed, abandoned or silent build exits with 1, which keeps it apart from the -1 (seen as
    // 255) of failures before the build.
    return 1;
}

}  // namespace mrwbuild
