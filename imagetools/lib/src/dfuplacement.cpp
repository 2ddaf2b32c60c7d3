// Where each input of an upgrade file goes: the single VX01 slot of its kind,
// an entry of the matching VX2-or-later table, both, or nowhere, decided by
// the variants, flash geometries, VM versions and trap sets that the input
// declares and that the stacks already placed provide.
#include <algorithm>

#include "imagetools/application.h"
#include "imagetools/dfuimage.h"
#include "imagetools/numbertext.h"

namespace imagetools {

namespace {

using namespace messages;

// A VM version keeps the major number in the high byte and the minor in the low byte, so 0x0402 is
// major 4, minor 2.
Word major(Word version) { return version >> 8; }
Word minor(Word version) { return version & 0xFF; }

// A one-word part is the single 0xFFFF made for an empty application file. A read application's
// part is its byte length followed by its words.
bool isEmptyApplicationPart(const WordVector& part) { return part.size() == 1; }

}  // namespace

// Returns the stack record placed in the VX01 slot, or null when there is none.
const StackRecord* DFUImage::vx01Stack() const {
    for (const StackRecord& r : stackRecords_)
        if (r.vx01)
            return &r;
    return nullptr;
}

// Records the build, VM version, trap sets, file-system version, variant and geometry of each
// placed stack. Later applications, PS triples and file systems are checked against these records,
// and deviceVersion reads the builds.
void DFUImage::placeStack(FWImage& firmware, std::uint32_t offset, std::uint32_t& sizeField, bool vx01,
                          std::uint64_t variant, std::uint64_t flashGeometry) {
    // A stack-table entry is a stack's last place (its VX01 slot comes
    // first): there its prog words are handed over rather than copied.
    if (vx01)
        placeWords(firmware.progImage().words(), firmware.constImage().words(), offset, sizeField);
    else
        placeTakenWords(firmware.takeProgWords(), firmware.constImage().words(), offset, sizeField);
    StackRecord record;
    record.buildNumber = firmware.buildNumber();
    record.vmVersion = firmware.vmVersion();
    record.trapSets = firmware.trapSets();
    record.fileSystemVersion = firmware.fileSystemVersion();
    record.vx01 = vx01;
    record.variant = variant;
    record.flashGeometry = flashGeometry;
    stackRecords_.push_back(record);
}

// Returns true when, for some bit of the variant, the geometry has a bit no earlier stack with
// that variant bit covered. For example, a stack with variant bit 1 and geometry 0x3 hides a new
// variant-bit-1 stack with geometry 0x2, but not one with 0x4. A zero geometry is never visible.
bool DFUImage::isStackVisible(std::uint64_t variant, std::uint64_t flashGeometry) {
    for (unsigned bit = 0; bit < 64; ++bit) {
        if (!((variant >> bit) & 1))
            continue;
        std::uint64_t existing = 0;
        for (const StackRecord& r : stackRecords_)
            if ((r.variant >> bit) & 1)
                existing |= r.flashGeometry;
        log(5, geometry(MaskBits(existing)));
        if (flashGeometry & ~existing)
            return true;
    }
    return false;
}

// Tries the stack for the VX01 slot, then for the stack table, and fails outright only when both
// are full or the files cannot be read. It returns true when the stack was placed or found
// redundant; redundant inputs are listed in redundant_.
bool DFUImage::addStacks(const std::string& prog, const std::string& data) {
    const bool tableFull = std::all_of(header_.stacks.begin(), header_.stacks.end(),
                                       [](const DfuStackEntry& e) { return e.size != 0; });
    if (header_.vx01StackSize != 0 && tableFull) {
        log(1, result("File", false));
        return false;
    }
    FWImage firmware(log_, 0);
    if (!firmware.readFiles(prog, data)) {
        log(1, result("File", false));
        return false;
    }
    const std::uint64_t V = firmware.variant();
    log(1, "Veltrix Variant = " + MaskBits(V) + "\n");
    const std::uint64_t G = firmware.flashGeometry();
    log(1, "Flash Geometry = " + MaskBits(G) + "\n");

    bool placed = false;
    bool redundant = false;
    bool placedVx01 = false;
    // A variant of 0 counts as VX01-capable. The first such stack takes the slot right after the
    // header, with geometry 0xF when it declares none.
    if (V != 0 && !(V & kVx01Variant)) {
        log(2, notA(prog, kVx01Stack));
    } else if (header_.vx01StackSize != 0) {
        log(1, noSpace(kVx01Stack));
        redundant = true;
    } else {
        const std::uint64_t geometry = G != 0 ? G : 0xF;
        placeStack(firmware, header_.headerLength / 2, header_.vx01StackSize, true, kVx01Variant, geometry);
        formatLevel_ = 2;
        log(1, added(prog, kVx01Stack));
        placed = placedVx01 = true;
    }

    if (header_.type == 2 || header_.type == 3) {
        if (!(V & ~kVx01Variant)) {
            log(2, notA(prog, kVx2Stack));
        } else {
            // Entries fill from the front, so the count of entries with a variant is the index of
            // the first free one.
            const auto d = static_cast<std::size_t>(std::count_if(
                header_.stacks.begin(), header_.stacks.end(), [](const DfuStackEntry& e) { return e.variant != 0; }));
            if (d == kDfuTableEntries) {
                log(1, noSpace(kVx2Stack));
            } else if (isStackVisible(V, G)) {
                header_.stacks[d].variant = V;
                header_.stacks[d].flashGeometry = G;
                placeStack(firmware, regionEnd(DfuRegion::StackTable), header_.stacks[d].size, false, V, G);
                log(1, added(prog, kVx2Stack));
                placed = true;
                redundant = false;
            } else {
                log(1, hidden(prog));
                // A hidden stack is reported redundant only when it did not also take the VX01
                // slot.
                redundant = !placedVx01;
            }
        }
    }
    log(1, result("File", placed));
    if (redundant)
        redundant_ += "\n" + prog + " and " + data + ".";
    return placed || redundant;
}

void DFUImage::logApplicationValue(Word version, std::uint64_t trapSets, std::uint32_t byteLength) {
    log(5, value(Hex4(version) + "/" + MaskBits(trapSets) + "/" + Hex4(byteLength)));
}

// Decides whether an application may take the VX01 application slot. With no stack and no PS
// triple yet it is accepted unchecked. If anything is placed, a VX01 stack must exist, or it is
// rejected.
bool DFUImage::addOldApplication(std::uint64_t trapSets, Word vmVersion, const WordVector& part,
                                 const std::string& name) {
    if (header_.vx01ApplicationSize != 0) {
        log(1, noSpace(kVx01App));
        return false;
    }
    const bool noPs = header_.vx01PsSizes == std::array<std::uint32_t, 3>{} && header_.psUpdates[0].variant == 0;
    if (!anyStackPlaced() && noPs) {
        log(1, added(name, kVx01App));
        return true;
    }
    if (const StackRecord* stack = vx01Stack()) {
        // A VX01 stack that declares a VM version needs the same major number, a minor at least
        // the application's, and all application trap sets among its own. For example, stack
        // 0x0405 accepts 0x0403 but not 0x0406 or 0x0503; an empty part skips this check.
        if (stack->vmVersion != 0 && !isEmptyApplicationPart(part)) {
            const bool matches = major(stack->vmVersion) == major(vmVersion) &&
                                 minor(stack->vmVersion) >= minor(vmVersion) && (trapSets & ~stack->trapSets) == 0;
            if (!matches) {
                log(1, vx01Conflict(name));
                return false;
            }
        }
        log(1, added(name, kVx01App));
        return true;
    }
    log(1, added(name + " not", kVx01App));
    return false;
}

// Finds a table entry for an application or for a file system that names an application version.
// `table` reports which entries are used, and `slot` stays -1 unless the entry is accepted.
bool DFUImage::addNewerApplication(std::uint64_t trapSets, Word version, const WordVector& part,
                                   const std::string& name, const fsapp_headerinfo& table, int& slot) {
    slot = -1;
    if (header_.type < 2)
        return false;
    std::size_t used = 0;
    for (std::size_t i = 0; i < kDfuTableEntries; ++i)
        if (table.size(i) != 0)
            ++used;
    if (used == kDfuTableEntries) {
        log(1, noSpace(kVx2App));
        return false;
    }
    bool accepted = false;
    if (!anyStackPlaced()) {
        if (!isEmptyApplicationPart(part))
            logApplicationValue(version, trapSets, part.byteSize());
        accepted = true;
    } else {
        // Only non-VX01 stacks count, so a file holding only a VX01 stack accepts nothing here.
        // Mismatches are logged per stack even when a later stack matches.
        for (const StackRecord& stack : stackRecords_) {
            if (stack.vx01)
                continue;
            bool matches = true;
            if (major(stack.vmVersion) != major(version)) {
                log(2, mismatch(kFieldVmMajor));
                matches = false;
            }
            if (minor(stack.vmVersion) < minor(version)) {
                log(2, mismatch(kFieldVmMinor));
                matches = false;
            }
            if (trapSets & ~stack.trapSets) {
                log(2, mismatch(kFieldVmTrapsets));
                matches = false;
            }
            if (isEmptyApplicationPart(part)) {
                accepted = true;
                break;
            }
            if (matches) {
                logApplicationValue(version, trapSets, part.byteSize());
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            log(1, noStack(name));
            return false;
        }
    }
    // The slot is the count of used entries, which equals the first free index because entries
    // fill from the front.
    slot = static_cast<int>(used);
    log(1, added(name, kVx2App));
    return true;
}

void DFUImage::warnPriority() {
    if (header_.applications[0].size != 0 && header_.fileSystems[0].size != 0)
        log(1, "Warning: File Systems have priority over applications when being written to flash.\n");
}

// A missing file is reported and never placed; an empty file becomes the one-word placeholder. A
// valid application contributes its VM version and trap sets, and when the header type is 0
// nothing is read.
bool DFUImage::addApplication(const std::string& name) {
    const bool freeEntry = std::any_of(header_.applications.begin(), header_.applications.end(),
                                       [](const DfuApplicationEntry& e) { return e.size == 0; });
    const bool acceptable = header_.type != 0 && (header_.vx01ApplicationSize == 0 || freeEntry);
    bool read = false;
    bool placed = false;
    if (acceptable) {
        WordImageFile image;
        const std::int32_t base = image.read(name, kApplicationBase, WordImageFile::kNoHighBound);
        WordVector part;
        Word vmVersion = 0x0400;
        std::uint64_t trapSets = 1;
        // A -1 base with no read error is reported as a missing file; an image read with no words
        // is an empty application.
        if (base == -1 && image.readError().empty()) {
            log(1, missing(name));
        } else if (image.size() == 0 && image.readError().empty()) {
            part.append(0xFFFF);
            read = true;
        } else if (!image.readError().empty() || !ApplicationHeader(image).isValid()) {
            log(1, invalidApplication(name));
        } else {
            const ApplicationHeader header(image);
            vmVersion = header.versionWord();
            trapSets = header.trapSets().bits;
            part.append(static_cast<Word>(image.words().byteSize()));
            part.append(image.words());
            read = true;
        }
        if (read) {
            // The VX01 slot and a table entry are tried separately, so one application can fill
            // both and be stored twice.
            if (addOldApplication(trapSets, vmVersion, part, name)) {
                placeWords(part, regionEnd(DfuRegion::Vx01Stack), header_.vx01ApplicationSize);
                formatLevel_ = 2;
                placed = true;
            }
            int slot = -1;
            if (addNewerApplication(trapSets, vmVersion, part, name, ap_headerinfo(header_), slot)) {
                if (slot < 0) {
                    log(1, internalError("4"));
                } else {
                    DfuApplicationEntry& entry = header_.applications[std::size_t(slot)];
                    entry.vmVersion = vmVersion;
                    entry.trapSets = trapSets;
                    placeWords(part, regionEnd(DfuRegion::ApplicationTable), entry.size);
                    formatLevel_ = 2;
                    placed = true;
                }
            }
        }
    }
    if (!placed)
        redundant_ += "\n" + name;
    log(1, result("File", acceptable && read));
    warnPriority();
    return (acceptable && read) || !placed;
}

// Returns true when the variant has a bit outside VX01 and every PS table entry so far.
bool DFUImage::hasNewVariant(std::uint64_t variant) const {
    std::uint64_t known = kVx01Variant;
    for (const DfuPsEntry& e : header_.psUpdates)
        known |= e.variant;
    return (variant & ~known) != 0;
}

bool DFUImage::placeNewerPsTriple(std::array<PSImage, 3>& images, std::uint64_t variant, std::size_t entry) {
    if (!hasNewVariant(variant))
        return false;
    DfuPsEntry& e = header_.psUpdates[entry];
    e.variant = variant;
    for (std::size_t k = 0; k < 3; ++k)
        placeWords(images[k].words(), regionEnd(DfuRegion::PsTable), e.sizes[k]);
    return true;
}

// Reads up to three PS files ("." skips one), checks that they agree on a variant and appends a
// CRC to each non-empty one. It then tries the VX01 PS slots and then a PS table entry. Read and
// agreement failures return false; otherwise it returns true even when nothing was placed.
bool DFUImage::addPsTriples(const std::string& psFile, const std::string& stackPsFile, const std::string& appPsFile) {
    const std::array<std::string, 3> names = {psFile, stackPsFile, appPsFile};
    const std::string N = psFile + " and " + stackPsFile + " and " + appPsFile;
    std::array<PSImage, 3> images;

    auto fail = [&](bool beforeVx01Step) {
        if (beforeVx01Step)
            log(2, notA(N, kVx01PsTriple));
        log(2, notA(N, kVx2PsTriple));
        redundant_ += N + ".\n";
        log(1, result("Triple", false));
        return false;
    };

    for (std::size_t k = 0; k < 3; ++k) {
        if (names[k] == ".")
            continue;
        switch (images[k].parse(names[k])) {
        case PSImage::kRead: log(2, opened(names[k])); break;
        case PSImage::kCannotOpen: log(1, missing(names[k])); return fail(true);
        case PSImage::kUnreadable: log(1, unreadable(names[k])); return fail(true);
        case PSImage::kDuplicateKeys: log(1, duplicates(names[k])); return fail(true);
        case PSImage::kNoKeys: log(1, noKeys(names[k])); return fail(true);
        }
    }
    if (std::all_of(images.begin(), images.end(), [](const PSImage& p) { return p.words().empty(); })) {
        log(1, "Each triple must have at least one valid file.\n");
        return fail(true);
    }
    std::uint64_t V = 0;
    for (const PSImage& p : images)
        V |= p.variant();
    for (const PSImage& p : images) {
        // A file with variant 0 agrees with any other; two different nonzero variants make V their
        // OR, which differs from at least one of them.
        if (V != 0 && p.variant() != 0 && p.variant() != V) {
            log(1, "Triple has different Veltrix Variants.\n");
            return fail(true);
        }
    }
    for (PSImage& p : images)
        if (!p.words().empty())
            p.appendCrc();

    bool placed = false;
    // The three VX01 PS slots count as taken when any of their sizes is nonzero.
    const bool vx01Taken = header_.vx01PsSizes != std::array<std::uint32_t, 3>{};
    if (V != 0 && !(V & kVx01Variant)) {
        log(2, notA(N, kVx01PsTriple));
    } else if (V == 0 && vx01Taken) {
        log(1, "Triple must supply a Veltrix Variant.\n");
        return fail(false);
    } else if (vx01Taken) {
        log(2, noSpace(kVx01PsTriple));
    } else {
        // Each non-empty file goes at the end of its own VX01 region, and an empty one leaves its
        // size at 0.
        const DfuRegion regions[3] = {DfuRegion::Vx01Ps, DfuRegion::Vx01StackPs, DfuRegion::Vx01ApplicationPs};
        for (std::size_t k = 0; k < 3; ++k)
            if (!images[k].words().empty())
                placeWords(images[k].words(), regionEnd(regions[k]), header_.vx01PsSizes[k]);
        formatLevel_ = 2;
        log(2, tripleAdded(true, false));
        placed = true;
    }

    if (header_.type == 2 || header_.type == 3) {
        const auto freeEntry = std::find_if(header_.psUpdates.begin(), header_.psUpdates.end(),
                                            [](const DfuPsEntry& e) { return e.variant == 0; });
        if (!(V & ~kVx01Variant)) {
            log(2, notA(N, kVx2PsTriple));
        } else if (freeEntry == header_.psUpdates.end()) {
            log(2, noSpace(kVx2PsTriple));
        } else {
            // Offers an entry when the stack table is empty, or when a stack entry before the
            // first empty one shares a variant bit with the triple.
            bool offer = header_.stacks[0].variant == 0;
            for (std::size_t i = 0; !offer && i < kDfuTableEntries && header_.stacks[i].variant != 0; ++i)
                offer = (header_.stacks[i].variant & V) != 0;
            // placeNewerPsTriple also requires a variant bit not yet covered by VX01 or an earlier
            // PS entry.
            const bool placedNewer = offer &&
                                     placeNewerPsTriple(images, V, std::size_t(freeEntry - header_.psUpdates.begin()));
            log(2, tripleAdded(placedNewer, true));
            placed = placed || placedNewer;
        }
    }
    if (placed) {
        log(1, result("Triple", true));
    } else {
        redundant_ += N + ".\n";
        log(1, result("Triple", false));
    }
    return true;
}

// Refuses file systems once a VX01 stack is in the image. An image without an id is wrapped first
// and must then have an id and hold a file system. When stacks are placed, one must share its
// format version; it returns true even when nothing was placed.
bool DFUImage::addFileSystem(const std::string& name) {
    bool placed = false;
    if (vx01Stack() != nullptr) {
        log(1, "Cannot have File System in a VX01 compatible DFU file.\n");
    } else {
        SignedFileSystemImage image;
        image.read(name, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound);
        if (image.size() == 0) {
            log(1, missing(name));
        } else {
            if (!image.hasId())
                image.wrap();
            const FileSystemImage fs = image.fileSystem();
            if (!image.hasId() || !fs.isFileSystem()) {
                log(1, unreadable(name));
            } else {
                const Word v = fs.formatVersion();
                const bool versionKnown = !anyStackPlaced() ||
                                          std::any_of(stackRecords_.begin(), stackRecords_.end(),
                                                      [v](const StackRecord& r) { return r.fileSystemVersion == v; });
                if (!versionKnown) {
                    log(1, noStack(name));
                } else {
                    const Word a = fs.applicationVersion();
                    const std::uint64_t m = fs.trapSets().bits;
                    int slot = -1;
                    // With a nonzero application version the slot comes from the application
                    // rules; otherwise it is the next free file-system entry.
                    if (a != 0) {
                        if (addNewerApplication(m, a, image.words(), name, fs_headerinfo(header_), slot) && slot < 0)
                            log(1, internalError("5"));
                    } else {
                        const auto used = static_cast<int>(
                            std::count_if(header_.fileSystems.begin(), header_.fileSystems.end(),
                                          [](const DfuFileSystemEntry& e) { return e.size != 0; }));
                        if (used < int(kDfuTableEntries)) {
                            slot = used;
                            log(1, added(name, kFileSystem));
                        } else {
                            log(1, noSpace(kFileSystem));
                        }
                    }
                    if (slot >= 0) {
                        DfuFileSystemEntry& entry = header_.fileSystems[std::size_t(slot)];
                        entry.fileSystemVersion = v;
                        entry.applicationVersion = a;
                        entry.trapSets = m;
                        placeWords(image.words(), regionEnd(DfuRegion::FileSystemTable), entry.size);
                        // Level 0 makes finishHeader turn the header into type 3, padding it to
                        // the type-3 size.
                        formatLevel_ = 0;
                        placed = true;
                    }
                }
            }
        }
    }
    log(1, result("File", placed));
    if (!placed)
        redundant_ += "\n" + name;
    warnPriority();
    return true;
}

}  // namespace imagetools
