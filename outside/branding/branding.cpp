// The branding library's two entry points, looked up by name by the IDE.
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QVBoxLayout>

namespace {

// The pixmap is 400 by 260 pixels, and kBand is the height of the coloured top band. That leaves
// 260 - 150 = 110 pixels of white below it.
constexpr int kWidth = 400;
constexpr int kHeight = 260;
constexpr int kBand = 150;

}  // namespace

// Returns a heap pixmap that nothing here keeps, so the caller owns it. Texts are read by key, and
// a key that is absent gives an empty string, so that line is drawn blank.
extern "C" __attribute__((visibility("default"))) QPixmap* splashScreenPixmap(QMap<int, QString> texts) {
    auto* pixmap = new QPixmap(kWidth, kHeight);
    pixmap->fill(Qt::white);
    QPainter painter(pixmap);
    painter.fillRect(0, 0, kWidth, kBand, QColor(0x1f, 0x3a, 0x68));
    painter.setPen(Qt::white);
    QFont title = painter.font();
    title.setPointSize(26);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(20, 20, kWidth - 40, 50), Qt::AlignLeft | Qt::AlignVCenter, texts.value(6));
    QFont small = painter.font();
    small.setPointSize(10);
    small.setBold(false);
    painter.setFont(small);
    painter.drawText(QRect(20, 72, kWidth - 40, 24), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Version %1").arg(texts.value(1)));
    // This is the bottom row of the band: y = 150 - 30 = 120, so the 24-pixel row ends at 144,
    // still inside the band.
    painter.drawText(QRect(20, kBand - 30, kWidth - 40, 24), Qt::AlignRight | Qt::AlignVCenter, texts.value(7));
    return pixmap;
}

// One label per entry of texts, in ascending key order as QMap iterates. The dialog has no parent,
// so the caller owns it, and the layout, labels and buttons are its children.
extern "C" __attribute__((visibility("default"))) QDialog* aboutBox(QMap<int, QString> texts) {
    auto* dialog = new QDialog;
    dialog->setWindowTitle(QStringLiteral("About %1").arg(texts.value(6)));
    auto* layout = new QVBoxLayout(dialog);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        layout->addWidget(new QLabel(it.value(), dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    return dialog;
}
