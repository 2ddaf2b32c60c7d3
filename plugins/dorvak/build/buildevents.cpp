/*
 * Turns posted build events into IBuildEvents calls: feedback of kind 1 goes to debugFeedback,
 * other feedback to feedback, results to buildFinished, XML to xmlFeedback. Known types count as
 * handled even without events; others return false.
 */
#include "dorvak/plugin/build/buildevents.h"

#include "morrow/interfaces.h"

bool deliverBuildEvent(QEvent* event, IBuildEvents* events) {
    switch (int(event->type())) {
    case FeedbackEvent::kType: {
        const auto* feedback = static_cast<FeedbackEvent*>(event);
        if (events && feedback->kind == 1)
            events->debugFeedback(feedback->text);
        else if (events)
            events->feedback(feedback->text);
        return true;
    }
    case BuildEvent::kType:
        if (events)
            events->buildFinished(static_cast<BuildEvent*>(event)->ok);
        return true;
    case XmlFeedbackEvent::kType:
        if (events)
            events->xmlFeedback(static_cast<XmlFeedbackEvent*>(event)->xml);
        return true;
    default: return false;
    }
}
