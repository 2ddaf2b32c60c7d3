/*
 * Keeps a memory image as disjoint blocks of consecutive words, keyed by first address in a
 * std::map, and fills it from text listings. MemoryImageLoader::load turns each word line into an
 * address (plus the current offset) and a value. It gathers consecutive addresses into a Run and
 * hands each finished run to addBlock and then setWord. addBlock merges the blocks the new range
 * overlaps, so the walk with firstBlock and nextBlock sees sorted, disjoint blocks. find remembers
 * the last block it hit, so word-by-word access mostly skips the map search; every change to the
 * map forgets it.
 */
#include "dorvak/plugin/memory/memoryimage.h"

#include "dorvak/plugin/common/cursorsetter.h"
#include "progressdialog.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>

// ---- MemoryImage ----------------------------------------------------------

MemoryImage::~MemoryImage() = default;

// remembered_ would point into freed blocks, so it is reset with them.
void MemoryImage::clear() {
    blocks_.clear();
    remembered_ = nullptr;
}

// Example: blocks 0x10-0x1F and 0x30-0x3F, then add 0x18-0x35 with fill 0. begin steps back to the
// 0x10 block, which ends at 0x1F >= 0x18, and the union is 0x10-0x3F. The 0x10 block grows to 0x30
// words, the 0x30 block is copied at offset 0x20, and 0x18-0x35 is set to 0. Blocks that merely
// touch the range are left apart.
bool MemoryImage::addBlock(quint32 first, quint32 last, quint32 fill) {
    if (last < first)
        return true;  // no words to hold
    // The blocks the new range overlaps: the one holding `first`, if any,
    // and every one that starts inside the range.
    auto begin = blocks_.upper_bound(first);
    if (begin != blocks_.begin() && std::prev(begin)->second->last >= first)
        --begin;
    const auto end = blocks_.upper_bound(last);
    // No overlap: a new block of fill words.
    if (begin == end) {
        blocks_.emplace(
            first, std::make_unique<Block>(Block{first, last, QVector<quint32>(qsizetype(last - first) + 1, fill)}));
        return true;
    }
    const quint32 unionFirst = qMin(first, begin->second->first);
    const quint32 unionLast = qMax(last, std::prev(end)->second->last);
    // The lowest block grows in place when the union starts with it, so
    // words added inside or after a big block do not copy it.
    std::unique_ptr<Block> merged;
    auto other = begin;
    if (begin->second->first == unionFirst) {
        merged = std::move(begin->second);
        ++other;
    } else {
        merged = std::make_unique<Block>(Block{unionFirst, unionLast, {}});
    }
    // resize keeps a grown block's words at their offsets; a newly made block starts empty, so
    // every overlapped block, begin included, is copied in.
    merged->words.resize(qsizetype(unionLast - unionFirst) + 1);
    for (; other != end; ++other) {
        const Block& block = *other->second;
        std::copy(block.words.cbegin(), block.words.cend(), merged->words.begin() + (block.first - unionFirst));
    }
    // The fill comes after the copies, so the new range holds fill throughout.
    std::fill(merged->words.begin() + (first - unionFirst), merged->words.begin() + (qsizetype(last - unionFirst) + 1),
              fill);
    merged->first = unionFirst;
    merged->last = unionLast;
    // The erase below frees blocks that remembered_ may point to.
    remembered_ = nullptr;
    blocks_.erase(begin, end);
    blocks_.emplace(unionFirst, std::move(merged));
    return true;
}

bool MemoryImage::firstBlock(quint32* first, quint32* last) const {
    if (blocks_.empty()) {
        *first = *last = 0;
        return false;
    }
    *first = blocks_.begin()->second->first;
    *last = blocks_.begin()->second->last;
    return true;
}

// Blocks never overlap, so passing the previous block's last address gives the next block; with
// 0xFFFFFFFF nothing starts above it and the walk ends.
bool MemoryImage::nextBlock(quint32 after, quint32* first, quint32* last) const {
    const auto next = blocks_.upper_bound(after);
    if (next == blocks_.end()) {
        *first = *last = 0;
        return false;
    }
    *first = next->second->first;
    *last = next->second->last;
    return true;
}

// Summed in 64 bits and clamped, since one block can span 2^32 words.
int MemoryImage::wordCount() const {
    qint64 count = 0;
    for (const auto& entry : blocks_)
        count += qint64(entry.second->last - entry.second->first) + 1;
    return int(qMin<qint64>(count, std::numeric_limits<int>::max()));
}

// The block holding the address, if any, is the last one starting at or below it; a hit is
// remembered for the next call.
MemoryImage::Block* MemoryImage::find(quint32 address) const {
    if (remembered_ && remembered_->holds(address))
        return remembered_;
    auto after = blocks_.upper_bound(address);
    if (after == blocks_.begin())
        return nullptr;
    Block* block = std::prev(after)->second.get();
    if (!block->holds(address))
        return nullptr;
    remembered_ = block;
    return block;
}

quint32 MemoryImage::word(quint32 address) const {
    const Block* block = find(address);
    return block ? block->words[qsizetype(address - block->first)] : 0;
}

bool MemoryImage::setWord(quint32 address, quint32 value) {
    Block* block = find(address);
    if (!block)
        return false;
    block->words[qsizetype(address - block->first)] = value;
    return true;
}

// ---- MemoryImageLoader ---------------------------------------------------------

namespace {

// A line longer than kLineBuffer arrives in pieces, each tried against the formats on its own.
constexpr int kLineBuffer = 1024;
constexpr int kProgressLines = 2000;

// Consecutive words read, waiting to become one block.
struct Run {
    quint32 first = 0;
    QVector<quint32> words;

    Run() { words.reserve(1000); }
    bool open() const { return !words.isEmpty(); }
    // Past the top of the address space no word can follow.
    quint64 next() const { return quint64(first) + quint64(words.size()); }
    // addBlock merges the run with any overlapping blocks and setWord then writes each word, so a
    // later word at an address already in the image replaces it; the caller flushes only an open
    // run.
    void writeTo(MemoryImage* image) {
        image->addBlock(first, first + quint32(words.size()) - 1, 0);
        for (int i = 0; i < words.size(); ++i)
            image->setWord(first + quint32(i), words[i]);
        words.clear();
    }
};

}  // namespace

MemoryImageLoader::MemoryImageLoader()
    : lineFormat_(QStringLiteral("@%lx %lx")), offsetFormat_(QStringLiteral("// ROM START ADDRESS %lx")) {}

void MemoryImageLoader::setFormats(const QString& lineFormat, const QString& offsetFormat) {
    lineFormat_ = lineFormat;
    offsetFormat_ = offsetFormat;
}

bool MemoryImageLoader::load(const QString& path, MemoryImage* image) {
    CursorSetter busy(Qt::WaitCursor);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        emit print(tr("%1 : Could not open memory file.\nPlease choose 'Attach' from the Debug menu if you want to "
                      "start debugging without a memory image.")
                       .arg(path));
        return false;
    }
    // The file is read once to count lines for the dialog's maximum, then reopened to read from
    // the start.
    const int lineCount = int(file.readAll().count('\n')) + 1;
    file.close();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;

    // The dialog shows itself only when a load takes long; there is none
    // without a widget application.
    const std::unique_ptr<QProgressDialog> progress = memoryProgressDialog(tr("Reading memory file..."), tr("Cancel"),
                                                                           lineCount);

    const QByteArray lineFormat = lineFormat_.toLatin1();
    const QByteArray offsetFormat = offsetFormat_.toLatin1();
    bool ok = true;
    quint64 offset = 0;
    Run run;
    char line[kLineBuffer];
    qint64 length = 0;
    int linesRead = 0;
    int lineNumber = 1;  // of the file: a long line read in pieces is one
    while (ok && (length = file.readLine(line, kLineBuffer)) > 0) {
        unsigned long address = 0, value = 0;
        // A line that fills both conversions is a word; otherwise it is tried as an offset line.
        // With "@%lx %lx", "@1F A5" gives address 0x1F and value 0xA5.
        if (std::sscanf(line, lineFormat.constData(), &address, &value) == 2) {
            // Added in 64 bits: a word beyond the 32-bit addresses lands
            // nowhere, rather than at its address's low bits.
            const quint64 wide = address > std::numeric_limits<quint64>::max() - offset
                                     ? std::numeric_limits<quint64>::max()
                                     : quint64(address) + offset;
            const quint32 at = quint32(wide);
            // Both a too-wide address and one the check refuses stop the load; runs already
            // written stay in the image, and the open one is dropped.
            if (wide > 0xFFFFFFFFu || (inMap_ && !inMap_(at))) {
                emit print(tr("%1(%2) : address %3 is outside the memory map\n")
                               .arg(path)
                               .arg(lineNumber)
                               .arg(QString::number(wide, 16).toUpper()));
                ok = false;
                break;
            }
            // A word not directly after the open run flushes it: words at 0x10, 0x11 and then 0x20
            // give the block 0x10-0x11 and a new run at 0x20.
            if (run.open() && at != run.next())
                run.writeTo(image);
            if (!run.open())
                run.first = at;
            // The value is cut to 32 bits.
            run.words.append(quint32(value));
        } else if (!offsetFormat.isEmpty()) {
            unsigned long newOffset = 0;
            if (std::sscanf(line, offsetFormat.constData(), &newOffset) == 1)
                offset = newOffset;
        }
        // Only a piece ending in a newline advances the line number, so the pieces of a long line
        // share one.
        if (line[length - 1] == '\n')
            ++lineNumber;
        // Every 2000 lines the dialog is updated and a cancel is honoured; a cancel ends the loop
        // and drops the open run.
        if (++linesRead % kProgressLines == 0 && progress) {
            QCoreApplication::processEvents();
            progress->setValue(linesRead);
            if (progress->wasCanceled()) {
                emit print(tr("Cancelled by user\n"));
                ok = false;
            }
        }
    }
    // Writes the last run after a load that ended without error.
    if (ok && run.open())
        run.writeTo(image);
    file.close();
    return ok;
}
