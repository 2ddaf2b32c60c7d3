// Starts the IDE over an installation as its program would, opens a file
// through the registry of open documents as the File menu would, and saves a
// picture of the editor view that shows it.  For the demo:
//   editorpicture <installation>/bin <picture.png> <file> [<line>]
// With a line, that line carries a breakpoint and the cursor stands on it (in
// the editor before its first opening bracket, so that the picture shows the
// matched pair).
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#include "morrow/editor/textview.h"
#include "morrow/editor/textviewedit.h"
#include "morrow/view.h"
#include "morrow/viewmanager.h"
#include "morrow/viewinterfaces.h"
#include "morrow/workspace.h"

#include <QFileInfo>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: editorpicture <installation>/bin <picture.png> <file> [<line>]\n");
        return 2;
    }
    const int line = argc == 5 ? std::atoi(argv[4]) : 0;
    const QString picture = QString::fromLocal8Bit(argv[2]);
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    char* arguments[] = {argv[0], nullptr};
    int count = 1;

    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            if (window.workspace()->openDocument(file, true)) {
                View* shown = window.viewManager()->activeView();
                auto* markers = viewInterface<IViewWithMarkers>(shown, "IViewWithMarkers");
                auto* navigation = viewInterface<ITextNavigation>(shown, "ITextNavigation");
                if (line > 0 && markers && navigation) {
                    markers->setMarker(line, BreakpointEnabledMarker, true, false);
                    navigation->gotoLine(line);
                }
                if (auto* view = dynamic_cast<TextView*>(shown); view && line > 0) {
                    TextViewEditPart* edit = view->activePane()->editPart();
                    QTextCursor cursor = edit->textCursor();
                    const int bracket = static_cast<int>(cursor.block().text().indexOf(QLatin1Char('(')));
                    cursor.setPosition(cursor.block().position() + qMax(bracket, 0));
                    edit->setTextCursor(cursor);
                }
                // The picture once the view has laid its text out.
                QTimer::singleShot(0, &window, [&] {
                    if (View* view = window.viewManager()->activeView())
                        saved = view->grab().save(picture, "PNG");
                    window.fileExit();
                });
                return;
            }
            window.fileExit();
        });
    };
    const int code = morrow::runMorrow(count, arguments, options);
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "editorpicture: cannot show %s or write %s\n", argv[3], argv[2]);
        return 1;
    }
    return 0;
}
