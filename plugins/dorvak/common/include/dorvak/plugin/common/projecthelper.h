// A project's host interfaces wrapped for the plug-in's parts: properties in
// the current configuration, the output folder and the files by suffix.
#pragma once

#include "morrow/interfaces.h"

#include <QDir>
#include <QList>
#include <QString>

class ProjectHelper {
public:
    // Holds a reference to the project and one to its properties.
    explicit ProjectHelper(IProject* project);
    virtual ~ProjectHelper();
    ProjectHelper(const ProjectHelper&) = delete;
    ProjectHelper& operator=(const ProjectHelper&) = delete;

    // The key's value in the project's current configuration.
    QString property(const QString& key) const;
    // The folder the property "outputDir" names: below the project's folder
    // (which stays when that folder is missing), or the property itself.
    QDir outputDir(bool underProject) const;
    // The files whose suffix, in lower case, is one of the ";"-separated
    // suffixes (every file for a null list): the root files (or `folder`'s)
    // first, then each sub-folder's, depth first.  The caller releases each.
    QList<IProjectFile*> files(const QString& suffixList, IProjectFolder* folder = nullptr) const;

private:
    IProject* project_;
    IProjectProperties* properties_;
};
