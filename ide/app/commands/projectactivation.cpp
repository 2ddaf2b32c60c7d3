// Project activation: a project's build and execution environments made
// from the feature keys its file names, handed the host's objects, wired to
// the windows and stored on the project, which holds them from then on.
#include "morrow/app/commands/projectcommands.h"

#include "morrow/app/hostevents.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "prompter/prompter.h"

#include <QAction>

namespace {

const QString kTitle = QStringLiteral("Morrow");

// The environment interface of a new feature object, the feature object let
// go; null when no plug-in offers the key or it is not that kind of
// environment.
template <typename Environment>
Environment* createEnvironment(const QString& key, const QUuid& id, bool* installed) {
    // A null feature means no plug-in offers the key; the installed flag lets the caller tell that
    // apart from a feature that exists but lacks the asked-for interface, for which the result is
    // null too.
    IExtension* feature = ideApp()->createComponent(key);
    *installed = feature != nullptr;
    if (!feature)
        return nullptr;
    auto* environment = queryComponent<Environment>(feature, id);
    // The creation reference is released at once, so the returned interface is the caller's only
    // reference and the caller must release it, as activateProject does after storing it on the
    // project.
    feature->release();
    return environment;
}

}  // namespace

void ProjectCommands::showNotInstalled(const QString& text, const QString& name) {
    // The text carries a %1, which is filled with the environment's display name.
    prompter::information(&window(), kTitle, text.arg(name));
}

void ProjectCommands::showRefused(const QString& text) { prompter::information(&window(), kTitle, text); }

void ProjectCommands::giveQueryInterface(QUnknownInterface* environment, Project* project) {
    // An environment that does not take a query interface is left as it is.
    auto* setup = queryComponent<IQueryPluginInterfaceSetup>(environment, IID_IQueryPluginInterfaceSetup);
    if (!setup)
        return;
    IQueryPluginInterface* query = queryComponent<IQueryPluginInterface>(
        new IQueryPluginInterfaceImpl(session().workspace(), project), IID_IQueryPluginInterface);
    setup->setQueryPluginInterface(query);
    // Neither the query nor the setup reference is kept here; both are released once the interface
    // has been handed over.
    query->release();
    setup->release();
}

// The build environment is set up first, then the execution environment, and an empty key skips
// either one. A build environment that is not installed only warns and the execution part still
// runs. An execution environment that is not installed warns and ends the activation.
void ProjectCommands::activateProject(Project* project) {
    MainWindow& shell = window();
    OutputWindow* output = shell.outputWindow();

    if (!project->buildEnvironmentKey().isEmpty()) {
        bool installed = false;
        auto* environment = createEnvironment<IBuildEnvironment>(project->buildEnvironmentKey(), IID_IBuildEnvironment,
                                                                 &installed);
        // The warning appears only when no plug-in offers the key; a feature that is installed but
        // is not a build environment is skipped without a word.
        if (!installed)
            showNotInstalled(MainWindow::tr("The workspace contains a project that requires the %1 build "
                                            "environment, which is not installed.\nYou will not be able to build "
                                            "the project."),
                             project->buildEnvironmentName());
        if (environment) {
            auto* events = new morrow::IBuildEventsImpl(environment);
            connect(events, &morrow::IBuildEventsImpl::sigBuildFinished, &shell, &MainWindow::buildFinished);
            connect(events, &morrow::IBuildEventsImpl::sigXmlFeedback, &shell, &MainWindow::xmlFeedback);
            if (output) {
                // Build feedback goes to output page 0 and debug feedback to page 1, the two pages
                // openWorkspace clears after activation.
                OutputPage* build = output->page(0);
                OutputPage* debug = output->page(1);
                connect(events, &morrow::IBuildEventsImpl::sigFeedback, build, &OutputPage::outputLine);
                connect(events, &morrow::IBuildEventsImpl::sigFeedbackHtml, build, &OutputPage::outputLineHtml);
                connect(events, &morrow::IBuildEventsImpl::sigDebugFeedback, debug, &OutputPage::outputLine);
                connect(events, &morrow::IBuildEventsImpl::sigDebugFeedbackHtml, debug, &OutputPage::outputLineHtml);
            }
            IBuildEvents* sink = queryComponent<IBuildEvents>(events, IID_IBuildEvents);
            // A refused initialise only warns: the environment is still given the project and
            // stored, so the project keeps an environment that said no.
            if (!environment->initialise(sink, project->buildEnvironmentOption()))
                showRefused(
                    MainWindow::tr("The build system could not be initialised.\n\nPlease see Build Output "
                                   "window for details."));
            sink->release();
            IProject* host = newProjectInterface(project);
            environment->setProject(host);
            host->release();
            giveQueryInterface(environment, project);
            // The project takes the environment here, and the local reference from
            // createEnvironment is released right after it.
            project->setBuildEnvironment(environment);
            environment->release();
        }
    }

    if (project->executionEnvironmentKey().isEmpty())
        return;
    bool installed = false;
    auto* environment = createEnvironment<IExecutionEnvironment>(project->executionEnvironmentKey(),
                                                                 IID_IExecutionEnvironment, &installed);
    if (!installed) {
        showNotInstalled(MainWindow::tr("The workspace contains a project that requires the %1 execution "
                                        "environment, which is not installed.\nYou will not be able to debug or "
                                        "run the project."),
                         project->executionEnvironmentName());
        return;
    }
    // Installed, but the feature is not an execution environment: nothing is stored and no message
    // is shown.
    if (!environment)
        return;
    auto* events = new morrow::IExecutionEventsImpl(environment);
    using Events = morrow::IExecutionEventsImpl;
    if (output) {
        // qOverload picks OutputWindow's three-argument overloads, which take two strings and a
        // bool, to match the events' signals.
        connect(events, &Events::sigFeedback, output,
                qOverload<const QString&, const QString&, bool>(&OutputWindow::outputLine));
        connect(events, &Events::sigFeedbackHtml, output,
                qOverload<const QString&, const QString&, bool>(&OutputWindow::outputLineHtml));
    }
    connect(events, &Events::sigProcessorStatusChanged, &shell, &MainWindow::processorStatusChanged);
    connect(events, &Events::sigProgramStatusChanged, &shell, &MainWindow::programStatusChanged);
    connect(events, &Events::sigStatusInfo, &shell, &MainWindow::statusInfo);
    connect(events, &Events::sigBreakpointsChanged, &shell, &MainWindow::breakpointsChanged);
    connect(events, &Events::sigBreakpointHit, &shell, &MainWindow::breakpointHit);
    connect(events, &Events::sigAnotherProcessorStopped, &shell, &MainWindow::anotherProcessorStopped);
    connect(events, &Events::sigUpdateDebugFeedback, &shell, &MainWindow::pluginUpdateDebugFeedback);
    connect(events, &Events::sigEditorGotoLine, &shell, &MainWindow::pluginEditorGotoLine);

    IExecutionEvents* sink = queryComponent<IExecutionEvents>(events, IID_IExecutionEvents);
    // Unlike the build environment, which gets the project through setProject after initialise,
    // the execution environment receives the project interface in initialise itself.
    IProject* host = newProjectInterface(project);
    // As with the build environment, a refusal only shows a message; the environment is still
    // wired up and stored.
    if (!environment->initialise(host, sink, project->executionEnvironmentOption()))
        showRefused(
            MainWindow::tr("The debugger could not be initialised.\n\nPlease see Debug Output window for "
                           "details."));

    // The peripheral-window action is shown only when the environment gives a non-empty
    // description; an environment without IPeripherals leaves the action as it was.
    if (auto* peripherals = queryComponent<IPeripherals>(environment, IID_IPeripherals)) {
        if (QAction* toggle = action(QStringLiteral("debugTogglePeripheralWindow")))
            toggle->setVisible(!peripherals->description().isEmpty());
        peripherals->release();
    }
    if (auto* widgets = queryComponent<IWidgetList>(environment, IID_IWidgetList)) {
        // These widgets belong to this project; tearDownWorkspace removes the plug-in docks when
        // the workspace closes.
        shell.addPluginWidgets(widgets, project);
        widgets->release();
    }
    giveQueryInterface(environment, project);
    // The environment is stored on the project before the local sink, host and environment
    // references are released.
    project->setExecutionEnvironment(environment);
    sink->release();
    host->release();
    environment->release();
}
