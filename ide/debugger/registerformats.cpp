/*
 * Builds the list of display formats a register offers by keeping each entry of kRegisterFormats
 * whose bit is set in the given mask, with a translated label. It also turns such a list into
 * checkable menu actions that pass the chosen format to a callback.
 */
#include "morrow/debugger/registerformats.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

FormatChoices formatChoices(int supportedBits) {
    FormatChoices formats;
    for (const RegisterFormat& format : kRegisterFormats)
        if (supportedBits & format.bit)
            formats.append({format.displayFormat, QCoreApplication::translate("RegisterFormat", format.text)});
    return formats;
}

void addFormatActions(QMenu* menu, const FormatChoices& formats, int current, const std::function<void(int)>& choose) {
    // With zero or one choice no separator is added, but a single choice still gets its action.
    if (formats.size() > 1)
        menu->addSeparator();
    for (const auto& [format, text] : formats) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(format == current);
        QObject::connect(action, &QAction::triggered, menu, [choose, format = format] { choose(format); });
    }
}
