// Starts the IDE over an installation as its program would, saves a picture
// of the main window once it shows, and closes it.  For the demo:
//   morrowpicture <installation>/bin <picture.png> [morrow arguments...]
#include "mainwindow.h"
#include "startup.h"

#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: morrowpicture <installation>/bin <picture.png> [morrow arguments...]\n");
        return 2;
    }
    const QString programFolder = QString::fromLocal8Bit(argv[1]);
    const QString picture = QString::fromLocal8Bit(argv[2]);
    // morrow sees its own name and the arguments after the picture's.
    std::vector<char*> arguments{argv[0]};
    for (int i = 3; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size()) - 1;

    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = programFolder;
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            saved = window.grab().save(picture, "PNG");
            window.fileExit();
        });
    };
    const int code = morrow::runMorrow(count, arguments.data(), options);
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "morrowpicture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
