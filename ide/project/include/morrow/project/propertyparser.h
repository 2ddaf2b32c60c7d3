// Property definitions: the XML text in which a build or execution
// environment publishes the properties a project or file can carry.  The
// parser flattens every "property" of both environments' texts into records.
#pragma once

#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

struct IBuildEnvironment;
struct IExecutionEnvironment;

// Kinds of property ("type" attribute).
enum PropertyKind {
    PropertyUnknown = 0,
    PropertyText = 1,
    PropertyInteger = 2,
    PropertyFile = 3,
    PropertyDirectory = 4,
    PropertyList = 5,
    PropertyIntegerCombo = 6,
    PropertyTextCombo = 7,
    PropertyBoolean = 8,
    PropertyFileList = 9,
    PropertyDirectoryList = 10,
    PropertyStringList = 11
};

// The kind of a "type" text; 0 (with the debug warning) for an unknown one.
int propertyKind(const QString& type);
// "defaultvalue" as the parser keeps it for a kind.
QString parserDefaultText(int kind, const QString& defaultValue);
// A decimal integer as a whole, else 0.
int decimalValue(const QString& text);
// The choices of a property element and, for a keyed list, their keys.
void propertyOptions(const QDomElement& property, int kind, QStringList& options, QStringList& keys);
// The text of the first "description" child.
QString propertyDescription(const QDomElement& property);
// The property editor's applies-to test for one selector.
bool appliesTo(const QDomElement& element, const QString& selector);

struct PropertyDefinition {
    int type = PropertyUnknown;
    QString name;
    QString propertyGroup;
    QStringList groupPath;
    QString key;
    QString description;
    QString defaultValue;
    QStringList options;
    QStringList optionKeys;
    QStringList appliesTo;
};

class PropertyParser {
public:
    PropertyParser() = default;
    ~PropertyParser();
    PropertyParser(const PropertyParser&) = delete;
    PropertyParser& operator=(const PropertyParser&) = delete;

    // Holds a reference to each environment that is present.
    void setEnvironments(IExecutionEnvironment* execution, IBuildEnvironment* build);
    // The build environment's definitions, then (unless those failed) the
    // execution environment's; the answer of the last read, true when none.
    bool parse(QList<PropertyDefinition>* list);
    // One definitions text; false (with a debug warning) when it is not
    // well-formed XML.
    bool addPropertyDefinitions(const QString& text);

private:
    void walk(const QDomElement& parent, const QStringList& groupPath, const QStringList& selectors);
    static QStringList selectorList(const QDomElement& element, const QStringList& parentList);

    IExecutionEnvironment* execution_ = nullptr;
    IBuildEnvironment* build_ = nullptr;
    QList<PropertyDefinition>* list_ = nullptr;
};
