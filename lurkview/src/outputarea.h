// The output areas of lurkview's windows: read-only text without wrapping
// that keeps its newest lines and always shows the last one.
#pragma once

#include <QPlainTextEdit>
#include <QScrollBar>

#include <string>
#include <vector>

namespace lurkview {

inline QPlainTextEdit* makeOutputArea(QWidget* parent, int keptLines) {
    auto* area = new QPlainTextEdit(parent);
    area->setReadOnly(true);
    area->setLineWrapMode(QPlainTextEdit::NoWrap);
    area->setMaximumBlockCount(keptLines);
    area->setUndoRedoEnabled(false);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return area;
}

// Appends lines (each may end in "\r\n", which is not shown) in one step and
// scrolls to the last.
inline void appendToArea(QPlainTextEdit* area, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    std::string text;
    for (const std::string& line : lines) {
        size_t length = line.size();
        while (length && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            --length;
        if (!text.empty())
            text += '\n';
        text.append(line, 0, length);
    }
    area->appendPlainText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

}  // namespace lurkview
