#include "progressdialog.h"

#include "dorvak/plugin/common/pluginglobals.h"

#include <QApplication>

std::unique_ptr<QProgressDialog> memoryProgressDialog(const QString& label, const QString& cancelText, int maximum) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    auto progress = std::make_unique<QProgressDialog>(label, cancelText, 0, maximum, PluginGlobals().mainWindow());
    // A cancel on the last step must not be lost to the reset at the maximum.
    progress->setAutoReset(false);
    progress->setMinimumDuration(500);
    return progress;
}
