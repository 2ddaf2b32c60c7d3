// The component base of every interface that passes between a host and its
// plug-ins: an interface is an abstract class identified by a UUID whose first
// three operations are query interface, add reference and release.  Objects
// count their references and delete themselves when the count reaches zero.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

using QRESULT = unsigned long;

// Results of queryInterface.
inline constexpr QRESULT QS_OK = 0;
inline constexpr QRESULT QE_NOINTERFACE = 0x80000004UL;

// {1D8518CD-E8F5-4366-99E8-879FD7E482DE}
inline constexpr QUuid IID_QUnknown = QUuid(0x1D8518CD, 0xE8F5, 0x4366, 0x99, 0xE8, 0x87, 0x9F, 0xD7, 0xE4, 0x82, 0xDE);
// {3F8FDC44-3015-4F3E-B6D6-E4AAAABDEAAD}
inline constexpr QUuid IID_QFeatureList = QUuid(0x3F8FDC44, 0x3015, 0x4F3E, 0xB6, 0xD6, 0xE4, 0xAA, 0xAA, 0xBD, 0xEA,
                                                0xAD);
// {D16111D4-E1E7-4C47-8599-24483DAE2E07}
inline constexpr QUuid IID_QLibrary = QUuid(0xD16111D4, 0xE1E7, 0x4C47, 0x85, 0x99, 0x24, 0x48, 0x3D, 0xAE, 0x2E, 0x07);

// The base of all component interfaces.  It declares no destructor: an
// interface that has one declares it where its slot order puts it, and an
// object is only ever deleted by itself, from release().
struct QUnknownInterface {
    // *out receives the object as the asked interface with one reference
    // added (QS_OK), or null when the object does not offer the id
    // (QE_NOINTERFACE).
    virtual QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) = 0;
    // Adds a reference; answers the count before the increment.
    virtual unsigned long addRef() = 0;
    // Drops a reference; the object deletes itself at zero.  Answers the new
    // count (0 once deleted).
    virtual unsigned long release() = 0;
};

// What a plug-in library's object answers so that its loader knows which
// features (class-id texts) it can create.
struct QFeatureListInterface : public QUnknownInterface {
    virtual QStringList featureList() const = 0;
};

// Optional life-cycle hooks of a plug-in library's object.
struct QLibraryInterface : public QUnknownInterface {
    virtual bool init() = 0;  // false: the library is not used
    virtual void cleanup() = 0;  // before the loader lets go of the object
    virtual bool canUnload() const = 0;
};

// The reference count shared by every interface of one component object.
// Add reference answers the count before the increment; release answers the
// new count and tells the caller to delete the object when it reaches 0.
class QComponentCount {
public:
    unsigned long add() { return static_cast<unsigned long>(count_++); }
    // True when the count reached zero and the object must delete itself.
    bool drop(unsigned long& remaining) {
        --count_;
        remaining = count_ > 0 ? static_cast<unsigned long>(count_) : 0;
        return count_ == 0;
    }
    int value() const { return count_; }

private:
    int count_ = 0;
};
