#include "dorvak/memoryimage.h"

#include "dorvak/cursorsetter.h"
#include "progressdialog.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>

// ---- MemoryImage ----------------------------------------------------------

MemoryImage::~MemoryImage() { clear(); }

void MemoryImage::clear() {
    qDeleteAll(blocks_);
    blocks_.clear();
    remembered_ = nullptr;
}

bool MemoryImage::addBlock(quint32 first, quint32 last, quint32 fill) {
    auto* block = new Block{first, last, {}};
    if (last >= first) {
        block->words.fill(fill, int(last - first + 1));
        // Blocks this one overlaps become part of it; its own range keeps
        // the fill, the rest their words.
        for (int i = 0; i < blocks_.size();) {
            Block* other = blocks_[i];
            if (other->words.isEmpty() || other->last < first || other->first > last) {
                ++i;
                continue;
            }
            const quint32 unionFirst = qMin(block->first, other->first);
            const quint32 unionLast = qMax(block->last, other->last);
            QVector<quint32> words(int(unionLast - unionFirst + 1));
            for (quint32 a = other->first; a <= other->last; ++a)
                words[int(a - unionFirst)] = other->words[int(a - other->first)];
            for (quint32 a = block->first; a <= block->last; ++a)
                words[int(a - unionFirst)] = block->words[int(a - block->first)];
            block->first = unionFirst;
            block->last = unionLast;
            block->words = words;
            if (remembered_ == other)
                remembered_ = nullptr;
            delete blocks_.takeAt(i);
        }
    }
    int at = 0;
    while (at < blocks_.size() && blocks_[at]->first < block->last)
        ++at;
    blocks_.insert(at, block);
    return true;
}

bool MemoryImage::firstBlock(quint32* first, quint32* last) const {
    if (blocks_.isEmpty()) {
        *first = *last = 0;
        return false;
    }
    *first = blocks_.first()->first;
    *last = blocks_.first()->last;
    return true;
}

bool MemoryImage::nextBlock(quint32 after, quint32* first, quint32* last) const {
    for (const Block* block : blocks_) {
        if (block->first > after) {
            *first = block->first;
            *last = block->last;
            return true;
        }
    }
    *first = *last = 0;
    return false;
}

int MemoryImage::wordCount() const {
    quint32 first = 0, last = 0;
    int count = 0;
    for (bool more = firstBlock(&first, &last); more; more = nextBlock(last, &first, &last))
        if (last >= first)
            count += int(last - first + 1);
    return count;
}

MemoryImage::Block* MemoryImage::find(quint32 address) const {
    if (remembered_ && remembered_->holds(address))
        return remembered_;
    for (Block* block : blocks_) {
        if (block->holds(address)) {
            remembered_ = block;
            return block;
        }
    }
    return nullptr;
}

quint32 MemoryImage::word(quint32 address) const {
    const Block* block = find(address);
    return block ? block->words[int(address - block->first)] : 0;
}

bool MemoryImage::setWord(quint32 address, quint32 value) {
    Block* block = find(address);
    if (!block)
        return false;
    block->words[int(address - block->first)] = value;
    return true;
}

// ---- MemoryImageLoader ---------------------------------------------------------

namespace {

constexpr int kLineBuffer = 1024;
constexpr int kProgressLines = 2000;

// Consecutive words read, waiting to become one block.
struct Run {
    quint32 first = 0;
    QVector<quint32> words;

    Run() { words.reserve(1000); }
    bool open() const { return !words.isEmpty(); }
    quint32 next() const { return first + quint32(words.size()); }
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
    quint32 offset = 0;
    Run run;
    char line[kLineBuffer];
    int linesRead = 0;
    while (ok && file.readLine(line, kLineBuffer) > 0) {
        unsigned long address = 0, value = 0;
        if (std::sscanf(line, lineFormat.constData(), &address, &value) == 2) {
            const quint32 at = quint32(address) + offset;
            if (run.open() && at != run.next())
                run.writeTo(image);
            if (!run.open())
                run.first = at;
            run.words.append(quint32(value));
        } else if (!offsetFormat.isEmpty()) {
            unsigned long newOffset = 0;
            if (std::sscanf(line, offsetFormat.constData(), &newOffset) == 1)
                offset = quint32(newOffset);
        }
        if (++linesRead % kProgressLines == 0 && progress) {
            QCoreApplication::processEvents();
            progress->setValue(linesRead);
            if (progress->wasCanceled()) {
                emit print(tr("Cancelled by user\n"));
                ok = false;
            }
        }
    }
    if (ok && run.open())
        run.writeTo(image);
    file.close();
    return ok;
}
