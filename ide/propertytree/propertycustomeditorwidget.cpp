/*
 * Builds the browse cell editor and the two list dialogs it can open. A browse widget pairs a line
 * edit with a "..." button, and browseClicked picks by dialog type. File and folder choices go
 * through the prompter. Lists open a modal ListDialog, whose text goes back into the line only
 * when it is accepted. A ListDialog splits ";"-separated text into editable entries, and its tool
 * buttons add, remove and move the current entry. updateButtons ties their enabled state to the
 * current row, and text() joins the entries again. FileListDialog gives its list a
 * PropertyFileItemDelegate, so each entry is edited with a browse widget of the file or folder
 * type.
 */
#include "morrow/propertytree/propertycustomeditorwidget.h"

#include "prompter/prompter.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

namespace {

// A closed folder with a star on it: add an entry.
QIcon addPicture() {
    // Draws a folder body with a tab on a transparent 16 by 16 pixmap, then a ten-point star
    // centred at (12, 4). Points alternate between radius 3.6 and 1.6, 36 degrees apart, starting
    // straight up. For example, point 0 lies at angle -90 degrees, which gives (12, 4 - 3.6) =
    // (12, 0.4).
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(120, 90, 20));
    painter.setBrush(QColor(235, 185, 50));
    painter.drawRect(QRectF(1.5, 5.5, 12, 8));
    painter.drawRect(QRectF(1.5, 3.5, 5, 2));
    QPainterPath star;
    for (int point = 0; point < 10; ++point) {
        const double radius = point % 2 ? 1.6 : 3.6;
        const double angle = -M_PI / 2 + point * M_PI / 5;
        const QPointF corner(12 + radius * std::cos(angle), 4 + radius * std::sin(angle));
        if (point == 0)
            star.moveTo(corner);
        else
            star.lineTo(corner);
    }
    star.closeSubpath();
    painter.setPen(QColor(160, 30, 30));
    painter.setBrush(QColor(250, 230, 60));
    painter.drawPath(star);
    return QIcon(pixmap);
}

// A dark red cross: remove an entry.
QIcon removePicture() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 3-pixel pen with round caps, drawn along both diagonals.
    painter.setPen(QPen(QColor(140, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 4), QPointF(12, 12));
    painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    return QIcon(pixmap);
}

// A flat button that raises on hover; its text also serves as its tooltip.
QToolButton* toolButton(QWidget* parent, const QString& text, const QIcon& icon) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setText(text);
    button->setToolTip(text);
    button->setIcon(icon);
    return button;
}

QListWidgetItem* newEntry(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    // Editable, so newItem's editItem can open an editor on it.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

// --- PropertyCustomEditorWidget -------------------------------------------------

PropertyCustomEditorWidget::PropertyCustomEditorWidget(QWidget* parent, int dialogType)
    : QWidget(parent),
      dialogType_(dialogType),
      lineEdit_(new QLineEdit(this)),
      button_(new QPushButton(QStringLiteral("..."), this)) {
    // With no margins or spacing the pair fills the cell. The focus proxy sends the focus the view
    // gives the editor on to the line edit.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lineEdit_);
    button_->setFixedWidth(20);
    layout->addWidget(button_);
    setFocusProxy(lineEdit_);
    connect(button_, &QPushButton::clicked, this, &PropertyCustomEditorWidget::browseClicked);
}

QString PropertyCustomEditorWidget::text() const { return lineEdit_->text(); }

void PropertyCustomEditorWidget::setText(const QString& text) { lineEdit_->setText(text); }

void PropertyCustomEditorWidget::browseClicked() {
    const QString current = text();
    QString chosen;
    bool accepted = false;
    switch (dialogType_) {
    case 0:
        // An empty result counts as a cancel. Separators are converted only after that test.
        chosen = prompter::chooseFile(this, tr("Choose File"), current, tr("All Files (*.*)"));
        accepted = !chosen.isEmpty();
        chosen = QDir::toNativeSeparators(chosen);
        break;
    case 1:
        chosen = prompter::chooseFolder(this, tr("Choose Directory"), current);
        accepted = !chosen.isEmpty();
        chosen = QDir::toNativeSeparators(chosen);
        break;
    case 2:
    case 3: {
        // Type 3 sets the directories flag, so each entry gets a folder chooser. Type 2 gets a
        // file chooser.
        FileListDialog dialog(dialogType_ == 2 ? tr("File List") : tr("Directory List"), current, dialogType_ == 3,
                              this);
        // dialog.text() is read on cancel as well, but it is only applied when accepted is true.
        accepted = dialog.exec() == QDialog::Accepted;
        chosen = dialog.text();
        break;
    }
    case 4: {
        StringListDialog dialog(tr("String List"), current, this);
        accepted = dialog.exec() == QDialog::Accepted;
        chosen = dialog.text();
        break;
    }
    // An unknown type leaves the text untouched.
    default: qWarning("Unknown dialog type on browse -- ignoring"); return;
    }
    if (accepted)
        setText(chosen);
}

// --- The list dialogs -----------------------------------------------------------

ListDialog::ListDialog(const QString& caption, const QString& text, QWidget* parent, const QString& name)
    : QDialog(parent), list_(new QListWidget(this)) {
    setObjectName(name);
    setWindowTitle(caption);
    resize(400, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->addStretch();
    add_ = toolButton(this, tr("Add item to list"), addPicture());
    remove_ = toolButton(this, tr("Remove item from list"), removePicture());
    moveDown_ = toolButton(this, tr("Move item down"), style()->standardIcon(QStyle::SP_ArrowDown));
    moveUp_ = toolButton(this, tr("Move item up"), style()->standardIcon(QStyle::SP_ArrowUp));
    for (QToolButton* button : {add_, remove_, moveDown_, moveUp_})
        tools->addWidget(button);
    layout->addLayout(tools);
    layout->addWidget(list_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(tr("OK"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Empty parts are dropped. For example, "a;;b;" gives the two entries a and b, and an empty
    // text gives an empty list.
    for (const QString& entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        newEntry(list_, entry);
    connect(add_, &QToolButton::clicked, this, &ListDialog::newItem);
    connect(remove_, &QToolButton::clicked, this, &ListDialog::removeItem);
    connect(moveDown_, &QToolButton::clicked, this, &ListDialog::moveDown);
    connect(moveUp_, &QToolButton::clicked, this, &ListDialog::moveUp);
    connect(ok, &QPushButton::clicked, this, &ListDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::currentItemChanged, this, &ListDialog::updateButtons);
    // No row is current yet, so remove and both moves start disabled.
    updateButtons();
}

// Empty entries are skipped, so an entry added but never typed into disappears. For example, "a",
// "" and "b" give "a;b".
QString ListDialog::text() const {
    QStringList entries;
    for (int row = 0; row < list_->count(); ++row) {
        const QString entry = list_->item(row)->text();
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries.join(QLatin1Char(';'));
}

void ListDialog::newItem() {
    QListWidgetItem* item = newEntry(list_, QString());
    list_->setCurrentItem(item);
    list_->editItem(item);
    // Called directly as well as through currentItemChanged, so the button states match the new
    // row count.
    updateButtons();
}

void ListDialog::removeItem() {
    const int row = list_->currentRow();
    if (row < 0)
        return;
    // takeItem gives the item back to the caller, so it has to be deleted here.
    delete list_->takeItem(row);
    updateButtons();
}

// Does nothing without a current row or when the target falls outside the list. For example, with
// 3 rows, row 2 and a step of 1 give target 3, which is not below the count. The item is taken out
// and reinserted, then made current again, which refreshes the buttons.
void ListDialog::moveCurrent(int step) {
    const int row = list_->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= list_->count())
        return;
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(target, item);
    list_->setCurrentItem(item);
}

void ListDialog::moveDown() { moveCurrent(1); }

void ListDialog::moveUp() { moveCurrent(-1); }

void ListDialog::updateButtons() {
    const int row = list_->currentRow();
    remove_->setEnabled(row >= 0);
    // Down needs a row below the current one; up needs a row above it.
    moveDown_->setEnabled(row >= 0 && row < list_->count() - 1);
    moveUp_->setEnabled(row > 0);
}

void ListDialog::accept() {
    // Clearing the current row ends the editing of the entry that was current, so text() includes
    // what was typed into it.
    list_->setCurrentRow(-1);
    QDialog::accept();
}

FileListDialog::FileListDialog(const QString& caption, const QString& text, bool directories, QWidget* parent,
                               const QString& name)
    : ListDialog(caption, text, parent, name), directories_(directories) {
    // The delegate is parented to the list, so it lives exactly as long as the list.
    list()->setItemDelegate(new PropertyFileItemDelegate(list(), directories));
}

StringListDialog::StringListDialog(const QString& caption, const QString& text, QWidget* parent, const QString& name)
    : ListDialog(caption, text, parent, name) {}

// --- PropertyFileItemDelegate ---------------------------------------------------

PropertyFileItemDelegate::PropertyFileItemDelegate(QObject* parent, bool directories)
    : QItemDelegate(parent), directories_(directories) {}

QWidget* PropertyFileItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    auto* browse = new PropertyCustomEditorWidget(parent, directories_ ? 1 : 0);
    // As a QItemDelegate event filter it lets Enter, Tab, Escape and loss of focus commit or close
    // the editor.
    browse->installEventFilter(const_cast<PropertyFileItemDelegate*>(this));
    return browse;
}

void PropertyFileItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    static_cast<PropertyCustomEditorWidget*>(editor)->setText(index.data(Qt::DisplayRole).toString());
}

void PropertyFileItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                            const QModelIndex& index) const {
    // The text goes in unchecked; an empty text stays an empty entry that text() later skips.
    model->setData(index, static_cast<PropertyCustomEditorWidget*>(editor)->text(), Qt::EditRole);
}

void PropertyFileItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                    const QModelIndex&) const {
    editor->setGeometry(option.rect);
}
