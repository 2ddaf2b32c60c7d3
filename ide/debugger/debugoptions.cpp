/*
 * Keeps, for each processor group and each of five debug events, which processors an action
 * applies to, and checks each choice against what the group supports. The constructor makes every
 * multiprocessor execution environment once to gather the groups and their per-event support
 * flags, appends the empty default group, and sets every action to AllProcessors before validate
 * lowers what is not supported. load reads "actionN" values and validates again; save writes them
 * back, with the default group stored under defaultGroupName_. askAction puts one event's question
 * to the user.
 */
#include "morrow/debugger/debugoptions.h"

#include "morrow/component.h"
#include "morrow/debugger/debugactiondialog.h"
#include "morrow/interfaces.h"
#include "morrow/shell/applicationhooks.h"
#include "prompter/prompter.h"

#include <QCoreApplication>
#include <QSettings>

#include <functional>

namespace {

// The events in the order of askAction's texts: start, pause, restart, wake up, breakpoint hit.
constexpr int kEvents = 5;

// Uses the "DebugOptions" context, so the QT_TRANSLATE_NOOP strings in askAction find their
// translations.
QString tr(const char* text) { return QCoreApplication::translate("DebugOptions", text); }

// Every plug-in feature that is an execution environment answering
// IMultiProcessorSupport, in the order of the feature list.  Features that
// cannot be made or do not answer are passed over silently; every interface
// is released before the next feature is made.
void forEachMultiProcessorSupport(const std::function<void(IExtension&, IMultiProcessorSupport&)>& visit) {
    for (const QString& key : morrow::featureKeys()) {
        IExtension* extension = morrow::createComponent(key);
        if (!extension)
            continue;
        if (extension->type() == ExecutionEnvironmentExtension) {
            if (auto* environment = queryComponent<IExecutionEnvironment>(extension, IID_IExecutionEnvironment)) {
                if (auto* support = queryComponent<IMultiProcessorSupport>(environment, IID_IMultiProcessorSupport)) {
                    visit(*extension, *support);
                    support->release();
                }
                environment->release();
            }
        }
        extension->release();
    }
}

// Shown without a parent window.
void critical(const QString& text) { prompter::critical(nullptr, QStringLiteral("Morrow"), text, QMessageBox::Ok); }

}  // namespace

DebugOptions::DebugOptions() : defaultGroupName_(QStringLiteral("Default Group")) {
    gatherGroupsAndEventSupport();
    // The default group is appended after gathering, so it never gets support flags: eventSupport
    // is 0 for it, validate skips it, and isConfigurable always allows it.
    groups_.append(QString(""));
    for (const QString& group : std::as_const(groups_))
        for (int event = 0; event < kEvents; ++event)
            actions_[group][event] = AllProcessors;
    validate();
}

DebugOptions::~DebugOptions() = default;

QStringList DebugOptions::groups() const { return groups_; }

int DebugOptions::action(const QString& group, int event) const {
    const auto found = actions_.constFind(group);
    // An unknown group or event reads as CurrentProcessor.
    return found == actions_.constEnd() ? CurrentProcessor : found->value(event, CurrentProcessor);
}

void DebugOptions::setAction(const QString& group, int event, int action) { actions_[group][event] = action; }

int DebugOptions::eventSupport(const QString& group, int event) const {
    const auto found = eventSupport_.constFind(group);
    return found == eventSupport_.constEnd() ? 0 : found->value(event, 0);
}

bool DebugOptions::isConfigurable(const QString& group, int event) const {
    if (group.isEmpty())
        return true;
    const int flags = eventSupport(group, event);
    // Bit 1 allows the current processor alone, and bit 2 or 4 allows all processors; both are
    // needed to offer a choice. Flags 3 are configurable; flags 1 are not.
    return (flags & 1) != 0 && (flags & 6) != 0;
}

bool DebugOptions::stopsAllOnBreakpoint(const QString& group) const {
    return action(group, BreakpointHit) == AllProcessors;
}

bool DebugOptions::pausesOthersOnBreakpoint(const QString& group) const {
    // A named group can pause others only with bit 2; the default group needs only the action.
    return stopsAllOnBreakpoint(group) && (group.isEmpty() || (eventSupport(group, BreakpointHit) & 2) != 0);
}

// One walk over the features gathers both the groups and what each
// supports: every environment made here is a simulator or a debugger
// connection the plug-in builds in full, so each is made only once.  A name
// reported by several environments is listed once, where it was first
// reported; the flags it was first reported with stay, and an environment
// that reports other flags for it is named in a message.
void DebugOptions::gatherGroupsAndEventSupport() {
    groups_.clear();
    eventSupport_.clear();
    forEachMultiProcessorSupport([this](IExtension& extension, IMultiProcessorSupport& support) {
        // The first report of a group stores all five flags and skips the comparison.
        for (const QString& group : support.processorGroups()) {
            if (!groups_.contains(group))
                groups_.append(group);
            if (!eventSupport_.contains(group)) {
                for (int event = 0; event < kEvents; ++event)
                    eventSupport_[group][event] = support.eventSupport(group, event);
                continue;
            }
            // One mismatch is enough: a single message per group and environment, and the stored
            // flags stay.
            for (int event = 0; event < kEvents; ++event) {
                if (support.eventSupport(group, event) == eventSupport_[group].value(event)) {
                    continue;
                }
                critical(tr("IMultiProcessorSupport Error: Processor group '%1' does not have consistent features. "
                            "Ignoring settings from '%2'.\n")
                             .arg(group, extension.name()));
                break;
            }
        }
    });
}

void DebugOptions::validate() {
    for (const QString& group : std::as_const(groups_)) {
        if (group.isEmpty())
            continue;
        // A copy, because the loop writes into actions_.
        const QMap<int, int> stored = actions_.value(group);
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
            const int event = it.key();
            const int action = it.value();
            const int flags = eventSupport(group, event);
            // Each unsupported event gets its own message.
            if (flags == 0) {
                critical(tr("IMultiProcessorSupport Error: Processor group '%1' does not support feature %2.\n")
                             .arg(group)
                             .arg(event));
                actions_[group][event] = None;
            } else if ((action == AllProcessors || action == Ask) && (flags & 6) == 0) {
                actions_[group][event] = CurrentProcessor;
            } else if ((action == CurrentProcessor || action == Ask) && (flags & 1) == 0) {
                actions_[group][event] = AllProcessors;
            }
        }
    }
}

QString DebugOptions::settingsGroup(const QString& group) const { return group.isEmpty() ? defaultGroupName_ : group; }

void DebugOptions::load(QSettings& settings) {
    for (const QString& group : std::as_const(groups_)) {
        settings.beginGroup(settingsGroup(group));
        // Reads action0, action1, and so on up to the first missing key; events after a gap keep
        // their current values, and validate corrects out-of-range choices afterwards.
        for (int event = 0;; ++event) {
            const QString key = QStringLiteral("action%1").arg(event);
            if (!settings.contains(key))
                break;
            actions_[group][event] = settings.value(key).toInt();
        }
        settings.endGroup();
    }
    validate();
}

void DebugOptions::save(QSettings& settings) const {
    for (const QString& group : groups_) {
        settings.beginGroup(settingsGroup(group));
        const QMap<int, int> stored = actions_.value(group);
        // Every stored event is written, including any action set to None by validate.
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
            settings.setValue(QStringLiteral("action%1").arg(it.key()), it.value());
        settings.endGroup();
    }
}

int DebugOptions::askAction(const QString& group, int event, QWidget* parent) {
    struct Texts {
        const char* question;
        const char* first;
        const char* second;
    };
    static const Texts kTexts[kEvents] = {
        {QT_TRANSLATE_NOOP("DebugOptions", "Do you want to start the current processor or all processors?"),
         QT_TRANSLATE_NOOP("DebugOptions", "Start current processor"),
         QT_TRANSLATE_NOOP("DebugOptions", "Start all processors")},
        {QT_TRANSLATE_NOOP("DebugOptions", "Do you want to pause the current processor or all processors?"),
         QT_TRANSLATE_NOOP("DebugOptions", "Pause current processor"),
         QT_TRANSLATE_NOOP("DebugOptions", "Pause all processors")},
        {QT_TRANSLATE_NOOP("DebugOptions", "Do you want to restart the current processor or all processors?"),
         QT_TRANSLATE_NOOP("DebugOptions", "Restart current processor"),
         QT_TRANSLATE_NOOP("DebugOptions", "Restart all processors")},
        {QT_TRANSLATE_NOOP("DebugOptions", "Do you want to wake up the current processor or all processors?"),
         QT_TRANSLATE_NOOP("DebugOptions", "Wakeup current processor"),
         QT_TRANSLATE_NOOP("DebugOptions", "Wakeup all processors")},
        {QT_TRANSLATE_NOOP("DebugOptions",
                           "A breakpoint has been hit.\n\nDo you want to leave other processors running or stop them?"),
         QT_TRANSLATE_NOOP("DebugOptions", "Leave other processors running"),
         QT_TRANSLATE_NOOP("DebugOptions", "Pause all processors")},
    };
    // An event outside the table answers without asking.
    if (event < 0 || event >= kEvents)
        return CurrentProcessor;
    const Texts& texts = kTexts[event];
    bool button3Accepts = false;
    // No third button: the QString() hides it, and button3Accepts is unused.
    DebugActionDialog dialog(tr(texts.question), tr(texts.first), tr(texts.second), QString(), button3Accepts, parent);
    // Closing or rejecting the dialog gives None and stores nothing.
    if (dialog.exec() != QDialog::Accepted)
        return None;
    // The first button means the current processor; the second, all processors.
    const int answer = dialog.result() == 0 ? CurrentProcessor : AllProcessors;
    // The choice is stored only when the box was ticked, so later calls can read it through action
    // instead of asking.
    if (dialog.dontAskAgain())
        setAction(group, event, answer);
    return answer;
}
