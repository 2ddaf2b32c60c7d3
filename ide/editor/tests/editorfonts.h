// The editor in every font a user can give it: each family the options
// dialog offers, in a small, two usual and a large size, set on every format
// of the source editor's group.  For tests that hold what the editor shows
// beside what it paints, whatever fonts the machine has.
#pragma once

#include "morrow/editor/textformats.h"

#include <QList>
#include <QString>

#include <string>

struct EditorFont {
    QString family;
    int size = 0;

    std::string name() const { return (family + QStringLiteral(" %1").arg(size)).toStdString(); }
};

inline QList<EditorFont> editorFontsToTry() {
    QList<EditorFont> fonts;
    for (const QString& family : TextFormats::editorFontFamilies())
        for (int size : {8, 10, 13, 18})
            fonts.append({family, size});
    return fonts;
}

inline void useEditorFont(TextFormats& formats, const EditorFont& font) {
    const QString group = formats.groupNames().value(0);
    for (const QString& format : formats.formatNames(group)) {
        formats.setFontFamily(group, format, font.family);
        formats.setFontSize(group, format, font.size);
    }
}
