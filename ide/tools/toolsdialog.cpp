/*
 * A settings page that edits a list of external tools held by tools_, with a list box in
 * tools_->tools() order and edit fields for one tool. currentTool_ and currentRow_ name the tool
 * the fields belong to. On every selection change the fields are first stored into that tool and
 * then loaded from the newly selected one. New, Remove and the move buttons change tools_, rebuild
 * the list with refreshList and then select a row, which runs that same store-and-load path. apply
 * stores the fields and saves to the "Tools" settings group, and revert loads from that group.
 */
#include "morrow/tools/toolsdialog.h"

#include "morrow/shell/applicationhooks.h"
#include "morrow/tools/externaltools.h"
#include "prompter/prompter.h"
#include "ui_toolsdialogbase.h"

#include <QAction>
#include <QIcon>
#include <QSettings>
#include <QSignalBlocker>

// refreshList runs before the signal connections are made, so building the first list cannot reach
// toolChanged.
ToolsDialog::ToolsDialog(ExternalTools* tools, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), ui_(new Ui_ToolsDialogBase), tools_(tools), macroMenu_(new QMenu(this)) {
    ui_->setupUi(this);
    refreshList();
    // The empty entry becomes a separator between the project macros and the file macros.
    for (const char* name : {"ProjectDir", "ProjectName", "", "FilePath", "FileDir", "FileName", "FileExt"}) {
        if (*name)
            macroMenu_->addAction(QLatin1String(name));
        else
            macroMenu_->addSeparator();
    }
    const QIcon arrow(QStringLiteral(":/images/rightarrow.png"));
    ui_->MacroButton1->setIcon(arrow);
    ui_->MacroButton2->setIcon(arrow);

    connect(ui_->ToolsListBox, &QListWidget::currentRowChanged, this, &ToolsDialog::toolChanged);
    connect(ui_->NewButton, &QPushButton::clicked, this, &ToolsDialog::newClicked);
    connect(ui_->RemoveButton, &QPushButton::clicked, this, &ToolsDialog::removeClicked);
    connect(ui_->MoveUp, &QPushButton::clicked, this, &ToolsDialog::upClicked);
    connect(ui_->MoveDown, &QPushButton::clicked, this, &ToolsDialog::downClicked);
    connect(ui_->BrowseButton, &QToolButton::clicked, this, &ToolsDialog::browseClicked);
    connect(ui_->MacroButton1, &QToolButton::clicked, this, &ToolsDialog::macro1Clicked);
    connect(ui_->MacroButton2, &QToolButton::clicked, this, &ToolsDialog::macro2Clicked);
}

// Only ui_ is deleted here; macroMenu_ has this widget as its parent.
ToolsDialog::~ToolsDialog() { delete ui_; }

void ToolsDialog::apply() {
    transferFields(true);
    morrow::withSettings([this](QSettings& settings) {
        settings.beginGroup(QStringLiteral("Tools"));
        tools_->save(settings);
        settings.endGroup();
    });
    // With no current tool, a later selection change stores nothing, because transferFields(true)
    // returns at once on null.
    currentTool_ = nullptr;
}

void ToolsDialog::revert() {
    morrow::withSettings([this](QSettings& settings) {
        settings.beginGroup(QStringLiteral("Tools"));
        tools_->load(settings);
        settings.endGroup();
    });
    currentTool_ = nullptr;
}

// With store false the fields are loaded from currentTool_, or cleared when it is null. With store
// true they are written into currentTool_, and the list row is renamed.
void ToolsDialog::transferFields(bool store) {
    if (!store) {
        ui_->ToolNameEdit->setText(currentTool_ ? currentTool_->name() : QString());
        ui_->CommandEdit->setText(currentTool_ ? currentTool_->command() : QString());
        ui_->ArgumentsEdit->setText(currentTool_ ? currentTool_->arguments() : QString());
        ui_->InitialDirEdit->setText(currentTool_ ? currentTool_->initialDirectory() : QString());
        return;
    }
    if (!currentTool_)
        return;
    currentTool_->setName(ui_->ToolNameEdit->text());
    currentTool_->setCommand(ui_->CommandEdit->text());
    currentTool_->setArguments(ui_->ArgumentsEdit->text());
    currentTool_->setInitialDirectory(ui_->InitialDirEdit->text());
    // Renaming the item and restoring the row must not emit currentRowChanged, or toolChanged
    // would run again from inside itself.
    const QSignalBlocker blocker(ui_->ToolsListBox);
    const int row = ui_->ToolsListBox->currentRow();
    // currentRow_ is the row of the tool being stored. When called from toolChanged, the list's
    // own current row has already moved to the new selection.
    if (QListWidgetItem* item = ui_->ToolsListBox->item(currentRow_))
        item->setText(currentTool_->name());
    ui_->ToolsListBox->setCurrentRow(row);
}

void ToolsDialog::refreshList() {
    {
        const QSignalBlocker blocker(ui_->ToolsListBox);
        ui_->ToolsListBox->clear();
        const QList<ExternalTool*> tools = tools_->tools();
        for (const ExternalTool* tool : tools)
            ui_->ToolsListBox->addItem(tool->name());
        // The fields show the first tool while no row is selected. A later toolChanged therefore
        // writes that tool's own values back to it unchanged.
        currentRow_ = tools.isEmpty() ? -1 : 0;
        currentTool_ = tools.isEmpty() ? nullptr : tools.first();
        // With no row selected, the caller's next setCurrentRow changes the row even when it asks
        // for row 0, so currentRowChanged fires.
        ui_->ToolsListBox->setCurrentRow(-1);
        transferFields(false);
    }
    // With no tools, nothing can be edited, so every field and the Remove, Browse and macro
    // buttons are disabled.
    const bool any = ui_->ToolsListBox->count() > 0;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{ui_->RemoveButton, ui_->ToolNameEdit, ui_->CommandEdit, ui_->ArgumentsEdit,
                                         ui_->InitialDirEdit, ui_->BrowseButton, ui_->MacroButton1, ui_->MacroButton2})
        widget->setEnabled(any);
    updateMoveButtons();
}

void ToolsDialog::updateMoveButtons() {
    const int row = ui_->ToolsListBox->currentRow();
    ui_->MoveUp->setEnabled(ui_->ToolsListBox->currentItem() != nullptr);
    // Move Down is off on the last row. With 3 tools, rows 0 and 1 enable it and row 2 does not.
    ui_->MoveDown->setEnabled(row >= 0 && row < ui_->ToolsListBox->count() - 1);
}

void ToolsDialog::setCurrentRow(int row) { ui_->ToolsListBox->setCurrentRow(row); }

void ToolsDialog::toolChanged() {
    transferFields(true);
    currentRow_ = ui_->ToolsListBox->currentRow();
    const QList<ExternalTool*> tools = tools_->tools();
    // A row of -1 (no selection) or one past the list gives no current tool.
    currentTool_ = currentRow_ >= 0 && currentRow_ < tools.size() ? tools.at(currentRow_) : nullptr;
    transferFields(false);
    updateMoveButtons();
}

// The fields shown are stored before the list is built again, so a name
// typed just before New, Move Up or Move Down is kept.
void ToolsDialog::newClicked() {
    transferFields(true);
    tools_->addTool(tr("New Tool"), QString(), QString(), QString());
    refreshList();
    setCurrentRow(ui_->ToolsListBox->count() - 1);
}

void ToolsDialog::removeClicked() {
    const int row = currentRow_;
    // The fields shown belong to the tool that goes.
    currentTool_ = nullptr;
    tools_->removeTool(row);
    refreshList();
    const int count = ui_->ToolsListBox->count();
    // Removing row 2 of 3 leaves count 2, so row 1 (the new last) is selected. Removing the only
    // tool gives -1.
    setCurrentRow(row < count - 1 ? row : count - 1);
}

void ToolsDialog::upClicked() {
    const int row = currentRow_;
    transferFields(true);
    tools_->moveUp(row);
    refreshList();
    // Moving from row 0 keeps row 0 selected.
    setCurrentRow(row - 1 < 0 ? 0 : row - 1);
    updateMoveButtons();
}

void ToolsDialog::downClicked() {
    const int row = currentRow_;
    transferFields(true);
    tools_->moveDown(row);
    refreshList();
    const int count = ui_->ToolsListBox->count();
    // For example, moving row 1 of 3 down selects row 2.
    setCurrentRow(row + 1 < count - 1 ? row + 1 : count - 1);
    updateMoveButtons();
}

// Linux programs have no suffix: every file is offered.
void ToolsDialog::browseClicked() {
    // The dialog starts from the command already typed. An empty result, as from cancelling,
    // leaves the field as it was.
    const QString file = prompter::chooseFile(this, tr("Browse"), ui_->CommandEdit->text(), tr("All Files (*)"));
    if (!file.isEmpty())
        ui_->CommandEdit->setText(file);
}

void ToolsDialog::macro1Clicked() { insertMacro(ui_->MacroButton1, ui_->ArgumentsEdit); }
void ToolsDialog::macro2Clicked() { insertMacro(ui_->MacroButton2, ui_->InitialDirEdit); }

void ToolsDialog::insertMacro(QToolButton* button, QLineEdit* field) {
    // The menu opens under the button's lower-left corner. exec returns null when it is dismissed.
    // Choosing FileName inserts "$(FileName)" at the cursor.
    if (QAction* chosen = macroMenu_->exec(button->mapToGlobal(QPoint(0, button->height()))))
        field->insert(QStringLiteral("$(%1)").arg(chosen->text()));
}
