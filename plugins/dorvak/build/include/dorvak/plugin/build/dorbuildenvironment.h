// The plug-in's make-driven build environment ("Dorvak Build"): one
// generated makefile per configuration, run by make with the kit's
// Makefile.dsp.  Its property definitions are the installation's
// config/dorprops.xml with the project's own <base name>_dorprops.xml merged
// in; the properties they mark with a format become the makefile's flags and
// variables.
#pragma once

#include "dorvak/plugin/build/tarnkitproject.h"
#include "morrow/component.h"

#include <QDomDocument>
#include <QStringList>
#include <QTextStream>

class DorBuildEnvironment : public TarnkitProject, public IExtension, public IQueryPluginInterfaceSetup {
public:
    // {6907F3F0-0ED4-11D8-BE02-0050DADFE87D}
    static const QString kFeatureKey;

    explicit DorBuildEnvironment(const QString& applicationDir);
    ~DorBuildEnvironment() override;

    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override;
    unsigned long addRef() override { return count_.addRef(); }
    unsigned long release() override { return count_.release(this); }

    int type() const override { return BuildEnvironmentExtension; }
    QString name() const override { return QStringLiteral("Dorvak Build"); }

    // The merged definitions as XML text (indented by one space a level).
    QString propertiesXml() override;

    void setQueryPluginInterface(IQueryPluginInterface* query) override;
    void refresh() override {}

    // The DEBUGTRANSPORT value of a debugging transport text.
    static QString transportVariable(const QString& transport);

protected:
    bool writeMakefile(const QString& configuration) override;

private:
    // The installation's definitions with the project's merged in.
    QDomDocument mergedDefinitions();
    QString property(IProjectProperties* properties, const QString& key, const QString& configuration) const;
    void writeFormatted(QTextStream& out, const QDomDocument& definitions, const QString& format, int form,
                        IProjectProperties* properties, const QString& configuration, QStringList& keys);
    QString transportText() const;

    SharedComponentCount<DorBuildEnvironment> count_;
    IQueryPluginInterface* pluginQuery_ = nullptr;
};
