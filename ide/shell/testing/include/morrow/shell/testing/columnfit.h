// Whether a tree view's columns hold their texts, as a user sees them: for
// tests that size columns to what they show, in whatever font.
#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QList>
#include <QStringList>
#include <QTreeView>

namespace columnfit {

// The texts that the view's first `columns` columns cut short, each named
// with its place: a header text wider than its section, or a shown cell
// whose text is wider than the room its column gives it (the room the
// delegate needs for text, icon and margins counts, so an elided text is
// found too).  Rows whose first column spans the row are left out.  Empty
// when everything fits.
inline QStringList textsCutShort(const QTreeView& view, int columns) {
    QStringList cut;
    const QHeaderView* header = view.header();
    for (int column = 0; column < columns && !header->isHidden(); ++column) {
        const QString title = view.model()->headerData(column, Qt::Horizontal).toString();
        const int width = header->sectionSize(column);
        if (header->fontMetrics().horizontalAdvance(title) > width || header->sectionSizeHint(column) > width)
            cut << QStringLiteral("header %1 '%2' in %3 pixels").arg(column).arg(title).arg(width);
    }
    for (QModelIndex row = view.model()->index(0, 0); row.isValid(); row = view.indexBelow(row)) {
        if (view.isFirstColumnSpanned(row.row(), row.parent()))
            continue;
        for (int column = 0; column < columns; ++column) {
            const QModelIndex cell = row.siblingAtColumn(column);
            const QString text = cell.data().toString();
            const QVariant ownFont = cell.data(Qt::FontRole);
            const QFontMetrics metrics(ownFont.isValid() ? ownFont.value<QFont>().resolve(view.font()) : view.font());
            const int room = view.visualRect(cell).width();
            if (metrics.horizontalAdvance(text) > room || view.sizeHintForIndex(cell).width() > room)
                cut << QStringLiteral("row '%1' column %2 '%3' in %4 pixels")
                           .arg(row.data().toString())
                           .arg(column)
                           .arg(text)
                           .arg(room);
        }
    }
    return cut;
}

// Fonts a user may choose: every family the machine has (few or many) in a
// small, a usual and a large size.
inline QList<QFont> fontsToTry() {
    QList<QFont> fonts;
    for (const QString& family : QFontDatabase::families())
        for (int size : {7, 10, 18}) {
            QFont font(family);
            font.setPointSize(size);
            fonts << font;
        }
    if (fonts.isEmpty())
        fonts << QFont();
    return fonts;
}

}  // namespace columnfit
