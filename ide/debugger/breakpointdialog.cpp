/*
 * Lists, edits, adds and removes breakpoints for every project in a workspace, then applies the
 * edits on OK through each project's IBreakpoints. A location is text, either "file, line" or
 * "disassembler, 0xADDR"; an address maps to a line of the disassembler file by the environment's
 * stride. fill builds one row per breakpoint plus a last placeholder row, and typing into the
 * placeholder turns it into a new row above it. Cleared rows are kept in removed_ and reach the
 * plug-ins only after accept has set every remaining row. Every IBreakpoints pointer obtained here
 * carries a reference that is released once it is no longer needed.
 */
#include "morrow/debugger/breakpointdialog.h"

#include "morrow/component.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "prompter/prompter.h"
#include "ui_breakpointdialogbase.h"

#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSignalBlocker>

// --- Locations -------------------------------------------------------------

std::optional<BreakpointLocation> breakpointlocation::parse(const QString& text) {
    static const QRegularExpression source(QStringLiteral("^(.*),\\s*(\\d+)$"));
    static const QRegularExpression disassembly(QStringLiteral("^disassembler,\\s*0x([0-9A-Fa-f]+)$"),
                                                QRegularExpression::CaseInsensitiveOption);
    bool fits = false;
    if (const QRegularExpressionMatch match = source.match(text); match.hasMatch()) {
        BreakpointLocation location;
        location.kind = BreakpointLocation::Source;
        location.file = match.captured(1);
        // toInt fails on a number too large for int, and that makes the whole text invalid.
        location.line = match.captured(2).toInt(&fits);
        return fits ? std::optional(location) : std::nullopt;
    }
    if (const QRegularExpressionMatch match = disassembly.match(text); match.hasMatch()) {
        BreakpointLocation location;
        location.kind = BreakpointLocation::Disassembly;
        // Base 16 without the captured "0x"; more than 32 bits of address fails the same way.
        location.address = match.captured(1).toUInt(&fits, 16);
        return fits ? std::optional(location) : std::nullopt;
    }
    return std::nullopt;
}

QString breakpointlocation::sourceText(const QString& file, int line) {
    // The result reads back through parse as the same file and line.
    return QStringLiteral("%1, %2").arg(file).arg(line);
}

QString breakpointlocation::disassemblyText(quint32 address) {
    // Lower-case hex with no padding: 42 gives "disassembler, 0x2a".
    return QStringLiteral("disassembler, 0x%1").arg(address, 0, 16);
}

int breakpointlocation::lineOfAddress(quint32 address, quint32 stride) {
    return static_cast<int>(address / stride + 1u);
}

quint32 breakpointlocation::addressOfLine(int line, quint32 stride) {
    return (static_cast<quint32>(line) - 1u) * stride;
}

// An environment without IDisassembly, or a reported stride of 0, gives 1, so lineOfAddress never
// divides by zero. The line count filled in by range is not used.
quint32 breakpointlocation::stride(IExecutionEnvironment* environment) {
    auto* disassembly = queryComponent<IDisassembly>(environment, IID_IDisassembly);
    if (!disassembly)
        return 1;
    unsigned lines = 0;
    unsigned stride = 1;
    disassembly->range(&lines, &stride);
    disassembly->release();
    return stride < 1 ? 1 : stride;
}

namespace {

// Null when there is no project or its environment does not answer IBreakpoints; otherwise the
// caller holds one reference.
IBreakpoints* breakpointsOf(const Project* project) {
    return project ? queryComponent<IBreakpoints>(project->executionEnvironment(), IID_IBreakpoints) : nullptr;
}

}  // namespace

// --- Rows and form ---------------------------------------------------------------

BreakpointCheckListItem::BreakpointCheckListItem(QTreeWidget* list, QTreeWidgetItem* after, const QString& text,
                                                 Project* project, const BreakpointEntry& record)
    : QTreeWidgetItem(list, after), project_(project), record_(record) {
    // The flags leave out ItemIsEditable: the text is changed only through LocationEdit, in
    // textChanged.
    setText(0, text);
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
}

BreakpointDialogBase::BreakpointDialogBase(QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_BreakpointDialogBase) {
    if (!name.isEmpty())
        setObjectName(name);
    // The generated widgets are copied into the dialog's own members so that subclasses use them
    // directly; ui_ is owned and deleted in the destructor.
    ui_->setupUi(this);
    TextLabel1 = ui_->TextLabel1;
    TextLabel2 = ui_->TextLabel2;
    LocationEdit = ui_->LocationEdit;
    OKButton = ui_->OKButton;
    CancelButton = ui_->CancelButton;
    BreakpointList = ui_->BreakpointList;
    ClearButton = ui_->ClearButton;
    ClearAllButton = ui_->ClearAllButton;
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ClearButton, &QPushButton::clicked, this, &BreakpointDialogBase::clearBreakpoint);
    connect(ClearAllButton, &QPushButton::clicked, this, &BreakpointDialogBase::clearAll);
}

BreakpointDialogBase::~BreakpointDialogBase() { delete ui_; }

// --- The dialog --------------------------------------------------------------------

// What OK does with one row: set `line` of `file` through `target` in
// `state`, or nothing more than removing the listed breakpoint (empty).
struct BreakpointDialog::Plan {
    bool empty = false;
    IBreakpoints* target = nullptr;  // one reference
    QString file;
    int line = 0;
    // 1 for a checked row and 2 for an unchecked one; removeListed passes 0 to take a breakpoint
    // away.
    int state = 0;
};

// A change made on OK and how to take it back.
struct BreakpointDialog::Undo {
    IBreakpoints* target;  // one reference
    QString file;
    int line;
    // 0 drops a breakpoint OK set; 1 or 2 restores a removed one in its listed state.
    int state;
};

BreakpointDialog::BreakpointDialog(ProjectWorkspace* workspace, QWidget* parent, const QString& name)
    : BreakpointDialogBase(parent, name), workspace_(workspace) {
    QStringList headers{tr("Breakpoint")};
    // fill adds the project column's text under the same condition.
    if (workspace_ && workspace_->count() > 1)
        headers << tr("Project");
    BreakpointList->setColumnCount(headers.size());
    BreakpointList->setHeaderLabels(headers);
    BreakpointList->setSortingEnabled(false);
    // A location is a path: each column is as wide as its longest text and
    // the list scrolls sideways when they do not fit.  A stretched column
    // would end at the list's edge, however wide the dialog is made, and
    // cut the location short.
    BreakpointList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    BreakpointList->header()->setStretchLastSection(false);
    // fill runs before the signals are connected, which is why it calls currentItemChanged itself.
    fill();
    connect(LocationEdit, &QLineEdit::textChanged, this, &BreakpointDialog::textChanged);
    connect(BreakpointList, &QTreeWidget::currentItemChanged, this, &BreakpointDialog::currentItemChanged);
    // Lets eventFilter send typing on the list to LocationEdit.
    BreakpointList->installEventFilter(this);
    updateButtons();
}

// Cleared rows were taken out of the tree, so the dialog owns them whether or not OK ran.
BreakpointDialog::~BreakpointDialog() { qDeleteAll(removed_); }

QTreeWidgetItem* BreakpointDialog::placeholder() const {
    // The last row is always the placeholder: fill adds it last, textChanged inserts above it, and
    // clearAll stops at one row.
    const int count = BreakpointList->topLevelItemCount();
    return count ? BreakpointList->topLevelItem(count - 1) : nullptr;
}

void BreakpointDialog::fill() {
    BreakpointList->clear();
    const bool several = workspace_ && workspace_->count() > 1;
    QTreeWidgetItem* last = nullptr;
    // A null workspace leaves the list with only the placeholder.
    for (int i = 0; workspace_ && i < workspace_->count(); ++i) {
        Project* project = workspace_->project(i);
        IBreakpoints* breakpoints = breakpointsOf(project);
        if (!breakpoints)
            continue;
        const quint32 stride = breakpointlocation::stride(project->executionEnvironment());
        for (const BreakpointEntry& record : breakpoints->breakpoints()) {
            if (record.locations.isEmpty())
                continue;
            // Only the first location of a record is shown and edited.
            const auto& [file, line] = record.locations.first();
            const QString text = file.contains(QLatin1String(breakpointlocation::kDisassemblerFile))
                                     ? breakpointlocation::disassemblyText(
                                           breakpointlocation::addressOfLine(line, stride))
                                     : breakpointlocation::sourceText(file, line);
            auto* row = new BreakpointCheckListItem(BreakpointList, last, text, project, record);
            // Only requestedState 1 shows as checked.
            row->setCheckState(0, record.requestedState == 1 ? Qt::Checked : Qt::Unchecked);
            if (several)
                row->setText(1, QStringLiteral("[%1]").arg(project->caption()));
            last = row;
        }
        breakpoints->release();
    }
    // Null project and an empty record make removeListed skip it; it is not checkable.
    auto* add = new BreakpointCheckListItem(BreakpointList, last, tr("Add new breakpoint here"), nullptr,
                                            BreakpointEntry());
    add->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QFont italic = add->font(0);
    italic.setItalic(true);
    add->setFont(0, italic);
    BreakpointList->setCurrentItem(add);
    // The currentItemChanged connection does not exist yet during construction, so the edit and
    // buttons are brought up to date directly.
    currentItemChanged();
}

void BreakpointDialog::updateButtons() {
    // The placeholder cannot be cleared.
    ClearButton->setEnabled(BreakpointList->currentItem() != placeholder());
    // Clear All needs at least one row besides the placeholder.
    ClearAllButton->setEnabled(BreakpointList->topLevelItemCount() > 1);
}

void BreakpointDialog::currentItemChanged() {
    updateButtons();
    QTreeWidgetItem* current = BreakpointList->currentItem();
    // Blocks textChanged, which would otherwise write the loaded text back into a row or, on the
    // placeholder, create a new one.
    const QSignalBlocker blocker(LocationEdit);
    LocationEdit->setText(current && current != placeholder() ? current->text(0) : QString());
}

void BreakpointDialog::textChanged() {
    QTreeWidgetItem* current = BreakpointList->currentItem();
    if (!current)
        return;
    // The first keystroke on the placeholder adds a checked row just above it, so the placeholder
    // stays last.
    if (current == placeholder()) {
        const int row = BreakpointList->indexOfTopLevelItem(current);
        QTreeWidgetItem* above = row > 0 ? BreakpointList->topLevelItem(row - 1) : nullptr;
        auto* added = new BreakpointCheckListItem(BreakpointList, above, QString(), nullptr, BreakpointEntry());
        added->setCheckState(0, Qt::Checked);
        {
            // Blocked so that currentItemChanged does not reset LocationEdit to the new row's
            // empty text while the user is typing; the buttons are then updated by hand.
            const QSignalBlocker blocker(BreakpointList);
            BreakpointList->setCurrentItem(added);
        }
        updateButtons();
        current = added;
    }
    // The row follows the edit on every keystroke. A row emptied here only removes its listed
    // breakpoint on OK.
    current->setText(0, LocationEdit->text());
}

void BreakpointDialog::clearBreakpoint() {
    QTreeWidgetItem* current = BreakpointList->currentItem();
    if (current && current != placeholder()) {
        // Only detached, not deleted: the row keeps its record so its breakpoint can be removed on
        // OK, and Cancel leaves the plug-ins untouched.
        BreakpointList->takeTopLevelItem(BreakpointList->indexOfTopLevelItem(current));
        removed_.append(static_cast<BreakpointCheckListItem*>(current));
    }
    updateButtons();
}

void BreakpointDialog::clearAll() {
    // Takes rows from the front until only the placeholder is left.
    while (BreakpointList->topLevelItemCount() > 1)
        removed_.append(static_cast<BreakpointCheckListItem*>(BreakpointList->takeTopLevelItem(0)));
    updateButtons();
}

bool BreakpointDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BreakpointList && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // A printable key moves focus to the edit and starts it with that character; setText runs
        // textChanged, so on the placeholder this starts a new row. Returning true keeps the key
        // from the list's own handling.
        if (!text.isEmpty() && text.at(0).isPrint()) {
            LocationEdit->setFocus();
            LocationEdit->setText(text);
            return true;
        }
    }
    return BreakpointDialogBase::eventFilter(watched, event);
}

// A row that already has a project keeps it. Otherwise the one project containing the file is
// used, or the current project with a notice when several contain it; with none, a message is
// shown and null returned. A relative name is made absolute against the chosen project's folder
// and cleaned: "src/../main.c" in /p gives "/p/main.c".
Project* BreakpointDialog::resolveSourceFile(BreakpointCheckListItem* row, const QString& file, QString& path) {
    const QList<Project*> containing = workspace_->projectsContainingFile(file);
    Project* project = row->project();
    if (!project) {
        if (containing.isEmpty()) {
            prompter::information(this, QStringLiteral("Morrow"),
                                  tr("Breakpoints cannot be set in file:\n\n'%1'.").arg(file));
            return nullptr;
        }
        if (containing.size() == 1) {
            project = containing.first();
        } else {
            project = workspace_->currentProject();
            prompter::information(
                this, QStringLiteral("Morrow"),
                tr("The file you have specified is included in more than one project.\n\n%1\n\nThe breakpoint will "
                   "be set in the currently active project (%2)")
                    .arg(file, project ? project->caption() : QString()));
        }
    }
    path = QDir::isRelativePath(file) && project ? QDir::cleanPath(project->folder().absoluteFilePath(file)) : file;
    return project;
}

bool BreakpointDialog::planRow(BreakpointCheckListItem* row, Plan& plan) {
    const QString text = row->text(0);
    // An empty row is valid and sets nothing.
    if (text.isEmpty()) {
        plan.empty = true;
        return true;
    }
    const std::optional<BreakpointLocation> location = breakpointlocation::parse(text);
    if (!location) {
        prompter::information(this, QStringLiteral("Morrow"),
                              tr("The breakpoint syntax is not valid. Specify breakpoints as:\n\n[file], [line] "
                                 "OR\ndisassembler, 0x[addr]"));
        return false;
    }
    Project* project = nullptr;
    if (location->kind == BreakpointLocation::Source) {
        project = resolveSourceFile(row, location->file, plan.file);
        plan.line = location->line;
    } else {
        project = row->project() && row->project()->executionEnvironment() ? row->project()
                                                                           : workspace_->currentProject();
        plan.file = QLatin1String(breakpointlocation::kDisassemblerFile);
        const quint32 stride = breakpointlocation::stride(project ? project->executionEnvironment() : nullptr);
        plan.line = breakpointlocation::lineOfAddress(location->address, stride);
    }
    // A project without breakpoints fails the row without a word of its
    // own; any message that applies has been shown.
    plan.target = breakpointsOf(project);
    plan.state = row->checkState(0) == Qt::Checked ? 1 : 2;
    // A false result leaves target null unless the project was found, and accept releases whatever
    // target the plan holds.
    return plan.target != nullptr;
}

// Removes the breakpoint the row was built from, in the row's project. When undo is given and the
// removal succeeds, the reference moves into an undo entry that restores the listed state; in
// every other case the reference is released here. Rows added in the dialog have an empty record
// and do nothing.
void BreakpointDialog::removeListed(const BreakpointCheckListItem* row, QList<Undo>* undo) {
    if (row->record().locations.isEmpty())
        return;
    IBreakpoints* breakpoints = breakpointsOf(row->project());
    if (!breakpoints)
        return;
    const auto& [file, line] = row->record().locations.first();
    if (breakpoints->setBreakpoint(file, line, 0) == 0 && undo) {
        undo->append({breakpoints, file, line, row->record().requestedState == 1 ? 1 : 2});
        return;
    }
    breakpoints->release();
}

void BreakpointDialog::failOn(QTreeWidgetItem* row) {
    // Selecting the row loads its text into the edit through currentItemChanged, ready for
    // correction.
    BreakpointList->setCurrentItem(row);
    LocationEdit->setFocus();
}

void BreakpointDialog::accept() {
    QList<BreakpointCheckListItem*> rows;
    // i + 1 leaves out the placeholder.
    for (int i = 0; i + 1 < BreakpointList->topLevelItemCount(); ++i)
        rows.append(static_cast<BreakpointCheckListItem*>(BreakpointList->topLevelItem(i)));

    // Every row is checked before any plug-in is touched.
    QList<Plan> plans;
    auto releasePlans = [&plans] {
        for (const Plan& plan : std::as_const(plans))
            if (plan.target)
                plan.target->release();
    };
    for (BreakpointCheckListItem* row : std::as_const(rows)) {
        Plan plan;
        const bool ok = planRow(row, plan);
        // Appended before the check so that releasePlans covers every reference taken so far,
        // including one from the failing row.
        plans.append(plan);
        if (!ok) {
            releasePlans();
            failOn(row);
            return;
        }
    }

    // Each row's listed breakpoint is removed and the row set again.  A
    // refusal takes back everything done so far, in reverse order.
    QList<Undo> undo;
    auto releaseUndo = [&undo] {
        for (const Undo& change : std::as_const(undo))
            change.target->release();
    };
    for (int i = 0; i < rows.size(); ++i) {
        // Removing before setting matters: a row left at its own location is removed and set
        // again, whereas setting first would let the removal delete the new breakpoint.
        removeListed(rows.at(i), &undo);
        const Plan& plan = plans.at(i);
        if (plan.empty)
            continue;
        // Any non-zero result is a refusal.
        if (plan.target->setBreakpoint(plan.file, plan.line, plan.state) != 0) {
            prompter::information(this, QStringLiteral("Morrow"), tr("The breakpoint could not be set."));
            // Walked backwards, each entry either drops a breakpoint this loop set or restores one
            // it removed.
            for (auto change = undo.crbegin(); change != undo.crend(); ++change)
                change->target->setBreakpoint(change->file, change->line, change->state);
            releaseUndo();
            releasePlans();
            failOn(rows.at(i));
            return;
        }
        // The extra reference is needed because undo and plans each release one for the same
        // target.
        plan.target->addRef();
        undo.append({plan.target, plan.file, plan.line, 0});
    }
    releaseUndo();
    releasePlans();
    // Cleared rows are removed only once every other row has been set, and there is no undo for
    // them.
    for (const BreakpointCheckListItem* row : std::as_const(removed_))
        removeListed(row, nullptr);
    QDialog::accept();
}
