/*
 * Reads, builds, edits and writes a chunk file in which each chunk is a four-character id, a
 * 32-bit little-endian payload length and the payload, with VBV1 roots and LIST containers holding
 * child chunks. Reader parses the file into a tree of VbvChunk nodes linked through child and
 * next, and each node owns its children and the siblings that follow it. VbvFile searches and
 * edits this tree, keeping firmware FWDL chunks in a LIST of type "FW  " under the root and text
 * in a LIST of type "INFO". removeRange and splitAtErasedRuns cut FWDL chunks by word range, and
 * read_mem and FlashImageSerial_VBV::ReadFile replay their words into memory or a flash image.
 */
#include "flash/vbv.h"

#include "flash/imageserial.h"

#include "platform/clock.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr const char* kCopyright = "Copyright (C) Zykron Devices. All rights reserved.";

// Ids are compared on exactly four characters with case ignored, so "vbv1" matches "VBV1".
bool sameId(const char* a, const char* b) { return ::strncasecmp(a, b, 4) == 0; }

// Values are stored little-endian, low byte first.
void put16(FILE* file, uint16_t value) {
    std::fputc(value & 0xFF, file);
    std::fputc(value >> 8, file);
}

void put32(FILE* file, uint32_t value) {
    put16(file, static_cast<uint16_t>(value));
    put16(file, static_cast<uint16_t>(value >> 16));
}

bool get32(FILE* file, uint32_t& value) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4)
        return false;
    // bytes[3] is widened before the 24-bit shift, so the top byte never shifts into the sign bit
    // of an int.
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
    return true;
}

bool get16(FILE* file, uint16_t& value) {
    unsigned char bytes[2];
    if (std::fread(bytes, 1, 2, file) != 2)
        return false;
    value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

// Reads words as they come, so that a length that the file does not hold
// never turns into a large allocation.
bool getWords(FILE* file, std::vector<uint16_t>& words, size_t count) {
    words.clear();
    // The reservation is capped at 65536 words, and the vector grows past that only as real words
    // arrive.
    words.reserve(std::min<size_t>(count, 65536));
    for (size_t i = 0; i < count; ++i) {
        uint16_t word = 0;
        if (!get16(file, word))
            return false;
        words.push_back(word);
    }
    return true;
}

// next is cleared before each delete because the destructor also frees next. This way each delete
// frees one chunk and its children, and the loop walks the siblings without recursing.
void deleteList(VbvChunk* chunk) {
    while (chunk) {
        VbvChunk* next = chunk->next;
        chunk->next = nullptr;
        delete chunk;
        chunk = next;
    }
}

// The size of a chunk with its header, its own data and its children.
uint32_t chunkSize(const VbvChunk* chunk) {
    // writeOwnData(nullptr) returns the payload size without writing anything. A LIST holding one
    // VERF, for example, gives 8 + 4 + (8 + 2) = 22.
    uint32_t size = 8 + chunk->writeOwnData(nullptr);
    for (const VbvChunk* c = chunk->child; c; c = c->next)
        size += chunkSize(c);
    return size;
}

bool writeChunkTree(const VbvChunk* chunk, FILE* file, bool siblings) {
    // With siblings false only the given chunk and its subtree are written. Children are always
    // written together with their siblings.
    for (; chunk; chunk = siblings ? chunk->next : nullptr) {
        std::fwrite(chunk->id, 1, 4, file);
        // The length field excludes the 8-byte header itself.
        put32(file, chunkSize(chunk) - 8);
        chunk->writeOwnData(file);
        writeChunkTree(chunk->child, file, true);
    }
    // The result of the nested call is not checked, but fwrite errors stay set in the stream, so
    // this final ferror check catches them.
    return !std::ferror(file);
}

struct Reader {
    // Chunks nest far less deeply than this in any file the suite writes;
    // a deeper file is corrupt (and must not exhaust the stack).
    static constexpr int kMaxDepth = 64;

    FILE* file;
    // Every assignment first checks for VBV_OK, so the first error recorded is the one reported.
    int error = VbvFile::VBV_OK;
    int depth = 0;

    // Reads chunks until the budget runs out; null with `failed` when the
    // list is corrupt.
    VbvChunk* readList(int64_t budget, bool topLevel, bool& failed) {
        // depth counts nested readList calls, and a list nested more than 64 deep fails as
        // corrupt.
        if (++depth > kMaxDepth) {
            --depth;
            failed = true;
            if (error == VbvFile::VBV_OK)
                error = VbvFile::VBV_CORRUPT;
            return nullptr;
        }
        VbvChunk* first = readChunks(budget, topLevel, failed);
        --depth;
        return first;
    }

    VbvChunk* readChunks(int64_t budget, bool topLevel, bool& failed) {
        VbvChunk* first = nullptr;
        VbvChunk* last = nullptr;
        // budget is the number of bytes left in the enclosing chunk's length. A short read at end
        // of file ends the list without an error.
        while (budget > 0) {
            char id[5] = {};
            uint32_t length = 0;
            if (std::fread(id, 1, 4, file) != 4 || !get32(file, length))
                break;
            // A chunk that claims more than remains is corrupt: with a budget of 20, a length of
            // 16 needs 24 bytes and fails.
            if (int64_t(length) + 8 > budget) {
                failed = true;
                break;
            }
            budget -= int64_t(length) + 8;
            VbvChunk* chunk = readChunk(id, length, failed);
            if (!chunk) {
                // A null result without failed means the chunk's payload did not fit its kind, and
                // this is tolerated only for the last chunk in the budget.
                if (budget == 0 && !failed)
                    break;  // an unreadable last chunk is dropped
                failed = true;
                break;
            }
            (last ? last->next : first) = chunk;
            last = chunk;
            // At the top level reading stops at the first VBV1 chunk, so any bytes after it are
            // never read.
            if (topLevel && chunkKind(chunk->id) == VBV_ROOT)
                return first;
        }
        if (failed) {
            deleteList(first);
            if (error == VbvFile::VBV_OK)
                error = VbvFile::VBV_CORRUPT;
            return nullptr;
        }
        // Reaching this point at the top level means the loop ended without meeting a VBV1 chunk.
        if (topLevel) {
            // The file ended before any "VBV1" chunk.
            deleteList(first);
            failed = true;
            if (error == VbvFile::VBV_OK)
                error = VbvFile::VBV_CORRUPT;
            return nullptr;
        }
        return first;
    }

    VbvChunk* readChunk(const char* id, uint32_t length, bool& failed) {
        switch (chunkKind(id)) {
        case VBV_ROOT: {
            auto* chunk = new VbvChunk(id);
            // The root's children are read within the root's own length.
            chunk->child = readList(length, false, failed);
            if (failed) {
                delete chunk;
                return nullptr;
            }
            return chunk;
        }
        case VBV_VERF: {
            uint16_t version = 0;
            if (length != 2 || !get16(file, version))
                return nullptr;
            // A version of 256 or more is reported as VBV_TOO_NEW rather than as corrupt.
            if (version >= 256) {
                error = VbvFile::VBV_TOO_NEW;
                failed = true;
                return nullptr;
            }
            return new VbvChunkVerf(version);
        }
        case VBV_LIST: {
            char type[5] = {};
            if (length < 4 || std::fread(type, 1, 4, file) != 4)
                return nullptr;
            auto* chunk = new VbvChunkList(type);
            // The children occupy the payload that follows the 4-byte list type.
            chunk->child = readList(int64_t(length) - 4, false, failed);
            if (failed) {
                delete chunk;
                return nullptr;
            }
            return chunk;
        }
        case VBV_FWDL: {
            uint32_t address = 0;
            // The payload must be a 4-byte address plus at least one whole word, so a length of 10
            // gives an address and 3 words.
            if (length < 6 || length % 2 != 0 || !get32(file, address))
                return nullptr;
            auto* chunk = new VbvChunkFwdl(address);
            if (!getWords(file, chunk->words, (length - 4) / 2)) {
                delete chunk;
                return nullptr;
            }
            return chunk;
        }
        case VBV_SLTP: {
            uint32_t pointer = 0;
            if (length != 4 || !get32(file, pointer))
                return nullptr;
            return new VbvChunkSltp(pointer);
        }
        case VBV_VMEQ: {
            auto* chunk = new VbvChunkVmeq();
            // The payload must be exactly 8 bytes: a 32-bit value followed by two 16-bit words.
            if (length != 8 || !get32(file, chunk->value) || !get16(file, chunk->first) ||
                !get16(file, chunk->second)) {
                delete chunk;
                return nullptr;
            }
            return chunk;
        }
        default: {
            // Unknown ids, info ids included, are kept as raw words, with at most 65536 bytes and
            // an even length.
            if (length > 65536 || length % 2 != 0)
                return nullptr;
            auto* chunk = new VbvChunkGeneral(id);
            if (!getWords(file, chunk->words, length / 2)) {
                delete chunk;
                return nullptr;
            }
            return chunk;
        }
        }
    }
};

// The result is cut to at most 255 characters.
std::string formatted(const char* format, const char* path) {
    char text[256];
    std::snprintf(text, sizeof text, format, path);
    return text;
}

}  // namespace

int chunkKind(const char* id) {
    if (sameId(id, "VBV1"))
        return VBV_ROOT;
    if (sameId(id, "VERF"))
        return VBV_VERF;
    if (sameId(id, "LIST"))
        return VBV_LIST;
    if (sameId(id, "FWDL"))
        return VBV_FWDL;
    if (sameId(id, "SLTP"))
        return VBV_SLTP;
    if (sameId(id, "VMEQ"))
        return VBV_VMEQ;
    // The info ids are checked only after the specific kinds, and any id that matches none of them
    // is VBV_GENERAL.
    for (const char* info : {"IBIN", "IBIS", "ICMT", "ICOP", "ICRO"})
        if (sameId(id, info))
            return VBV_INFO;
    return VBV_GENERAL;
}

// The id is copied up to four characters and padded with spaces, so "FW" becomes "FW  ".
VbvChunk::VbvChunk(const char* chunkId) {
    std::memset(id, 0, sizeof id);
    std::memcpy(id, chunkId, std::min<size_t>(4, std::strlen(chunkId)));
    for (size_t i = std::strlen(id); i < 4; ++i)
        id[i] = ' ';
}

// Destroying a chunk frees its whole subtree and every sibling after it, which is why callers
// clear next before deleting a single chunk.
VbvChunk::~VbvChunk() {
    deleteList(child);
    deleteList(next);
}

// A plain chunk has no payload of its own, only its header and children.
uint32_t VbvChunk::writeOwnData(FILE*) const { return 0; }

// With append false the chunk is pushed onto the front of the child list. With append true it goes
// at the end, or becomes the only child when the list is empty.
void VbvChunk::link(VbvChunk* chunk, bool append) {
    if (!append || !child) {
        chunk->next = append ? nullptr : child;
        child = chunk;
        return;
    }
    VbvChunk* last = child;
    while (last->next)
        last = last->next;
    last->next = chunk;
}

uint32_t VbvChunkVerf::writeOwnData(FILE* file) const {
    if (file)
        put16(file, version);
    return 2;
}

VbvChunkList::VbvChunkList(const char* listType) : VbvChunk("LIST") {
    std::memset(type, 0, sizeof type);
    std::memcpy(type, listType, std::min<size_t>(4, std::strlen(listType)));
    for (size_t i = std::strlen(type); i < 4; ++i)
        type[i] = ' ';
}

uint32_t VbvChunkList::writeOwnData(FILE* file) const {
    if (file)
        std::fwrite(type, 1, 4, file);
    return 4;
}

uint32_t VbvChunkSltp::writeOwnData(FILE* file) const {
    if (file)
        put32(file, pointer);
    return 4;
}

uint32_t VbvChunkVmeq::writeOwnData(FILE* file) const {
    if (file) {
        put32(file, value);
        put16(file, first);
        put16(file, second);
    }
    return 8;
}

uint32_t VbvChunkGeneral::writeOwnData(FILE* file) const {
    if (file)
        for (uint16_t w : words)
            put16(file, w);
    return static_cast<uint32_t>(words.size() * 2);
}

uint32_t VbvChunkFwdl::writeOwnData(FILE* file) const {
    if (file)
        put32(file, address);
    // An FWDL payload is the 4-byte address followed by the words, so its size is 4 + 2 × the word
    // count.
    return 4 + VbvChunkGeneral::writeOwnData(file);
}

// ---- the file ---------------------------------------------------------------

VbvFile::VbvFile() = default;

// Failures are recorded in error_ and errorText_ rather than thrown, and bad_alloc from parsing is
// caught here.
VbvFile::VbvFile(const char* path) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        error_ = VBV_CANT_OPEN;
        errorText_ = formatted("Couldn't open %s", path ? path : "");
        return;
    }
    Reader reader{file};
    bool failed = false;
    try {
        // The top-level list is given a budget of 2^31 bytes.
        root_ = reader.readList(int64_t(1) << 31, true, failed);
    } catch (const std::bad_alloc&) {
        failed = true;
        reader.error = VBV_NO_MEMORY;
    }
    std::fclose(file);
    if (failed || !root_) {
        deleteList(root_);
        root_ = nullptr;
        // A failure that has no specific code is reported as VBV_CORRUPT.
        error_ = reader.error == VBV_OK ? VBV_CORRUPT : reader.error;
        errorText_ = error_ == VBV_NO_MEMORY ? std::string("Out of memory")
                     : error_ == VBV_TOO_NEW ? formatted("%s uses a version later than I know about", path)
                                             : formatted("%s corrupt", path);
    }
}

VbvFile::~VbvFile() { deleteList(root_); }

// Replaces the tree with a VBV1 root holding a VERF version 0, then appends ICMT (only when a
// comment is given), ICOP and ICRO to the INFO list.
void VbvFile::reset(const char* comment) {
    deleteList(root_);
    auto* root = new VbvChunkGeneral("VBV1");
    root->link(new VbvChunkVerf(0), true);
    root_ = root;
    if (comment)
        addInfo("ICMT", comment);
    addInfo("ICOP", kCopyright);
    const platform::WallTime now = platform::wallTime();
    const std::time_t seconds = static_cast<std::time_t>(now.seconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char created[32];
    // The creation time is local time in year-month-day hours:minutes:seconds form.
    std::strftime(created, sizeof created, "%Y-%m-%d %H:%M:%S", &local);
    addInfo("ICRO", created);
}

void VbvFile::addInfo(const char* id, const char* text) {
    // Any id other than the five info ids is ignored, and the text is stored as one byte per
    // 16-bit word.
    if (chunkKind(id) != VBV_INFO)
        return;
    auto* chunk = new VbvChunkGeneral(id);
    for (const char* c = text; c && *c; ++c)
        chunk->words.push_back(static_cast<unsigned char>(*c));
    insertChunk("LIST", "INFO", chunk, true);
}

void VbvFile::addFwdl(const VbvChunkFwdl& chunk) {
    // A deep copy is inserted, so the caller keeps ownership of its own chunk.
    auto* copy = new VbvChunkFwdl(chunk.address);
    copy->words = chunk.words;
    insertChunk("LIST", "FW  ", copy, true);
}

// The search is depth-first: a chunk is checked, then its children, then its later siblings. LIST
// chunks must also have a matching type.
VbvChunk* VbvFile::findKind(VbvChunk* from, int kind, const char* listType) const {
    for (VbvChunk* c = from; c; c = c->next) {
        if (chunkKind(c->id) == kind) {
            if (kind != VBV_LIST || (c->asList() && sameId(c->asList()->type, listType)))
                return c;
        }
        if (VbvChunk* found = findKind(c->child, kind, listType))
            return found;
    }
    return nullptr;
}

// The chunk joins the first matching container found. Otherwise a new container is placed under
// the first VBV1 root, or under a new root built when none exists.
void VbvFile::insertChunk(const char* id, const char* listType, VbvChunk* chunk, bool append) {
    const int kind = chunkKind(id);
    if (VbvChunk* found = findKind(root_, kind, listType)) {
        found->link(chunk, append);
        return;
    }
    VbvChunk* container = kind == VBV_LIST ? static_cast<VbvChunk*>(new VbvChunkList(listType)) : new VbvChunk(id);
    container->link(chunk, append);
    if (kind == VBV_ROOT) {
        deleteList(root_);
        root_ = container;
        return;
    }
    if (VbvChunk* root = findKind(root_, VBV_ROOT, nullptr)) {
        root->link(container, append);
        return;
    }
    // With no root present, a new root replaces the whole current top-level list.
    auto* root = new VbvChunkGeneral("VBV1");
    root->link(container, true);
    deleteList(root_);
    root_ = root;
}

// Only the root's direct children are searched for the "FW  " list.
VbvChunk* VbvFile::fwList() const {
    VbvChunk* root = findKind(root_, VBV_ROOT, nullptr);
    if (!root)
        return nullptr;
    for (VbvChunk* c = root->child; c; c = c->next)
        if (c->asList() && sameId(c->asList()->type, "FW  "))
            return c;
    return nullptr;
}

VbvChunkFwdl* VbvFile::nextFwdl(VbvChunkFwdl* after) const {
    VbvChunk* list = fwList();
    if (!list)
        return nullptr;
    // The search resumes after the given chunk, or starts at the first child of the FW list when
    // given null.
    VbvChunk* c = after ? after->next : list->child;
    for (; c; c = c->next)
        if (c->asFwdl())
            return c->asFwdl();
    return nullptr;
}

VbvChunkSltp* VbvFile::sltp() const {
    VbvChunk* list = fwList();
    for (VbvChunk* c = list ? list->child : nullptr; c; c = c->next)
        if (c->asSltp())
            return c->asSltp();
    return nullptr;
}

// A chunk found in the FW list is unlinked and deleted. A chunk that is not found is left alone.
void VbvFile::unlinkChunk(VbvChunk* chunk) {
    VbvChunk* list = fwList();
    if (!list)
        return;
    for (VbvChunk** at = &list->child; *at; at = &(*at)->next) {
        if (*at == chunk) {
            *at = chunk->next;
            chunk->next = nullptr;
            delete chunk;
            return;
        }
    }
}

// The range covers words [first, first + count) in one space. Overlapping chunks are collected
// first because splitting inserts and deletes chunks in the list being walked.
void VbvFile::removeRange(int space, uint32_t first, uint32_t count) {
    std::vector<VbvChunkFwdl*> overlapping;
    for (VbvChunkFwdl* c = nextFwdl(nullptr); c; c = nextFwdl(c)) {
        const uint32_t start = c->firstWord();
        const uint32_t end = start + static_cast<uint32_t>(c->words.size());
        if (c->space() == space && start < first + count && first < end)
            overlapping.push_back(c);
    }
    for (VbvChunkFwdl* c : overlapping) {
        const uint32_t start = c->firstWord();
        const uint32_t end = start + static_cast<uint32_t>(c->words.size());
        if (first > start) {
            // The head keeps the original address, so it still starts at the same word.
            auto* before = new VbvChunkFwdl(c->address);
            before->words.assign(c->words.begin(), c->words.begin() + (first - start));
            insertChunk("LIST", "FW  ", before, true);
        }
        if (first + count < end) {
            // The address holds the space in its top byte and a byte address below it: for space 2
            // and end word 0x110, this gives 0x02000220.
            auto* after = new VbvChunkFwdl((uint32_t(space) << 24) | ((first + count) * 2));
            after->words.assign(c->words.begin() + (first + count - start), c->words.end());
            insertChunk("LIST", "FW  ", after, true);
        }
        unlinkChunk(c);
    }
}

// Removes every run of at least n words of 0xFFFF from space 2 chunks. n = 0 does nothing.
void VbvFile::splitAtErasedRuns(unsigned n) {
    if (n == 0)
        return;
    for (;;) {
        bool cut = false;
        // A cut frees the chunk: the scan starts over after it.
        for (VbvChunkFwdl* c = nextFwdl(nullptr); c && !cut;) {
            VbvChunkFwdl* next = nextFwdl(c);
            if (c->space() != 2) {
                c = next;
                continue;
            }
            size_t run = 0;
            // i runs up to the size inclusive, so a run that reaches the end of the chunk is still
            // checked.
            for (size_t i = 0; i <= c->words.size(); ++i) {
                if (i < c->words.size() && c->words[i] == 0xFFFF) {
                    ++run;
                    continue;
                }
                if (run >= n) {
                    // With n = 4 and words [1, FFFF×5, 2], the check at i = 6 finds a run of 5 and
                    // removes words firstWord+1 to firstWord+5.
                    removeRange(2, c->firstWord() + static_cast<uint32_t>(i - run), static_cast<uint32_t>(run));
                    cut = true;
                    break;
                }
                run = 0;
            }
            c = next;
        }
        if (!cut)
            return;
    }
}

bool VbvFile::read_mem(GenericPointer where, unsigned short count, unsigned short* out) {
    // Words that no chunk covers read as 0xFFFF, and a later chunk overwrites an earlier one at
    // the same address.
    std::fill(out, out + count, 0xFFFF);
    const uint32_t first = where.byteAddress() / 2;
    for (VbvChunkFwdl* c = nextFwdl(nullptr); c; c = nextFwdl(c)) {
        if (c->space() != where.space())
            continue;
        const uint32_t start = c->firstWord();
        for (size_t i = 0; i < c->words.size(); ++i) {
            const uint32_t a = start + static_cast<uint32_t>(i);
            if (a >= first && a < first + count)
                out[a - first] = c->words[i];
        }
    }
    return true;
}

// The top-level chunk and all its siblings are written.
bool VbvFile::write(FILE* file) const { return writeChunkTree(root_, file, true); }

// ---- reading into an image ----------------------------------------------------

bool FlashImageSerial_VBV::ReadFile(const char* path) {
    if (!path) {
        lastError_ = FileAccessError;
        return false;
    }
    // The image is cleared before the file is opened, so a failed read leaves it empty.
    image_->ClearAll();
    image_->ClearError();
    VbvFile file(path);
    if (file.error() != VbvFile::VBV_OK) {
        lastError_ = FileAccessError;
        return false;
    }
    bool flashData = false;
    bool ramData = false;
    for (VbvChunkFwdl* c = file.nextFwdl(nullptr); c; c = file.nextFwdl(c)) {
        const int space = c->space();
        // Only space 2 words go into the image. The listed RAM spaces only set ramData, and any
        // other space is skipped.
        if (space == 2) {
            flashData = true;
            for (size_t i = 0; i < c->words.size(); ++i)
                image_->Write(static_cast<int>(c->firstWord() + i), c->words[i]);
        } else if (space == 0x10 || space == 0x11 || space == 0x20 || space == 0x21) {
            ramData = true;
        }
    }
    // ramImage_ is true only when the file holds RAM data and no flash data.
    ramImage_ = ramData && !flashData;
    // The pointer's top byte gives the space and its low 24 bits the address. Without an SLTP
    // chunk, a default pointer is set.
    if (VbvChunkSltp* pointer = file.sltp())
        image_->SetSlutPtr(GenericPointer(static_cast<int>(pointer->pointer >> 24), pointer->pointer & 0xFFFFFF));
    else
        image_->SetSlutPtr(GenericPointer());
    return true;
}
