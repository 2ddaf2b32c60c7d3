// The editor of a set of named flag bits: a small tool window with one check
// box per name, opened by a label that sits in the edited cell and shows the
// value.  With n names, name i stands for bit n - 1 - i, so the last name is
// bit 0.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QStringList>

class QCheckBox;

class FlagsDialog : public QDialog {
    Q_OBJECT
public:
    FlagsDialog(const QString& title, const QStringList& flagNames, QWidget* parent = nullptr);

    // The boxes read as bits, the first box the most significant; of more
    // than 32 boxes only the last 32 count.
    quint32 value() const;
    void setValue(quint32 value);
    QList<QCheckBox*> checkBoxes() const { return boxes_; }

signals:
    void valueChanged();

private slots:
    void checkBoxClicked();

private:
    QStringList flagNames_;
    QList<QCheckBox*> boxes_;
};

class FlagsEditor : public QLabel {
    Q_OBJECT
public:
    // Shows its dialog as soon as control returns to the event loop.
    FlagsEditor(const QString& title, const QStringList& flagNames, QWidget* parent = nullptr);

    quint32 value() const { return value_; }
    void setValue(quint32 value);
    FlagsDialog* dialog() const { return dialog_; }

signals:
    void editorFinished(QWidget* editor);
    void editorChanged(QWidget* editor);

public slots:
    // Close: takes the dialog's value and finishes.
    void accept();
    // Escape or the window's close button: finishes with the value of the
    // last click.
    void reject();
    // Every click takes effect at once.
    void onValueChanged();
    void showFlagsDialog();

private:
    quint32 value_ = 0;
    FlagsDialog* dialog_;
};
