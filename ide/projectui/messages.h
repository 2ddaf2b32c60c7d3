// The boxes of the project dialogs and the workspace tree: information
// boxes titled "Morrow", asked through the prompter.
#pragma once

#include "prompter/prompter.h"

#include <QString>

namespace projectui {

inline QString messageTitle() { return QStringLiteral("Morrow"); }

inline QMessageBox::StandardButton inform(QWidget* parent, const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                          QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    return prompter::information(parent, messageTitle(), text, buttons, defaultButton);
}

}  // namespace projectui
