// The browse editor of file, folder and list values: a line edit with a
// "..." button that opens the chooser of its dialog type, and the two list
// dialogs it opens for ";"-separated lists of paths or of plain strings.
// Every chooser goes through the prompter.
#pragma once

#include <QDialog>
#include <QItemDelegate>
#include <QString>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

class PropertyCustomEditorWidget : public QWidget {
    Q_OBJECT
public:
    // The dialog type of PropertyCustomEditorItemData: 0 a file, 1 a folder,
    // 2 a file list, 3 a folder list, 4 a string list.
    PropertyCustomEditorWidget(QWidget* parent, int dialogType);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return lineEdit_; }
    QPushButton* browseButton() const { return button_; }

public slots:
    // Opens the chooser of the dialog type at the current text; a choice
    // replaces the text (paths with native separators), a cancel keeps it.
    void browseClicked();

private:
    int dialogType_;
    QLineEdit* lineEdit_;
    QPushButton* button_;
};

// What the two list dialogs share: the entries of a ";"-separated list in
// a list that the user edits, extends, shortens and reorders.
class ListDialog : public QDialog {
    Q_OBJECT
public:
    // The entries, non-empty ones only, joined with ";".
    QString text() const;
    QListWidget* list() const { return list_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    QToolButton* moveDownButton() const { return moveDown_; }
    QToolButton* moveUpButton() const { return moveUp_; }

public slots:
    // An empty entry at the end, current and open for editing.
    void newItem();
    void removeItem();
    void moveDown();
    void moveUp();
    void updateButtons();
    // Closes an open entry editor, keeping its text, and accepts.
    void accept() override;

protected:
    ListDialog(const QString& caption, const QString& text, QWidget* parent, const QString& name);

private:
    void moveCurrent(int step);

    QListWidget* list_;
    QToolButton* add_;
    QToolButton* remove_;
    QToolButton* moveDown_;
    QToolButton* moveUp_;
};

// A list of file or folder paths, each entry edited with the browse widget.
class FileListDialog : public ListDialog {
    Q_OBJECT
public:
    FileListDialog(const QString& caption, const QString& text, bool directories, QWidget* parent = nullptr,
                   const QString& name = QString());
    bool directories() const { return directories_; }

private:
    bool directories_;
};

// A list of plain strings, edited in place.
class StringListDialog : public ListDialog {
    Q_OBJECT
public:
    StringListDialog(const QString& caption, const QString& text, QWidget* parent = nullptr,
                     const QString& name = QString());
};

// Edits each entry of a file list with the browse widget.
class PropertyFileItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    PropertyFileItemDelegate(QObject* parent, bool directories);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    bool directories_;
};
