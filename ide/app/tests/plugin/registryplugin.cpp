// A plug-in library for the registry tests.  One source makes several
// libraries: the compile definitions give the plug-in's name, version, icon
// width and feature keys.  Every feature object answers IExtension with the
// feature's position as its type and the key as its name.
#include "morrow/component.h"
#include "morrow/extensionplugin.h"

#include <QColor>

template <>
struct InterfaceId<IExtension> {
    static constexpr QUuid value = IID_IExtension;
};

namespace {

class Feature final : public SingleComponent<IExtension> {
public:
    Feature(int type, QString name) : type_(type), name_(std::move(name)) {}
    int type() const override { return type_; }
    QString name() const override { return name_; }

private:
    int type_;
    QString name_;
};

class RegistryPlugin : public ExtensionPlugin {
public:
    QStringList featureList() const override { return QString::fromLatin1(PLUGIN_FEATURES).split(QLatin1Char(',')); }
    IExtension* create(const QString& key) override {
        const qsizetype at = featureList().indexOf(key);
        if (at < 0)
            return nullptr;
        auto* feature = new Feature(static_cast<int>(at), key);
        return queryComponent<IExtension>(feature, IID_IExtension);
    }
    QString name() const override { return QStringLiteral(PLUGIN_NAME); }
    QString version() const override { return QStringLiteral(PLUGIN_VERSION); }
    QPixmap icon() const override {
        QPixmap pixmap(PLUGIN_ICON_WIDTH, 32);
        pixmap.fill(QColor(PLUGIN_ICON_COLOUR));
        return pixmap;
    }
};

}  // namespace

Q_EXPORT_COMPONENT_PLUGIN(RegistryPlugin, "Morrow-Plugin/" PLUGIN_NAME "/1/0")
