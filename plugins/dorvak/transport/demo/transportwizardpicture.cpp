// The demo's camera on the transport wizard: the port page over the ports
// tovelink lists (SIMPORTS in the environment gives simlace more than six,
// so the page shows its combo box), saved as a PNG.
//
//   transportwizardpicture OUTPUT.png
#include "dorvak/plugin/transport/transportquestions.h"
#include "dorvak/plugin/transport/transportwizard.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: transportwizardpicture OUTPUT.png\n");
        return 2;
    }
    const hostlink::Question ports = makeSpiQuestionChain().nextQuestion(kSpiAnswer);
    TransportWizard wizard(
        ports, {QStringLiteral("SPITRANS=DORSIM SPIPORT=3 SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100")});
    wizard.resize(560, 400);
    wizard.show();
    app.processEvents();
    if (!wizard.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "transportwizardpicture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
