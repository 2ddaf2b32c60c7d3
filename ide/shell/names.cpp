/*
 * Refuses any name that holds a control character or a line or paragraph separator, answering a
 * translated reason in that case and an empty string otherwise. An empty name passes here, because
 * no character of it matches.
 */
#include "morrow/shell/names.h"

#include <QCoreApplication>

#include <algorithm>

namespace morrow {

QString nameRefusal(const QString& name) {
    // Other_Control takes in the C0 and C1 codes. For example, "a\tb" is refused because of the
    // tab, and U+2028 is refused as Separator_Line.
    const bool control = std::any_of(name.begin(), name.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
               c.category() == QChar::Separator_Paragraph;
    });
    if (!control)
        return QString();
    // The translation context "Names" must match the one the translation files use for this text.
    return QCoreApplication::translate("Names", "A name cannot hold a line end, a tab or another control character.");
}

}  // namespace morrow
