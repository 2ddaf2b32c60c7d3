/*
 * Loads, saves and edits a project: its top-level folders and files, its properties and
 * configurations, and the texts naming its build and execution environments. load reads the file
 * with a size bound, parses it with readXmlDocument, then fills the fields and structure through
 * readXml while the project's signals are blocked; toXml writes the same tags back for save. Every
 * structural change goes through an announce method, which emits the matching signal and then
 * marks the project modified. The environments are held by reference count, and changing either
 * one invalidates the cache of property defaults that propertyDefault rebuilds from a
 * PropertyParser.
 */
#include "morrow/project/project.h"

#include "morrow/interfaces.h"
#include "morrow/project/carefulread.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/project/propertyparser.h"
#include "morrow/project/xmltext.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QSignalBlocker>

namespace {

// Tag and attribute names shared by readXml, load and toXml, so a saved project reads back with
// the same fields.
const QString kProject = QStringLiteral("project");
const QString kFolder = QStringLiteral("folder");
const QString kFile = QStringLiteral("file");
const QString kProperties = QStringLiteral("properties");
const QString kCurrentConfiguration = QStringLiteral("currentconfiguration");
const QString kName = QStringLiteral("name");
const QString kBuildEnvironment = QStringLiteral("buildenvironment");
const QString kBuildEnvironmentName = QStringLiteral("buildenvironmentname");
const QString kBuildEnvironmentOption = QStringLiteral("buildenvironmentoption");
const QString kExecutionEnvironment = QStringLiteral("executionenvironment");
const QString kExecutionEnvironmentName = QStringLiteral("executionenvironmentname");
const QString kExecutionEnvironmentOption = QStringLiteral("executionenvironmentoption");

}  // namespace

Project::Project(const QString& baseName, const QString& folder) : baseName_(baseName), folder_(folder) {
    properties_.setProject(this);
}

// Passing nullptr releases any environment still held without taking a new reference; the content
// is deleted only after that.
Project::~Project() {
    setExecutionEnvironment(nullptr);
    setBuildEnvironment(nullptr);
    deleteContent();
}

// The lists are cleared after deletion so that no pointer to a deleted folder or file stays in
// them.
void Project::deleteContent() {
    qDeleteAll(folders_);
    folders_.clear();
    qDeleteAll(files_);
    files_.clear();
}

// --- The project file ---------------------------------------------------------

bool Project::load(const QString& path) {
    // The old content and workspace names are dropped before anything is read, so a failed load
    // leaves an empty project that carries the new path.
    deleteContent();
    path_ = path;
    const QFileInfo info(path);
    // completeBaseName keeps inner dots: "demo.v2.prj" gives "demo.v2".
    baseName_ = info.completeBaseName();
    folder_ = info.dir();
    workspaceName_.clear();
    workspaceFolder_ = QDir(QString());

    QDomDocument document;
    loadError_.clear();
    QByteArray bytes;
    const CarefulRead got = readFileCarefully(path, bytes, kMaxProjectFileSize);
    if (!got.read) {
        // A file that cannot be opened says nothing more; a name that leads
        // to no project file at all (a device, a FIFO, a file of gigabytes)
        // says what it found.
        if (got.refused)
            loadError_ = got.reason;
        loaded_ = false;
        return false;
    }
    // readXmlDocument fills loadError_ with the line message or the nesting; only when it leaves
    // the text empty is the generic reason used.
    if (!readXmlDocument(bytes, document, &loadError_)) {
        if (loadError_.isEmpty())
            loadError_ = QStringLiteral("not a project");
        loaded_ = false;
        return false;
    }
    {
        // The blocker swallows the signals the adds emit during readXml, including the modified
        // signal; the setModified(false) after the block clears the flag those adds set.
        const QSignalBlocker blocker(this);
        const QDomElement root = document.documentElement();
        name_ = root.attribute(kName);
        buildEnvironmentId_ = root.attribute(kBuildEnvironment);
        buildEnvironmentName_ = root.attribute(kBuildEnvironmentName);
        buildEnvironmentOption_ = root.attribute(kBuildEnvironmentOption);
        executionEnvironmentId_ = root.attribute(kExecutionEnvironment);
        executionEnvironmentName_ = root.attribute(kExecutionEnvironmentName);
        executionEnvironmentOption_ = root.attribute(kExecutionEnvironmentOption);
        readXml(root);
        loaded_ = true;
    }
    setModified(false);
    return true;
}

// Children are dispatched by tag in document order and unknown tags are skipped. Example: a file
// with no properties element ends with a "Default" configuration that is also the current one. The
// answer is always true.
bool Project::readXml(const QDomElement& root) {
    currentConfiguration_ = QString();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == kFolder) {
            auto* folder = new ProjectFolder;
            folder->readXml(child);
            addFolder(folder);
        } else if (tag == kFile) {
            auto* file = new ProjectFile;
            file->readXml(child);
            addFile(file);
        } else if (tag == kProperties) {
            currentConfiguration_ = child.attribute(kCurrentConfiguration);
            properties_.readXml(child);
        }
    }
    if (properties_.configurations().isEmpty())
        properties_.addConfiguration(QStringLiteral("Default"));
    if (currentConfiguration_.isEmpty())
        currentConfiguration_ = properties_.configurations().first();
    return true;
}

QString Project::toXml() const {
    QDomDocument document;
    document.setContent(QStringLiteral("<project/>"));
    QDomElement root = document.documentElement();
    // An empty name is left out, while the six environment attributes are written even when empty.
    if (!name_.isEmpty())
        root.setAttribute(kName, name_);
    root.setAttribute(kBuildEnvironment, buildEnvironmentId_);
    root.setAttribute(kBuildEnvironmentName, buildEnvironmentName_);
    root.setAttribute(kBuildEnvironmentOption, buildEnvironmentOption_);
    root.setAttribute(kExecutionEnvironment, executionEnvironmentId_);
    root.setAttribute(kExecutionEnvironmentName, executionEnvironmentName_);
    root.setAttribute(kExecutionEnvironmentOption, executionEnvironmentOption_);
    // Folders, then files, then properties: readXml accepts any order, but a fixed order keeps the
    // saved bytes stable.
    for (const ProjectFolder* folder : folders_) {
        QDomElement element = document.createElement(kFolder);
        folder->writeXml(document, element);
        root.appendChild(element);
    }
    for (const ProjectFile* file : files_) {
        QDomElement element = document.createElement(kFile);
        file->writeXml(document, element);
        root.appendChild(element);
    }
    QDomElement properties = document.createElement(kProperties);
    properties.setAttribute(kCurrentConfiguration, currentConfiguration_);
    properties_.writeXml(document, properties);
    root.appendChild(properties);
    // Local8Bit matches saveXmlText, which writes the text in the locale's encoding.
    return QString::fromLocal8Bit(xmlDocumentText(document));
}

// The modified flag is cleared only after a successful write, so a failed save keeps the project
// marked modified.
bool Project::save() {
    if (!saveXmlText(path_, toXml()))
        return false;
    setModified(false);
    return true;
}

bool Project::setXml(const QString& text) {
    // The text is parsed before anything is replaced, so that a malformed
    // report leaves the project as it was.
    QDomDocument document;
    if (!readXmlDocument(text, document))
        return false;
    // Every configuration is removed before the content goes, so configurations that are absent
    // from the new text do not survive.
    for (const QString& configuration : properties_.configurations())
        properties_.removeConfiguration(configuration);
    deleteContent();
    // With loaded_ false, insertFile announces nothing while readXml runs.
    loaded_ = false;
    {
        const QSignalBlocker blocker(this);
        readXml(document.documentElement());
        loaded_ = true;
    }
    // The project is marked modified because its content was replaced without being saved; the
    // answer is true whenever the text parsed.
    setModified(true);
    return loaded_;
}

// --- Fields -------------------------------------------------------------------

void Project::setName(const QString& name) {
    // An unchanged name returns early so that it does not mark the project modified.
    if (name == name_)
        return;
    name_ = name;
    setModified(true);
}

void Project::setEnvironmentTexts(const QString& buildId, const QString& buildName, const QString& buildOption,
                                  const QString& executionId, const QString& executionName,
                                  const QString& executionOption) {
    // All six texts are replaced at once, and the project is marked modified even when nothing
    // differs.
    buildEnvironmentId_ = buildId;
    buildEnvironmentName_ = buildName;
    buildEnvironmentOption_ = buildOption;
    executionEnvironmentId_ = executionId;
    executionEnvironmentName_ = executionName;
    executionEnvironmentOption_ = executionOption;
    setModified(true);
}

// Without a name, the first word of the execution environment's name is used: "Sim 32 bit" with
// base "demo" gives "Sim - 'demo'"; if both are empty, the caption is " - 'demo'".
QString Project::caption() const {
    QString shown = name_;
    if (shown.isEmpty())
        shown = executionEnvironmentName_.split(QLatin1Char(' ')).value(0);
    return shown + QStringLiteral(" - '") + baseName_ + QLatin1Char('\'');
}

void Project::setModified(bool modified) {
    if (modified == modified_)
        return;
    modified_ = modified;
    emit projectModified(modified);
}

void Project::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    emit activityChanged(active);
}

void Project::setCurrentConfiguration(const QString& name) {
    if (name == currentConfiguration_)
        return;
    currentConfiguration_ = name;
    setModified(true);
}

void Project::setWorkspace(ProjectWorkspace* workspace) {
    workspace_ = workspace;
    // The names are cleared first, so a null workspace leaves them empty.
    workspaceName_.clear();
    workspaceFolder_ = QDir(QString());
    if (workspace) {
        workspaceName_ = workspace->baseName();
        workspaceFolder_ = workspace->folder();
    }
}

// The old environment is released before the new one gains a reference, and the cached defaults
// are marked stale.
void Project::setBuildEnvironment(IBuildEnvironment* environment) {
    if (buildEnvironment_)
        buildEnvironment_->release();
    buildEnvironment_ = environment;
    if (environment)
        environment->addRef();
    defaultsValid_ = false;
}

void Project::setExecutionEnvironment(IExecutionEnvironment* environment) {
    if (executionEnvironment_)
        executionEnvironment_->release();
    executionEnvironment_ = environment;
    if (environment)
        environment->addRef();
    defaultsValid_ = false;
}

// --- Configurations -----------------------------------------------------------

bool Project::renameConfiguration(const QString& from, const QString& to) {
    // The project's own rename goes first; if it fails, no file is touched. Example: Debug renamed
    // to Release, where a file holds Debug and a stale Release, drops the file's Release and
    // renames its Debug.
    if (!properties_.renameConfiguration(from, to))
        return false;
    for (ProjectFile* file : allFiles()) {
        ProjectProperties& own = file->properties();
        if (!own.hasConfiguration(from))
            continue;
        // Values a file holds under the new name belonged to no configuration
        // of the project; the renamed configuration's values take their place.
        own.removeConfiguration(to);
        own.renameConfiguration(from, to);
    }
    // setCurrentConfiguration marks the project modified only when the current configuration was
    // the one renamed.
    if (currentConfiguration_ == from)
        setCurrentConfiguration(to);
    return true;
}

bool Project::removeConfiguration(const QString& name) {
    if (!properties_.removeConfiguration(name))
        return false;
    // Each file drops its values for the configuration; a file without them is left as it was.
    for (ProjectFile* file : allFiles())
        file->properties().removeConfiguration(name);
    return true;
}

// --- Structure ----------------------------------------------------------------

void Project::addFolder(ProjectFolder* folder, bool atFront) { insertFolder(atFront ? 0 : folders_.size(), folder); }

void Project::insertFolder(qsizetype index, ProjectFolder* folder) {
    folder->setProject(this);
    folder->setParent(nullptr);
    // The index is clamped: -1 inserts at the front, and anything past the end appends.
    folders_.insert(qBound<qsizetype>(0, index, folders_.size()), folder);
    announceFolderAdded(nullptr, folder);
}

void Project::removeFolder(ProjectFolder* folder) {
    // The folder is only unlinked, not deleted, and nothing is announced when it was not a
    // top-level folder.
    if (!folders_.removeOne(folder))
        return;
    announceFolderRemoved(nullptr, folder);
}

void Project::addFile(ProjectFile* file) { insertFile(files_.size(), file); }

void Project::insertFile(qsizetype index, ProjectFile* file) {
    // Clamped like insertFolder; unlike folders, files are announced only once the project is
    // loaded.
    files_.insert(qBound<qsizetype>(0, index, files_.size()), file);
    file->setProject(this);
    file->setFolder(nullptr);
    // While a project is being read nothing is announced.
    if (loaded_)
        announceFileAdded(nullptr, file);
}

void Project::removeFile(ProjectFile* file) {
    // removeAll drops every occurrence of the pointer, but the removal is announced once.
    if (files_.removeAll(file) == 0)
        return;
    announceFileRemoved(nullptr, file);
}

void Project::addFiles(const QStringList& paths, ProjectFolder* target) {
    for (const QString& path : paths) {
        const QString relative = relativeFilePath(path);
        auto* file = new ProjectFile(QFileInfo(relative).fileName(), relative);
        if (target) {
            target->addFile(file);
            continue;
        }
        // Only top-level folders are searched, and the comparison ignores case: "src/Main.C" goes
        // to the first folder listing "c" or "C", and otherwise stays at the top level.
        const QString suffix = QFileInfo(relative).suffix().toLower();
        ProjectFolder* home = nullptr;
        for (ProjectFolder* folder : folders_) {
            for (const QString& extension : folder->extensions())
                if (extension.toLower() == suffix) {
                    home = folder;
                    break;
                }
            if (home)
                break;
        }
        if (home)
            home->addFile(file);
        else
            addFile(file);
    }
}

QList<ProjectFile*> Project::files(const QString& extensions, const ProjectFolder* folder) const {
    const QList<ProjectFile*>& own = folder ? folder->files() : files_;
    const QList<ProjectFolder*>& subFolders = folder ? folder->folders() : folders_;
    QList<ProjectFile*> result;
    // A null extensions string selects every file, while an empty but non-null one gives [""],
    // which matches only files without a suffix. Example: "c;h" matches "a.c" and "b.H".
    const QStringList parts = extensions.isNull() ? QStringList() : extensions.split(QLatin1Char(';'));
    for (ProjectFile* file : own) {
        if (extensions.isNull() || parts.contains(QFileInfo(file->path()).suffix().toLower()))
            result.append(file);
    }
    // The folder's own files come before the files of its subfolders, taken depth first.
    for (const ProjectFolder* sub : subFolders)
        result += files(extensions, sub);
    return result;
}

QList<ProjectFile*> Project::allFiles() const {
    // Top-level files come first, followed by each folder's files gathered by collectFiles.
    QList<ProjectFile*> all = files_;
    for (const ProjectFolder* folder : folders_)
        folder->collectFiles(all);
    return all;
}

QString Project::relativeFilePath(const QString& path) const {
    return CanonicalFile(folder_, path).relativePath(folder_.absolutePath());
}

bool Project::containsFile(const QString& path) const {
    // Files are matched by CanonicalFile equality, not by comparing the path texts.
    const CanonicalFile wanted(folder_, path);
    for (const ProjectFile* file : allFiles())
        if (file->canonical() == wanted)
            return true;
    return false;
}

QString Project::propertyDefault(const QString& key) {
    // The cache is rebuilt only after an environment change or on first use; an unknown key gives
    // a default-constructed string.
    if (!defaultsValid_)
        rebuildDefaults();
    return defaults_.value(key);
}

void Project::rebuildDefaults() {
    defaults_.clear();
    QList<PropertyDefinition> definitions;
    PropertyParser parser;
    parser.setEnvironments(executionEnvironment_, buildEnvironment_);
    // The answer of parse is ignored, so the definitions read before a failure are still used.
    parser.parse(&definitions);
    for (const PropertyDefinition& definition : definitions)
        defaults_.insert(definition.key, definition.defaultValue);
    defaultsValid_ = true;
}

// --- Announcements ------------------------------------------------------------

void Project::announceFolderAdded(ProjectFolder* parent, ProjectFolder* folder) {
    // A null parent means a top-level item, which is what the Project methods here pass; each
    // announcement emits before marking the project modified.
    emit folderAdded(parent, folder);
    setModified(true);
}

void Project::announceFolderRemoved(ProjectFolder* parent, ProjectFolder* folder) {
    emit folderRemoved(parent, folder);
    setModified(true);
}

void Project::announceFileAdded(ProjectFolder* parent, ProjectFile* file) {
    emit fileAdded(parent, file);
    setModified(true);
}

void Project::announceFileRemoved(ProjectFolder* parent, ProjectFile* file) {
    emit fileRemoved(parent, file);
    setModified(true);
}

void Project::announceFolderRenamed(ProjectFolder* folder, const QString& name) {
    emit folderRenamed(folder, name);
    setModified(true);
}
