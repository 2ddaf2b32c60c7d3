// Chunked image files (.vbv): a tree of tagged chunks (four-character id,
// 32-bit little-endian length, own data, children).  Download chunks place
// words at addresses of a memory space; a pointer chunk says where the
// firmware look-up table lies; information strings carry comment,
// copyright, creation time and firmware id.
#pragma once

#include "flash/memoryreader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class VbvChunkGeneral;
class VbvChunkVerf;
class VbvChunkList;
class VbvChunkFwdl;
class VbvChunkSltp;
class VbvChunkVmeq;

// Chunk kinds by id.
enum VbvChunkKind {
    VBV_GENERAL = 0,
    VBV_ROOT = 1,
    VBV_VERF = 2,
    VBV_LIST = 3,
    VBV_FWDL = 4,
    VBV_SLTP = 5,
    VBV_VMEQ = 6,
    VBV_INFO = 7
};
int chunkKind(const char* id);

class VbvChunk {
public:
    explicit VbvChunk(const char* id);
    VbvChunk(const VbvChunk&) = delete;
    VbvChunk& operator=(const VbvChunk&) = delete;
    virtual ~VbvChunk();
    // Writes the chunk's own data when given a file; its size in bytes.
    virtual uint32_t writeOwnData(FILE* file) const;
    virtual void* query() { return nullptr; }
    virtual VbvChunkGeneral* asGeneral() { return nullptr; }
    virtual const VbvChunkGeneral* asGeneral() const { return nullptr; }
    virtual VbvChunkVerf* asVerf() { return nullptr; }
    virtual const VbvChunkVerf* asVerf() const { return nullptr; }
    virtual VbvChunkList* asList() { return nullptr; }
    virtual const VbvChunkList* asList() const { return nullptr; }
    virtual VbvChunkFwdl* asFwdl() { return nullptr; }
    virtual const VbvChunkFwdl* asFwdl() const { return nullptr; }
    virtual VbvChunkSltp* asSltp() { return nullptr; }
    virtual const VbvChunkSltp* asSltp() const { return nullptr; }
    virtual VbvChunkVmeq* asVmeq() { return nullptr; }
    virtual const VbvChunkVmeq* asVmeq() const { return nullptr; }

    char id[5];
    VbvChunk* next = nullptr;
    VbvChunk* child = nullptr;

    // Appends a child after the last one, or puts it first.
    void link(VbvChunk* chunk, bool append);
};

class VbvChunkVerf : public VbvChunk {
public:
    explicit VbvChunkVerf(uint16_t version = 0) : VbvChunk("VERF"), version(version) {}
    uint32_t writeOwnData(FILE* file) const override;
    VbvChunkVerf* asVerf() override { return this; }
    const VbvChunkVerf* asVerf() const override { return this; }
    uint16_t version;
};

class VbvChunkList : public VbvChunk {
public:
    explicit VbvChunkList(const char* type);
    uint32_t writeOwnData(FILE* file) const override;
    VbvChunkList* asList() override { return this; }
    const VbvChunkList* asList() const override { return this; }
    char type[5];
};

class VbvChunkSltp : public VbvChunk {
public:
    explicit VbvChunkSltp(uint32_t pointer = 0) : VbvChunk("SLTP"), pointer(pointer) {}
    uint32_t writeOwnData(FILE* file) const override;
    VbvChunkSltp* asSltp() override { return this; }
    const VbvChunkSltp* asSltp() const override { return this; }
    uint32_t pointer;
};

class VbvChunkVmeq : public VbvChunk {
public:
    VbvChunkVmeq() : VbvChunk("VMEQ") {}
    uint32_t writeOwnData(FILE* file) const override;
    VbvChunkVmeq* asVmeq() override { return this; }
    const VbvChunkVmeq* asVmeq() const override { return this; }
    uint32_t value = 0;
    uint16_t first = 0;
    uint16_t second = 0;
};

class VbvChunkGeneral : public VbvChunk {
public:
    explicit VbvChunkGeneral(const char* id) : VbvChunk(id) {}
    uint32_t writeOwnData(FILE* file) const override;
    VbvChunkGeneral* asGeneral() override { return this; }
    const VbvChunkGeneral* asGeneral() const override { return this; }
    std::vector<uint16_t> words;
};

class VbvChunkFwdl : public VbvChunkGeneral {
public:
    // A download chunk for `count` words at the address (space << 24 | byte
    // address), all 0xFFFF until filled.
    explicit VbvChunkFwdl(uint32_t address = 0, size_t count = 0) : VbvChunkGeneral("FWDL"), address(address) {
        words.assign(count, 0xFFFF);
    }
    uint32_t writeOwnData(FILE* file) const override;
    VbvChunkFwdl* asFwdl() override { return this; }
    const VbvChunkFwdl* asFwdl() const override { return this; }
    int space() const { return static_cast<int>(address >> 24); }
    uint32_t firstWord() const { return (address & 0xFFFFFF) / 2; }
    uint32_t address;
};

class VbvFile : public IMemoryReaderGP {
public:
    enum Error { VBV_OK = 0, VBV_NO_MEMORY = 1, VBV_CANT_OPEN = 2, VBV_CORRUPT = 3, VBV_TOO_NEW = 4 };

    VbvFile();
    // Reads the file; on failure the error is set and the tree is empty.
    explicit VbvFile(const char* path);
    VbvFile(const VbvFile&) = delete;
    VbvFile& operator=(const VbvFile&) = delete;
    ~VbvFile() override;

    int error() const { return error_; }
    const char* errorText() const { return errorText_.c_str(); }
    VbvChunk* root() const { return root_; }

    // Drops every chunk and builds "VBV1" with "VERF" 0 and the INFO list
    // (ICMT when a comment is given, ICOP, ICRO).
    void reset(const char* comment);
    // An information string (kind-7 ids only) appended to the INFO list.
    void addInfo(const char* id, const char* text);
    // A copy of the download chunk appended to the "FW  " list.
    void addFwdl(const VbvChunkFwdl& chunk);
    // Links the chunk into the first chunk of the id's kind (for lists: of
    // the list type), making containers where none exist.
    void insertChunk(const char* id, const char* listType, VbvChunk* chunk, bool append);
    // The next download chunk of "VBV1"/"FW  " after the given one (the
    // first when null).
    VbvChunkFwdl* nextFwdl(VbvChunkFwdl* after) const;
    // The "SLTP" chunk of "VBV1"/"FW  ", or null.
    VbvChunkSltp* sltp() const;
    // Cuts words [first, first + count) of the space out of every download
    // chunk.
    void removeRange(int space, uint32_t first, uint32_t count);
    // Cuts every run of at least n 0xFFFF words out of the flash download
    // chunks.
    void splitAtErasedRuns(unsigned n);
    bool read_mem(GenericPointer where, unsigned short count, unsigned short* out) override;
    // Writes the tree; false when the file write failed.
    bool write(FILE* file) const;

private:
    VbvChunk* fwList() const;
    VbvChunk* findKind(VbvChunk* from, int kind, const char* listType) const;
    void unlinkChunk(VbvChunk* chunk);

    int error_ = VBV_OK;
    std::string errorText_ = "No error";
    VbvChunk* root_ = nullptr;
};
