// A plug-in library whose object counts the loader's calls of its life-cycle
// hooks.  It offers the feature list, the library interface and one further
// interface, kLifecycleId.
#include "lifecycle.h"

#include <QStringList>

namespace {

// These are counted across every object the library makes and are never reset; they are read
// through the two exported functions below.
int inits = 0;
int cleanups = 0;

class Lifecycle final : public QFeatureListInterface, public QLibraryInterface {
public:
    // out is cleared first, so a refused interface leaves null. IID_QUnknown, the feature list and
    // kLifecycleId all yield the same base pointer, and each success adds a reference.
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        *out = nullptr;
        if (id == IID_QUnknown || id == IID_QFeatureList || id == kLifecycleId)
            *out = static_cast<QFeatureListInterface*>(this);
        else if (id == IID_QLibrary)
            *out = static_cast<QLibraryInterface*>(this);
        else
            return QE_NOINTERFACE;
        addRef();
        return QS_OK;
    }
    unsigned long addRef() override { return count_.add(); }
    unsigned long release() override {
        unsigned long remaining = 0;
        // The object deletes itself when count_.drop returns true, and returns the count drop
        // reported.
        if (count_.drop(remaining))
            delete this;
        return remaining;
    }
    QStringList featureList() const override { return {QStringLiteral("{lifecycle}")}; }
    bool init() override {
        ++inits;
        return true;
    }
    void cleanup() override { ++cleanups; }
    bool canUnload() const override { return true; }

private:
    QComponentCount count_;
};

}  // namespace

// The new object is handed out through its QUnknown interface, carrying the reference that
// queryInterface added.
extern "C" __attribute__((visibility("default"))) QUnknownInterface* ucm_instantiate() {
    QUnknownInterface* unknown = nullptr;
    (new Lifecycle)->queryInterface(IID_QUnknown, &unknown);
    return unknown;
}

extern "C" __attribute__((visibility("default"))) const char* qt_ucm_query_verification_data() {
    return "Test/Lifecycle/1/0";
}

// These are exported so that a test holding its own handle can read the counters after the loader
// has let go.
extern "C" __attribute__((visibility("default"))) int lifecycleInits() { return inits; }

extern "C" __attribute__((visibility("default"))) int lifecycleCleanups() { return cleanups; }
