/*
 * Builds the Find, Replace and Find in Files dialogs. Each base class creates its widgets and
 * layouts, helped by the shared helpers in the anonymous namespace, and the derived class connects
 * the buttons to its slots. The Find dialog only emits find with the typed text and options, while
 * the Replace dialog calls its text view directly and reports the outcome through finish. Each
 * dialog keeps its typed texts in combo box histories through remember. Find in Files loads its
 * histories and options from settings when constructed and writes them back when accepted.
 */
#include "morrow/editor/finddialogs.h"

#include "morrow/editor/textview.h"
#include "morrow/shell/applicationhooks.h"
#include "prompter/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Sets the object name and hands back the same pointer, so a widget can be created, named and
// assigned in one expression.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// An editable combo box whose list only the dialog fills.
QComboBox* historyCombo(QWidget* parent, const char* name) {
    auto* combo = named(new QComboBox(parent), name);
    combo->setEditable(true);
    // Enter does not add the typed text to the list; the dialogs add texts themselves through
    // remember.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Without a completer, typing is not completed from earlier history entries.
    combo->setCompleter(nullptr);
    combo->setDuplicatesEnabled(false);
    return combo;
}

// Puts a used text first in a history unless it is there already; an item
// already there keeps its place.
bool remember(QComboBox* combo, const QString& text) {
    // Exact, case-sensitive comparison over every item; a text already present is left where it
    // is, and false tells the caller nothing was added.
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == text)
            return false;
    // Inserting can change the current item and with it the edit text (into an empty list the new
    // item becomes current), so the typed text is put back afterwards.
    const QString typed = combo->currentText();
    combo->insertItem(0, text);
    combo->setEditText(typed);
    return true;
}

// The buttons in a column at the right, over a spacer.
QVBoxLayout* buttonColumn(const QList<QPushButton*>& buttons) {
    auto* column = new QVBoxLayout;
    for (QPushButton* button : buttons)
        column->addWidget(button);
    // The stretch keeps the buttons at the top when the dialog grows taller.
    column->addStretch();
    return column;
}

// What the Find and the Replace dialog share: the "Find what" label and
// history, the two match checks, the group box of the direction or scope
// radios, Find Next (the default button) and Cancel, which closes the dialog.
template <class Dialog>
void addSharedControls(Dialog* dialog, const QString& groupTitle) {
    // Dialog::tr translates the captions in the context of the concrete dialog class.
    dialog->textLabel1 = named(new QLabel(Dialog::tr("Fi<u>n</u>d what:"), dialog), "textLabel1");
    dialog->FindWhatCombo = historyCombo(dialog, "FindWhatCombo");
    dialog->textLabel1->setBuddy(dialog->FindWhatCombo);
    dialog->MatchWordCheck = named(new QCheckBox(Dialog::tr("Match &whole word only"), dialog), "MatchWordCheck");
    dialog->MatchCaseCheck = named(new QCheckBox(Dialog::tr("Match &case"), dialog), "MatchCaseCheck");
    dialog->buttonGroup1 = named(new QGroupBox(groupTitle, dialog), "buttonGroup1");
    dialog->FindNextButton = named(new QPushButton(Dialog::tr("&Find Next"), dialog), "FindNextButton");
    // As the default button, Find Next is pressed by Enter anywhere in the dialog, including in
    // the combo box.
    dialog->FindNextButton->setDefault(true);
    dialog->CancelButton = named(new QPushButton(Dialog::tr("Cancel"), dialog), "CancelButton");
    QObject::connect(dialog->CancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
}

// The match checks in a column beside the group box, whose two radios are
// laid out in `radios`.
template <class Dialog>
QHBoxLayout* optionsRow(Dialog* dialog, QBoxLayout* radios, QRadioButton* first, QRadioButton* second) {
    // The radios are already children of the group box, and this layout places them inside its
    // frame; the checks column goes left of the group.
    dialog->buttonGroup1->setLayout(radios);
    radios->addWidget(first);
    radios->addWidget(second);
    auto* checks = new QVBoxLayout;
    checks->addWidget(dialog->MatchWordCheck);
    checks->addWidget(dialog->MatchCaseCheck);
    auto* options = new QHBoxLayout;
    options->addLayout(checks);
    options->addWidget(dialog->buttonGroup1);
    return options;
}

// The dialog's given first and smallest sizes, grown where its layout
// needs more room in this font and style, so that no caption is clipped.
void fitToLayout(QDialog* dialog, const QSize& smallest, const QSize& first) {
    // expandedTo takes the larger of each dimension, so a smallest size of 340x140 with a hint of
    // 360x120 gives 360x140.
    dialog->setMinimumSize(smallest.expandedTo(dialog->minimumSizeHint()));
    dialog->resize(first.expandedTo(dialog->sizeHint()));
}

}  // namespace

FindDialogBase::FindDialogBase(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Find"));
    setSizeGripEnabled(true);
    addSharedControls(this, tr("Direction"));
    textLabel1->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    UpRadio = named(new QRadioButton(tr("&Up"), buttonGroup1), "UpRadio");
    DownRadio = named(new QRadioButton(tr("&Down"), buttonGroup1), "DownRadio");
    DownRadio->setShortcut(QKeySequence(tr("Alt+D")));
    // Down is the default direction, so Find Next searches forward until the user picks Up.
    DownRadio->setChecked(true);

    QHBoxLayout* options = optionsRow(this, new QHBoxLayout, UpRadio, DownRadio);
    auto* top = new QHBoxLayout;
    top->addWidget(textLabel1);
    top->addWidget(FindWhatCombo, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(top);
    left->addLayout(options);
    left->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttonColumn({FindNextButton, CancelButton}));

    // Tab order follows the visual order: text, checks, radios, then the buttons.
    setTabOrder(FindWhatCombo, MatchWordCheck);
    setTabOrder(MatchWordCheck, MatchCaseCheck);
    setTabOrder(MatchCaseCheck, UpRadio);
    setTabOrder(UpRadio, DownRadio);
    setTabOrder(DownRadio, FindNextButton);
    setTabOrder(FindNextButton, CancelButton);
    fitToLayout(this, QSize(340, 140), QSize(361, 150));
}

// FindDialog touches no text itself; whoever connects to its find signal does the searching.
FindDialog::FindDialog(QWidget* parent, const char* name) : FindDialogBase(parent) {
    setObjectName(QLatin1String(name));
    connect(FindNextButton, &QPushButton::clicked, this, &FindDialog::findNext);
    connect(FindWhatCombo, &QComboBox::textActivated, this, &FindDialog::findWhatComboActivated);
}

// The text goes into the history before the signal is emitted, so it is there even if the search
// finds nothing.
void FindDialog::search(bool forward) {
    const QString text = FindWhatCombo->currentText();
    findWhatComboActivated(text);
    emit find(text, MatchCaseCheck->isChecked(), MatchWordCheck->isChecked(), forward, true);
}

void FindDialog::findNext() { search(DownRadio->isChecked()); }

// Reverses the chosen direction: with Down checked this searches backwards.
void FindDialog::findPrev() { search(!DownRadio->isChecked()); }

void FindDialog::findWhatComboActivated(const QString& text) {
    // Only a newly added text becomes the current item; an existing one keeps its place and the
    // current selection stays.
    if (remember(FindWhatCombo, text))
        FindWhatCombo->setCurrentIndex(0);
}

ReplaceDialogBase::ReplaceDialogBase(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Replace"));
    setSizeGripEnabled(true);
    addSharedControls(this, tr("Replace in"));
    textLabel2 = named(new QLabel(tr("Re<u>p</u>lace with:"), this), "textLabel2");
    ReplaceWithCombo = historyCombo(this, "ReplaceWithCombo");
    textLabel2->setBuddy(ReplaceWithCombo);
    SelectionRadio = named(new QRadioButton(tr("&Selection"), buttonGroup1), "SelectionRadio");
    WholeFileRadio = named(new QRadioButton(tr("Wh&ole file"), buttonGroup1), "WholeFileRadio");
    // Whole file is the default scope, which keeps Find Next and Replace enabled.
    WholeFileRadio->setChecked(true);
    ReplaceButton = named(new QPushButton(tr("&Replace"), this), "ReplaceButton");
    ReplaceAllButton = named(new QPushButton(tr("Replace &All"), this), "ReplaceAllButton");

    auto* texts = new QGridLayout;
    texts->addWidget(textLabel1, 0, 0);
    texts->addWidget(FindWhatCombo, 0, 1);
    texts->addWidget(textLabel2, 1, 0);
    texts->addWidget(ReplaceWithCombo, 1, 1);
    texts->setColumnStretch(1, 1);
    // Here the scope radios stack vertically, unlike the side-by-side direction radios of the Find
    // dialog.
    QHBoxLayout* options = optionsRow(this, new QVBoxLayout, SelectionRadio, WholeFileRadio);
    auto* left = new QVBoxLayout;
    left->addLayout(texts);
    left->addLayout(options);
    left->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttonColumn({FindNextButton, ReplaceButton, ReplaceAllButton, CancelButton}));

    QWidget* order[] = {FindWhatCombo,  ReplaceWithCombo, MatchWordCheck, MatchCaseCheck,   SelectionRadio,
                        WholeFileRadio, FindNextButton,   ReplaceButton,  ReplaceAllButton, CancelButton};
    // Chains each widget to the next, so focus moves through the array in order.
    for (std::size_t k = 1; k < std::size(order); ++k)
        setTabOrder(order[k - 1], order[k]);
    fitToLayout(this, QSize(360, 170), QSize(381, 176));
}

ReplaceDialog::ReplaceDialog(QWidget* parent, const char* name) : ReplaceDialogBase(parent) {
    setObjectName(QLatin1String(name));
    connect(FindNextButton, &QPushButton::clicked, this, &ReplaceDialog::findNext);
    connect(ReplaceButton, &QPushButton::clicked, this, &ReplaceDialog::replace);
    connect(ReplaceAllButton, &QPushButton::clicked, this, &ReplaceDialog::replaceAll);
    // Both radios go to the same slot, which reads the scope from SelectionRadio each time.
    connect(SelectionRadio, &QRadioButton::clicked, this, &ReplaceDialog::selectionClicked);
    connect(WholeFileRadio, &QRadioButton::clicked, this, &ReplaceDialog::selectionClicked);
    connect(FindWhatCombo, &QComboBox::textActivated, this, &ReplaceDialog::findWhatComboActivated);
    connect(ReplaceWithCombo, &QComboBox::textActivated, this, &ReplaceDialog::replaceWithComboActivated);
}

// The Selection scope can be chosen only when a selection exists, and is checked only when the
// caller also asks for it; otherwise Whole file is checked.
void ReplaceDialog::setSelectionScope(bool hasSelection, bool selectionScope) {
    SelectionRadio->setEnabled(hasSelection);
    if (hasSelection && selectionScope)
        SelectionRadio->setChecked(true);
    else
        WholeFileRadio->setChecked(true);
    // setChecked emits no clicked signal, so the button states are updated here by hand.
    selectionClicked();
}

// Selecting all lets a new text replace the old one on the first keystroke.
void ReplaceDialog::activate() {
    show();
    raise();
    FindWhatCombo->setFocus();
    if (QLineEdit* edit = FindWhatCombo->lineEdit())
        edit->selectAll();
    // A successful replace renames Cancel to Close, so each activation starts again with Cancel.
    CancelButton->setText(tr("Cancel"));
}

void ReplaceDialog::findWhatComboActivated(const QString& string) { remember(FindWhatCombo, string); }

void ReplaceDialog::replaceWithComboActivated(const QString& string) { remember(ReplaceWithCombo, string); }

// In selection scope only Replace All works, so Find Next and Replace are disabled while Selection
// is checked.
void ReplaceDialog::selectionClicked() {
    const bool inSelection = SelectionRadio->isChecked();
    FindNextButton->setEnabled(!inSelection);
    ReplaceButton->setEnabled(!inSelection);
}

void ReplaceDialog::notFound(const QString& findText) {
    prompter::information(this, tr("Replace"), tr("Cannot find the string '") + findText + QLatin1Char('\''));
}

// Does nothing until a text view is set; the text is remembered whether or not it was found.
void ReplaceDialog::findNext() {
    if (!textView_)
        return;
    const QString findText = FindWhatCombo->currentText();
    if (!textView_->find(findText, MatchCaseCheck->isChecked(), MatchWordCheck->isChecked(), true, true))
        notFound(findText);
    remember(FindWhatCombo, findText);
}

// After a successful replace the dialog has changed text, so its button now reads Close instead of
// Cancel; a failure shows the not-found message. Both texts enter their histories either way.
void ReplaceDialog::finish(bool succeeded, const QString& findText, const QString& replaceText) {
    if (succeeded)
        CancelButton->setText(tr("Close"));
    else
        notFound(findText);
    remember(FindWhatCombo, findText);
    remember(ReplaceWithCombo, replaceText);
}

void ReplaceDialog::replace() {
    if (!textView_)
        return;
    const QString findText = FindWhatCombo->currentText();
    const QString replaceText = ReplaceWithCombo->currentText();
    finish(textView_->replace(findText, replaceText, MatchCaseCheck->isChecked(), MatchWordCheck->isChecked(), true,
                              true, false),
           findText, replaceText);
}

// The Selection scope uses replaceInSelection; otherwise replace is called with the flag set that
// differs from the single Replace.
void ReplaceDialog::replaceAll() {
    if (!textView_)
        return;
    const QString findText = FindWhatCombo->currentText();
    const QString replaceText = ReplaceWithCombo->currentText();
    const bool matchCase = MatchCaseCheck->isChecked();
    const bool matchWord = MatchWordCheck->isChecked();
    finish(SelectionRadio->isChecked()
               ? textView_->replaceInSelection(findText, replaceText, matchCase, matchWord)
               : textView_->replace(findText, replaceText, matchCase, matchWord, true, false, true),
           findText, replaceText);
}

// --- Find in Files --------------------------------------------------------------------------

FindInFilesDialogBase::FindInFilesDialogBase(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Find in Files"));
    resize(563, 216);
    setSizeGripEnabled(true);
    TextLabel12 = named(new QLabel(tr("Find what:"), this), "TextLabel12");
    TextLabel15 = named(new QLabel(tr("File types:"), this), "TextLabel15");
    TextLabel16 = named(new QLabel(tr("Look in:"), this), "TextLabel16");
    MatchCombo = historyCombo(this, "MatchCombo");
    // Asks for room for 64 characters, which widens the whole field column.
    MatchCombo->setMinimumContentsLength(64);
    FileMaskCombo = historyCombo(this, "FileMaskCombo");
    FileMaskCombo->addItems({QStringLiteral("*.c; *.h;*.asm"), QStringLiteral("*.txt"), QStringLiteral("*.*")});
    FileMaskCombo->setCurrentIndex(0);
    StartingDirCombo = historyCombo(this, "StartingDirCombo");
    StartingDirCombo->setMinimumWidth(80);
    BrowseButton = named(new QPushButton(tr("&Browse..."), this), "BrowseButton");
    MatchCaseCheck = named(new QCheckBox(tr("Match &case"), this), "MatchCaseCheck");
    MatchWordCheck = named(new QCheckBox(tr("Match whole &word"), this), "MatchWordCheck");
    LookInSubfoldersCheck = named(new QCheckBox(tr("Look in subfolders"), this), "LookInSubfoldersCheck");
    LookInSubfoldersCheck->setChecked(true);
    UseRegExpCheck = named(new QCheckBox(tr("Use &regular expressions"), this), "UseRegExpCheck");
    FindButton = named(new QPushButton(tr("Find"), this), "FindButton");
    FindButton->setDefault(true);
    CancelButton = named(new QPushButton(tr("Cancel"), this), "CancelButton");
    // accept is virtual, so this connection reaches FindInFilesDialog::accept, which saves the
    // settings before closing.
    connect(FindButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QGridLayout;
    fields->addWidget(TextLabel12, 0, 0);
    // The text and mask combos span both field columns, while the folder combo shares its row with
    // Browse.
    fields->addWidget(MatchCombo, 0, 1, 1, 2);
    fields->addWidget(TextLabel15, 1, 0);
    fields->addWidget(FileMaskCombo, 1, 1, 1, 2);
    fields->addWidget(TextLabel16, 2, 0);
    fields->addWidget(StartingDirCombo, 2, 1);
    fields->addWidget(BrowseButton, 2, 2);
    fields->setColumnStretch(1, 1);
    auto* options = new QVBoxLayout;
    for (QCheckBox* check : {MatchCaseCheck, MatchWordCheck, LookInSubfoldersCheck, UseRegExpCheck})
        options->addWidget(check);
    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addLayout(options);
    left->addStretch();
    auto* whole = new QHBoxLayout(this);
    whole->addLayout(left, 1);
    whole->addLayout(buttonColumn({FindButton, CancelButton}));
}

namespace {

// All Find in Files keys live under this settings group.
const QString kFindInFilesGroup = QStringLiteral("/FindInFiles");

// A history from the keys prefix0, prefix1, ... up to the first missing one,
// after the first item when there is one; values equal to it are skipped.
void readHistory(QSettings& settings, const QString& prefix, QComboBox* combo, const QString& first) {
    if (!first.isEmpty())
        combo->addItem(first);
    for (int n = 0;; ++n) {
        const QString key = prefix + QString::number(n);
        if (!settings.contains(key))
            break;
        const QString value = settings.value(key).toString();
        if (value != first)
            combo->addItem(value);
    }
}

// The current text as prefix0, then the other items among the first eleven
// under the following numbers; keys past the last one written go, so that
// dropped texts do not come back.
void writeHistory(QSettings& settings, const QString& prefix, const QComboBox* combo) {
    // For example, items a, b, c with current text b write Match0 b, Match1 a, Match2 c and remove
    // Match3 onwards. At most twelve keys are written: the current text plus up to eleven others.
    const QString current = combo->currentText();
    settings.setValue(prefix + QLatin1Char('0'), current);
    int n = 1;
    for (int i = 0; i <= 10 && i < combo->count(); ++i) {
        if (combo->itemText(i) != current)
            settings.setValue(prefix + QString::number(n++), combo->itemText(i));
    }
    // Removal also stops at the first missing key, matching how readHistory stops reading.
    for (;; ++n) {
        const QString key = prefix + QString::number(n);
        if (!settings.contains(key))
            break;
        settings.remove(key);
    }
}

}  // namespace

FindInFilesDialog::FindInFilesDialog(QWidget* parent, const QString& findText, const QString& folder, const char* name)
    : FindInFilesDialogBase(parent) {
    // A null name falls back to the base dialog's name.
    setObjectName(QLatin1String(name ? name : "FindInFilesDialogBase"));
    connect(BrowseButton, &QPushButton::clicked, this, &FindInFilesDialog::browse);
    morrow::withSettings([&](QSettings& settings) {
        settings.beginGroup(kFindInFilesGroup);
        readHistory(settings, QStringLiteral("Match"), MatchCombo, findText);
        // The folder passed in is shown with native separators, as browse also shows it.
        readHistory(settings, QStringLiteral("Folder"), StartingDirCombo, QDir::toNativeSeparators(folder));
        // The saved mask is matched case-insensitively against the list; a mask not in the list is
        // inserted first and selected.
        if (settings.contains(QStringLiteral("FileMask"))) {
            const QString mask = settings.value(QStringLiteral("FileMask")).toString();
            int index = FileMaskCombo->findText(mask, Qt::MatchFixedString);
            if (index < 0) {
                FileMaskCombo->insertItem(0, mask);
                index = 0;
            }
            FileMaskCombo->setCurrentIndex(index);
        }
        MatchCaseCheck->setChecked(settings.value(QStringLiteral("MatchCase"), false).toBool());
        MatchWordCheck->setChecked(settings.value(QStringLiteral("MatchWholeWord"), false).toBool());
        // A missing key unchecks Look in subfolders, although the base dialog checks it.
        LookInSubfoldersCheck->setChecked(settings.value(QStringLiteral("LookInSubfolders"), false).toBool());
        UseRegExpCheck->setChecked(settings.value(QStringLiteral("UseRegExp"), false).toBool());
        settings.endGroup();
    });
    MatchCombo->setFocus();
    // Selecting the whole text lets typing replace the suggested search text at once.
    MatchCombo->lineEdit()->selectAll();
}

QString FindInFilesDialog::findWhat() const { return MatchCombo->currentText(); }

QString FindInFilesDialog::fileMask() const { return FileMaskCombo->currentText(); }

// Converts separators and strips trailing slashes but keeps a lone "/"; for example "C:\src\"
// becomes "C:/src", and an empty text becomes ".".
QString FindInFilesDialog::folder() const {
    QString path = QDir::fromNativeSeparators(StartingDirCombo->currentText());
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.isEmpty() ? QStringLiteral(".") : path;
}

bool FindInFilesDialog::matchCase() const { return MatchCaseCheck->isChecked(); }

bool FindInFilesDialog::matchWholeWord() const { return MatchWordCheck->isChecked(); }

bool FindInFilesDialog::lookInSubfolders() const { return LookInSubfoldersCheck->isChecked(); }

bool FindInFilesDialog::useRegExp() const { return UseRegExpCheck->isChecked(); }

// The histories and options are saved only on accept, so cancelling leaves the stored settings
// unchanged.
void FindInFilesDialog::accept() {
    morrow::withSettings([this](QSettings& settings) {
        settings.beginGroup(kFindInFilesGroup);
        writeHistory(settings, QStringLiteral("Match"), MatchCombo);
        writeHistory(settings, QStringLiteral("Folder"), StartingDirCombo);
        settings.setValue(QStringLiteral("FileMask"), FileMaskCombo->currentText());
        settings.setValue(QStringLiteral("MatchCase"), MatchCaseCheck->isChecked());
        settings.setValue(QStringLiteral("MatchWholeWord"), MatchWordCheck->isChecked());
        settings.setValue(QStringLiteral("LookInSubfolders"), LookInSubfoldersCheck->isChecked());
        settings.setValue(QStringLiteral("UseRegExp"), UseRegExpCheck->isChecked());
        settings.endGroup();
    });
    QDialog::accept();
}

void FindInFilesDialog::browse() {
    const QString chosen = prompter::chooseFolder(this, tr("Choose Directory"), StartingDirCombo->currentText());
    // An empty result leaves the typed folder unchanged.
    if (!chosen.isEmpty())
        StartingDirCombo->setEditText(QDir::toNativeSeparators(chosen));
}
