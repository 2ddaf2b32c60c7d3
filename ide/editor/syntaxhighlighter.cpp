#include "morrow/editor/syntaxhighlighter.h"

#include "morrow/editor/indenter.h"
#include "morrow/editor/parenthesismatcher.h"
#include "morrow/editor/textformats.h"

#include <QBrush>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace {

// A line given this state before a run reaches it always counts as changed
// by its highlighting, so QSyntaxHighlighter goes on to the line after it.
constexpr int kRunState = -2;
// Lines per run of the background, and the time one slice of runs may take
// before the event loop gets its turn (a keystroke waits no longer).
constexpr int kRunLines = 100;
constexpr qint64 kSliceNanoseconds = 3000000;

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
    // QSyntaxHighlighter's own destructor takes the colours off the text,
    // an edit this part must no longer follow.
    if (QTextDocument* text = document())
        disconnect(text, &QTextDocument::contentsChange, this, &SyntaxHighlighter::onContentsChange);
    background_ = false;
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
    if (inBackgroundMode()) {
        const QTextBlock block = currentBlock();
        if (!mayHighlight(block)) {
            // Left for later as it is: QSyntaxHighlighter would otherwise
            // clear the colours the line has.
            for (const QTextLayout::FormatRange& range : block.layout()->formats())
                setFormat(range.start, range.length, range.format);
            return;
        }
        if (currentBlockState() == kRunState)
            setCurrentBlockState(-1);
        // A run goes on to its last line whatever the states; from there on
        // only while they change.
        if (runLeft_ > 0 && --runLeft_ > 1) {
            QTextBlock next = block.next();
            if (next.isValid())
                next.setUserState(kRunState);
        }
        lastColoured_ = block;
    }
    auto* data = dynamic_cast<ExtraTextBlockData*>(currentBlockUserData());
    if (!data) {
        data = new ExtraTextBlockData;
        setCurrentBlockUserData(data);
    }
    data->clearBrackets();
    data->pass = pass_;
    highlightText(text + QLatin1Char(' '));
}

void SyntaxHighlighter::highlightText(const QString&) {}

// --- Highlighting in the background -------------------------------------------------

void SyntaxHighlighter::attach(QTextDocument* document) {
    if (document == this->document())
        return;
    if (slices_)
        slices_->stop();
    if (QTextDocument* old = this->document())
        disconnect(old, &QTextDocument::contentsChange, this, &SyntaxHighlighter::onContentsChange);
    background_ = behind_ = false;
    ordered_ = QTextCursor();
    setDocument(document);
    if (!document || document->blockCount() <= kBackgroundLines)
        return;
    // QSyntaxHighlighter has asked for the whole text to be highlighted when
    // the event loop next runs, and follows every edit from then on.  Here
    // this highlighter does both its own way: it takes back the request and
    // follows the edits itself, so that an edit colours the lines it touched
    // and those its states reach that are due, and no others.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    disconnect(document, SIGNAL(contentsChange(int, int, int)), this, SLOT(_q_reformatBlocks(int, int, int)));
    connect(document, &QTextDocument::contentsChange, this, &SyntaxHighlighter::onContentsChange);
    background_ = behind_ = true;
    ++pass_;
    ordered_ = QTextCursor(document);
    // Text typed where the ordered part ends belongs to the part below.
    ordered_.setKeepPositionOnInsert(true);
    if (!slices_) {
        slices_ = new QTimer(this);
        slices_->setInterval(0);
        connect(slices_, &QTimer::timeout, this, &SyntaxHighlighter::onBackgroundSlice);
    }
    slices_->start();
}

void SyntaxHighlighter::highlightAgain() {
    if (!inBackgroundMode()) {
        rehighlight();
        return;
    }
    ++pass_;
    behind_ = true;
    ordered_.setPosition(0);
    slices_->start();
}

void SyntaxHighlighter::rehighlight() {
    everything_ = true;
    ownChanges_ = true;
    QSyntaxHighlighter::rehighlight();
    ownChanges_ = false;
    everything_ = false;
    if (inBackgroundMode()) {
        behind_ = false;
        slices_->stop();
    }
}

bool SyntaxHighlighter::inBackgroundMode() const {
    return background_ && document() && ordered_.document() == document();
}

bool SyntaxHighlighter::highlightingBehind() const { return inBackgroundMode() && behind_; }

bool SyntaxHighlighter::isCurrent(const QTextBlock& block) const {
    if (block.position() < ordered_.position())
        return true;
    const auto* data = dynamic_cast<const ExtraTextBlockData*>(block.userData());
    return data && data->pass == pass_;
}

bool SyntaxHighlighter::mayHighlight(const QTextBlock& block) const {
    return !behind_ || everything_ || runLeft_ > 0 || isCurrent(block);
}

void SyntaxHighlighter::highlightRun(const QTextBlock& first, int count) {
    QTextBlock start = first;
    const bool extendsOrdered = first.position() <= ordered_.position();
    runLeft_ = count;
    lastColoured_ = QTextBlock();
    if (count > 1)
        start.setUserState(kRunState);
    const bool own = ownChanges_;
    ownChanges_ = true;
    rehighlightBlock(start);
    ownChanges_ = own;
    runLeft_ = 0;
    if (!extendsOrdered || !lastColoured_.isValid() || !behind_)
        return;
    const QTextBlock next = lastColoured_.next();
    if (next.isValid()) {
        ordered_.setPosition(std::max(ordered_.position(), next.position()));
    } else {
        ordered_.movePosition(QTextCursor::End);
        behind_ = false;
        slices_->stop();
    }
}

void SyntaxHighlighter::advance() {
    const QTextBlock block = document()->findBlock(ordered_.position());
    if (!block.isValid()) {
        behind_ = false;
        slices_->stop();
        return;
    }
    highlightRun(block, kRunLines);
}

void SyntaxHighlighter::highlightShown(const QTextBlock& first, const QTextBlock& last) {
    if (!highlightingBehind() || !first.isValid() || first.document() != document())
        return;
    const int lastNumber = last.isValid() ? last.blockNumber() : document()->blockCount() - 1;
    int number = first.blockNumber();
    for (QTextBlock block = first; block.isValid() && number <= lastNumber; block = block.next(), ++number) {
        if (!isCurrent(block)) {
            highlightRun(block, lastNumber - number + 1);
            return;
        }
    }
}

void SyntaxHighlighter::finishHighlighting() {
    while (highlightingBehind())
        advance();
}

void SyntaxHighlighter::onBackgroundSlice() {
    QElapsedTimer clock;
    clock.start();
    while (highlightingBehind() && clock.nsecsElapsed() < kSliceNanoseconds)
        advance();
    if (!highlightingBehind())
        slices_->stop();
}

// What QSyntaxHighlighter does on an edit: the lines it touched are
// highlighted, and the ones after them as long as the state a line ends
// with changes (here: as far as they are due).
void SyntaxHighlighter::onContentsChange(int from, int charsRemoved, int charsAdded) {
    if (ownChanges_ || !inBackgroundMode())
        return;
    QTextDocument* text = document();
    const QTextBlock first = text->findBlock(from);
    if (!first.isValid())
        return;
    QTextBlock last = text->findBlock(from + charsAdded + (charsRemoved > 0 ? 1 : 0));
    if (!last.isValid())
        last = text->lastBlock();
    const int count = std::max(1, last.blockNumber() - first.blockNumber() + 1);
    if (count <= kBackgroundLines) {
        highlightRun(first, count);
        return;
    }
    // A long text pasted or read in goes the way of a long text opened: the
    // lines on screen first, the rest in the background.
    ++pass_;
    behind_ = true;
    ordered_.setPosition(std::min(ordered_.position(), first.position()));
    slices_->start();
}
