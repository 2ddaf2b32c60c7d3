/*
 * Turns the XML property definitions supplied by a build environment and an execution environment
 * into a flat list of PropertyDefinition records. walk descends through nested group elements,
 * building the group path and inheriting appliesto selectors, and turns each property under a
 * propertygroup into one record. The free functions map type names to kinds, normalise defaults
 * and collect options. The parser holds counted references to both environments; setEnvironments
 * takes them and releases the old ones when they are replaced or the parser is destroyed.
 */
#include "morrow/project/propertyparser.h"

#include "morrow/interfaces.h"

#include <QDomDocument>
#include <QtDebug>

namespace {

const QString kAppliesTo = QStringLiteral("appliesto");
const QString kSelector = QStringLiteral("selector");

}  // namespace

int propertyKind(const QString& type) {
    static const QStringList kinds = {
        QStringLiteral("text"),          QStringLiteral("integer"),   QStringLiteral("file"),
        QStringLiteral("directory"),     QStringLiteral("list"),      QStringLiteral("integercombo"),
        QStringLiteral("textcombo"),     QStringLiteral("boolean"),   QStringLiteral("filelist"),
        QStringLiteral("directorylist"), QStringLiteral("stringlist")};
    // The list order sets the numbers as index plus one, so "text" is 1 and "stringlist" is 11.
    // Unknown names warn and give PropertyUnknown.
    const int index = kinds.indexOf(type);
    if (index < 0) {
        qWarning("PropertyEditor::fillTree: Invalid property type '%s'", qPrintable(type));
        return PropertyUnknown;
    }
    return index + 1;
}

int decimalValue(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Text that is not a base-10 integer gives 0.
    return ok ? value : 0;
}

QString parserDefaultText(int kind, const QString& defaultValue) {
    switch (kind) {
    case PropertyUnknown: return QString();
    // Integer kinds get a normalised default, e.g. "abc" becomes "0"; unknown kinds get no
    // default.
    case PropertyInteger:
    case PropertyIntegerCombo: return QString::number(decimalValue(defaultValue));
    default: return defaultValue;
    }
}

void propertyOptions(const QDomElement& property, int kind, QStringList& options, QStringList& keys) {
    options.clear();
    keys.clear();
    // Only list and combo kinds carry options. Both lists are cleared first, so other kinds end
    // with empty lists.
    if (kind != PropertyList && kind != PropertyTextCombo && kind != PropertyIntegerCombo)
        return;
    // elementsByTagName searches every descendant, not only direct children.
    const QDomNodeList all = property.elementsByTagName(QStringLiteral("option"));
    for (int i = 0; i < all.count(); ++i) {
        const QDomElement option = all.at(i).toElement();
        options << option.text();
        // Only PropertyList records keys. An option without one is keyed by its position, e.g. the
        // third option gets "2".
        if (kind == PropertyList) {
            const QString key = option.attribute(QStringLiteral("key"));
            keys << (key.isEmpty() ? QString::number(i) : key);
        }
    }
}

QString propertyDescription(const QDomElement& property) {
    return property.firstChildElement(QStringLiteral("description")).text();
}

bool appliesTo(const QDomElement& element, const QString& selector) {
    // No appliesto child means the element applies to every selector; otherwise any one matching
    // selector is enough.
    QDomElement applies = element.firstChildElement(kAppliesTo);
    if (applies.isNull())
        return true;
    for (; !applies.isNull(); applies = applies.nextSiblingElement(kAppliesTo))
        if (applies.attribute(kSelector) == selector)
            return true;
    return false;
}

// Passing nulls releases both held environments.
PropertyParser::~PropertyParser() { setEnvironments(nullptr, nullptr); }

void PropertyParser::setEnvironments(IExecutionEnvironment* execution, IBuildEnvironment* build) {
    // Old references are released before the new ones are taken.
    if (execution_)
        execution_->release();
    if (build_)
        build_->release();
    execution_ = execution;
    build_ = build;
    if (execution_)
        execution_->addRef();
    if (build_)
        build_->addRef();
}

bool PropertyParser::parse(QList<PropertyDefinition>* list) {
    // The list pointer is kept for walk to append to, and existing entries stay.
    list_ = list;
    bool result = true;
    // Build definitions are parsed before execution ones, and the execution ones are skipped if
    // the build text fails to parse.
    if (build_)
        result = addPropertyDefinitions(build_->propertiesXml());
    if (execution_ && result)
        result = addPropertyDefinitions(execution_->propertiesXml());
    return result;
}

bool PropertyParser::addPropertyDefinitions(const QString& text) {
    QDomDocument document;
    // Unparsable text warns and returns false, adding nothing.
    if (!document.setContent(text)) {
        qWarning("PropertyParser::addPropertyDefinitions: failed to parse property definitions.");
        return false;
    }
    walk(document.documentElement(), QStringList(), QStringList());
    return true;
}

QStringList PropertyParser::selectorList(const QDomElement& element, const QStringList& parentList) {
    QStringList own;
    for (QDomElement applies = element.firstChildElement(kAppliesTo); !applies.isNull();
         applies = applies.nextSiblingElement(kAppliesTo)) {
        const QString selector = applies.attribute(kSelector);
        // Empty and repeated selectors are dropped.
        if (!selector.isEmpty() && !own.contains(selector))
            own << selector;
    }
    // A child without its own appliesto inherits the parent's list.
    if (own.isEmpty())
        return parentList;
    // Own selectors replace the parent's. A selector outside a non-empty parent list only warns
    // and is kept.
    if (!parentList.isEmpty()) {
        for (const QString& selector : own)
            if (!parentList.contains(selector))
                qWarning("%s", qPrintable(QStringLiteral("appliesto: Parent is not empty and does not contain a "
                                                         "values used by the child '%1'")
                                              .arg(selector)));
    }
    return own;
}

void PropertyParser::walk(const QDomElement& parent, const QStringList& groupPath, const QStringList& selectors) {
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        // A group adds its name to the path and passes on its selectors. Tags other than group and
        // propertygroup are ignored.
        if (tag == QLatin1String("group")) {
            walk(child, groupPath + QStringList{child.attribute(QStringLiteral("name"))},
                 selectorList(child, selectors));
        } else if (tag == QLatin1String("propertygroup")) {
            const QStringList pageSelectors = selectorList(child, selectors);
            // Only direct property children of a propertygroup become records; groups nested
            // inside it are not walked.
            for (QDomElement property = child.firstChildElement(QStringLiteral("property")); !property.isNull();
                 property = property.nextSiblingElement(QStringLiteral("property"))) {
                PropertyDefinition definition;
                definition.type = propertyKind(property.attribute(QStringLiteral("type")));
                definition.name = property.attribute(QStringLiteral("name"));
                definition.propertyGroup = child.attribute(QStringLiteral("name"));
                definition.groupPath = groupPath;
                definition.key = property.attribute(QStringLiteral("key"));
                definition.description = propertyDescription(property);
                definition.defaultValue = parserDefaultText(definition.type,
                                                            property.attribute(QStringLiteral("defaultvalue")));
                propertyOptions(property, definition.type, definition.options, definition.optionKeys);
                // Each property can narrow its propertygroup's selectors with its own appliesto.
                definition.appliesTo = selectorList(property, pageSelectors);
                // Without a list, the records are dropped.
                if (list_)
                    list_->append(definition);
            }
        }
    }
}
