// The host side of the component library: finds the plug-in libraries in a
// list of folders, loads them, and answers, for a feature key, the interface
// of the library object that offers it.
#pragma once

#include "q3com/qcom.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

class QGPluginManager {
public:
    // Loads every plug-in library ("*.so", in name order) found directly in
    // each folder of `paths` (in `folder + suffix` when the suffix is not
    // empty) and keeps them loaded until the manager is deleted.  A library
    // is used only when it exports ucm_instantiate and a well-formed
    // qt_ucm_query_verification_data text and its object offers `id` and the
    // feature list.  Feature keys are compared exactly when `caseSensitive`
    // is true, else without regard to letter case.
    QGPluginManager(const QUuid& id, const QStringList& paths = QStringList(), const QString& suffix = QString(),
                    bool caseSensitive = true);
    ~QGPluginManager();
    QGPluginManager(const QGPluginManager&) = delete;
    QGPluginManager& operator=(const QGPluginManager&) = delete;

    // Every feature key of every loaded library, library by library in load
    // order, each library's keys in its own order.
    QStringList featureList() const;

    // *out receives the interface `id` of the object of the first library
    // that lists the feature, with one reference for the caller (QS_OK), or
    // null (QE_NOINTERFACE) when no library offers the feature.
    QRESULT queryUnknownInterface(const QString& feature, QUnknownInterface** out) const;

    // The file of the library that offers a feature; empty when none does.
    QString library(const QString& feature) const;
    // The files of the loaded libraries, in load order.
    QStringList libraryList() const;
    // Why libraries in the folders were not used, one line per library.
    QStringList problems() const;

private:
    struct Library;
    const Library* find(const QString& feature) const;

    QUuid id_;
    bool caseSensitive_;
    std::vector<std::unique_ptr<Library>> libraries_;
    QStringList problems_;
};
