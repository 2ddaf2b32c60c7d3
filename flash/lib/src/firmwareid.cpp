/*
 * Reads key/value tables from chip memory through an IMemoryReaderGP and takes firmware id numbers
 * and texts out of them. SlutReader parses two layouts. In the offset form, a marker word is
 * followed by a word that points at pairs of key and value words. In the direct form, triples hold
 * a key and a 32-bit value, and the table may also be reached through a pointer marker. locate
 * tries fixed addresses for kinds 0, 1 and 2 and records kind_, form_ and space_, which readString
 * uses to choose its keys and address space.
 */
#include "flash/firmwareid.h"

#include <cstring>

namespace {

constexpr uint16_t kMarker = 0xD397;
constexpr uint16_t kPointerMarker = 0x793D;
constexpr unsigned kMaxTableWords = 256;

// The top byte is the space and the low 24 bits the byte address.
GenericPointer pointerOf(uint32_t value) { return GenericPointer(static_cast<int>(value >> 24), value & 0xFFFFFF); }

}  // namespace

// A missing key reads as 0, so callers that must tell absence from zero also check has().
uint32_t SlutReader::value(uint16_t key) const {
    auto found = values_.find(key);
    return found == values_.end() ? 0 : found->second;
}

// Needs the marker word at byteAddress; the word after it holds the table's word address. Pairs
// are read 64 words at a time, up to 256 words, and key 0 ends the table. A failed read keeps the
// table only if some entries were already read.
bool SlutReader::readOffsetTable(int space, uint32_t byteAddress) {
    unsigned short head[2];
    if (!reader_.read_mem(GenericPointer(space, byteAddress), 2, head) || head[0] != kMarker)
        return false;
    const uint32_t markerWord = byteAddress / 2;
    // Tables in the upper half of the flash keep their addresses relative to
    // the half they sit in.
    const uint16_t shift = (space == 2 && markerWord >= 0x4000) ? 0x4000 : 0;
    // Example: a marker at byte 0x8200 in space 2 is word 0x4100, so shift is 0x4000 and a stored
    // address 0x0123 becomes 0x4123; the sum is cut to 16 bits.
    const uint32_t tableWord = static_cast<uint16_t>(head[1] + shift);
    values_.clear();
    form_ = Offset;
    space_ = space;
    for (unsigned read = 0; read < kMaxTableWords; read += 64) {
        unsigned short words[64];
        if (!reader_.read_mem(GenericPointer(space, (tableWord + read) * 2), 64, words))
            return !values_.empty();
        for (unsigned i = 0; i < 64; i += 2) {
            const uint16_t key = words[i];
            if (key == 0)
                return true;
            // Only keys 7, 8 and 13 hold addresses and get the same shift; other values are kept
            // as stored.
            uint16_t v = words[i + 1];
            if (key == 7 || key == 8 || key == 13)
                v = static_cast<uint16_t>(v + shift);
            add(key, v);
        }
    }
    return true;
}

// A pointer marker is followed by a 32-bit pointer, low word first, to a table that must itself
// begin with the marker; the call then recurses there. Otherwise the triples of key, low value
// word and high value word start right after the marker.
bool SlutReader::readTable(int space, uint32_t byteAddress) {
    unsigned short head[3];
    if (!reader_.read_mem(GenericPointer(space, byteAddress), 3, head))
        return false;
    if (head[0] == kPointerMarker) {
        const uint32_t pointer = head[1] | (uint32_t(head[2]) << 16);
        const GenericPointer target = pointerOf(pointer);
        unsigned short check;
        if (!reader_.read_mem(target, 1, &check) || check != kMarker)
            return false;
        return readTable(target.space(), target.byteAddress());
    }
    if (head[0] != kMarker)
        return false;
    values_.clear();
    form_ = Direct;
    space_ = space;
    uint32_t at = byteAddress / 2 + 1;
    // Each block reads 64 words but uses 63 of them (21 triples) and advances by 63, so no triple
    // straddles two blocks; at most five blocks are read.
    for (unsigned read = 1; read < kMaxTableWords; read += 63) {
        unsigned short words[64];
        if (!reader_.read_mem(GenericPointer(space, at * 2), 64, words))
            return !values_.empty();
        for (unsigned i = 0; i + 2 < 64; i += 3) {
            const uint16_t key = words[i];
            if (key == 0)
                return true;
            add(key, words[i + 1] | (uint32_t(words[i + 2]) << 16));
        }
        at += 63;
    }
    return true;
}

// Kind 0 tries offset tables at bytes 0x100 and 0x200 of space 4, then a 32-bit pointer stored
// with its high word at 0x1FCD4 and its low word at 0x1FCD6. Kinds 1 and 2 try an offset table in
// space 2 at 0x200 or 0x8200, then a direct table at 0x12.
bool SlutReader::locate(int kind) {
    kind_ = kind;
    switch (kind) {
    case 0: {
        if (readOffsetTable(4, 0x100) || readOffsetTable(4, 0x200))
            return true;
        unsigned short high = 0, low = 0;
        if (!reader_.read_mem(GenericPointer(4, 0x1FCD4), 1, &high) ||
            !reader_.read_mem(GenericPointer(4, 0x1FCD6), 1, &low))
            return false;
        const GenericPointer table = pointerOf((uint32_t(high) << 16) | low);
        return readTable(table.space(), table.byteAddress());
    }
    case 1: return readOffsetTable(2, 0x200) || readTable(2, 0x12);
    case 2: return readOffsetTable(2, 0x8200) || readTable(2, 0x12);
    default: return false;
    }
}

// Direct tables use key 4 for the text and key 3 for the id. Offset tables use key 13 for the text
// when it is present and non-zero, else key 7, with key 8 for the id. Both keys must be present
// and non-zero.
bool FirmwareIdReader::readString(const SlutReader& table, char* text, unsigned length, unsigned long* id) {
    IMemoryReaderGP& reader = table.reader();
    const bool direct = table.form() == SlutReader::Direct;
    const uint16_t textKey = direct ? 4 : (table.has(13) && table.value(13) != 0 ? 13 : 7);
    const uint16_t idKey = direct ? 3 : 8;
    const uint32_t textValue = table.value(textKey);
    const uint32_t idValue = table.value(idKey);
    if (!table.has(textKey) || !table.has(idKey) || textValue == 0 || idValue == 0)
        return false;
    unsigned stored = 0;
    // put counts every character but stores one only while stored is below length, and stores
    // nothing when text is null.
    auto put = [&](char c) {
        if (text && stored < length)
            text[stored] = c;
        ++stored;
    };
    if (direct) {
        const GenericPointer at = pointerOf(textValue);
        bool ended = false;
        // Direct text packs two characters per word, low byte first, behind a full pointer; the id
        // is a 32-bit value in two words, low word first.
        for (uint32_t word = 0; !ended && stored < length; word += 64) {
            unsigned short words[64];
            if (!reader.read_mem(GenericPointer(at.space(), at.byteAddress() + word * 2), 64, words))
                break;
            for (unsigned i = 0; i < 128 && stored < length; ++i) {
                const char c = static_cast<char>(i % 2 == 0 ? words[i / 2] & 0xFF : words[i / 2] >> 8);
                if (c == '\0') {
                    ended = true;
                    break;
                }
                put(c);
            }
        }
        unsigned short idWords[2] = {0, 0};
        if (!reader.read_mem(pointerOf(idValue), 2, idWords))
            return false;
        if (id)
            *id = idWords[0] | (static_cast<unsigned long>(idWords[1]) << 16);
    } else {
        // Offset tables hold word addresses: kind 0 reads space 4 and the other kinds space 2.
        // Each word gives one character from its low byte, and the id is one 16-bit word.
        const int space = table.kind() == 0 ? 4 : 2;
        bool ended = false;
        for (uint32_t word = 0; !ended && stored < length; word += 64) {
            unsigned short words[64];
            if (!reader.read_mem(GenericPointer(space, (textValue + word) * 2), 64, words))
                break;
            for (unsigned i = 0; i < 64 && stored < length; ++i) {
                if (words[i] == 0) {
                    ended = true;
                    break;
                }
                put(static_cast<char>(words[i] & 0xFF));
            }
        }
        unsigned short idWord = 0;
        if (!reader.read_mem(GenericPointer(space, idValue * 2), 1, &idWord))
            return false;
        if (id)
            *id = idWord;
    }
    // When text is given and length is non-zero, the text is terminated at stored, or at the last
    // slot when it filled the buffer; e.g. length 8 with 10 characters available keeps 7.
    if (text && length > 0) {
        if (stored >= length)
            text[length - 1] = '\0';
        else
            text[stored] = '\0';
    }
    return true;
}

// Outputs are cleared first, so anything not found stays empty or zero. Returns 1 when a loader or
// stack string was read, including through the kind 0 fallback, which fills only the stack.
// Returns 2 when nothing was found, with both texts set to "Unrecognised" cut to length-1.
int FirmwareIdReader::getFirmwareIds(IMemoryReaderGP& reader, unsigned long* loaderId, char* loaderText,
                                     unsigned long* stackId, char* stackText, unsigned length,
                                     const GenericPointer* table) {
    if (loaderText && length > 0)
        loaderText[0] = '\0';
    if (stackText && length > 0)
        stackText[0] = '\0';
    if (loaderId)
        *loaderId = 0;
    if (stackId)
        *stackId = 0;
    bool loader = false;
    bool stack = false;
    if (table) {
        SlutReader direct(reader);
        if (direct.readTable(table->space(), table->byteAddress())) {
            loader = readString(direct, loaderText, length, loaderId);
            stack = readString(direct, stackText, length, stackId);
        }
    } else {
        SlutReader loaderTable(reader);
        if (loaderTable.locate(1))
            loader = readString(loaderTable, loaderText, length, loaderId);
        SlutReader stackTable(reader);
        if (stackTable.locate(2))
            stack = readString(stackTable, stackText, length, stackId);
    }
    if (!loader && !stack) {
        SlutReader running(reader);
        if (running.locate(0) && readString(running, stackText, length, stackId))
            return 1;
        if (loaderText && length > 0)
            std::strncpy(loaderText, "Unrecognised", length - 1), loaderText[length - 1] = '\0';
        if (stackText && length > 0)
            std::strncpy(stackText, "Unrecognised", length - 1), stackText[length - 1] = '\0';
        return 2;
    }
    return 1;
}
