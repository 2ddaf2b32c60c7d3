// The debug docks' containers: one view per execution environment of the
// workspace's projects.  Without a project the dock shows a default (empty)
// view, with one project that project's view, with several one tab per
// active project, named by its caption.  Views are made lazily and survive
// rebuilds while their environment stays in the workspace.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class ProjectWorkspace;
class QStackedWidget;
struct IMemory;
class QTabWidget;
struct IExecutionEnvironment;

class MultiWidget : public QWidget {
    Q_OBJECT
public:
    explicit MultiWidget(QWidget* parent = nullptr, const QString& name = QString());
    ~MultiWidget() override;

    // Null closes the workspace.  Every view goes; the views are made again.
    void setWorkspace(ProjectWorkspace* workspace);
    ProjectWorkspace* workspace() const { return workspace_; }

    // The views of active projects, or the default view alone when there
    // are none.
    QList<QWidget*> views() const;
    QWidget* defaultView() const { return defaultView_; }
    QTabWidget* tabWidget() const { return tabs_; }
    // The widget the dock shows: the default view, the single view or the
    // tab widget.
    QWidget* shownWidget() const;

signals:
    // Reaches the update() slot of every view of an active project.
    void doUpdate();

public slots:
    void update();
    void currentProjectChanged();
    void workspaceChanged();

protected:
    // Called by each kind's constructor with the view it shows meanwhile.
    void setDefaultView(QWidget* view);
    // The view of an environment, or null when the environment does not
    // offer what the kind shows (unless force).  The view has no parent.
    virtual QWidget* createView(QWidget* parent, IExecutionEnvironment* environment, bool force) = 0;

private:
    void rebuild();
    QWidget* viewOf(IExecutionEnvironment* environment, QMap<IExecutionEnvironment*, QWidget*>& old);
    void connectView(QWidget* view);
    void disconnectView(QWidget* view);

    ProjectWorkspace* workspace_ = nullptr;
    QWidget* defaultView_ = nullptr;
    QTabWidget* tabs_;
    QStackedWidget* stack_;
    QMap<IExecutionEnvironment*, QWidget*> views_;
    QList<QWidget*> connected_;
};

// The watch dock: a WatchWindow per environment, made for every one.
class MultiWatchWidget : public MultiWidget {
    Q_OBJECT
public:
    explicit MultiWatchWidget(QWidget* parent = nullptr, const QString& name = QString());

protected:
    QWidget* createView(QWidget* parent, IExecutionEnvironment* environment, bool force) override;
};

// The memory dock: a MemoryWindow per environment that offers IMemory, each
// in the dock's font and colours.
class MultiMemoryWindow : public MultiWidget {
    Q_OBJECT
public:
    explicit MultiMemoryWindow(QWidget* parent = nullptr, const QString& name = QString());

    void setFont(const QFont& font);
    void setColours(const QColor& text, const QColor& background);
    // Sets the auto-read flag of the memory views over `memory` (of every
    // one when null).
    void setProgramStatus(bool autoRead, IMemory* memory);

signals:
    void memoryChanged();

protected:
    QWidget* createView(QWidget* parent, IExecutionEnvironment* environment, bool force) override;

private:
    void applyLook(QWidget* view) const;

    QFont font_;
    bool fontSet_ = false;
    QColor text_;
    QColor background_;
};

// The register dock: a RegisterWidget per environment that offers
// IRegisters.
class MultiRegisterWidget : public MultiWidget {
    Q_OBJECT
public:
    explicit MultiRegisterWidget(QWidget* parent = nullptr, const QString& name = QString());

signals:
    void registerChanged();

protected:
    QWidget* createView(QWidget* parent, IExecutionEnvironment* environment, bool force) override;
};

// The peripheral dock: a PeripheralWidget per environment that offers both
// IPeripherals and IMemory.
class MultiPeripheralWidget : public MultiWidget {
    Q_OBJECT
public:
    explicit MultiPeripheralWidget(QWidget* parent = nullptr, const QString& name = QString());

signals:
    void output(const QString& message);
    void memoryChanged();
    // Reaches the repopulate() slot of every view.
    void doRepopulate();

public slots:
    virtual void repopulate();

protected:
    QWidget* createView(QWidget* parent, IExecutionEnvironment* environment, bool force) override;

private:
    // Relays the view's signals and repopulate requests.
    void relay(QWidget* view);
};
