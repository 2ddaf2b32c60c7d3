// mrwbuild: the command-line project builder.
#include "mrwbuild.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv) {
    // A console program: it needs no display, so the core application object
    // serves where a GUI one would.
    QCoreApplication application(argc, argv);
    return mrwbuild::run(QCoreApplication::arguments(), std::cout, std::cerr);
}
