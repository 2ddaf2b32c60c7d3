#include "morrow/tools/optionsdialog.h"

#include "morrow/debugger/debugoptionspage.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/tools/toolsdialog.h"
#include "prompter/prompter.h"
#include "ui_optionsdialogbase.h"

#include <QColorDialog>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int kConfigFolder = 1;

// Makes the entry that reads `text` current, adding it at the end when the
// list has none (a family this machine lacks, a size that is not standard):
// every entry stays choosable and none is listed twice.
void showEntry(QComboBox* combo, const QString& text) {
    int index = combo->findText(text);
    if (index < 0) {
        combo->addItem(text);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

// The largest point size the editor can draw at `dpi` dots per inch: Qt
// draws no font of more than 0xffff pixels (it draws empty boxes instead),
// and turns points into pixels as below.
int largestDrawableSize(int dpi) {
    const auto pixels = [dpi](int points) { return qRound(std::floor(points * dpi / 72.0 * 100 + 0.5) / 100); };
    constexpr int kLargestPixels = 0xffff;
    int size = std::max(1, kLargestPixels * 72 / std::max(dpi, 1));
    while (pixels(size + 1) <= kLargestPixels)
        ++size;
    while (size > 1 && pixels(size) > kLargestPixels)
        --size;
    return size;
}

// The finest screen the editor may be shown on, in dots per inch: the
// densest screens made hold about 800, a desktop scaled four times over
// draws at 384.  A size is stored once and drawn on every screen the editor
// is moved to, so the Size field takes what this one draws, whatever the
// resolution of the screen the dialog is on.
constexpr int kFinestScreen = 1200;

int largestEditorSize() { return largestDrawableSize(kFinestScreen); }

// The Size field's text as a point size: a decimal number from 1 to
// `largest` (blanks around it aside); nothing for any other text, typed or
// pasted.
std::optional<int> pointSize(const QString& text, int largest) {
    static const QRegularExpression decimal(QStringLiteral("^\\s*[0-9]+\\s*$"));
    bool ok = false;
    const int size = decimal.match(text).hasMatch() ? text.trimmed().toInt(&ok) : 0;
    return ok && size >= 1 && size <= largest ? std::optional<int>(size) : std::nullopt;
}

}  // namespace

OptionsDialog::OptionsDialog(MORROWTextFormats& formats, ExternalTools* tools, DebugOptions* debugOptions,
                             const QString& processorGroup, QWidget* parent, const QString& name)
    : QDialog(parent), ui_(new Ui_OptionsDialogBase), targetFormats_(formats) {
    ui_->setupUi(this);
    setObjectName(name);
    connect(ui_->OKButton, &QPushButton::clicked, this, &OptionsDialog::accept);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &OptionsDialog::reject);
    textFormats_ = formats;
    setupFormatPage();
    fillEditorPage();
    fillApplicationPage();
    toolsPage_ = new ToolsDialog(tools, ui_->TabWidget);
    ui_->TabWidget->addTab(toolsPage_, toolsPage_->windowTitle());
    debugPage_ = new DebugOptionsPage(debugOptions, processorGroup, ui_->TabWidget);
    ui_->TabWidget->addTab(debugPage_, debugPage_->windowTitle());
    ui_->TabWidget->setCurrentIndex(0);
}

OptionsDialog::~OptionsDialog() { delete ui_; }

void OptionsDialog::setupFormatPage() {
    ui_->SettingsCombo->addItems(textFormats_.groupNames());
    // The Sample is drawn at the size chosen and shows what fits of it: were
    // the dialog as wide as the text, a large size would push Size, OK and
    // Cancel off the screen, at this opening and every later one.
    QSizePolicy samplePolicy = ui_->SampleLabel->sizePolicy();
    samplePolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    ui_->SampleLabel->setSizePolicy(samplePolicy);
    ui_->FontCombo->addItems(TextFormats::editorFontFamilies());
    const QList<int> sizes = QFontDatabase::standardSizes();
    for (int size : sizes)
        ui_->SizeCombo->addItem(QString::number(size));

    connect(ui_->SettingsCombo, &QComboBox::activated, this, &OptionsDialog::formatSectionChanged);
    connect(ui_->ItemList, &QListWidget::currentItemChanged, this, &OptionsDialog::formatItemChanged);
    connect(ui_->FontCombo, &QComboBox::activated, this, &OptionsDialog::updateSampleText);
    connect(ui_->SizeCombo, &QComboBox::activated, this, &OptionsDialog::updateSampleText);
    connect(ui_->ForegroundButton, &QPushButton::clicked, this, &OptionsDialog::selectForegroundColour);
    connect(ui_->BackgroundButton, &QPushButton::clicked, this, &OptionsDialog::selectBackgroundColour);
    connect(ui_->DefaultsButton, &QPushButton::clicked, this, &OptionsDialog::loadFormatDefaults);
    formatSectionChanged();
}

void OptionsDialog::fillEditorPage() {
    int style = 0;
    morrow::withSettings(
        [&style](QSettings& settings) { style = settings.value(QStringLiteral("/Editor/WorkspaceStyle"), 0).toInt(); });
    (style != 0 ? ui_->MDIStyleRadio : ui_->TabbedStyleRadio)->setChecked(true);
    ui_->TabSizeSpin->setValue(textFormats_.tabSize());
    (textFormats_.keepTabs() ? ui_->KeepTabsRadio : ui_->InsertSpacesRadio)->setChecked(true);
    QRadioButton* const indents[] = {ui_->NoIndentRadio, ui_->SimpleIndentRadio, ui_->SmartIndentRadio};
    const int mode = textFormats_.indentMode();
    if (mode >= 0 && mode <= 2)
        indents[mode]->setChecked(true);
    ui_->ShowLineNumbersCheck->setChecked(textFormats_.showLineNumbers());
}

void OptionsDialog::fillApplicationPage() {
    morrow::withSettings([this](QSettings& settings) {
        ui_->DisableSplashCheck->setChecked(
            settings.value(QStringLiteral("/Startup/DisableSplashScreen"), false).toBool());
        ui_->NumRecentFilesSpin->setValue(settings.value(QStringLiteral("/RecentFiles/NumFiles"), 4).toInt());
        ui_->NumRecentWorkspacesSpin->setValue(settings.value(QStringLiteral("/RecentFiles/NumWorkspaces"), 4).toInt());
        ui_->NumCmdHistorySpin->setValue(settings.value(QStringLiteral("/CmdHistory/MaxItems"), 50).toInt());
        ui_->RebuildOnRunComboBox->setCurrentIndex(settings.value(QStringLiteral("/Build/RebuildOnRun"), 0).toInt());
    });
}

void OptionsDialog::formatSectionChanged() {
    if (!currentSection_.isEmpty())
        applyTextFormat();
    currentSection_ = ui_->SettingsCombo->currentText();
    const QStringList names = currentSection_.isEmpty() ? QStringList() : textFormats_.formatNames(currentSection_);
    {
        const QSignalBlocker blocker(ui_->ItemList);
        ui_->ItemList->clear();
        ui_->ItemList->addItems(names);
    }
    currentItem_ = names.value(0);
    if (!names.isEmpty())
        ui_->ItemList->setCurrentRow(0);
    formatItemChanged();
}

void OptionsDialog::formatItemChanged() {
    QListWidgetItem* current = ui_->ItemList->currentItem();
    if (!current)
        return;
    if (current->text() != currentItem_) {
        applyTextFormat();
        currentItem_ = current->text();
    }
    foregroundColour_ = textFormats_.foreground(currentSection_, currentItem_);
    backgroundColour_ = textFormats_.background(currentSection_, currentItem_);
    showEntry(ui_->FontCombo, textFormats_.fontFamily(currentSection_, currentItem_));
    showEntry(ui_->SizeCombo, QString::number(textFormats_.fontSize(currentSection_, currentItem_)));
    ui_->BackgroundButton->setEnabled(textFormats_.hasBackground(currentSection_, currentItem_));
    updateColourButtons();
    updateSampleText();
}

bool OptionsDialog::applyTextFormat() {
    if (currentSection_.isEmpty())
        return true;
    const int largest = largestEditorSize();
    const std::optional<int> size = pointSize(ui_->SizeCombo->currentText(), largest);
    if (!size) {
        prompter::warning(this, QStringLiteral("Morrow"),
                          tr("The font size '%1' is not a whole number of points from 1 to %2.\n"
                             "The fonts and colours of '%3' were not changed.")
                              .arg(ui_->SizeCombo->currentText(), QString::number(largest), currentSection_));
        return false;
    }
    const QStringList names = textFormats_.formatNames(currentSection_);
    const QString family = ui_->FontCombo->currentText();
    for (const QString& format : names) {
        textFormats_.setFontFamily(currentSection_, format, family);
        textFormats_.setFontSize(currentSection_, format, *size);
    }
    if (currentItem_.isEmpty())
        return true;
    textFormats_.setForeground(currentSection_, currentItem_, foregroundColour_);
    if (textFormats_.hasBackground(currentSection_, currentItem_))
        textFormats_.setBackground(currentSection_, currentItem_, backgroundColour_);
    return true;
}

void OptionsDialog::updateSampleText() {
    QFont font(ui_->FontCombo->currentText());
    if (const std::optional<int> size = pointSize(ui_->SizeCombo->currentText(), largestEditorSize()))
        font.setPointSize(*size);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    ui_->SampleLabel->setFont(font);
    QPalette palette = ui_->SampleLabel->palette();
    palette.setBrush(QPalette::WindowText, foregroundColour_);
    palette.setBrush(QPalette::Window, backgroundColour_);
    ui_->SampleLabel->setPalette(palette);
    ui_->SampleLabel->setAutoFillBackground(true);
}

void OptionsDialog::updateColourButtons() {
    auto swatch = [](const QColor& colour) {
        QPixmap pixmap(40, 14);
        pixmap.fill(colour);
        return QIcon(pixmap);
    };
    ui_->ForegroundButton->setIcon(swatch(foregroundColour_));
    ui_->ForegroundButton->setIconSize(QSize(40, 14));
    ui_->BackgroundButton->setIcon(swatch(backgroundColour_));
    ui_->BackgroundButton->setIconSize(QSize(40, 14));
}

void OptionsDialog::loadFormatDefaults() {
    textFormats_.loadFromFile(morrow::applicationFolder(kConfigFolder).filePath(QStringLiteral("textformats.xml")));
    currentSection_.clear();
    formatSectionChanged();
}

void OptionsDialog::chooseColour(QColor& colour) {
    const QColor chosen = QColorDialog::getColor(colour, this);
    if (!chosen.isValid())
        return;
    colour = chosen;
    updateColourButtons();
    updateSampleText();
}

void OptionsDialog::selectForegroundColour() { chooseColour(foregroundColour_); }
void OptionsDialog::selectBackgroundColour() { chooseColour(backgroundColour_); }

void OptionsDialog::accept() {
    // A size that cannot be stored keeps the dialog open, every page as it
    // is, to be put right or cancelled.
    if (!applyTextFormat()) {
        ui_->TabWidget->setCurrentWidget(ui_->FormatTab);
        ui_->SizeCombo->setFocus();
        return;
    }
    textFormats_.setTabSize(ui_->TabSizeSpin->value());
    textFormats_.setKeepTabs(ui_->KeepTabsRadio->isChecked());
    textFormats_.setShowLineNumbers(ui_->ShowLineNumbersCheck->isChecked());
    textFormats_.setIndentMode(ui_->SmartIndentRadio->isChecked() ? 2 : ui_->SimpleIndentRadio->isChecked() ? 1 : 0);
    {
        // The editor settings are written by an object that writes them as
        // it goes.
        MORROWTextFormats editorSettings;
        editorSettings = textFormats_;
    }
    morrow::withSettings([this](QSettings& settings) {
        settings.setValue(QStringLiteral("/Editor/WorkspaceStyle"), ui_->TabbedStyleRadio->isChecked() ? 0 : 1);
        settings.setValue(QStringLiteral("/Startup/DisableSplashScreen"), ui_->DisableSplashCheck->isChecked());
        settings.setValue(QStringLiteral("/RecentFiles/NumFiles"), ui_->NumRecentFilesSpin->value());
        settings.setValue(QStringLiteral("/RecentFiles/NumWorkspaces"), ui_->NumRecentWorkspacesSpin->value());
        settings.setValue(QStringLiteral("/CmdHistory/MaxItems"), ui_->NumCmdHistorySpin->value());
        if (ui_->RebuildOnRunComboBox->currentIndex() >= 0)
            settings.setValue(QStringLiteral("/Build/RebuildOnRun"), ui_->RebuildOnRunComboBox->currentIndex());
    });
    toolsPage_->apply();
    debugPage_->accept();
    targetFormats_ = textFormats_;
    QDialog::accept();
}

void OptionsDialog::reject() {
    toolsPage_->revert();
    QDialog::reject();
}
