// The Help menu: the help browser's pages, What's This and the About box.
#pragma once

#include "morrow/app/commands/commandarea.h"

class HelpCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

    void helpHome();
    void helpBack();
    void helpForward();
    void helpPrevious();
    void helpNext();
    void helpAbout();
    void whatsThis();
    // A help page the navigator asks for.
    void openHelp(const QString& path);
    // The page a help view moved to.
    void sourceChanged(const QString& page);
};
