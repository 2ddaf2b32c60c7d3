/*
 * Packs a row of named check boxes into a bit value and back, and wraps the check-box window in a
 * label that serves as a cell editor. FlagsEditor owns its FlagsDialog as a child and opens it
 * once the event loop runs. It keeps value_ in step with the dialog: each click copies the
 * dialog's value and emits editorChanged, and the Close button copies it again and emits
 * editorFinished. Escape or the window's close button emits editorFinished without reading the
 * dialog.
 */
#include "morrow/propertytree/flagseditor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// --- FlagsDialog ----------------------------------------------------------------

FlagsDialog::FlagsDialog(const QString& title, const QStringList& flagNames, QWidget* parent)
    : QDialog(parent, Qt::Tool), flagNames_(flagNames) {
    setWindowTitle(title);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(1);
    for (int i = 0; i < flagNames_.size(); ++i) {
        auto* box = new QCheckBox(this);
        grid->addWidget(box, 0, i, Qt::AlignHCenter);
        // The name under its box, shifted by the box's blank space so that
        // the two line up.
        auto* nameRow = new QHBoxLayout;
        nameRow->setContentsMargins(0, 0, 0, 0);
        nameRow->setSpacing(0);
        nameRow->addWidget(new QLabel(flagNames_.at(i), this));
        // Worked example: a box whose size hint is 20 by 16 puts 4 pixels after the name, so the
        // name centres under the box's square and not under the whole box.
        nameRow->addSpacing(box->sizeHint().width() - box->sizeHint().height());
        grid->addLayout(nameRow, 1, i, Qt::AlignHCenter);
        connect(box, &QCheckBox::clicked, this, &FlagsDialog::checkBoxClicked);
        boxes_.append(box);
    }
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(tr("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

quint32 FlagsDialog::value() const {
    quint32 value = 0;
    for (const QCheckBox* box : boxes_)
        value = (value << 1) | (box->isChecked() ? 1u : 0u);
    return value;
}

void FlagsDialog::setValue(quint32 value) {
    const auto count = boxes_.size();
    for (qsizetype i = 0; i < count; ++i) {
        // Box i gets bit count - 1 - i. The bit < 32 test comes before the shift, so the shift
        // never reaches 32, and boxes beyond bit 31 come out unchecked.
        const qsizetype bit = count - 1 - i;
        // setChecked does not emit clicked, so loading a value emits no valueChanged.
        boxes_.at(i)->setChecked(bit < 32 && (value >> bit) & 1u);
    }
}

void FlagsDialog::checkBoxClicked() { emit valueChanged(); }

// --- FlagsEditor ----------------------------------------------------------------

FlagsEditor::FlagsEditor(const QString& title, const QStringList& flagNames, QWidget* parent)
    : QLabel(parent), dialog_(new FlagsDialog(title, flagNames, this)) {
    setObjectName(QStringLiteral("FlagsEditor"));
    connect(dialog_, &QDialog::accepted, this, &FlagsEditor::accept);
    connect(dialog_, &QDialog::rejected, this, &FlagsEditor::reject);
    connect(dialog_, &FlagsDialog::valueChanged, this, &FlagsEditor::onValueChanged);
    // Deferred so that the delegate's setValue and setText reach the editor before the window
    // appears.
    QTimer::singleShot(0, this, &FlagsEditor::showFlagsDialog);
}

void FlagsEditor::setValue(quint32 value) {
    value_ = value;
    dialog_->setValue(value);
}

void FlagsEditor::showFlagsDialog() { dialog_->show(); }

void FlagsEditor::onValueChanged() {
    value_ = dialog_->value();
    emit editorChanged(this);
}

void FlagsEditor::accept() {
    value_ = dialog_->value();
    emit editorFinished(this);
}

// value_ stays as the last click left it.
void FlagsEditor::reject() { emit editorFinished(this); }
