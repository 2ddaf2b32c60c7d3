/*
 * Loads each plug-in library from the given folders, checks its two entry points and its
 * verification text, creates its object, and keeps the library only when the object offers the
 * asked interface and a feature list and, if it has life-cycle hooks, agrees to start. A kept
 * library holds its file, its handle, the object with the manager's reference, the optional
 * life-cycle interface and the feature keys. Lookups walk the kept libraries in load order and
 * take the first match. A rejected library leaves a line in problems_ and is destroyed at once.
 */
#include "q3com/qgpluginmanager.h"

#include "platform/dynlib.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

struct QGPluginManager::Library {
    QString file;
    std::unique_ptr<platform::DynamicLibrary> handle;
    QUnknownInterface* object = nullptr;  // one reference, the manager's
    QLibraryInterface* life = nullptr;  // one reference, when offered
    bool started = false;  // its init answered true
    QStringList features;

    // The handle member is destroyed only after this body has run, so the plug-in's code is still
    // mapped while cleanup, canUnload and both releases run.
    ~Library() {
        // A library without life-cycle hooks, or one that was never started, is always unmapped.
        bool unload = true;
        if (life) {
            // Only a library that was started is cleaned up.
            if (started) {
                life->cleanup();
                unload = life->canUnload();
            }
            life->release();
        }
        if (object)
            object->release();
        // A library whose object asks to stay keeps its code mapped for the
        // rest of the process.
        if (!unload)
            (void)handle.release();
    }
};

namespace {

using Instantiate = QUnknownInterface* (*)();
using Verification = const char* (*)();

// "<kind>/<name>/<major>/<minor>", for example "Morrow-Plugin/Dorvak/3/19".
bool wellFormedVerification(const char* text) {
    if (!text)
        return false;
    // Four slash-separated parts, the last two only digits: "a/b/1/2" matches, but "a/b/1" and
    // "a//1/2" do not.
    static const QRegularExpression form(QStringLiteral("^[^/]+/[^/]+/[0-9]+/[0-9]+$"));
    return form.match(QString::fromLatin1(text)).hasMatch();
}

}  // namespace

QGPluginManager::QGPluginManager(const QUuid& id, const QStringList& paths, const QString& suffix, bool caseSensitive)
    : id_(id), caseSensitive_(caseSensitive) {
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        // With suffix "plugins", the folder "lib" becomes "lib/plugins"; an empty suffix uses the
        // folder itself.
        const QDir folder(suffix.isEmpty() ? path : path + QLatin1Char('/') + suffix);
        if (!folder.exists())
            continue;
        // Sorting by name fixes the load order, which decides which library wins when two list the
        // same feature.
        const QFileInfoList entries = folder.entryInfoList(QStringList{QStringLiteral("*.so")}, QDir::Files,
                                                           QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString file = entry.absoluteFilePath();
            // An absolute file name: the loader takes exactly that file and
            // searches nowhere else.
            std::string error;
            auto handle = platform::DynamicLibrary::load(file.toStdString(), {}, &error);
            if (!handle) {
                problems_ << file + QStringLiteral(": ") + QString::fromStdString(error);
                continue;
            }
            auto instantiate = handle->function<Instantiate>("ucm_instantiate");
            auto verification = handle->function<Verification>("qt_ucm_query_verification_data");
            if (!instantiate || !verification) {
                problems_ << file + QStringLiteral(": not a plug-in library");
                continue;
            }
            // The text is checked before instantiate is called, so a library with a malformed text
            // never has its object created.
            if (!wellFormedVerification(verification())) {
                problems_ << file + QStringLiteral(": bad verification data");
                continue;
            }
            auto library = std::make_unique<Library>();
            library->file = file;
            // The object keeps the reference that ucm_instantiate added; the Library destructor
            // releases it.
            library->object = instantiate();
            if (!library->object) {
                problems_ << file + QStringLiteral(": no plug-in object");
                // Moving the handle in means it is unloaded when the library is destroyed at
                // continue.
                library->handle = std::move(handle);
                continue;
            }
            QUnknownInterface* asked = nullptr;
            QUnknownInterface* list = nullptr;
            // Each successful query adds a reference: asked and list are released below, while
            // life is kept until the destructor.
            library->object->queryInterface(id_, &asked);
            library->object->queryInterface(IID_QFeatureList, &list);
            QUnknownInterface* life = nullptr;
            library->object->queryInterface(IID_QLibrary, &life);
            library->life = static_cast<QLibraryInterface*>(life);
            bool usable = asked && list;
            if (list)
                library->features = static_cast<QFeatureListInterface*>(list)->featureList();
            if (asked)
                asked->release();
            if (list)
                list->release();
            // init runs only for an otherwise usable library; when it is skipped, started stays
            // false and the destructor skips cleanup.
            if (usable && library->life) {
                library->started = library->life->init();
                if (!library->started) {
                    problems_ << file + QStringLiteral(": the plug-in refused to start");
                    usable = false;
                }
            }
            // The handle goes last, after the objects its code implements.
            library->handle = std::move(handle);
            if (!usable) {
                // A refusal to start was already logged above, so each rejected library gets one
                // problem line.
                if (!asked || !list)
                    problems_ << file + QStringLiteral(": does not offer the interface asked for");
                continue;
            }
            libraries_.push_back(std::move(library));
        }
    }
}

// Each popped Library releases its object references before its own handle unloads.
QGPluginManager::~QGPluginManager() {
    // Libraries go in reverse order of loading.
    while (!libraries_.empty())
        libraries_.pop_back();
}

QStringList QGPluginManager::featureList() const {
    QStringList all;
    for (const auto& library : libraries_)
        all += library->features;
    return all;
}

const QGPluginManager::Library* QGPluginManager::find(const QString& feature) const {
    const Qt::CaseSensitivity cs = caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The first library in load order that lists the key wins; e.g. if the first and third both
    // list "x", the first answers.
    for (const auto& library : libraries_)
        if (library->features.contains(feature, cs))
            return library.get();
    return nullptr;
}

QRESULT QGPluginManager::queryUnknownInterface(const QString& feature, QUnknownInterface** out) const {
    // A null out pointer is refused.
    if (!out)
        return QE_NOINTERFACE;
    *out = nullptr;
    const Library* library = find(feature);
    if (!library)
        return QE_NOINTERFACE;
    // On success the caller owns the reference this query adds and must release it.
    return library->object->queryInterface(id_, out);
}

QString QGPluginManager::library(const QString& feature) const {
    const Library* library = find(feature);
    return library ? library->file : QString();
}

QStringList QGPluginManager::libraryList() const {
    QStringList files;
    for (const auto& library : libraries_)
        files << library->file;
    return files;
}

QStringList QGPluginManager::problems() const { return problems_; }
