/*
 * Stores string properties per named configuration, as a map from configuration name to key/value
 * pairs. It persists them as configuration elements that hold property elements. Lookups fall back
 * from this set to the owner's own set and then to the owner's default, and each mutation marks
 * the owner modified.
 */
#include "morrow/project/projectproperties.h"

#include "morrow/project/project.h"

#include <QDomDocument>
#include <QDomElement>

bool ProjectProperties::addConfiguration(const QString& name) {
    // Duplicate names are refused, and the existing values stay.
    if (values_.contains(name))
        return false;
    values_.insert(name, {});
    markOwnerModified();
    return true;
}

bool ProjectProperties::removeConfiguration(const QString& name) {
    if (!values_.contains(name))
        return false;
    values_.remove(name);
    markOwnerModified();
    return true;
}

bool ProjectProperties::renameConfiguration(const QString& from, const QString& to) {
    if (!values_.contains(from) || values_.contains(to))
        return false;
    // take moves the values, so the renamed configuration keeps all its keys.
    values_.insert(to, values_.take(from));
    modified_ = true;
    markOwnerModified();
    return true;
}

QString ProjectProperties::property(const QString& key, const QString& configuration, bool* found) const {
    bool wasFound = false;
    QString answer;
    // Lookup order is this set's configuration, then the owner's set for the same configuration
    // when this is not that set, then the owner's default. For example, a file without key "opt"
    // in "Debug" gets the project's "Debug" value if the project has one.
    const auto config = values_.constFind(configuration);
    if (config != values_.constEnd() && config->contains(key)) {
        answer = config->value(key);
        wasFound = true;
    } else if (owner_ && &owner_->properties() != this) {
        // A file's properties: the project's answer, found flag included.
        answer = owner_->properties().property(key, configuration, &wasFound);
    }
    // Without an owner, a miss yields an empty string.
    if (!wasFound && owner_)
        answer = owner_->propertyDefault(key);
    if (found)
        *found = wasFound;
    return answer;
}

void ProjectProperties::setProperty(const QString& key, const QString& value, const QString& configuration) {
    // operator[] creates a missing configuration, so setting a property never fails.
    values_[configuration].insert(key, value);
    modified_ = true;
    markOwnerModified();
}

QStringList ProjectProperties::propertyKeys(const QString& configuration) const {
    // An unknown configuration gives an empty list.
    return values_.value(configuration).keys();
}

void ProjectProperties::markOwnerModified() {
    if (owner_)
        owner_->setModified(true);
}

void ProjectProperties::readXml(const QDomElement& element) {
    for (QDomElement config = element.firstChildElement(QStringLiteral("configuration")); !config.isNull();
         config = config.nextSiblingElement(QStringLiteral("configuration"))) {
        const QString name = config.attribute(QStringLiteral("name"));
        // A repeated configuration name is refused by addConfiguration, so its properties merge
        // into the first one.
        addConfiguration(name);
        // Every child element is a property, whatever its tag.
        for (QDomElement property = config.firstChildElement(); !property.isNull();
             property = property.nextSiblingElement())
            setProperty(property.attribute(QStringLiteral("key")), property.text(), name);
    }
    // Cleared after reading so that loaded values do not count as local edits; only modified_ is
    // reset here.
    modified_ = false;
}

void ProjectProperties::writeXml(QDomDocument& document, QDomElement& element) const {
    for (auto config = values_.constBegin(); config != values_.constEnd(); ++config) {
        QDomElement configElement = document.createElement(QStringLiteral("configuration"));
        configElement.setAttribute(QStringLiteral("name"), config.key());
        for (auto value = config->constBegin(); value != config->constEnd(); ++value) {
            QDomElement property = document.createElement(QStringLiteral("property"));
            property.setAttribute(QStringLiteral("key"), value.key());
            // An empty value gets no text node, and readXml's text() then gives back an empty
            // string.
            if (!value.value().isEmpty())
                property.appendChild(document.createTextNode(value.value()));
            configElement.appendChild(property);
        }
        element.appendChild(configElement);
    }
}
