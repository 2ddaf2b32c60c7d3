// lurkview: watches a running chip's VM debug channel over its host link.
#include "lurkview/lurkviewdlg.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zykron Devices"));
    QCoreApplication::setApplicationName(QStringLiteral("Developement Kit"));
    lurkview::CLurkviewDlg dialog;
    dialog.exec();
    return 0;
}
