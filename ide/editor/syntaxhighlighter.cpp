#include "morrow/editor/syntaxhighlighter.h"

#include "morrow/editor/indenter.h"
#include "morrow/editor/parenthesismatcher.h"
#include "morrow/editor/textformats.h"

#include <QBrush>

#include <algorithm>

namespace {

constexpr auto kBeforeColumn = [](const ExtraTextBlockData::Bracket& bracket, int column) {
    return bracket.position < column;
};

}  // namespace

void ExtraTextBlockData::addBracket(int position, QChar character) {
    // Highlighters record from left to right: appending is the usual case.
    if (brackets_.isEmpty() || brackets_.last().position < position) {
        brackets_.append({position, character});
        return;
    }
    const auto at = std::lower_bound(brackets_.begin(), brackets_.end(), position, kBeforeColumn);
    if (at != brackets_.end() && at->position == position)
        at->character = character;
    else
        brackets_.insert(at, {position, character});
}

int ExtraTextBlockData::indexAt(int position) const {
    const auto at = std::lower_bound(brackets_.begin(), brackets_.end(), position, kBeforeColumn);
    return at != brackets_.end() && at->position == position ? static_cast<int>(at - brackets_.begin()) : -1;
}

SyntaxHighlighter::SyntaxHighlighter()
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)),
      indenter_(new Indenter),
      parenthesisMatcher_(new ParenthesisMatcher(this)) {
    parenthesisMatcher_->addPair(QLatin1Char('('), QLatin1Char(')'));
    parenthesisMatcher_->addPair(QLatin1Char('['), QLatin1Char(']'));
    parenthesisMatcher_->addPair(QLatin1Char('{'), QLatin1Char('}'));
}

SyntaxHighlighter::SyntaxHighlighter(const TextFormats& formats) : SyntaxHighlighter() { setTextFormats(formats); }

SyntaxHighlighter::~SyntaxHighlighter() {
    delete indenter_;
    qDeleteAll(formats_);
}

void SyntaxHighlighter::setTextFormats(const TextFormats& formats) {
    const QVector<TextFormatGroup>& groups = formats.groups();
    if (!groups.isEmpty()) {
        const TextFormatGroup& first = groups.first();
        QTextCharFormat background;
        if (!first.formats.isEmpty())
            background.setBackground(QBrush(first.formats.first().background));
        *textFormat(0) = background;
        for (int k = 0; k < first.formats.size(); ++k)
            formats.charFormat(*textFormat(k + 1), k);
    }
    if (indenter_) {
        indenter_->setIndentMode(formats.indentMode());
        indenter_->setKeepTabs(formats.keepTabs());
        indenter_->setTabSize(formats.tabSize());
    }
}

void SyntaxHighlighter::setIndenter(Indenter* indenter) {
    if (indenter == indenter_)
        return;
    delete indenter_;
    indenter_ = indenter;
}

QTextCharFormat* SyntaxHighlighter::textFormat(int index) {
    QTextCharFormat*& format = formats_[index];
    if (!format)
        format = new QTextCharFormat;
    return format;
}

QTextCharFormat* SyntaxHighlighter::findTextFormat(int index) const { return formats_.value(index, nullptr); }

void SyntaxHighlighter::highlightBlock(const QString& text) {
    auto* data = dynamic_cast<ExtraTextBlockData*>(currentBlockUserData());
    if (!data) {
        data = new ExtraTextBlockData;
        setCurrentBlockUserData(data);
    }
    data->clearBrackets();
    highlightText(text + QLatin1Char(' '));
}

void SyntaxHighlighter::highlightText(const QString&) {}
