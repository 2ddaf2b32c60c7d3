// The source line tables: code addresses to source files and lines and back,
// with the folders in which relatively named source files are looked for.
//
// Run control's step over asks lineForAddress from its worker thread while
// the views ask from the GUI thread; the tables themselves change only while
// that worker is stopped, but the answer cache and the resolved names change
// on every lookup, so every operation holds the object's lock.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

struct LineEntry {
    QString file;  // the source file's canonical key
    int line = 0;
    int address = 0;
};

class SourceSymbols {
public:
    // Line numbers that mark code without a real source line (the second is
    // the first cut to 16 bits).
    static constexpr int kNoLine = 999999;
    static constexpr int kNoLine16 = 16959;
    // How far below an address lineForAddress looks for a line.
    static constexpr int kSearchBack = 512;
    // The prefix of a disassembly document's name.
    static constexpr const char* kDisassemblerPrefix = "disassembler:";

    SourceSymbols();
    virtual ~SourceSymbols();
    SourceSymbols(const SourceSymbols&) = delete;
    SourceSymbols& operator=(const SourceSymbols&) = delete;

    void setFolders(const QStringList& folders);
    QStringList folders() const;
    // Records that `address` belongs to `line` of `file`; with keepLowest a
    // line keeps the lowest address that carries it.
    void addLine(const QString& file, int line, int address, int region, bool keepLowest);
    // The source line of a code address; an empty file and -1 when none is
    // known.
    QPair<QString, int> lineForAddress(quint32 address, int region);
    // The code address of a source line (the line must carry code), or of a
    // line of a disassembly document; false and *address unchanged otherwise.
    bool addressesForLine(const QString& file, int line, int* address);
    // The address step per line of a disassembly document (one word a line).
    int disassemblyStride() const;
    void clear();

private:
    QPair<QString, int> findLine(quint32 address, int region);

    mutable QMutex mutex_;
    QStringList folders_;
    QList<QMap<quint32, QList<LineEntry>>*> addressTables_;
    QHash<QString, QHash<int, int>> lineTables_;
    QMap<QString, QString> resolvedNames_;
    bool cacheValid_ = false;
    QString cachedFile_;
    int cachedLine_ = -1;
    quint32 cachedAddress_ = 0;
    int cachedRegion_ = 0;
    int disassemblyStride_ = 1;
    QString lastFile_;
    QString lastCanonicalFile_;
};
