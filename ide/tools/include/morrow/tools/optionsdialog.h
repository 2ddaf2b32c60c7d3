// The options dialog of Tools > Options: the editor settings, the text
// formats, a few application settings, the external tools and the debug
// options.  The text formats are edited on a copy that reaches the caller's
// formats on OK; the settings of the editor and application pages are
// written only on OK; the tools page edits the main window's list in place
// and Cancel reloads it.
#pragma once

#include "morrow/editor/textformats.h"

#include <QColor>
#include <QDialog>

#include <memory>

class DebugOptions;
class DebugOptionsPage;
class ExternalTools;
class ToolsDialog;
class Ui_OptionsDialogBase;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    OptionsDialog(MORROWTextFormats& formats, ExternalTools* tools, DebugOptions* debugOptions,
                  const QString& processorGroup, QWidget* parent = nullptr, const QString& name = QString());
    ~OptionsDialog() override;

    ToolsDialog* toolsPage() const { return toolsPage_; }
    DebugOptionsPage* debugPage() const { return debugPage_; }

public slots:
    void accept() override;
    void reject() override;

private slots:
    void formatSectionChanged();
    void formatItemChanged();
    // Stores the page's values into the group shown; false, with nothing
    // stored, when the Size field holds no point size.
    bool applyTextFormat();
    void updateSampleText();
    void updateColourButtons();
    void loadFormatDefaults();
    void selectBackgroundColour();
    void selectForegroundColour();

private:
    void setupFormatPage();
    void fillEditorPage();
    void fillApplicationPage();
    void chooseColour(QColor& colour);

    Ui_OptionsDialogBase* ui_;
    // The working copy: it never writes the editor settings itself, so
    // Cancel leaves them as they are.
    MORROWTextFormats textFormats_{false};
    MORROWTextFormats& targetFormats_;
    QString currentSection_;
    QString currentItem_;
    QColor foregroundColour_;
    QColor backgroundColour_;
    ToolsDialog* toolsPage_;
    DebugOptionsPage* debugPage_;
};
