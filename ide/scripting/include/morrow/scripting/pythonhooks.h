// The table of script event handlers: per event number and per script
// object (none for the global events), one callable.  An event raised while
// a handler runs waits in a queue and runs after it, so handlers never nest.
#pragma once

#include "morrow/scripthooks.h"

#include <QHash>

#include <deque>

struct _object;

namespace morrow {

class PythonHooks : public ScriptHooks {
public:
    // Finds (or makes) the script object of a project's processor in a
    // processors collection: a new reference, or null (none, no exception).
    using ProcessorLookup = _object* (*)(_object* collection, Project* project);

    PythonHooks();
    ~PythonHooks() override;
    PythonHooks(const PythonHooks&) = delete;
    PythonHooks& operator=(const PythonHooks&) = delete;

    // Stores (or with None removes) the handler; false, and nothing changed,
    // when the value is neither None nor callable.
    bool setHandler(int event, _object* object, _object* callable);
    // The handler, or None: a new reference.
    _object* handler(int event, _object* object) const;

    void fireGlobal(int event) override;
    bool fire(int event, Project* project) override;
    void fireWithValue(int event, Project* project, int value) override;
    // An event of a given script object, without a value.
    bool fireObject(int event, _object* object);

    // The processors collection the per-project events look their object up
    // in (borrowed); null clears it.
    void setProcessors(_object* collection, ProcessorLookup lookup);
    _object* processors() const { return processors_; }
    // Drops every handler of a script object that is going away.
    void forgetObject(_object* object);
    // Drops every handler.
    void clear();

private:
    struct Pending {
        int event;
        _object* object;
        bool hasValue;
        int value;
    };
    bool dispatch(const Pending& event);
    bool run(const Pending& event);
    bool fireForProject(int event, Project* project, bool hasValue, int value);

    QHash<int, QHash<_object*, _object*>> handlers_;
    _object* processors_ = nullptr;
    ProcessorLookup lookup_ = nullptr;
    bool dispatching_ = false;
    std::deque<Pending> queue_;
};

}  // namespace morrow
