// The firmware look-up table and the firmware ids read through it.
//
// A table maps 16-bit keys to values.  Offset form: marker 0xD397, the
// table's word offset, then (key, value) pairs ended by key 0.  Direct form:
// marker 0xD397 followed at once by (key, value low, value high) triples;
// instead of the marker the word 0x793D may lead a 32-bit pointer to a
// direct-form table.  A 32-bit pointer value holds the memory space in its
// top byte and the byte address in its low 24 bits.
#pragma once

#include "flash/memoryreader.h"

#include <cstdint>
#include <map>

class SlutReader {
public:
    enum Form { Direct, Offset };

    explicit SlutReader(IMemoryReaderGP& reader) : reader_(reader) {}

    bool readOffsetTable(int space, uint32_t byteAddress);
    bool readTable(int space, uint32_t byteAddress);
    // Kind 0: the running firmware (data space); 1: the loader; 2: the stack.
    bool locate(int kind);
    bool has(uint16_t key) const { return values_.count(key) != 0; }
    uint32_t value(uint16_t key) const;

    int kind() const { return kind_; }
    Form form() const { return form_; }
    int space() const { return space_; }
    IMemoryReaderGP& reader() const { return reader_; }

private:
    void add(uint16_t key, uint32_t value) { values_.emplace(key, value); }
    IMemoryReaderGP& reader_;
    int kind_ = -1;
    Form form_ = Direct;
    int space_ = 2;
    std::map<uint16_t, uint32_t> values_;
};

class FirmwareIdReader {
public:
    // One id and its text from a table that was read.
    static bool readString(const SlutReader& table, char* text, unsigned length, unsigned long* id);
    // 1 when at least one id was read, 2 when none (texts "Unrecognised").
    static int getFirmwareIds(IMemoryReaderGP& reader, unsigned long* loaderId, char* loaderText,
                              unsigned long* stackId, char* stackText, unsigned length, const GenericPointer* table);
};
