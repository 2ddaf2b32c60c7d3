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
// scrolls to the last.  Of a batch larger than the area keeps, only the lines
// it keeps are laid out: a viewer that fell behind a fast chip catches up
// instead of laying out lines only to drop them, and so its queues stay short.
inline void appendToArea(QPlainTextEdit* area, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    const size_t kept = area->maximumBlockCount() > 0 ? static_cast<size_t>(area->maximumBlockCount()) : lines.size();
    const auto first = lines.size() > kept ? lines.end() - static_cast<std::ptrdiff_t>(kept) : lines.begin();
    std::string text;
    for (auto it = first; it != lines.end(); ++it) {
        const std::string& line = *it;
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
