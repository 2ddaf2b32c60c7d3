// The words a DSP memory should hold, as sorted blocks of consecutive word
// addresses, and the loader that fills them from a text file with one word a
// line (its address and its value in a scanf-style line format), such as the
// linker output's memory lines or the packer's memory listings.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <map>
#include <memory>

class MemoryImage {
public:
    MemoryImage() = default;
    virtual ~MemoryImage();
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    void clear();
    // A block from `first` to `last` (none when last is below first) with
    // every word `fill`, in address order.  A block that overlaps blocks
    // already there takes them in: one block covers them all, the new range
    // holding `fill`, so every word of the image stays reachable and the
    // words written last win.  Blocks are kept by address, so adding, the
    // walk and look-ups cost a logarithm of the block count.
    bool addBlock(quint32 first, quint32 last, quint32 fill);
    // The walk over the blocks: the first, then each next one starting after
    // the previous block's last address; false and zeros at the end.
    bool firstBlock(quint32* first, quint32* last) const;
    bool nextBlock(quint32 after, quint32* first, quint32* last) const;
    int wordCount() const;
    // 0 where no block holds the address; setWord is false there.
    quint32 word(quint32 address) const;
    bool setWord(quint32 address, quint32 value);

private:
    struct Block {
        quint32 first;
        quint32 last;
        QVector<quint32> words;
        bool holds(quint32 address) const { return first <= address && address <= last; }
    };
    Block* find(quint32 address) const;

    // By first address; blocks never overlap and none is empty.
    std::map<quint32, std::unique_ptr<Block>> blocks_;
    mutable Block* remembered_ = nullptr;
};

class MemoryImageLoader : public QObject {
    Q_OBJECT
public:
    MemoryImageLoader();

    // The line format takes the word's address and value (two unsigned
    // long conversions); the offset format one address offset added to the
    // word lines after it (empty: no offset lines).
    void setFormats(const QString& lineFormat, const QString& offsetFormat);
    // Which word addresses the image may hold (every 32-bit one when unset).
    // A word line at any other address, or at one beyond 32 bits, fails the
    // load with its file and line (runs read before it stay in the image, as
    // after a cancel).
    void setAddressCheck(std::function<bool(quint32)> inMap) { inMap_ = std::move(inMap); }
    // Adds the file's words to the image; false when the file cannot be
    // read, holds a word outside the memory map, or the user cancelled.
    bool load(const QString& path, MemoryImage* image);

signals:
    void print(const QString& string);

private:
    QString lineFormat_;
    QString offsetFormat_;
    std::function<bool(quint32)> inMap_;
};
