// Reference counting and query interface for component objects that offer
// one interface: the host's wrappers over the project model and the event
// sinks of the command-line tools.
#pragma once

#include "morrow/interfaces.h"

// The id of each single-interface component.
template <typename Interface>
struct InterfaceId;
#define MORROW_INTERFACE_ID(Interface)                  \
    template <>                                         \
    struct InterfaceId<Interface> {                     \
        static constexpr QUuid value = IID_##Interface; \
    }
MORROW_INTERFACE_ID(IProject);
MORROW_INTERFACE_ID(IProjectFolder);
MORROW_INTERFACE_ID(IProjectFile);
MORROW_INTERFACE_ID(IProjectProperties);
MORROW_INTERFACE_ID(IQueryPluginInterface);
MORROW_INTERFACE_ID(IBuildEvents);
MORROW_INTERFACE_ID(IExecutionEvents);
#undef MORROW_INTERFACE_ID

// Answers QUnknownInterface's and the interface's own id with itself (adding
// a reference), every other id with QE_NOINTERFACE; deletes itself when the
// last reference goes.  The count starts at 0: whoever creates the object
// queries it at once and so holds the first reference.
template <typename Interface>
class SingleComponent : public Interface {
public:
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        if (!out)
            return QE_NOINTERFACE;
        *out = nullptr;
        if (id != IID_QUnknown && id != InterfaceId<Interface>::value)
            return QE_NOINTERFACE;
        *out = this;
        addRef();
        return QS_OK;
    }
    unsigned long addRef() override { return count_.add(); }
    unsigned long release() override {
        unsigned long remaining = 0;
        if (count_.drop(remaining))
            delete this;
        return remaining;
    }
    int referenceCount() const { return count_.value(); }

protected:
    virtual ~SingleComponent() = default;

private:
    QComponentCount count_;
};

// The one reference count of a component object that offers several
// interfaces, each answering addRef and release with these: addRef gives the
// count before the increment, release the count after the decrement, and
// deletes the object when it reaches 0.
template <typename Object>
class SharedComponentCount {
public:
    unsigned long addRef() { return count_.add(); }
    unsigned long release(Object* object) {
        unsigned long remaining = 0;
        if (count_.drop(remaining))
            delete object;
        return remaining;
    }
    int value() const { return count_.value(); }

private:
    QComponentCount count_;
};

// Queries `object` for `id` and casts the answer; null when not offered.
template <typename Interface>
Interface* queryComponent(QUnknownInterface* object, const QUuid& id) {
    QUnknownInterface* out = nullptr;
    if (!object || object->queryInterface(id, &out) != QS_OK)
        return nullptr;
    return static_cast<Interface*>(out);
}
