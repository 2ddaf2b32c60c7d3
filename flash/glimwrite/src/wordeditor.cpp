/*
 * Shows one page of 16-bit words of a FlashImage as an editable list of "AAAA:VVVV" labels and
 * writes edited values back. GlimwriteEdit builds a fixed-height list of kRows rows beside a page
 * slider. setImage and the slider both go through fillPage, which maps each list position to a
 * word address with address(). The slider also stores its page in the image's editorPage, so a
 * later editor on the same image opens on that page. Edits reach labelEdited through itemChanged.
 * List and slider signals are blocked while the code itself changes them, so refills and rewrites
 * are not taken for user edits.
 */
#include "glimwrite/wordeditor.h"

#include "flash/flashimage.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cstdio>

namespace glimwrite {

namespace {

// Rows per column. The list's height fits exactly this many rows, so items wrap into columns of
// 16, which matches the row and column split in address().
constexpr int kRows = 16;
// Length of a label such as "0105:4321": four hex digits, a colon, then four hex digits.
constexpr int kLabelLength = 9;

// Both numbers are zero-padded, upper-case hex: address 0x105 with value 0x4321 gives "0105:4321".
QString label(unsigned short address, unsigned short value) { return QString::asprintf("%.4X:%.4X", address, value); }

// Labels are edited in a field of at most nine characters.
class LabelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The limit applies only when the default editor is a QLineEdit; any other editor is
        // returned unchanged.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(kLabelLength);
        return editor;
    }
};

}  // namespace

GlimwriteEdit::GlimwriteEdit(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("GlimwriteEdit"));
    setWindowTitle(QStringLiteral("Edit"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("words"));
    list_->setViewMode(QListView::ListMode);
    list_->setFlow(QListView::TopToBottom);
    list_->setWrapping(true);
    list_->setUniformItemSizes(true);
    list_->setResizeMode(QListView::Adjust);
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    list_->setItemDelegate(new LabelDelegate(list_));
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const int rowHeight = list_->fontMetrics().height() + 4;
    // Minimum and maximum heights are equal, so exactly kRows rows show and wrapping puts 16 items
    // in each column.
    list_->setMinimumHeight(kRows * rowHeight + 2 * list_->frameWidth() + 4);
    list_->setMaximumHeight(kRows * rowHeight + 2 * list_->frameWidth() + 4);
    // Wide enough for eight columns, so each displayed row shows eight consecutive addresses.
    list_->setMinimumWidth(8 * list_->fontMetrics().horizontalAdvance(QStringLiteral("0000:0000  ")));
    slider_ = new QSlider(Qt::Vertical, this);
    slider_->setObjectName(QStringLiteral("page"));
    slider_->setRange(0, kLastPage);
    row->addWidget(list_, 1);
    row->addWidget(slider_);
    layout->addLayout(row);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Storing the page in the image lets setImage reopen on it. Without an image the page is still
    // passed on, but fillPage returns at once.
    connect(slider_, &QSlider::valueChanged, this, [this](int page) {
        if (image_)
            image_->editorPage = page;
        fillPage(page);
    });
    connect(list_, &QListWidget::itemChanged, this, &GlimwriteEdit::labelEdited);
}

void GlimwriteEdit::setImage(FlashImage* image) {
    image_ = image;
    const int page = image ? image->editorPage : 0;
    fillPage(page);
    // Blocked so that setting the slider does not fire its lambda and refill the list a second
    // time.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(page);
}

unsigned short GlimwriteEdit::address(int page, int item) {
    // Item i sits at row i % 16 and column i / 16, and a page starts at (page + 2) * 128. Page 0,
    // item 80 gives ((0 + 2) * 16 + 0) * 8 + 5 = 0x105.
    return static_cast<unsigned short>(((page + 2) * 16 + (item % 16)) * 8 + (item / 16));
}

void GlimwriteEdit::fillPage(int page) {
    if (!image_)
        return;
    // Blocked so that building the items cannot reach labelEdited through itemChanged.
    const QSignalBlocker quiet(list_);
    for (int i = 0; i < kWordsPerPage; ++i) {
        const unsigned short a = address(page, i);
        auto* item = new QListWidgetItem(label(a, image_->Read(a)));
        // The address travels with the item, so labelEdited never works it out from the item's
        // position.
        item->setData(Qt::UserRole, a);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // Each new item goes in ahead of the old ones, and taking index kWordsPerPage drops old
        // items from the end. On an empty list takeItem returns null and nothing is deleted, so
        // the count still ends at kWordsPerPage.
        list_->insertItem(i, item);
        // The previous page's items go one by one.
        delete list_->takeItem(kWordsPerPage);
    }
}

void GlimwriteEdit::labelEdited(QListWidgetItem* item) {
    if (!image_ || !item)
        return;
    // The target word comes from the item's data; the typed address is only compared against it.
    const auto a = static_cast<unsigned short>(item->data(Qt::UserRole).toUInt());
    unsigned typedAddress = 0;
    unsigned value = 0;
    const QByteArray typed = item->text().toLatin1();
    // A write happens only when both hex numbers parse and the typed address, cut to 16 bits,
    // matches. On 0x105, "0106:9999" is ignored and "10105:1" writes 1. The value is cut to 16
    // bits as well.
    if (std::sscanf(typed.constData(), "%x:%x", &typedAddress, &value) == 2 &&
        static_cast<unsigned short>(typedAddress) == a)
        image_->Write(a, static_cast<unsigned short>(value));
    // Rewriting the text would emit itemChanged and re-enter this method. The text is always
    // rebuilt from the image, so rejected input is replaced by the stored value.
    const QSignalBlocker quiet(list_);
    item->setText(label(a, image_->Read(a)));
}

}  // namespace glimwrite
