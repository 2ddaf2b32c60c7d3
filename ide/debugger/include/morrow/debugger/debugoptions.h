// What the IDE does with each debug event when a workspace debugs several
// processors: per processor group (named by the plug-ins' execution
// environments), the action taken on run, pause, restart, wake-up and a
// breakpoint hit.  The groups and what each supports are asked of the
// plug-ins once, when the object is made; the chosen actions are kept
// consistent with that support, read from and written to the settings group
// "Debug", and asked of the user when an action is Ask.  The main window
// owns the one instance.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QSettings;
class QWidget;

class DebugOptions {
public:
    enum Event { Run = 0, Pause = 1, Restart = 2, Wakeup = 3, BreakpointHit = 4 };
    enum Action { CurrentProcessor = 0, AllProcessors = 1, Ask = 2, None = 3 };

    // Walks the plug-ins' features for their groups and support flags (see
    // morrow::featureKeys and morrow::createComponent); every action starts
    // as AllProcessors and is then validated.
    DebugOptions();
    virtual ~DebugOptions();

    // The plug-ins' groups, then the default group "".
    QStringList groups() const;
    // The stored action; CurrentProcessor for a group or event not stored.
    int action(const QString& group, int event) const;
    // Kept in memory until the next save.
    void setAction(const QString& group, int event, int action);
    // The group's support flags for the event (1 the current processor
    // alone, 2 all processors one by one, 4 all at once through one
    // environment); 0 when absent.  The main window's own event values are
    // the same numbers.
    int eventSupport(const QString& group, int event) const;
    // True for the default group; otherwise whether the event can go to the
    // current processor alone and also to all processors.
    bool isConfigurable(const QString& group, int event) const;
    // What the plug-ins of a group are told when debugging starts: stop the
    // other processors on a breakpoint only when the group's breakpoint
    // action is AllProcessors (not Ask, not None).
    bool stopsAllOnBreakpoint(const QString& group) const;
    // Whether the IDE pauses the other processors itself when one hits a
    // breakpoint: AllProcessors, for the default group or a named group
    // that can be reached processor by processor.
    bool pausesOthersOnBreakpoint(const QString& group) const;

    // Both take a settings object already inside the group "Debug"; each
    // group lives in a subgroup of its name ("Default Group" for "") with
    // the keys "action0".."action4".  load validates what it read.
    void load(QSettings& settings);
    void save(QSettings& settings) const;

    // Asks whether the event goes to the current processor or to all of
    // them: CurrentProcessor or AllProcessors, remembered when "Don't ask
    // again" is checked; None when the question is dismissed.  An event
    // outside 0 to 4 answers CurrentProcessor without asking.
    int askAction(const QString& group, int event, QWidget* parent);

private:
    void gatherGroupsAndEventSupport();
    void validate();
    QString settingsGroup(const QString& group) const;

    QMap<QString, QMap<int, int>> actions_;
    QStringList groups_;
    QString defaultGroupName_;
    QMap<QString, QMap<int, int>> eventSupport_;
};
