// Small helpers the pages share for their controls.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>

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

// Refills a drop-down list and widens its list part to the widest entry
// (never narrower than the box).
inline void refillDropDown(QComboBox* list, const QStringList& entries) {
    const QSignalBlocker quiet(list);
    list->clear();
    list->addItems(entries);
    int widest = 0;
    for (const QString& entry : entries)
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(entry));
    const int edge = list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int scroll = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    list->view()->setMinimumWidth(std::max(list->width(), widest + 2 * edge + scroll));
}

}  // namespace florsk
