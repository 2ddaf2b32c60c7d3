// What the IDE asks of the outside debug-interface tool "Gorse": a widget of
// the class "IGorseWidgets", made by the form loader from the tool's widget
// plug-in, that hands out the tool's command objects.  Every object is asked
// for its interface by name (qobject_cast over the interface ids below)
// before any of its operations is called, so a widget or object of another
// kind is left alone instead of being called blind.
#pragma once

#include <QObject>
#include <QString>

// The configure and auto-detect commands.
class IGorseCommand {
public:
    virtual ~IGorseCommand() = default;
    // Runs the command (the Tools menu's entry).
    virtual void execute() = 0;
    // Tells the command which device is current ("noCurrent": none).
    virtual void setCurrentDevice(const QString& device) = 0;
};

// The tool's third object, the view of its devices.
class IGorseDeviceView {
public:
    virtual ~IGorseDeviceView() = default;
    virtual void setCurrentDevice(const QString& device) = 0;
};

// The widget itself: its three objects, any of which may be missing (null).
class IGorseWidgets {
public:
    virtual ~IGorseWidgets() = default;
    virtual QObject* configureCommand() = 0;
    virtual QObject* autoDetectCommand() = 0;
    virtual QObject* deviceView() = 0;
};

#define IGorseCommand_iid "com.tessaly.Morrow.IGorseCommand/1.0"
#define IGorseDeviceView_iid "com.tessaly.Morrow.IGorseDeviceView/1.0"
#define IGorseWidgets_iid "com.tessaly.Morrow.IGorseWidgets/1.0"
Q_DECLARE_INTERFACE(IGorseCommand, IGorseCommand_iid)
Q_DECLARE_INTERFACE(IGorseDeviceView, IGorseDeviceView_iid)
Q_DECLARE_INTERFACE(IGorseWidgets, IGorseWidgets_iid)
