// The events a build worker posts to its environment object, so that the
// host's sink is only ever called on the GUI thread, in posting order.
#pragma once

#include <QEvent>
#include <QString>

struct IBuildEvents;

// Text for the host's build output (kind 1: its debug output).
class FeedbackEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1000);
    FeedbackEvent(const QString& text, int kind) : QEvent(kType), text(text), kind(kind) {}
    QString text;
    int kind;
};

// The end of a request, with its result.
class BuildEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1001);
    explicit BuildEvent(bool ok) : QEvent(kType), ok(ok) {}
    bool ok;
};
using FinishEvent = BuildEvent;

// Repopulated project content for the host's project reader.
class XmlFeedbackEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1002);
    explicit XmlFeedbackEvent(const QString& xml) : QEvent(kType), xml(xml) {}
    QString xml;
};

// Hands a build event to the host's sink (null: dropped): feedback of kind 1
// to its debug output, other feedback to its build output, the end of a
// request, the project content.  False for an event of another type.
bool deliverBuildEvent(QEvent* event, IBuildEvents* events);
