// The key/value settings of a project or of one of its files, separately for
// every configuration.  A file's value falls back to its project's, and the
// project's to the default that the environments' property definitions give.
#pragma once

#include "morrow/project/lifetime.h"

#include <QMap>
#include <QString>
#include <QStringList>

class Project;
class QDomDocument;
class QDomElement;

class ProjectProperties {
public:
    ProjectProperties() = default;

    // The project whose modified flag follows changes and whose properties
    // and defaults serve as fall-back.
    void setProject(Project* project) { owner_ = project; }
    Project* project() const { return owner_; }

    // Configuration names, compared character code by character code
    // (case-sensitive: "Release" sorts before "debug").
    QStringList configurations() const { return values_.keys(); }
    bool hasConfiguration(const QString& name) const { return values_.contains(name); }
    // False, with nothing changed, when the name exists.
    bool addConfiguration(const QString& name);
    // False, with nothing changed, when the name does not exist.
    bool removeConfiguration(const QString& name);
    // Moves the values of one configuration to a new name; false, with
    // nothing changed, when `from` is missing or `to` exists.
    bool renameConfiguration(const QString& from, const QString& to);
    // Removes every configuration (marks nothing).
    void clear() { values_.clear(); }

    // The value of the key in the configuration; see the lookup rules above.
    // `found` (when given) tells whether the key was set in these properties
    // or, for a file, in its project's; a default does not count.
    QString property(const QString& key, const QString& configuration, bool* found = nullptr) const;
    // Stores the value (creating the configuration when new), raises the
    // modified flag and marks the owner modified.
    void setProperty(const QString& key, const QString& value, const QString& configuration);
    // The keys set in a configuration; empty for an unknown one, which is
    // not created.
    QStringList propertyKeys(const QString& configuration) const;

    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }

    // Reads "configuration" children of a "properties" element; writes them.
    void readXml(const QDomElement& element);
    void writeXml(QDomDocument& document, QDomElement& element) const;

    // Expires when these properties go (with their project or file).
    std::weak_ptr<void> lifetime() const { return lifetime_.watch(); }

private:
    void markOwnerModified();

    QMap<QString, QMap<QString, QString>> values_;
    Project* owner_ = nullptr;
    bool modified_ = false;
    Lifetime lifetime_;
};
