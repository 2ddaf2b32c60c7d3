#include "dorvak/plugin/build/dorbuildenvironment.h"

#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/common/projecthelper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

const QString DorBuildEnvironment::kFeatureKey = QStringLiteral("{6907f3f0-0ed4-11d8-be02-0050dadfe87d}");

namespace {

constexpr int kHeaderWidth = 59;

// The next node of the definitions walks: the next sibling, or, at the end
// of a level, the first child of its last node.
QDomNode nextInWalk(const QDomNode& node) {
    const QDomNode sibling = node.nextSibling();
    return sibling.isNull() ? node.firstChild() : sibling;
}

// A value that counts as not set: empty, or a single control character.
bool isUnset(const QString& value) { return value.isEmpty() || (value.size() == 1 && value.at(0).unicode() < 0x20); }

QStringList commaEntries(const QString& text) {
    QStringList entries;
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        entries << entry.trimmed();
    return entries;
}

}  // namespace

DorBuildEnvironment::DorBuildEnvironment(const QString& applicationDir) : TarnkitProject(applicationDir) {}

DorBuildEnvironment::~DorBuildEnvironment() {
    if (pluginQuery_)
        pluginQuery_->release();
}

QRESULT DorBuildEnvironment::queryInterface(const QUuid& id, QUnknownInterface** out) {
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    if (id == IID_QUnknown || id == IID_IExtension)
        *out = static_cast<IExtension*>(this);
    else if (id == IID_IBuildEnvironment)
        *out = static_cast<IBuildEnvironment*>(this);
    else if (id == IID_IErrorLookup)
        *out = static_cast<IErrorLookup*>(this);
    else if (id == IID_IQueryPluginInterfaceSetup)
        *out = static_cast<IQueryPluginInterfaceSetup*>(this);
    else
        return QE_NOINTERFACE;
    addRef();
    return QS_OK;
}

void DorBuildEnvironment::setQueryPluginInterface(IQueryPluginInterface* query) {
    if (query)
        query->addRef();
    if (pluginQuery_)
        pluginQuery_->release();
    pluginQuery_ = query;
}

// ---- property definitions ------------------------------------------------------------------

QDomDocument DorBuildEnvironment::mergedDefinitions() {
    const QString globalPath = QDir::cleanPath(applicationDir() + QStringLiteral("/../config/dorprops.xml"));
    QFile globalFile(globalPath);
    if (!globalFile.open(QIODevice::ReadOnly))
        postFeedback(QObject::tr("%1 : Could not find global configuration file.\n").arg(globalPath));
    QDomDocument merged;
    if (!merged.setContent(globalFile.isOpen() ? globalFile.readAll() : QByteArray())) {
        postFeedback(QObject::tr("%1 : Error parsing global configuration file.\n").arg(globalPath));
        merged = QDomDocument();
    }
    if (!project())
        return merged;
    const QString projectPath =
        QDir(project()->basePath()).filePath(project()->baseName() + QStringLiteral("_dorprops.xml"));
    QFile projectFile(projectPath);
    if (!projectFile.exists())
        return merged;
    QDomDocument own;
    if (!projectFile.open(QIODevice::ReadOnly) || !own.setContent(projectFile.readAll())) {
        postFeedback(QObject::tr("%1 : Error parsing project configuration file.\n").arg(projectPath));
        return merged;
    }
    QDomElement root = merged.documentElement();
    if (root.isNull())
        return own;
    // The project's definitions go before the first formatted property, so
    // that the makefile's walk reaches them; without one, into the root.
    QDomNode at = root.firstChild();
    while (!at.isNull() && !(at.isElement() && at.toElement().hasAttribute(QStringLiteral("format"))))
        at = nextInWalk(at);
    for (QDomNode child = own.documentElement().firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomNode copy = merged.importNode(child, true);
        if (at.isNull())
            root.appendChild(copy);
        else
            at.parentNode().insertBefore(copy, at);
    }
    return merged;
}

QString DorBuildEnvironment::propertiesXml() { return mergedDefinitions().toString(1); }

// ---- the makefile -------------------------------------------------------------------------------

QString DorBuildEnvironment::property(IProjectProperties* properties, const QString& key,
                                      const QString& configuration) const {
    return properties ? properties->property(key, configuration) : QString();
}

void DorBuildEnvironment::writeFormatted(QTextStream& out, const QDomDocument& definitions, const QString& format,
                                         int form, IProjectProperties* properties, const QString& configuration,
                                         QStringList& keys) {
    const QDomElement root = definitions.documentElement();
    QDomNode start = root;
    for (QDomElement group = root.firstChildElement(QStringLiteral("group")); !group.isNull();
         group = group.nextSiblingElement(QStringLiteral("group"))) {
        if (group.attribute(QStringLiteral("name")) == QLatin1String("Build System")) {
            start = group;
            break;
        }
    }
    for (QDomNode node = start; !node.isNull(); node = nextInWalk(node)) {
        const QDomElement element = node.toElement();
        if (element.isNull() || !element.hasAttribute(QStringLiteral("format")) ||
            element.attribute(QStringLiteral("format")) != format)
            continue;
        const QString key = element.attribute(QStringLiteral("key"));
        const QString name = element.attribute(QStringLiteral("internalkey"), key);
        keys.removeAll(key);
        QString value = property(properties, key, configuration);
        if (isUnset(value)) {
            if (!element.hasAttribute(QStringLiteral("defaultvalue")))
                continue;
            value = element.attribute(QStringLiteral("defaultvalue"));
        }
        QString text = value;
        const QDomNodeList options = element.elementsByTagName(QStringLiteral("option"));
        if (!options.isEmpty()) {
            const int index = value.toInt();
            if (index < 0 || index >= options.size()) {
                postFeedback(QObject::tr("Warning: Configuration property '%1' is set to be an invalid menu option "
                                         "(%2).\n")
                                 .arg(name)
                                 .arg(index));
                postFeedback(QObject::tr("Your build may not be sensibly configured, check your settings in %1.mrw\n")
                                 .arg(project()->baseName()));
                continue;
            }
            const QDomElement option = options.at(index).toElement();
            if (option.hasAttribute(QStringLiteral("fake")))
                continue;
            text = option.hasAttribute(QStringLiteral("internalval")) ? option.attribute(QStringLiteral("internalval"))
                                                                      : option.text();
        }
        switch (form) {
        case 0: out << "-D" << text << ' '; break;
        case 1: out << "-D" << name << '=' << text << ' '; break;
        default: out << name << '=' << text << '\n'; break;
        }
    }
}

QString DorBuildEnvironment::transportVariable(const QString& transport) {
    QString text = transport;
    static const QRegularExpression bracketed(QStringLiteral("^\\s*\\[(SPI\\|)?(.*)\\]\\s*$"));
    const QRegularExpressionMatch inner = bracketed.match(text);
    if (inner.hasMatch())
        text = inner.captured(2);
    static const QRegularExpression port(QStringLiteral("(LPT|USB)(\\d+)"));
    const QRegularExpressionMatch spi = port.match(text);
    if (spi.hasMatch())
        return QStringLiteral("SPITRANS=%1 SPIPORT=%2").arg(spi.captured(1), spi.captured(2));
    if (text == QLatin1String("USB"))
        return QStringLiteral("SPITRANS=USB");
    return text;
}

QString DorBuildEnvironment::transportText() const { return debugTransportSetting(pluginQuery_, project()); }

bool DorBuildEnvironment::writeMakefile(const QString& configuration) {
    if (!project())
        return false;
    // Merged afresh for each makefile: the worker and the IDE's requests
    // never share one document.
    const QDomDocument definitions = mergedDefinitions();
    const QString base = project()->baseName();
    QSaveFile file(QDir(project()->basePath()).filePath(makefileName(configuration)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    IProjectProperties* properties = project()->properties();
    // Every value is the configuration's own, so that a batch build of
    // several configurations builds each with its settings.
    auto value = [&](const QString& key) { return property(properties, key, configuration); };

    QString text;
    QTextStream out(&text);
    const QString rule(kHeaderWidth, QLatin1Char('#'));
    const QString blank = QStringLiteral("#").leftJustified(kHeaderWidth);
    out << rule << '\n'
        << QStringLiteral("# Makefile generated by Morrow").leftJustified(kHeaderWidth) << '\n'
        << blank << '\n'
        << "# Project: " << base << '\n'
        << "# Configuration: " << configuration << '\n'
        << "# Generated: " << QDateTime::currentDateTime().toString(Qt::TextDate) << '\n'
        << blank << '\n'
        << QStringLiteral("# WARNING: Do not edit this file. Any changes will be lost").leftJustified(kHeaderWidth)
        << '\n'
        << QStringLiteral("#          when the project is rebuilt.").leftJustified(kHeaderWidth) << '\n'
        << blank << '\n'
        << rule << '\n'
        << '\n';

    QStringList keys = properties ? properties->propertyKeys(configuration) : QStringList();
    const QString output = value(QStringLiteral("output"));
    out << "OUTPUT=" << (output.isEmpty() ? base : output) << '\n';
    out << "OUTDIR=" << project()->workspaceBasePath() << '\n';

    out << "DEFS=";
    writeFormatted(out, definitions, QStringLiteral("define"), 0, properties, configuration, keys);
    writeFormatted(out, definitions, QStringLiteral("definewithvalue"), 1, properties, configuration, keys);
    for (const QString& define : commaEntries(value(QStringLiteral("defines"))))
        out << "-D" << define << ' ';
    keys.removeAll(QStringLiteral("defines"));
    out << '\n';

    writeFormatted(out, definitions, QStringLiteral("passthrough"), 2, properties, configuration, keys);

    const QString libs = value(QStringLiteral("libs"));
    if (!libs.isEmpty()) {
        out << "LIBS=";
        for (const QString& lib : commaEntries(libs))
            out << lib << ' ';
        out << '\n';
    }

    out << "ASMS=";
    const QList<IProjectFile*> sources = ProjectHelper(project()).files(QStringLiteral("asm"));
    const QString prefix = sources.size() > 1 ? QStringLiteral("\\\n      ") : QString();
    for (IProjectFile* source : sources) {
        IProjectProperties* fileProperties = source->properties();
        if (property(fileProperties, QStringLiteral("includeinbuild"), configuration) != QLatin1String("0"))
            out << prefix << source->path();
        if (fileProperties)
            fileProperties->release();
        source->release();
    }
    out << '\n';

    out << "DEBUGTRANSPORT=" << transportVariable(transportText()) << "\n\n";

    for (const char* key : {"output", "image", "libs", "buildMatch"})
        keys.removeAll(QLatin1String(key));
    if (!keys.isEmpty()) {
        out << "# Project-specific options\n";
        for (const QString& key : keys)
            out << key << '=' << value(key) << '\n';
    }
    // make splits an include line at blanks: a project name that holds them
    // is escaped as the kit escapes its file names.
    out << "\n-include " << QString(base).replace(QLatin1Char(' '), QLatin1String("\\ ")) << ".mak\n"
        << "include $(TARNKIT)/Makefile.dsp\n";
    out.flush();
    if (properties)
        properties->release();

    file.write(text.toUtf8());
    return file.commit();
}
