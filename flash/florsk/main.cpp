// florsk, the firmware upgrade wizard.
#include "florsk/app.h"

#include "florskmot/florskmot.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The application object must exist before the engine and the wizard start.
    QApplication application(argc, argv);
    Florskmot::InitDLL();
    florsk::FlorskApp app(florsk::VersionValues::ofProgram());
    // Arguments after the program's name; the wizard's code is the exit status.
    return app.Run(application.arguments().mid(1));
}
