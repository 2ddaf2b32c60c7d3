#include "morrow/app/commands/helpcommands.h"

#include <QWhatsThis>

void HelpCommands::whatsThis() { QWhatsThis::enterWhatsThisMode(); }

// Commands whose work arrives with the help browser: start-up shows no home
// page until then.
MORROW_PENDING_COMMAND(HelpCommands, helpHome)
MORROW_PENDING_COMMAND(HelpCommands, helpBack)
MORROW_PENDING_COMMAND(HelpCommands, helpForward)
MORROW_PENDING_COMMAND(HelpCommands, helpPrevious)
MORROW_PENDING_COMMAND(HelpCommands, helpNext)
MORROW_PENDING_COMMAND(HelpCommands, helpAbout)
