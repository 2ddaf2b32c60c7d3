/*
 * Builds the page's boxes once, then moves edits between the boxes and the DebugOptions object one
 * group at a time. shownGroup_ holds the display name of the group the boxes show, and groupName
 * turns display names back into group names, with "" for the default group. Each group switch
 * first stores the boxes into the group being left (storeGroup), then loads the chosen one
 * (showGroup). accept stores the shown group once more before saving, so the last edits reach the
 * settings.
 */
#include "morrow/debugger/debugoptionspage.h"

#include "morrow/debugger/debugoptions.h"
#include "morrow/shell/applicationhooks.h"
#include "ui_debugoptionspagebase.h"

#include <QSettings>

DebugOptionsPage::DebugOptionsPage(DebugOptions* options, const QString& activeGroup, QWidget* parent,
                                   const QString& name)
    : QWidget(parent),
      ui_(new Ui_DebugOptionsPageBase),
      options_(options),
      defaultGroupDisplayName_(tr("(Default Group)")) {
    if (!name.isEmpty())
        setObjectName(name);
    ui_->setupUi(this);
    EditGroupComboBox = ui_->EditGroupComboBox;
    ActiveGroupLabel = ui_->ActiveGroupLabel;

    // The entry of each action is at the action's number; "None" has none,
    // and a breakpoint hit cannot be asked about.
    const struct {
        QComboBox* box;
        const char* current;
        const char* all;
        bool ask;
    } entries[] = {
        {ui_->RunComboBox, QT_TR_NOOP("Start current processor"), QT_TR_NOOP("Start all processors"), true},
        {ui_->PauseComboBox, QT_TR_NOOP("Pause current processor"), QT_TR_NOOP("Pause all processors"), true},
        {ui_->RestartComboBox, QT_TR_NOOP("Restart current processor"), QT_TR_NOOP("Restart all processors"), true},
        {ui_->WakeupComboBox, QT_TR_NOOP("Wakeup current processor"), QT_TR_NOOP("Wakeup all processors"), true},
        {ui_->BreakpointComboBox, QT_TR_NOOP("Leave other processors running"), QT_TR_NOOP("Pause all processors"),
         false},
    };
    // Entries go in Action order, so a box's index equals its action: CurrentProcessor 0,
    // AllProcessors 1, Ask 2. The breakpoint box stops at index 1.
    for (const auto& entry : entries) {
        entry.box->addItem(tr(entry.current));
        entry.box->addItem(tr(entry.all));
        if (entry.ask)
            entry.box->addItem(tr("Ask"));
    }

    EditGroupComboBox->clear();
    for (const QString& group : options_->groups()) {
        const QString display = group.isEmpty() ? defaultGroupDisplayName_ : group;
        // The default group goes first in the list whatever its place in groups(); the others keep
        // their order.
        if (group.isEmpty())
            EditGroupComboBox->insertItem(0, display);
        else
            EditGroupComboBox->addItem(display);
        if (group == activeGroup) {
            ActiveGroupLabel->setText(display);
            // The default group sits at index 0; any other group was just appended and is the last
            // entry.
            EditGroupComboBox->setCurrentIndex(group.isEmpty() ? 0 : EditGroupComboBox->count() - 1);
        }
    }
    // shownGroup_ is still empty here, so nothing is stored; this only loads the current group
    // into the boxes.
    groupChanged();
    // Connected after the first showGroup, so only a user's choice of group triggers a store and
    // reload.
    connect(EditGroupComboBox, &QComboBox::activated, this, &DebugOptionsPage::groupChanged);
}

DebugOptionsPage::~DebugOptionsPage() { delete ui_; }

QComboBox* DebugOptionsPage::comboBox(int event) const {
    switch (event) {
    case DebugOptions::Run: return ui_->RunComboBox;
    case DebugOptions::Pause: return ui_->PauseComboBox;
    case DebugOptions::Restart: return ui_->RestartComboBox;
    case DebugOptions::Wakeup: return ui_->WakeupComboBox;
    case DebugOptions::BreakpointHit: return ui_->BreakpointComboBox;
    default: return nullptr;
    }
}

QString DebugOptionsPage::groupName(const QString& displayName) const {
    return displayName == defaultGroupDisplayName_ ? QString() : displayName;
}

void DebugOptionsPage::groupChanged() {
    if (!shownGroup_.isEmpty())
        storeGroup(shownGroup_);
    shownGroup_ = EditGroupComboBox->currentText();
    showGroup(shownGroup_);
}

void DebugOptionsPage::showGroup(const QString& displayName) {
    const QString group = groupName(displayName);
    // Events Run to BreakpointHit are contiguous, so comboBox never returns null inside this loop.
    for (int event = DebugOptions::Run; event <= DebugOptions::BreakpointHit; ++event) {
        // An action without an entry (None, or Ask on a breakpoint hit)
        // leaves the box without a current entry.
        QComboBox* box = comboBox(event);
        const int action = options_->action(group, event);
        // For example, None (3) in a box of three entries and Ask (2) in the breakpoint box of two
        // both give -1.
        box->setCurrentIndex(action < box->count() ? action : -1);
        // A group that cannot send the event to the current processor alone and also to all
        // processors gets a disabled box.
        box->setEnabled(options_->isConfigurable(group, event));
    }
}

// A box without a current entry keeps the group's stored action: its
// action has no entry to show, and -1 is no action.
void DebugOptionsPage::storeGroup(const QString& displayName) {
    const QString group = groupName(displayName);
    for (int event = DebugOptions::Run; event <= DebugOptions::BreakpointHit; ++event) {
        const int index = comboBox(event)->currentIndex();
        if (index >= 0)
            options_->setAction(group, event, index);
    }
}

void DebugOptionsPage::accept() {
    storeGroup(shownGroup_);
    // DebugOptions::save expects settings already inside the "Debug" group, hence the
    // beginGroup/endGroup around it.
    morrow::withSettings([this](QSettings& settings) {
        settings.beginGroup(QStringLiteral("Debug"));
        options_->save(settings);
        settings.endGroup();
    });
}
