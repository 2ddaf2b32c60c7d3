// The IDE's Find and Replace dialogs, each made once by the main window and
// reused.  The Find dialog only announces a search (`find`); the main window
// carries it out.  The Replace dialog works on the text view its caller hands
// it.  Each combo box keeps the texts used, newest first, for as long as the
// dialog lives; nothing goes to the settings.  The Find in Files dialog is
// made for one use and keeps its histories in the settings.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TextView;

// The controls of the Find dialog, by the names the tests and the main
// window look them up with.
class FindDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit FindDialogBase(QWidget* parent);

    QLabel* textLabel1;
    QComboBox* FindWhatCombo;
    QCheckBox* MatchWordCheck;
    QCheckBox* MatchCaseCheck;
    QGroupBox* buttonGroup1;
    QRadioButton* UpRadio;
    QRadioButton* DownRadio;
    QPushButton* FindNextButton;
    QPushButton* CancelButton;
};

class FindDialog : public FindDialogBase {
    Q_OBJECT
public:
    FindDialog(QWidget* parent, const char* name);

signals:
    void find(const QString& expr, bool matchCase, bool matchWord, bool forward, bool startAtCursor);

public slots:
    void findNext();
    // Searches against the chosen direction.
    void findPrev();
    void findWhatComboActivated(const QString& text);

private:
    void search(bool forward);
};

class ReplaceDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit ReplaceDialogBase(QWidget* parent);

    QLabel* textLabel1;
    QComboBox* FindWhatCombo;
    QLabel* textLabel2;
    QComboBox* ReplaceWithCombo;
    QCheckBox* MatchWordCheck;
    QCheckBox* MatchCaseCheck;
    QGroupBox* buttonGroup1;
    QRadioButton* SelectionRadio;
    QRadioButton* WholeFileRadio;
    QPushButton* FindNextButton;
    QPushButton* ReplaceButton;
    QPushButton* ReplaceAllButton;
    QPushButton* CancelButton;
};

class ReplaceDialog : public ReplaceDialogBase {
    Q_OBJECT
public:
    ReplaceDialog(QWidget* parent, const char* name);

    // The Selection scope is offered only with a selection, and chosen when
    // the caller asks for it.
    void setSelectionScope(bool hasSelection, bool selectionScope);
    // The view the buttons work on; null (no text view) makes them do
    // nothing.
    void setTextView(TextView* view) { textView_ = view; }
    TextView* textView() const { return textView_; }
    // Shows the dialog with the find text selected and "Cancel" on its
    // closing button.
    void activate();

public slots:
    void findWhatComboActivated(const QString& string);
    void replaceWithComboActivated(const QString& string);
    void findNext();
    void replace();
    void replaceAll();
    void selectionClicked();

private:
    // Closes the button's "Cancel" into "Close" after a success, else tells
    // that the text was not found; the texts join their histories either way.
    void finish(bool succeeded, const QString& findText, const QString& replaceText);
    void notFound(const QString& findText);

    TextView* textView_ = nullptr;
};

// The controls of the Find in Files dialog.
class FindInFilesDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit FindInFilesDialogBase(QWidget* parent);

    QLabel* TextLabel12;
    QLabel* TextLabel15;
    QLabel* TextLabel16;
    QComboBox* MatchCombo;
    QComboBox* FileMaskCombo;
    QComboBox* StartingDirCombo;
    QPushButton* BrowseButton;
    QCheckBox* MatchCaseCheck;
    QCheckBox* MatchWordCheck;
    QCheckBox* LookInSubfoldersCheck;
    QCheckBox* UseRegExpCheck;
    QPushButton* FindButton;
    QPushButton* CancelButton;
};

// Collects one search for FileSearcher; made for one use by the Find in
// Files command.  Its histories and options live in the settings group
// "/FindInFiles": the texts used under "Match0", "Match1", ... and
// "Folder0", ..., newest first.
class FindInFilesDialog : public FindInFilesDialogBase {
    Q_OBJECT
public:
    FindInFilesDialog(QWidget* parent, const QString& findText, const QString& folder, const char* name = nullptr);

    QString findWhat() const;
    QString fileMask() const;
    // The Look in text as a QDir path ("." for none).
    QString folder() const;
    bool matchCase() const;
    bool matchWholeWord() const;
    bool lookInSubfolders() const;
    bool useRegExp() const;

public slots:
    // Saves the settings, then closes the dialog as accepted.
    void accept() override;
    void browse();
};
