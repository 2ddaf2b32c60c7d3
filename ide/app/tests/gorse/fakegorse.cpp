// A widget plug-in for the form loader standing in for the debug-interface
// tool: its widget class "IGorseWidgets" hands out commands that write what
// they are asked into the application's property "gorseLog".  The variable
// FAKE_GORSE chooses a misbehaving widget: "plain" makes a widget without
// the interface, "strangers" one whose objects offer none of theirs.
#include "morrow/app/gorsetool.h"

#include <QCoreApplication>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace {

void log(const QString& line) {
    QStringList lines = qApp->property("gorseLog").toStringList();
    lines << line;
    qApp->setProperty("gorseLog", lines);
}

QString kind() { return qEnvironmentVariable("FAKE_GORSE"); }

}  // namespace

class FakeCommand : public QObject, public IGorseCommand {
    Q_OBJECT
    Q_INTERFACES(IGorseCommand)
public:
    FakeCommand(const QString& name, QObject* parent) : QObject(parent), name_(name) {}
    void execute() override { log(name_ + ": execute"); }
    void setCurrentDevice(const QString& device) override { log(name_ + ": current " + device); }

private:
    QString name_;
};

class FakeDeviceView : public QObject, public IGorseDeviceView {
    Q_OBJECT
    Q_INTERFACES(IGorseDeviceView)
public:
    using QObject::QObject;
    void setCurrentDevice(const QString& device) override { log("devices: current " + device); }
};

class FakeGorseWidgets : public QWidget, public IGorseWidgets {
    Q_OBJECT
    Q_INTERFACES(IGorseWidgets)
public:
    explicit FakeGorseWidgets(QWidget* parent) : QWidget(parent) { hide(); }
    QObject* configureCommand() override {
        log("asked: configure");
        return strangers() ? new QObject(this) : new FakeCommand("configure", this);
    }
    QObject* autoDetectCommand() override {
        log("asked: auto-detect");
        return strangers() ? new QObject(this) : new FakeCommand("auto-detect", this);
    }
    QObject* deviceView() override {
        log("asked: devices");
        // A command where the device view belongs: not the right kind.
        return strangers() ? static_cast<QObject*>(new FakeCommand("stranger", this))
                           : static_cast<QObject*>(new FakeDeviceView(this));
    }

private:
    static bool strangers() { return kind() == "strangers"; }
};

class FakeGorsePlugin : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)
public:
    QString name() const override { return QStringLiteral("IGorseWidgets"); }
    QString group() const override { return QStringLiteral("Gorse"); }
    QString toolTip() const override { return QString(); }
    QString whatsThis() const override { return QString(); }
    QString includeFile() const override { return QStringLiteral("gorsewidgets.h"); }
    QIcon icon() const override { return QIcon(); }
    bool isContainer() const override { return false; }
    QWidget* createWidget(QWidget* parent) override {
        if (kind() == "plain")
            return new QWidget(parent);
        return new FakeGorseWidgets(parent);
    }
};

#include "fakegorse.moc"
