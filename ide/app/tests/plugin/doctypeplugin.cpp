// A plug-in with document types for the main window's tests.  Its features,
// in order: two types for ".asm" files, a type-0 feature without a document
// type, a text feature (type 4), a type for ".inc" files and one that claims
// ".c" files too.
#include "morrow/documenttemplate.h"
#include "morrow/extensionplugin.h"

#include <QColor>
#include <QFileInfo>

namespace {

// The order of the keys matches the type and suffix table in DocTypePlugin::create, which is
// looked up by the key's position.
const QStringList kFeatures = {
    QStringLiteral("{d1000000-0000-0000-0000-000000000001}"), QStringLiteral("{d1000000-0000-0000-0000-000000000002}"),
    QStringLiteral("{d1000000-0000-0000-0000-000000000003}"), QStringLiteral("{d1000000-0000-0000-0000-000000000004}"),
    QStringLiteral("{d1000000-0000-0000-0000-000000000005}"), QStringLiteral("{d1000000-0000-0000-0000-000000000006}"),
};

class SuffixTemplate : public DocumentTemplate {
public:
    SuffixTemplate(const QString& name, const QString& suffix)
        : DocumentTemplate(name, name, QIcon()), suffix_(suffix) {}
    bool canCreate() const override { return true; }
    // QFileInfo::suffix takes the text after the last dot and compares it case-sensitively, so
    // "a.s.asm" matches "asm".
    bool canOpen(const QString& path) const override { return QFileInfo(path).suffix() == suffix_; }
    // A template can be created and asked about files, but it makes no documents or views.
    Document* createDocument() override { return nullptr; }
    View* createView(Document*) override { return nullptr; }
    QString defaultExtension() const override { return suffix_; }

private:
    QString suffix_;
};

// Each feature holds a type, its key as the name, and a suffix. An empty suffix means the feature
// offers no document template.
class Feature final : public IExtension, public IDocumentTemplateExtension {
public:
    Feature(int type, QString name, QString suffix) : type_(type), name_(std::move(name)), suffix_(std::move(suffix)) {}
    // The output pointer is cleared first, so a failed query leaves it null. Each successful query
    // adds a reference.
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        *out = nullptr;
        if (id == IID_QUnknown || id == IID_IExtension)
            *out = static_cast<IExtension*>(this);
        else if (id == IID_IDocumentTemplateExtension && !suffix_.isEmpty())
            *out = static_cast<IDocumentTemplateExtension*>(this);
        if (!*out)
            return QE_NOINTERFACE;
        addRef();
        return QS_OK;
    }
    unsigned long addRef() override { return count_.add(); }
    unsigned long release() override {
        unsigned long remaining = 0;
        // The object deletes itself when drop reports that the last reference is gone.
        if (count_.drop(remaining))
            delete this;
        return remaining;
    }
    int type() const override { return type_; }
    QString name() const override { return name_; }
    // Each call makes a new template from the feature's name and suffix.
    DocumentTemplate* documentTemplate() override { return new SuffixTemplate(name_, suffix_); }

private:
    int type_;
    QString name_;
    QString suffix_;
    QComponentCount count_;
};

class DocTypePlugin : public ExtensionPlugin {
public:
    QStringList featureList() const override { return kFeatures; }
    IExtension* create(const QString& key) override {
        static const struct {
            int type;
            const char* suffix;
        } features[] = {{0, "asm"}, {0, "asm"}, {0, ""}, {4, ""}, {0, "inc"}, {0, "c"}};
        // An unknown key returns null. A known key's position selects its row in the table above,
        // so the sixth key gets type 0 and suffix "c".
        const qsizetype at = kFeatures.indexOf(key);
        if (at < 0)
            return nullptr;
        auto* feature = new Feature(features[at].type, key, QLatin1String(features[at].suffix));
        QUnknownInterface* out = nullptr;
        // The feature is returned through queryInterface, so the pointer handed back holds the
        // reference that call adds.
        feature->queryInterface(IID_IExtension, &out);
        return static_cast<IExtension*>(out);
    }
    QString name() const override { return QStringLiteral("DocTypes"); }
    QString version() const override { return QStringLiteral("1.0"); }
    QPixmap icon() const override {
        QPixmap pixmap(32, 32);
        pixmap.fill(QColor("orange"));
        return pixmap;
    }
};

}  // namespace

// The plug-in is exported under the DocTypes key, with 1 and 0 at the end of the key.
Q_EXPORT_COMPONENT_PLUGIN(DocTypePlugin, "Morrow-Plugin/DocTypes/1/0")
