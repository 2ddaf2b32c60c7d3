// The DSP plug-in's picture of where the Dorvak DSP has memory: the memory
// map read from an XML file (mapped ranges of program memory and of the two
// data-memory banks, each RAM, ROM or registers), through which every word
// and block access of the IDE and of the plug-in goes to the debug back end,
// only where the map has memory and, for writes, only where that memory is
// writable.  Before debugging starts it loads the program's memory images
// from the build output and programs and verifies them.
//
// Memory sides are the IDE's memory spaces: 0 "PM" (program memory, 32-bit
// words), 1 "DM1" and 2 "DM2" (the data banks, 24-bit words) and 3 "DM",
// the whole data memory, whose address picks the bank (bank 2 from 0x8000).
#pragma once

#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/memory/memoryimage.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <array>

class QDomElement;

struct MemoryMapping {
    QString name;
    QString tag;  // the memory tag of the linker output's lines
    int side = 0;  // 0, 1 or 2
    int type = 0;  // DorMemory::MemoryType
    quint32 start = 0;
    quint32 size = 0;

    // A mapping that would run past the top of the address space ends there.
    quint32 last() const { return quint32(qMin<quint64>(quint64(start) + size - 1, 0xFFFFFFFFu)); }
    bool covers(quint32 address) const { return size != 0 && start <= address && address - start < size; }
};

class DorMemory : public QObject {
    Q_OBJECT
public:
    enum Side { ProgramMemory = 0, DataBank1 = 1, DataBank2 = 2, DataMemory = 3 };
    enum MemoryType { NoMemory = 0, Ram = 1, Rom = 2, Registers = 3 };
    // How the program's images come: the packer's listings (.pm, .dm1,
    // .dm2) or the linker output (.dlo).
    enum ImageMode { PackedImages = 1, LinkerOutput = 2 };
    // Words moved per back-end call while programming and verifying.
    static constexpr int kBatchWords = 1024;

    DorMemory();
    ~DorMemory() override;

    void setDebugger(DorDebugBase* debug) { debug_ = debug; }
    // The map is read for the mode: one read before is read again.
    void setImageMode(int mode) {
        imageMode_ = mode;
        mapFile_.clear();
    }
    bool clear();
    bool readMemoryMap(const QString& path);
    const QList<MemoryMapping>& mappings() const { return mappings_; }

    // Status 0 or 2 (MemoryWord's); a refused access prints why.
    int readWord(int side, unsigned address, unsigned* value);
    int writeWord(int side, unsigned address, unsigned value);
    // One back-end call per run of mapped (for writes: writable) addresses;
    // the others get status 2.
    void readBlock(int side, unsigned start, int count, QVector<MemoryWord>* words);
    void writeBlock(int side, unsigned start, int count, QVector<MemoryWord>* words);
    int memoryType(int side, unsigned address) const;
    // Reads the map first unless it is the one this object holds already (a
    // connect reads it once, then programs).
    bool programAndVerify(const QDir& projectDirectory, const QString& mapFile, const QString& baseName, bool program,
                          bool verify);

signals:
    void print(const QString& string, bool serious = false);

public slots:
    void printErr(const QString& string);

private:
    static QString sideName(int side);
    const MemoryMapping* findMapping(int side, unsigned address) const;
    bool readMapping(const QDomElement& element, const QString& path);
    void checkOverlaps(bool* ok);
    void clearImages();
    // The image lines of one tag of the linker output, to the sides whose
    // mappings carry that tag.
    bool loadTag(const QString& path, const QString& tag);
    bool programSide(int side, MemoryImage& image, bool program);
    template <bool Write>
    void transferBlock(int side, unsigned start, int count, QVector<MemoryWord>* words);

    QList<MemoryMapping> mappings_;
    QString mapFile_;  // the map the mappings were read from whole; empty: none
    std::array<MemoryImage, 3> images_;
    DorDebugBase* debug_ = nullptr;
    QDir projectDirectory_;
    int imageMode_ = LinkerOutput;
};
