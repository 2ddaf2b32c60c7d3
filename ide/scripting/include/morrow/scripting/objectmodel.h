// The script object model: starts the embedded interpreter (once per
// process, never finalised, signal handlers left to the IDE), makes the
// module "morrow" with its constants, types and the one "app" object, and is
// the gateway through which every script type reaches the IDE.  GUI thread
// only.  The main window makes one early in its construction; the one alive
// is found through instance().
#pragma once

#include <QObject>
#include <QString>

struct _object;
class Project;
class ProjectWorkspace;

namespace morrow {

class ScriptHost;

// Starts the interpreter unless it runs already.
void startInterpreter();

class ObjectModel : public QObject {
public:
    explicit ObjectModel(ScriptHost* host);
    ~ObjectModel() override;

    static ObjectModel* instance();
    ScriptHost* host() const { return host_; }

    ProjectWorkspace* workspace() const;
    Project* currentProject() const;
    // 0 editing (no workspace, idle), 1 building, 2 debugging.
    int state() const;

    // With force the debug windows refresh for the flags; without, only
    // while updates are enabled.
    void updateUI(int flags, bool force);
    bool uiUpdatesEnabled() const { return uiUpdatesEnabled_; }
    // Switching updates back on refreshes every debug window at once.
    void setUiUpdatesEnabled(bool enabled);
    bool uiWarningsEnabled() const { return uiWarningsEnabled_; }
    void setUiWarningsEnabled(bool enabled) { uiWarningsEnabled_ = enabled; }

    // The hooks table: store or remove a handler (false when the value is
    // not callable), read one (a new reference).
    bool setHandler(_object* object, int event, _object* callable);
    _object* handler(_object* object, int event) const;

    // Triggers the action of that object name; false when there is none.
    bool doAction(const QString& name);
    // Builds (or rebuilds) the current project and returns once the build
    // has ended.
    void build(bool rebuild);

private:
    ScriptHost* host_;
    bool uiUpdatesEnabled_ = false;
    bool uiWarningsEnabled_ = true;
};

}  // namespace morrow
