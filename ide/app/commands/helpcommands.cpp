#include "morrow/app/commands/helpcommands.h"

#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/app/navigator.h"
#include "morrow/core/canonicalfile.h"
#include "morrow/shell/ccsettings.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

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

// Home, previous and next walk the help contents; back and forward the
// history of the help view.
void HelpCommands::helpHome() {
    if (Navigator* navigator = window().navigator())
        navigator->helpHome();
}
void HelpCommands::helpPrevious() {
    if (Navigator* navigator = window().navigator())
        navigator->previous();
}
void HelpCommands::helpNext() {
    if (Navigator* navigator = window().navigator())
        navigator->next();
}
void HelpCommands::helpBack() { window().viewManager()->back(); }
void HelpCommands::helpForward() { window().viewManager()->forward(); }

void HelpCommands::openHelp(const QString& path) {
    if (Workspace* workspace = window().workspace())
        workspace->openHelpDocument(CanonicalFile(path).path());
}

// The help view's page, for the contents to follow.
void HelpCommands::sourceChanged(const QString& page) {
    if (Navigator* navigator = window().navigator())
        navigator->helpSourceChanged(page);
}
