/*
 * Wraps an IProject and its properties interface for the helper's lifetime. Every property is read
 * in the configuration that is current at call time, so a configuration switch after construction
 * is seen. outputDir and files build on property and on the project's file and folder tree.
 */
#include "dorvak/plugin/common/projecthelper.h"

#include <QFileInfo>

ProjectHelper::ProjectHelper(IProject* project) : project_(project), properties_(nullptr) {
    if (project_) {
        project_->addRef();
        properties_ = project_->properties();
    }
}

ProjectHelper::~ProjectHelper() {
    if (properties_)
        properties_->release();
    if (project_)
        project_->release();
}

QString ProjectHelper::property(const QString& key) const {
    if (!project_ || !properties_)
        return QString();
    return properties_->property(key, project_->currentConfiguration());
}

QDir ProjectHelper::outputDir(bool underProject) const {
    QDir dir{QString()};
    if (!underProject) {
        dir.setPath(property(QStringLiteral("outputDir")));
        return dir;
    }
    if (project_)
        dir.setPath(project_->basePath());
    dir.cd(property(QStringLiteral("outputDir")));
    return dir;
}

QList<IProjectFile*> ProjectHelper::files(const QString& suffixList, IProjectFolder* folder) const {
    QList<IProjectFile*> result;
    if (!project_)
        return result;
    const QStringList suffixes = suffixList.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Each file is either kept in the result for the caller to release or released here.
    for (IProjectFile* file : folder ? folder->files() : project_->files()) {
        const QString suffix = QFileInfo(file->path()).suffix().toLower();
        // A null list keeps every file, but an empty non-null list keeps none, since it splits
        // into no suffixes.
        if (suffixList.isNull() || suffixes.contains(suffix))
            result.append(file);
        else
            file->release();
    }
    // Each sub-folder's files, found recursively, follow its parent's files, which gives
    // depth-first order. Each folder is released after its visit.
    for (IProjectFolder* sub : folder ? folder->folders() : project_->folders()) {
        result += files(suffixList, sub);
        sub->release();
    }
    return result;
}
