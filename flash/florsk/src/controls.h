// Small helpers the pages share for their controls.
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QString>

namespace florsk {

// A text that wraps.
inline QLabel* wrappedText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Checks the button of a radio group with this id, or none (-1 or unknown).
inline void checkButton(QButtonGroup* group, int id) {
    if (QAbstractButton* b = group->button(id)) {
        b->setChecked(true);
    } else if (QAbstractButton* checked = group->checkedButton()) {
        group->setExclusive(false);
        checked->setChecked(false);
        group->setExclusive(true);
    }
}

}  // namespace florsk
