/*
 * Shows one debugger view per project execution environment, switching among a fallback view, a
 * single project's view and a bottom tab bar as the workspace changes. A QStackedWidget holds the
 * tab widget, the default view and, with one project, that project's view, and rebuild picks which
 * one is current. Views live in views_, keyed by environment. Each rebuild takes the ones still
 * wanted out of the old map and deletes the rest. Only active projects' views are connected to
 * doUpdate and listed in connected_, which views() returns. Subclasses supply createView and may
 * decline an environment by returning null.
 */
#include "morrow/debugger/multiwidget.h"

#include "morrow/component.h"
#include "morrow/debugger/memorywindow.h"
#include "morrow/debugger/peripheralwidget.h"
#include "morrow/debugger/registerwidget.h"
#include "morrow/debugger/watchwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"

#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

MultiWidget::MultiWidget(QWidget* parent, const QString& name)
    : QWidget(parent), tabs_(new QTabWidget), stack_(new QStackedWidget(this)) {
    if (!name.isEmpty())
        setObjectName(name);
    // The tab widget stays hidden until the stack makes it current, which rebuild does only with
    // two or more projects.
    tabs_->setTabPosition(QTabWidget::South);
    tabs_->hide();
    stack_->addWidget(tabs_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(stack_);
}

MultiWidget::~MultiWidget() = default;

void MultiWidget::setDefaultView(QWidget* view) {
    // The default view is shown when there are no projects, and views() returns it while no view
    // is connected.
    defaultView_ = view;
    stack_->addWidget(view);
    rebuild();
}

void MultiWidget::setWorkspace(ProjectWorkspace* workspace) {
    // Every connection from the old workspace to this widget is dropped, so its signals no longer
    // trigger rebuilds.
    if (workspace_)
        disconnect(workspace_, nullptr, this, nullptr);
    workspace_ = workspace;
    if (workspace_) {
        connect(workspace_, &ProjectWorkspace::currentProjectChanged, this, &MultiWidget::currentProjectChanged);
        connect(workspace_, &ProjectWorkspace::workspaceChanged, this, &MultiWidget::workspaceChanged);
        // An activity change reuses workspaceChanged because a project turning active or inactive
        // changes which views are tabbed and connected.
        connect(workspace_, &ProjectWorkspace::projectActivityChanged, this, &MultiWidget::workspaceChanged);
    }
    // These views belong to the previous workspace's environments, so they are deleted rather than
    // reused by rebuild.
    qDeleteAll(views_);
    views_.clear();
    rebuild();
}

QList<QWidget*> MultiWidget::views() const {
    // With nothing connected, the font and colour setters reach the default view instead.
    if (connected_.isEmpty() && defaultView_)
        return {defaultView_};
    return connected_;
}

QWidget* MultiWidget::shownWidget() const { return stack_->currentWidget(); }

void MultiWidget::update() { emit doUpdate(); }

void MultiWidget::workspaceChanged() { rebuild(); }

void MultiWidget::currentProjectChanged() {
    if (!workspace_)
        return;
    // Views of inactive projects are not tabs, so indexOf gives -1 and the current tab is left
    // unchanged.
    if (Project* current = workspace_->currentProject())
        if (QWidget* view = views_.value(current->executionEnvironment()))
            if (const int index = tabs_->indexOf(view); index >= 0)
                tabs_->setCurrentIndex(index);
}

// The mapped view survives a rebuild: it is taken out of the old map.
QWidget* MultiWidget::viewOf(IExecutionEnvironment* environment, QMap<IExecutionEnvironment*, QWidget*>& old) {
    if (!environment)
        return nullptr;
    if (QWidget* view = old.take(environment))
        return view;
    // force is false, so a subclass may return null for an environment lacking what its view
    // needs; that project then gets no view and no tab.
    return createView(nullptr, environment, false);
}

void MultiWidget::connectView(QWidget* view) {
    // UniqueConnection keeps repeated rebuilds from connecting the same view twice, which would
    // update it twice per doUpdate.
    connect(this, SIGNAL(doUpdate()), view, SLOT(update()), Qt::UniqueConnection);
    connected_.append(view);
}

// Views of inactive projects stay alive in views_ but stop receiving updates.
void MultiWidget::disconnectView(QWidget* view) { disconnect(this, SIGNAL(doUpdate()), view, SLOT(update())); }

void MultiWidget::rebuild() {
    // connected_ is rebuilt from scratch, and only active projects' views are added back below.
    connected_.clear();
    const int projects = workspace_ ? workspace_->count() : 0;
    if (projects == 0) {
        qDeleteAll(views_);
        views_.clear();
        if (defaultView_)
            stack_->setCurrentWidget(defaultView_);
        return;
    }
    QMap<IExecutionEnvironment*, QWidget*> old;
    // The previous views move into old. viewOf takes back each one still wanted, and whatever
    // remains is deleted afterwards.
    old.swap(views_);
    if (projects == 1) {
        Project* project = workspace_->project(0);
        QWidget* view = viewOf(project->executionEnvironment(), old);
        if (view)
            views_.insert(project->executionEnvironment(), view);
        qDeleteAll(old);
        if (!view)
            return;
        if (project->isActive()) {
            connectView(view);
            // With one project its view sits directly in the stack, with no tab bar. An inactive
            // project's view is only disconnected.
            stack_->addWidget(view);
            stack_->setCurrentWidget(view);
        } else {
            disconnectView(view);
        }
        return;
    }
    // removeTab does not delete the page widgets; they stay in views_, and the active ones are
    // added again below.
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    for (int i = 0; i < projects; ++i) {
        IExecutionEnvironment* environment = workspace_->project(i)->executionEnvironment();
        if (QWidget* view = viewOf(environment, old))
            views_.insert(environment, view);
    }
    qDeleteAll(old);
    for (int i = 0; i < projects; ++i) {
        Project* project = workspace_->project(i);
        QWidget* view = views_.value(project->executionEnvironment());
        if (!view)
            continue;
        if (project->isActive()) {
            const int index = tabs_->addTab(view, project->caption());
            tabs_->setTabToolTip(index, project->executionEnvironmentName());
            connectView(view);
        } else {
            disconnectView(view);
        }
    }
    // The current project's tab is selected only after all tabs exist.
    currentProjectChanged();
    stack_->setCurrentWidget(tabs_);
}

MultiWatchWidget::MultiWatchWidget(QWidget* parent, const QString& name) : MultiWidget(parent, name) {
    setDefaultView(new WatchWindow(this));
}

// The force flag is ignored: a watch window is made for any environment.
QWidget* MultiWatchWidget::createView(QWidget* parent, IExecutionEnvironment* environment, bool) {
    auto* view = new WatchWindow(parent);
    view->setEnvironment(environment);
    return view;
}

MultiMemoryWindow::MultiMemoryWindow(QWidget* parent, const QString& name) : MultiWidget(parent, name) {
    auto* view = new MemoryWindow(this);
    // The default view's memoryChanged is forwarded, just as it is for views made by createView.
    connect(view, &MemoryWindow::memoryChanged, this, &MultiMemoryWindow::memoryChanged);
    setDefaultView(view);
}

void MultiMemoryWindow::applyLook(QWidget* view) const {
    auto* memory = qobject_cast<MemoryWindow*>(view);
    if (!memory)
        return;
    if (fontSet_)
        memory->setFont(font_);
    // Colours apply only as a pair of valid colours. The font applies only once setFont has run,
    // so until then a view keeps its own font.
    if (text_.isValid() && background_.isValid())
        memory->setColours(text_, background_);
}

void MultiMemoryWindow::setFont(const QFont& font) {
    font_ = font;
    fontSet_ = true;
    // Only views listed by views() change now; views made later receive the stored look through
    // createView.
    for (QWidget* view : views())
        applyLook(view);
}

void MultiMemoryWindow::setColours(const QColor& text, const QColor& background) {
    text_ = text;
    background_ = background;
    for (QWidget* view : views())
        applyLook(view);
}

void MultiMemoryWindow::setProgramStatus(bool autoRead, IMemory* memory) {
    // A null memory changes every memory window; otherwise only windows showing that memory are
    // changed.
    for (QWidget* view : views())
        if (auto* window = qobject_cast<MemoryWindow*>(view); window && (!memory || window->memory() == memory))
            window->setAutoRead(autoRead);
}

QWidget* MultiMemoryWindow::createView(QWidget* parent, IExecutionEnvironment* environment, bool force) {
    IMemory* memory = queryComponent<IMemory>(environment, IID_IMemory);
    // Without an IMemory the environment gets no view unless force is set, in which case the view
    // is given a null memory.
    if (!memory && !force)
        return nullptr;
    auto* view = new MemoryWindow(parent);
    connect(view, &MemoryWindow::memoryChanged, this, &MultiMemoryWindow::memoryChanged);
    applyLook(view);
    view->setMemory(memory);
    // The reference from queryComponent is released once the view has been given the memory.
    if (memory)
        memory->release();
    return view;
}

MultiRegisterWidget::MultiRegisterWidget(QWidget* parent, const QString& name) : MultiWidget(parent, name) {
    auto* view = new RegisterWidget(this);
    connect(view, &RegisterWidget::registerChanged, this, &MultiRegisterWidget::registerChanged);
    setDefaultView(view);
}

QWidget* MultiRegisterWidget::createView(QWidget* parent, IExecutionEnvironment* environment, bool force) {
    IRegisters* registers = queryComponent<IRegisters>(environment, IID_IRegisters);
    if (!registers && !force)
        return nullptr;
    auto* view = new RegisterWidget(parent);
    connect(view, &RegisterWidget::registerChanged, this, &MultiRegisterWidget::registerChanged);
    view->setRegisters(registers);
    if (registers)
        registers->release();
    return view;
}

MultiPeripheralWidget::MultiPeripheralWidget(QWidget* parent, const QString& name) : MultiWidget(parent, name) {
    auto* view = new PeripheralWidget(this);
    relay(view);
    setDefaultView(view);
}

void MultiPeripheralWidget::relay(QWidget* view) {
    // static_cast relies on each caller passing a PeripheralWidget, as the constructor and
    // createView do.
    auto* peripherals = static_cast<PeripheralWidget*>(view);
    connect(peripherals, &PeripheralWidget::output, this, &MultiPeripheralWidget::output);
    connect(peripherals, &PeripheralWidget::memoryChanged, this, &MultiPeripheralWidget::memoryChanged);
    // doRepopulate fans one repopulate call out to every relayed view.
    connect(this, &MultiPeripheralWidget::doRepopulate, peripherals, &PeripheralWidget::repopulate);
}

void MultiPeripheralWidget::repopulate() { emit doRepopulate(); }

QWidget* MultiPeripheralWidget::createView(QWidget* parent, IExecutionEnvironment* environment, bool force) {
    IPeripherals* description = queryComponent<IPeripherals>(environment, IID_IPeripherals);
    IMemory* memory = queryComponent<IMemory>(environment, IID_IMemory);
    PeripheralWidget* view = nullptr;
    // A view needs both the description and the memory. With force alone it is created without
    // sources.
    if ((description && memory) || force) {
        view = new PeripheralWidget(parent);
        relay(view);
        if (description && memory)
            view->setSources(description, memory);
    }
    // Both query references are released whether or not a view was made.
    if (description)
        description->release();
    if (memory)
        memory->release();
    return view;
}
