// The bridge that makes any QObject usable from scripts without generated
// bindings: its scriptable properties become attributes, its public slots
// methods, its signals "on..." attributes that take a handler, and its named
// descendants attributes too.  One QtWrapper per wrapped object, found in a
// registry; the script holds its PyQtWrapper.  A wrapper goes with its
// object; an object the wrapper owns (a script's own form or widget) goes
// when the script lets go of it, unless it was given a parent meanwhile
// (docked, put in a layout), which then owns it.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

struct _object;
class SignalProxy;

class ISignalHandler {
public:
    virtual ~ISignalHandler() = default;
    // Whether a script handles the signal: the others are not converted.
    virtual bool handles(int signalIndex) const = 0;
    virtual void signalEmitted(int signalIndex, const QList<QVariant>& values) = 0;
};

class QtWrapper : public QObject, public ISignalHandler {
    Q_OBJECT
public:
    // The registered wrapper of the object, else a new one (owning the
    // object when asked).
    static QtWrapper* wrap(QObject* object, bool owns);
    // Deletes every wrapper, and with it every object a wrapper owns.
    static void deleteAll();
    // How many wrappers are registered.
    static int count();

    // The script object that stands for the object: a new reference.
    _object* pyObject();
    // Null once the object is destroyed.
    QObject* object() const { return object_; }

    // What the script types ask of the wrapper.
    const QHash<QString, int>& slotIndexes() const { return slots_; }
    const QHash<QString, int>& signalIndexes() const { return signals_; }
    const QHash<QString, int>& propertyIndexes() const { return properties_; }
    // The handler of a signal (a new reference, None when there is none);
    // setting None removes it; false when the value is not callable.
    _object* handler(int signalIndex) const;
    bool setHandler(int signalIndex, _object* callable);
    // The script object went: an owned object without a parent goes too.
    void scriptObjectGone();

    bool handles(int signalIndex) const override;
    void signalEmitted(int signalIndex, const QList<QVariant>& values) override;

private slots:
    void objectDestroyed();

private:
    QtWrapper(QObject* object, bool owns);
    ~QtWrapper() override;

    QObject* object_;
    _object* scriptObject_ = nullptr;  // borrowed: the script owns it
    bool ownsObject_;
    QHash<QString, int> slots_;
    QHash<QString, int> signals_;
    QHash<QString, int> properties_;
    QHash<int, _object*> handlers_;
    SignalProxy* proxy_ = nullptr;
};

// Receives every signal of one object through a hand-written meta-call and
// hands its arguments to the handler as variants.
class SignalProxy : public QObject {
public:
    SignalProxy(QObject* object, ISignalHandler* handler);
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

private:
    struct Connection {
        int signalIndex;
        QByteArray signature;
        QList<int> types;
    };
    ISignalHandler* handler_;
    QHash<int, Connection> connections_;
};

// The timer handed to scripts: one second unless the script sets its
// "interval"; started as a single shot or repeating.
class Timer : public QTimer {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr) : QTimer(parent) { setInterval(1000); }

public slots:
    void start(bool singleShot);
    void stop();
};
