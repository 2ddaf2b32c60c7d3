#include "morrow/app/commands/helpcommands.h"

#include "morrow/app/ideapplication.h"
#include "morrow/shell/ccsettings.h"

#include <QDialog>
#include <QLibrary>
#include <QMap>
#include <QWhatsThis>

#include <memory>

void HelpCommands::whatsThis() { QWhatsThis::enterWhatsThisMode(); }

void HelpCommands::helpAbout() {
    // The box is the branding library's; an installation without one has
    // none, and says nothing about it.
    using AboutBox = QDialog* (*)(QMap<int, QString>);
    QLibrary branding(ideApp()->brandingLibrary());
    const auto aboutBox = reinterpret_cast<AboutBox>(branding.resolve("aboutBox"));
    if (!aboutBox)
        return;
    const QMap<int, QString> texts = {
        {0, QLatin1String(morrow::kApplication)},
        {1, IDEApplication::version()},
        {2, QStringLiteral("Multi-processor support enabled")},
        {5, ideApp()->pluginDisplayNames().join(QLatin1Char('\n'))},
        {6, ideApp()->title()},
        {7, ideApp()->email()},
    };
    const std::unique_ptr<QDialog> dialog(aboutBox(texts));
    if (dialog)
        dialog->exec();
}

// Commands whose work arrives with the help browser: start-up shows no home
// page until then.
MORROW_PENDING_COMMAND(HelpCommands, helpHome)
MORROW_PENDING_COMMAND(HelpCommands, helpBack)
MORROW_PENDING_COMMAND(HelpCommands, helpForward)
MORROW_PENDING_COMMAND(HelpCommands, helpPrevious)
MORROW_PENDING_COMMAND(HelpCommands, helpNext)
void HelpCommands::openHelp(const QString&) { notImplemented("openHelp"); }
