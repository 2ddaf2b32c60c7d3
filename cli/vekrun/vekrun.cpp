/*
 * Turns a vekrun command line into Settings, looks up the plug-in key for the chosen variant and
 * kind, binds that execution environment and builds a run project from the program path, the map
 * file and the run properties. The environment is then initialised with the project and an event
 * sink writing to out, started and run, and the code waits on the sink until it stops reporting a
 * running program or the time-out passes. Binding comes before the project, so a wrong print
 * action or trap mode is reported only once an environment exists. Arguments are written between
 * start and run, and the character buffer is read only after stop.
 */
#include "vekrun.h"

#include "cli/binding.h"
#include "cli/commandline.h"
#include "cli/consolesinks.h"
#include "cli/eventwait.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include "platform/clock.h"

namespace vekrun {

namespace {

// Non-decimal or empty text gives 0, so "-x abc" behaves like "-x 0" and "-c abc" reads the buffer
// at address 0.
int decimal(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// One row per variant, with the feature keys of its simulator and its emulator plug-in.
struct FeatureIds {
    const char* variant;
    const char* simulator;
    const char* emulator;
};

constexpr FeatureIds kFeatures[] = {
    {"vek1", "{13b627ba-cd6f-462f-98c6-a59a4e2de820}", "{9623c296-def0-43e1-ad89-bfb815237445}"},
    {"vek2", "{2f66d08c-2158-42e7-b41a-e02cca3411c7}", "{fc6de492-e865-48c2-8b4b-99933b0bd601}"},
    {"vek2b", "{6252762a-8117-4729-8389-c73e8de4a6e5}", "{b800576b-c853-409b-8864-a765706e8aba}"},
    {"vek3", "{9794fe90-f400-11d7-be00-0050dadfe87d}", "{9794fe9d-f400-11d7-be00-0050dadfe87d}"},
    {"vek4", "{42395cfa-ec5d-4e36-86f2-f0f245916d1e}", "{7fa8813d-930d-43b6-8416-b96779c321b3}"},
    {"vek5", "{5e032c85-9f61-40b1-befb-5a85501950fc}", "{500cfdf2-30b7-42c0-b294-4bc6d5a97b72}"},
    {"vek6", "{604b6d29-38d8-4e88-8531-c3ebd497458d}", "{6d284309-6732-40ed-a426-85860ebac1fd}"},
};

// Asks held to bind the key with this interface id. A null result is what run reports as a
// debugger that could not be loaded.
IExecutionEnvironment* loadExecutionEnvironment(RunObjects& held, const QString& key) {
    return static_cast<IExecutionEnvironment*>(held.bindEnvironment(key, IID_IExecutionEnvironment));
}

bool isVek3Simulator(const Settings& settings) {
    return settings.variant == QLatin1String("vek3") && settings.kind == Simulator;
}

// argc at A, then one pointer per argument, then the texts with their zero
// bytes, all in code space.
void writeArguments(IMemory* memory, const Settings& settings) {
    // Example: base 100 with "a", "pq" and "" gives argc 3 at 100, pointers at 104, 108 and 112,
    // and texts from 116. Each character becomes one byte through the Latin-1 conversion.
    const auto base = static_cast<unsigned>(settings.argumentAddress);
    const auto count = static_cast<unsigned>(settings.programArguments.size());
    memory->writeMemory(0, AccessWord32, base, count, 1);
    // The texts start after the argc word and one 4-byte pointer per argument.
    unsigned text = base + 4 + 4 * count;
    for (unsigned k = 0; k < count; ++k) {
        memory->writeMemory(0, AccessWord32, base + 4 + 4 * k, text, 1);
        const QByteArray bytes = settings.programArguments[static_cast<int>(k)].toLatin1();
        for (const char byte : bytes)
            memory->writeMemory(0, AccessByte, text++, static_cast<unsigned char>(byte), 1);
        // The zero byte ends every text, so an empty argument is just this byte.
        memory->writeMemory(0, AccessByte, text++, 0, 1);
    }
}

// Units of the character buffer read at once.
constexpr int kBufferSlice = 65536;

// The variant alone decides the layout, for the emulator as for the simulator. vek3 has a 32-bit
// count in space 0 followed by bytes from base+4. Every other variant has a 16-bit count in space
// 1 followed by 16-bit units from base+1. Only the low byte of each unit is printed.
void printCharacterBuffer(IMemory* memory, const Settings& settings, std::ostream& out) {
    const bool vek3 = settings.variant == QLatin1String("vek3");
    const int space = vek3 ? 0 : 1;
    const auto base = static_cast<unsigned>(settings.bufferAddress);
    unsigned count = 0;
    memory->readMemory(space, vek3 ? AccessWord32 : AccessWord16, base, &count);
    // A count read from the wrong address can be any number: the units are
    // read a slice at a time, so that what one read holds stays small.
    const int total = static_cast<int>(count);
    const unsigned first = base + (vek3 ? 4 : 1);
    MemoryBuffer buffer;
    // Example: a count of 140000 gives reads of 65536, 65536 and 8928 units at first, first+65536
    // and first+131072. Each slice is printed before the next one is read.
    for (int done = 0; done < total; done += kBufferSlice) {
        const int units = std::min(kBufferSlice, total - done);
        memory->readMemoryBlock(space, vek3 ? AccessByte : AccessWord16, first + static_cast<unsigned>(done), units,
                                buffer);
        for (const MemoryUnit& unit : buffer)
            out.put(static_cast<char>(unit.value & 0xff));
    }
    out.flush();
}

}  // namespace

// The text must stay equal to the usage text the tests expect, which they compare whole.
void printUsage(std::ostream& out) {
    cli::printMessage(out,
                      "Vek command line runner, 3. 22\n"
                      "\n"
                      "vekrun [-s simulator | -e emulator] [-m mapFile] [-p printAction] [-c putcharBuf] [-t trap] "
                      "[-aa addr] [-a arg] [-x timeout] [-i initOptionString] vekProg\n"
                      "\n"
                      "simulator: vek1, vek2, vek2b, vek3, vek4, vek5 (default) or vek6\n"
                      "emulator: vek1, vek2, vek2b, vek3, vek4, vek5 (default) or vek6\n"
                      "mapFile: specify a map file, (vekProg directory will be searched if omitted\n"
                      "printAction: ascii (default), hex or exception\n"
                      "putcharBuf: specify value for memory location of character output\n"
                      "trap: normal (default), unix or unixverbose (vek3 sim only)\n"
                      "arg: specify value for argv[] in simulator (vek3 sim only)\n"
                      "addr: specify address to store argc/argv at in simulator (vek3 sim only)\n"
                      "timeout: number of ms to run simulator before exiting\n"
                      "initOptionString: option string to be passed to the plugin\n"
                      "vekProg: vek program to execute\n");
}

// Settings is reset first, so nothing from an earlier parse remains. A help switch anywhere
// returns Help at once, ignoring errors seen so far. A switch that takes a value takes the next
// argument whatever it is, so "-s -h" makes "-h" the variant. Errors do not stop the loop; they
// only turn the final result into Wrong.
Parse parseArguments(const QStringList& arguments, Settings& settings) {
    settings = Settings();
    bool good = true;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // At the end of the list, the target keeps its old value and the parse is marked wrong, as
        // for "-x" alone.
        auto value = [&](QString& into) {
            if (i + 1 < arguments.size())
                into = arguments[++i];
            else
                good = false;
        };
        QString number;
        if (cli::isOneOf(argument, {"-h", "-help", "/h", "/help"})) {
            return Parse::Help;
        } else if (cli::isOneOf(argument, {"-s", "/s", "-e", "/e"})) {
            // A second -s or -e makes the parse wrong, yet its kind and variant still replace the
            // first.
            if (settings.targetChosen)
                good = false;
            settings.targetChosen = true;
            // "-s" and "/s" end in s; "-e" and "/e" do not.
            settings.kind = argument.endsWith(QLatin1Char('s')) ? Simulator : Emulator;
            value(settings.variant);
        } else if (cli::isOneOf(argument, {"-p", "/p"})) {
            value(settings.printAction);
        } else if (cli::isOneOf(argument, {"-m", "/m"})) {
            // Only a null map file makes makeRunProject search the program's folder, so any -m,
            // even one at the end of the list, turns the search off.
            settings.mapFile = QLatin1String("");  // given, even when the value is missing
            value(settings.mapFile);
        } else if (cli::isOneOf(argument, {"-t", "/t"})) {
            value(settings.trapMode);
        } else if (cli::isOneOf(argument, {"-a", "/a"})) {
            // Either -a or -aa marks arguments as given. With -aa alone, argc 0 is written at the
            // address.
            settings.argumentsGiven = true;
            QString text;
            value(text);
            if (good)
                settings.programArguments << text;
        } else if (cli::isOneOf(argument, {"-aa", "/aa"})) {
            settings.argumentsGiven = true;
            value(number);
            // The address is read as decimal only, so "0x64" gives 0.
            settings.argumentAddress = decimal(number);
        } else if (cli::isOneOf(argument, {"-x", "/x"})) {
            settings.timeoutGiven = true;
            value(number);
            // timeoutGiven, not a nonzero value, switches the time-out on, so "-x 0" ends the wait
            // after the first round.
            settings.timeout = decimal(number);
        } else if (cli::isOneOf(argument, {"-c", "/c"})) {
            settings.bufferGiven = true;
            value(number);
            settings.bufferAddress = decimal(number);
        } else if (cli::isOneOf(argument, {"-i", "/i"})) {
            value(settings.initOption);
        } else {
            // Any other argument, including unknown switches such as "--help", is taken as the
            // program file, and the last one wins.
            settings.programFile = argument;
        }
    }
    // The default target is the vek5 simulator, so -a or -aa needs an explicit "-s vek3".
    if (settings.argumentsGiven && !isVek3Simulator(settings))
        good = false;
    return good ? Parse::Run : Parse::Wrong;
}

// The variant is compared case-sensitively with each row. No match gives a null string, which run
// treats as an unknown variant.
QString featureKey(const QString& variant, Kind kind) {
    for (const FeatureIds& ids : kFeatures)
        if (variant == QLatin1String(ids.variant))
            return QLatin1String(kind == Simulator ? ids.simulator : ids.emulator);
    return QString();
}

Project* makeRunProject(const Settings& settings, std::ostream& out) {
    const QString current = QDir::currentPath();
    const QFileInfo program(settings.programFile);
    // completeBaseName drops only the last suffix, so "hello.vpv" names the project "hello". Its
    // path is the current folder, not the program's folder.
    auto* project = new Project(program.completeBaseName(), current);
    const QString nullConfiguration;
    // program.path() is the folder as given: "prog" for prog/hello.vpv and "." for p.vpv.
    project->properties().setProperty(QStringLiteral("outputDir"), program.path(), nullConfiguration);

    QString map = settings.mapFile;
    if (map.isNull()) {
        // Only names are listed, sorted by name ignoring case, so A.map is taken before b.map and
        // its bare name becomes the file's path.
        const QStringList found = program.dir().entryList(QStringList{QStringLiteral("*.map")}, QDir::Files,
                                                          QDir::Name | QDir::IgnoreCase);
        if (!found.isEmpty())
            map = found.first();
    }
    // An empty name, from an empty -m or a search that found nothing, adds no file.
    if (!map.isEmpty())
        project->addFile(new ProjectFile(QFileInfo(map).fileName(), map));

    static const QStringList printActions = {QStringLiteral("ascii"), QStringLiteral("hex"),
                                             QStringLiteral("exception")};
    // The place in the list is the property value: ascii 0, hex 1, exception 2. Anything else
    // gives -1.
    const int printMode = printActions.indexOf(settings.printAction);
    if (printMode < 0) {
        printUsage(out);
        // The project is not yet stored in held, so it is deleted here before the null return.
        delete project;
        return nullptr;
    }
    project->properties().setProperty(QStringLiteral("printMode"), QString::number(printMode), nullConfiguration);
    project->properties().setProperty(QStringLiteral("eReadX"), QStringLiteral("0"), nullConfiguration);
    project->properties().setProperty(QStringLiteral("eShiftVal"), QStringLiteral("0"), nullConfiguration);

    // Only the vek3 simulator gets and checks a trap mode; any other target accepts any -t value.
    if (isVek3Simulator(settings)) {
        static const QStringList trapModes = {QStringLiteral("normal"), QStringLiteral("unix"),
                                              QStringLiteral("unixverbose")};
        const int trapMode = trapModes.indexOf(settings.trapMode);
        if (trapMode < 0) {
            printUsage(out);
            delete project;
            return nullptr;
        }
        project->properties().setProperty(QStringLiteral("trapMode"), QString::number(trapMode), nullConfiguration);
        project->properties().setProperty(QStringLiteral("eBranchSelf"), QStringLiteral("0"), nullConfiguration);
    }
    return project;
}

int run(const QStringList& arguments, std::ostream& out, std::ostream&) {
    Settings settings;
    // The first argument is the program's own name and is skipped. usageExit yields a status for
    // help or a wrong parse, and those cases print the usage.
    if (const auto status = cli::usageExit(parseArguments(arguments.mid(1), settings), out, printUsage))
        return *status;

    const QString key = featureKey(settings.variant, settings.kind);
    if (key.isEmpty()) {
        printUsage(out);
        return cli::kFailureStatus;
    }
    RunObjects held;
    IExecutionEnvironment* environment = loadExecutionEnvironment(held, key);
    held.environment = environment;
    if (!environment) {
        cli::printMessage(out, "The debugger could not be loaded.\n");
        return cli::kFailureStatus;
    }

    Project* project = held.project = makeRunProject(settings, out);
    if (!project)
        return cli::kFailureStatus;
    IProject* projectInterface = newProjectInterface(project);

    // vekrun keeps a reference of its own on the sink for as long as it
    // reads it, whatever the environment does with its own.
    auto* sink = new IExecutionEventsImpl(out);
    // The sink's events interface goes to the environment and to held, while the sink pointer
    // itself is kept for isRunning in the wait.
    auto* events = queryComponent<IExecutionEvents>(sink, IID_IExecutionEvents);
    held.events = events;
    const bool initialised = environment->initialise(projectInterface, events, settings.initOption);
    // The local project interface reference is released right after initialise, whether it
    // succeeded or not.
    projectInterface->release();
    if (!initialised) {
        // Pending events are processed first, so the plug-in's own messages appear before the
        // failure text.
        processPendingEvents();
        cli::printMessage(out, "The debugger could not be initialised.\n");
        return cli::kFailureStatus;
    }
    if (!environment->start(false)) {
        processPendingEvents();
        cli::printMessage(out, "The program could not be loaded.\n");
        return cli::kFailureStatus;
    }

    // Arguments go in after start and before run, and only when -a or -aa was given. Without a
    // memory interface they are skipped without a message.
    if (isVek3Simulator(settings) && settings.argumentsGiven) {
        if (auto* memory = queryComponent<IMemory>(environment, IID_IMemory)) {
            writeArguments(memory, settings);
            memory->release();
        }
    }

    environment->run();
    // The timer starts after run, so the time-out counts only the wait.
    QElapsedTimer timer;
    timer.start();
    bool timedOut = false;
    // A program that is never reported running skips the loop. The time-out is checked after each
    // round of events and sleep, so the wait can run up to one round past it.
    while (sink->isRunning()) {
        processPendingEvents();
        platform::systemClock().sleepFor(kWaitRound);
        if (settings.timeoutGiven && timer.elapsed() > settings.timeout) {
            timedOut = true;
            break;
        }
    }
    // Remaining events are printed before stop, and those caused by stop right after, so the
    // program's output comes before "stop" and the abort message after it.
    processPendingEvents();
    environment->stop();
    processPendingEvents();

    if (timedOut) {
        out << "Aborting after " << settings.timeout << " ms\n";
        out.flush();
    }
    // The buffer is read after stop; without a memory interface nothing is printed.
    if (settings.bufferGiven) {
        if (auto* memory = queryComponent<IMemory>(environment, IID_IMemory)) {
            printCharacterBuffer(memory, settings, out);
            memory->release();
        }
    }
    held.letGo();
    // A time-out still returns status 0.
    return 0;
}

}  // namespace vekrun
