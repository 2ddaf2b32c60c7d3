// Glimwrite, the dialog flash programmer.
#include "glimwrite/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    glimwrite::CGlimwriteApp app;
    return app.InitInstance(application.arguments().mid(1));
}
