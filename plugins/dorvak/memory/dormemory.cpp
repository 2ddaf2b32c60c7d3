/*
 * Holds the memory map read from an XML file and routes every word and block access through it to
 * the debug back end, refusing addresses no mapping covers and writes to ROM. readMemoryMap clears
 * everything, parses each mapping element with readMapping, and then lets checkOverlaps reject a
 * map whose mappings share addresses on one side. Only a map read without error is remembered in
 * mapFile_. programAndVerify fills the three per-side images_, either from the packer's per-side
 * listings or tag by tag through loadTag from the linker output. It then hands each side to
 * programSide, which writes or reads it back in batches through writeBlock and readBlock. The
 * images live for one such call only, cleared before and after it.
 */
#include "dorvak/plugin/memory/dormemory.h"

#include "progressdialog.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace {

// A hexadecimal attribute as QString::toInt reads it with base 16.
bool hexAttribute(const QDomElement& element, const QString& name, quint32* value) {
    // On failure toInt gives 0, so *value becomes 0 and the caller must test the result rather
    // than the value.
    bool ok = false;
    *value = quint32(element.attribute(name).toInt(&ok, 16));
    return ok;
}

// A memory tag as a literal of a scanf pattern: its per cent signs doubled,
// so that a tag from a map file can add no conversion.
QString literal(const QString& text) { return QString(text).replace(QLatin1Char('%'), QLatin1String("%%")); }

}  // namespace

DorMemory::DorMemory() = default;

DorMemory::~DorMemory() = default;

// Sides 0 to 2 get their own names; DataMemory and any other value fall through to "DM".
QString DorMemory::sideName(int side) {
    switch (side) {
    case ProgramMemory: return QStringLiteral("PM");
    case DataBank1: return QStringLiteral("DM1");
    case DataBank2: return QStringLiteral("DM2");
    }
    return QStringLiteral("DM");
}

// Forwards a loader's message as a serious one (second argument true), which is why loaders are
// connected here rather than to print.
void DorMemory::printErr(const QString& string) { emit print(string, true); }

void DorMemory::clearImages() {
    for (MemoryImage& image : images_)
        image.clear();
}

// Drops images, mappings and the remembered map path, so the next programAndVerify reads the map
// again; the result is always true.
bool DorMemory::clear() {
    clearImages();
    mappings_.clear();
    mapFile_.clear();
    return true;
}

// ---- the memory map ---------------------------------------------------------------

bool DorMemory::readMemoryMap(const QString& path) {
    // mapFile_ is emptied here and set only at the end, so a failure below leaves it empty and the
    // next programAndVerify reads the map again, even if earlier mappings stay in mappings_.
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit print(tr("Can't read file <%1>\n").arg(path));
        return false;
    }
    emit print(tr("Reading memory map from %1\n").arg(path));
    QDomDocument document;
    if (!document.setContent(&file)) {
        emit print(tr("%1 : Bad format\n").arg(path));
        return false;
    }
    // Only direct children of the root element are looked at; text and comment nodes are skipped,
    // and elements with another name are only warned about.
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement element = node.toElement();
        if (element.tagName() != QLatin1String("mapping")) {
            emit print(tr("Ignoring unrecognised tag '%1'\n").arg(element.tagName()));
            continue;
        }
        if (!readMapping(element, path))
            return false;
    }
    // ok starts true and checkOverlaps only ever sets it to false.
    bool ok = true;
    checkOverlaps(&ok);
    if (ok)
        mapFile_ = path;
    return ok;
}

bool DorMemory::readMapping(const QDomElement& element, const QString& path) {
    // The tag attribute is required only in LinkerOutput mode, since loadTag picks a mapping's
    // lines by it; otherwise it is read if present and is an empty string when absent.
    const bool linkerOutput = imageMode_ == LinkerOutput;
    for (const char* name : {"side", "addr", "size", "type", "tag"}) {
        if (!linkerOutput && qstrcmp(name, "tag") == 0)
            continue;
        if (!element.hasAttribute(QLatin1String(name))) {
            emit print(linkerOutput ? tr("'mapping' tag must have 'side' 'addr' 'size' 'type' and 'tag' attributes\n")
                                    : tr("'mapping' tag must have 'side' 'addr' 'size' and 'type' attributes\n"));
            return false;
        }
    }
    MemoryMapping mapping;
    // The name is optional and appears only in overlap, write-failure and verify messages.
    mapping.name = element.attribute(QStringLiteral("name"));
    mapping.tag = element.attribute(QStringLiteral("tag"));
    if (!hexAttribute(element, QStringLiteral("addr"), &mapping.start) ||
        !hexAttribute(element, QStringLiteral("size"), &mapping.size)) {
        // An address or a size that is not a number makes the file bad.
        emit print(tr("%1 : Bad format\n").arg(path));
        return false;
    }
    const QString side = element.attribute(QStringLiteral("side"));
    const QStringList sides = {QStringLiteral("pm"), QStringLiteral("dm1"), QStringLiteral("dm2")};
    // The side is matched case-insensitively to its index in the list: "pm" 0, "dm1" 1, "dm2" 2;
    // anything else, "dm" included, gives -1 and rejects the mapping.
    mapping.side = int(sides.indexOf(side.toLower()));
    if (mapping.side < 0) {
        emit print(tr("Memory side '%1' not recognised, assuming 'data'\n").arg(side));
        return false;
    }
    const QString type = element.attribute(QStringLiteral("type"));
    // Type names are matched case-sensitively, unlike the side; an unknown type is kept as Rom,
    // which makes writeWord and writeBlock refuse writes to it.
    if (type == QLatin1String("rom")) {
        mapping.type = Rom;
    } else if (type == QLatin1String("ram")) {
        mapping.type = Ram;
    } else if (type == QLatin1String("registers")) {
        mapping.type = Registers;
    } else {
        emit print(tr("Memory type '%1' not recognised, assuming ROM\n").arg(type));
        mapping.type = Rom;
    }
    // Child elements of a mapping carry nothing; each is only warned about.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        emit print(tr("Ignoring unrecognised tag '%1'\n").arg(child.tagName()));
    mappings_.append(mapping);
    return true;
}

void DorMemory::checkOverlaps(bool* ok) {
    // By side and start (file order among equal starts), each mapping is
    // compared only with the one reaching furthest before it: every mapping
    // that overlaps an earlier one is reported once, in n log n.
    QList<const MemoryMapping*> sorted;
    // Zero-size mappings cover nothing, and last() would give start - 1 (0xFFFFFFFF at start 0),
    // which would report overlaps that are not there, so they are kept out.
    for (const MemoryMapping& mapping : mappings_)
        if (mapping.size != 0)
            sorted.append(&mapping);
    std::stable_sort(sorted.begin(), sorted.end(), [](const MemoryMapping* a, const MemoryMapping* b) {
        return a->side != b->side ? a->side < b->side : a->start < b->start;
    });
    // reaching is the mapping of the current side with the highest last address so far. Example on
    // one side: A 0x0000 size 0x100, B 0x0010 size 0x10, C 0x0080 size 0x10. B starts before A's
    // last 0x00FF and is reported as 0x0010-0x001F; B ends sooner, so A stays reaching, and C is
    // reported against A as 0x0080-0x008F.
    const MemoryMapping* reaching = nullptr;
    for (const MemoryMapping* b : std::as_const(sorted)) {
        if (reaching && reaching->side == b->side && b->start <= reaching->last()) {
            const quint32 last = qMin(reaching->last(), b->last());
            emit print(QString::asprintf("Both %s and %s are mapped to 0x%.4X-0x%.4X of %s\n",
                                         qPrintable(reaching->name), qPrintable(b->name), b->start, last,
                                         qPrintable(sideName(b->side))));
            *ok = false;
        }
        // A new side resets reaching; within a side it moves only to a mapping that reaches
        // further.
        if (!reaching || reaching->side != b->side || b->last() > reaching->last())
            reaching = b;
    }
}

// DataMemory is resolved to a bank first: 0x7FFF goes to DM1, 0x8000 to DM2, and the address is
// then looked up unchanged among that bank's mappings. The first mapping in file order that covers
// it wins.
const MemoryMapping* DorMemory::findMapping(int side, unsigned address) const {
    if (side == DataMemory)
        side = address < 0x8000 ? DataBank1 : DataBank2;
    for (const MemoryMapping& mapping : mappings_)
        if (mapping.side == side && mapping.covers(address))
            return &mapping;
    return nullptr;
}

// NoMemory where no mapping covers the address, otherwise the mapping's Ram, Rom or Registers.
int DorMemory::memoryType(int side, unsigned address) const {
    const MemoryMapping* mapping = findMapping(side, address);
    return mapping ? mapping->type : NoMemory;
}

// ---- word and block access ----------------------------------------------------------

int DorMemory::readWord(int side, unsigned address, unsigned* value) {
    *value = 0;
    // *value is zeroed first, so a refused read leaves 0. The back end is told only whether the
    // side is program memory, so DM1, DM2 and DM addresses reach it unchanged; with no back end
    // set the read fails without a message.
    if (!findMapping(side, address)) {
        emit print(QString::asprintf("No memory at address 0x%.4X\n", address));
        return MemoryWord::Failed;
    }
    return debug_ ? debug_->readWord(side == ProgramMemory, address, value) : int(MemoryWord::Failed);
}

int DorMemory::writeWord(int side, unsigned address, unsigned value) {
    const MemoryMapping* mapping = findMapping(side, address);
    if (!mapping) {
        emit print(QString::asprintf("No memory at address 0x%.4X\n", address));
        return MemoryWord::Failed;
    }
    // ROM is refused here, before the back end; Ram and Registers are written.
    if (mapping->type == Rom) {
        emit print(QString::asprintf("No writable memory at address 0x%.4X\n", address));
        return MemoryWord::Failed;
    }
    if (!debug_)
        return MemoryWord::Failed;
    return debug_->writeWord(side == ProgramMemory, address, value);
}

// One back-end call per run of consecutive usable addresses. Example: count 6 with addresses 2 and
// 3 unmapped; words 0-1 go in one call, 2-3 get Failed, and 4-5 go in a second call when the loop
// ends.
template <bool Write>
void DorMemory::transferBlock(int side, unsigned start, int count, QVector<MemoryWord>* words) {
    // A negative count is treated as zero: an empty result and no calls.
    words->resize(qMax(count, 0));
    int runStart = -1;
    auto flush = [&](int end) {
        if (runStart < 0)
            return;
        const int length = end - runStart;
        QVector<MemoryWord> run(length);
        // For a write the caller's values go out each marked Done; whatever the back end leaves in
        // run then replaces the caller's entries.
        if (Write)
            for (int i = 0; i < length; ++i)
                run[i] = {(*words)[runStart + i].value, MemoryWord::Done};
        if (!debug_) {
            for (int i = 0; i < length; ++i)
                (*words)[runStart + i].status = MemoryWord::Failed;
        } else {
            if (Write)
                debug_->writeBlock(side == ProgramMemory, start + unsigned(runStart), length, &run);
            else
                debug_->readBlock(side == ProgramMemory, start + unsigned(runStart), length, &run);
            // Only as many entries as run still holds are copied back; any others keep what the
            // caller gave.
            for (int i = 0; i < length && i < run.size(); ++i)
                (*words)[runStart + i] = run[i];
        }
        // Reset so that the next usable address opens a new run.
        runStart = -1;
    };
    for (int i = 0; i < count; ++i) {
        const MemoryMapping* mapping = findMapping(side, start + unsigned(i));
        // For writes ROM counts as unusable too, so it splits runs like an unmapped address.
        const bool usable = mapping && (!Write || mapping->type != Rom);
        if (!usable) {
            // Flushing before marking this word keeps the back-end calls in address order.
            flush(i);
            (*words)[i].status = MemoryWord::Failed;
        } else if (runStart < 0) {
            runStart = i;
        }
    }
    // Flushes a run still open at the end of the range.
    flush(count);
}

void DorMemory::readBlock(int side, unsigned start, int count, QVector<MemoryWord>* words) {
    transferBlock<false>(side, start, count, words);
}

void DorMemory::writeBlock(int side, unsigned start, int count, QVector<MemoryWord>* words) {
    transferBlock<true>(side, start, count, words);
}

// ---- programming and verifying ----------------------------------------------------------

bool DorMemory::loadTag(const QString& path, const QString& tag) {
    // The whole linker output is read into scratch for this one tag; with no offset format, lines
    // matching neither the tag's pattern nor anything else are skipped.
    MemoryImage scratch;
    MemoryImageLoader loader;
    // The tag must end at a blank: DM must not read the lines of DM1.
    loader.setFormats(literal(tag) + QStringLiteral("%*[ \t]%lx %lx"), QString());
    // A word goes to a mapping with its tag; one that has none is refused.
    auto target = [this, &tag](quint32 address) -> const MemoryMapping* {
        for (const MemoryMapping& mapping : mappings_)
            if (mapping.tag == tag && mapping.covers(address))
                return &mapping;
        return nullptr;
    };
    const MemoryMapping* lastTarget = nullptr;
    // lastTarget remembers the mapping of the previous word, so consecutive words in one mapping
    // skip the scan of mappings_; a word that no mapping with this tag covers fails the load.
    loader.setAddressCheck([&](quint32 address) {
        if (!lastTarget || !lastTarget->covers(address))
            lastTarget = target(address);
        return lastTarget != nullptr;
    });
    connect(&loader, &MemoryImageLoader::print, this, &DorMemory::printErr);
    if (!loader.load(path, &scratch))
        return false;
    // Addresses are walked in 64 bits, so a walk ends at the top of the
    // address space.
    quint32 first = 0, last = 0;
    // Each block of scratch is split at mapping boundaries, and each piece goes into the image of
    // its mapping's side. Example: a block 0x0000-0x01FF under mappings 0x0000-0x00FF and
    // 0x0100-0x01FF of the tag is copied in two pieces.
    for (bool more = scratch.firstBlock(&first, &last); more; more = scratch.nextBlock(last, &first, &last)) {
        for (quint64 at = first; at <= last;) {
            const MemoryMapping* mapping = target(quint32(at));
            // Words that no mapping of the tag covers are stepped over one at a time.
            if (!mapping) {
                ++at;
                continue;
            }
            const quint32 end = qMin(last, mapping->last());
            MemoryImage& image = images_[size_t(mapping->side)];
            // addBlock with fill 0 first makes the range exist, merged with whatever an earlier
            // tag put on this side, and then each word is set.
            image.addBlock(quint32(at), end, 0);
            for (quint64 a = at; a <= end; ++a)
                image.setWord(quint32(a), scratch.word(quint32(a)));
            at = quint64(end) + 1;
        }
    }
    return true;
}

bool DorMemory::programAndVerify(const QDir& projectDirectory, const QString& mapFile, const QString& baseName,
                                 bool program, bool verify) {
    projectDirectory_ = projectDirectory;
    clearImages();
    // The map is read only when none is held or the path differs; a failed read leaves ok false,
    // which skips the loading and programming below.
    bool ok = (!mapFile_.isEmpty() && mapFile == mapFile_) || readMemoryMap(mapFile);
    if (program || verify) {
        // One listing per side, with "@address value" word lines and offset lines that set an
        // offset added to the addresses after them. Each side's words must lie in that side's
        // mappings, and the first side that fails stops the others.
        if (imageMode_ == PackedImages) {
            static const char* const kSuffixes[] = {".pm", ".dm1", ".dm2"};
            for (int side = 0; side < 3 && ok; ++side) {
                const QString path = QDir::cleanPath(
                    projectDirectory_.absoluteFilePath(baseName + QLatin1String(kSuffixes[side])));
                emit print(tr("Reading memory from '%1'...\n").arg(path));
                MemoryImageLoader loader;
                loader.setFormats(QStringLiteral("@%lx %lx"), QStringLiteral("// ROM START ADDRESS %lx"));
                const MemoryMapping* lastMapping = nullptr;
                loader.setAddressCheck([&](quint32 address) {
                    if (!lastMapping || !lastMapping->covers(address))
                        lastMapping = findMapping(side, address);
                    return lastMapping != nullptr;
                });
                connect(&loader, &MemoryImageLoader::print, this, &DorMemory::printErr);
                ok = loader.load(path, &images_[size_t(side)]);
            }
        } else {
            // One .dlo holds every tag; it is read once per distinct tag, and each pass routes
            // that tag's words to its mappings' sides.
            const QString path = QDir::cleanPath(projectDirectory_.absoluteFilePath(baseName + QStringLiteral(".dlo")));
            if (ok) {
                emit print(tr("Reading memory from '%1'...\n").arg(path));
                QStringList tags;
                for (const MemoryMapping& mapping : mappings_)
                    tags.append(mapping.tag);
                // Sorting fixes the order in which tags are loaded; removing duplicates loads a
                // tag shared by several mappings once.
                tags.sort();
                tags.removeDuplicates();
                for (const QString& tag : tags) {
                    if (!loadTag(path, tag)) {
                        ok = false;
                        break;
                    }
                }
            }
        }
        // All three sides are programmed before any is verified; the first failing side ends the
        // loop, and verifying is then skipped. A side with an empty image passes without a
        // back-end call.
        if (ok && program)
            for (int side = 0; side < 3 && ok; ++side)
                ok = programSide(side, images_[size_t(side)], true);
        if (ok && verify)
            for (int side = 0; side < 3 && ok; ++side)
                ok = programSide(side, images_[size_t(side)], false);
    }
    // The images are cleared on every path, so they never outlive one call; the map stays for the
    // next.
    clearImages();
    return ok;
}

bool DorMemory::programSide(int side, MemoryImage& image, bool program) {
    const QString text = (program ? tr("Programming") : tr("Verifying")) + QStringLiteral(" '") + sideName(side) +
                         QStringLiteral("'...\n");
    // The dialog's maximum is the image's word count, while done counts only the words under a
    // mapping of the side, so the bar can stop short of the end.
    const std::unique_ptr<QProgressDialog> progress = memoryProgressDialog(text, tr("Cancel"), image.wordCount());
    if (progress)
        progress->setValue(0);
    emit print(text);

    // Errors show 8 hex digits for program memory and 6 for data; both value fields are replaced,
    // giving for PM "expected 0x%.8X read 0x%.8X".
    const char* wordFormat = side == ProgramMemory ? "0x%.8X" : "0x%.6X";
    const QString errorFormat = QStringLiteral("Error at address 0x%.4X of %s : expected !! read !!\n")
                                    .replace(QLatin1String("!!"), QLatin1String(wordFormat));
    int errors = 0;
    int done = 0;
    quint32 first = 0, last = 0;
    for (bool more = image.firstBlock(&first, &last); more; more = image.nextBlock(last, &first, &last)) {
        // In 64 bits, so that the walk ends at the top of the address space.
        for (quint64 at = first; at <= last;) {
            const MemoryMapping* mapping = findMapping(side, quint32(at));
            if (!mapping) {
                ++at;  // words no mapping of the side covers are left out
                continue;
            }
            const quint32 end = qMin(last, mapping->last());
            // Batches of at most kBatchWords stay within one mapping. Example: a mapping
            // 0x0000-0x09FF gives batches at 0x0000 and 0x0400 of 1024 words, and at 0x0800 of
            // 512.
            for (quint64 batchStart = at; batchStart <= end; batchStart += kBatchWords) {
                const quint32 batch = quint32(batchStart);
                const int length = int(qMin<quint64>(kBatchWords, quint64(end) - batch + 1));
                QVector<MemoryWord> words(length);
                if (program) {
                    for (int i = 0; i < length; ++i)
                        words[i] = {image.word(batch + quint32(i)), MemoryWord::Failed};
                    writeBlock(side, batch, length, &words);
                    // ROM takes no writes by design; anywhere else a word
                    // that did not go in ends the programming.
                    if (mapping->type != Rom) {
                        for (int i = 0; i < length; ++i) {
                            if (words[i].status != MemoryWord::Done) {
                                emit print(QString::asprintf("Failed to write address 0x%.4X of %s\n",
                                                             batch + quint32(i), qPrintable(mapping->name)));
                                return false;
                            }
                        }
                    }
                } else {
                    // Verifying reads ROM too. Mismatches are counted over the whole side, and the
                    // tenth stops it at once.
                    readBlock(side, batch, length, &words);
                    for (int i = 0; i < length; ++i) {
                        const quint32 expected = image.word(batch + quint32(i));
                        if (words[i].value == expected)
                            continue;
                        emit print(QString::asprintf(qPrintable(errorFormat), batch + quint32(i),
                                                     qPrintable(mapping->name), expected, words[i].value));
                        if (++errors == 10) {
                            emit print(tr("Too many errors to continue\n"));
                            return false;
                        }
                    }
                }
                done += length;
                if (progress) {
                    // processEvents lets the dialog repaint and take a Cancel click between
                    // batches; a cancel ends the side with false.
                    QCoreApplication::processEvents();
                    progress->setValue(done);
                    if (progress->wasCanceled()) {
                        emit print(tr("Cancelled by user\n"));
                        return false;
                    }
                }
            }
            at = quint64(end) + 1;
        }
    }
    // A word that read back wrong fails the verification, however few there were.
    return errors == 0;
}
