/*
 * A dialog that lists the given project names in a combo box, where selectedIndex returns the
 * chosen position in that same list.
 */
#include "morrow/projectui/selectprojectdialog.h"

#include "ui_selectprojectdialogbase.h"

#include <QStyle>

SelectProjectDialog::SelectProjectDialog(const QStringList& projectNames, QWidget* parent)
    : QDialog(parent), ui_(new Ui_SelectProjectDialogBase) {
    ui_->setupUi(this);
    setWindowTitle(tr("Morrow"));
    // The icon is sized by the style's message-box icon metric.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    ui_->pixmapLabel4->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(size, size));
    ui_->ProjectCombo->addItems(projectNames);
}

SelectProjectDialog::~SelectProjectDialog() { delete ui_; }

int SelectProjectDialog::selectedIndex() const { return ui_->ProjectCombo->currentIndex(); }
