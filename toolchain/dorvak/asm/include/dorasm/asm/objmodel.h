// The object model of an assembled program: modules own segments (one per
// segment definition they use); a segment holds code words, labels and
// blocks in address order.  The object-file writer walks it, the object-file
// reader rebuilds it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/tree.h"

namespace dorasm::assembler {

// Code-word flags.
enum CodeWordFlags : uint32_t {
    CwPrefixZero = 0x01,  // prefix removable when its byte is 0
    CwReserved = 0x02,  // occupies an address, no value of its own
    CwPrefixMovable = 0x04,  // prefix whose byte can move into the next word
    CwPrefixSign = 0x08,  // sign-extension prefix
    CwPrefixRemoved = 0x10,
    CwInserted = 0x20,  // added by the assembler
    CwNopFollows = 0x40,  // a no-operation word must follow
};

// Label flags.
enum LabelFlags : uint32_t {
    LbInSegment = 0x01,
    LbCircular = 0x02,
    LbCode = 0x04,
    LbData = 0x08,
    LbConstant = 0x10,
    LbPending = 0x20,
    LbPlaced = 0x40,
    LbRequire = 0x80,
};

struct Fixup {
    int shift = 0;
    int64_t mask = -1;
    std::unique_ptr<t_tree> expr;
    Fixup clone() const;
    bool equals(const Fixup& o) const;
};

// The fixups of a code word: most words have none, so the list takes the
// room of one pointer until the first is added.
class FixupList {
public:
    bool empty() const { return !items_ || items_->empty(); }
    size_t size() const { return items_ ? items_->size() : 0; }
    void push_back(Fixup f) {
        if (!items_)
            items_ = std::make_unique<std::vector<Fixup>>();
        items_->push_back(std::move(f));
    }
    void clear() { items_.reset(); }
    Fixup& operator[](size_t i) { return (*items_)[i]; }
    const Fixup& operator[](size_t i) const { return (*items_)[i]; }
    Fixup* begin() { return items_ ? items_->data() : nullptr; }
    Fixup* end() { return items_ ? items_->data() + items_->size() : nullptr; }
    const Fixup* begin() const { return items_ ? items_->data() : nullptr; }
    const Fixup* end() const { return items_ ? items_->data() + items_->size() : nullptr; }

private:
    std::unique_ptr<std::vector<Fixup>> items_;
};

class t_module;
class t_segment;

class t_symNotList {
public:
    explicit t_symNotList(std::string n) : name(std::move(n)) {}
    virtual ~t_symNotList() = default;
    virtual int typeCode() const { return type::Base; }
    virtual std::string description() const { return "<token>"; }
    std::string name;
};

class t_asmgroup : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::GroupUse; }
    std::string description() const override { return "<.defgroup name>"; }
    int width = 0;
    uint32_t start = 0, end = 0;
    std::string tag;
    bool relocatable = false;
};

class t_segdef : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::SegmentDefinition; }
    std::string description() const override { return "<.defsegment name>"; }
    bool circular = false;
    int linkOrder = 1;
    std::vector<t_asmgroup*> groups;
    int width() const { return groups.empty() ? 0 : groups.front()->width; }
};

class t_label : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::Label; }
    std::string description() const override { return "<label>"; }
    uint32_t flags = 0;
    uint32_t size = 0;
    int64_t value = 0;
    SourcePos pos;
    t_module* module = nullptr;
    Fixup expression;  // pending value (flag 0x20)
    uint32_t savedFlags = 0;
    int64_t savedValue = 0;
    Fixup savedExpression;
};

class t_object {
public:
    enum Kind : int { CodeWord = 0, Label = 1, Block = 2 };
    virtual ~t_object() = default;
    virtual Kind kind() const = 0;
    // The linker's passes start from the objects as read: save once, restore
    // before every pass.
    virtual void save() = 0;
    virtual void restore() = 0;
    // A copy for a linked segment (not supported for blocks).
    virtual std::unique_ptr<t_object> copy() const = 0;
    uint32_t address = 0;
};

class t_codeword : public t_object {
public:
    // Words are made by the ten thousand and all live until the object file
    // is written: they are carved from large blocks instead of the heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    Kind kind() const override { return CodeWord; }
    uint32_t value = 0;
    uint32_t flags = 0;
    SourcePos pos;
    FixupList fixups;  // at most two
    t_module* module = nullptr;
    void addFixup(std::unique_ptr<t_tree> expr, int shift, int64_t mask, Diagnostics& diag);
    void save() override;
    void restore() override;
    std::unique_ptr<t_object> copy() const override;

    // The word as read, for the linker's passes (see save): made by the first
    // save, so that the words of an assembly carry no room for it.
    struct Saved {
        uint32_t value = 0;
        std::vector<Fixup> fixups;
    };
    std::unique_ptr<Saved> saved;
};

class t_labelItem : public t_object {
public:
    Kind kind() const override { return Label; }
    void save() override;
    void restore() override;
    std::unique_ptr<t_object> copy() const override;
    std::unique_ptr<t_label> label;
};

class t_block : public t_object {
public:
    Kind kind() const override { return Block; }
    std::vector<std::unique_ptr<t_object>> contents;  // words and labels
    std::vector<std::unique_ptr<t_object>> initial;  // values from the .block line
    uint32_t flags = 0;
    uint32_t size = 0;
    void save() override;
    void restore() override;
    std::unique_ptr<t_object> copy() const override;
};

class t_segment {
public:
    explicit t_segment(t_segdef* d) : def(d) {}
    t_segdef* def;
    std::vector<std::unique_ptr<t_object>> objects;
    t_block* openBlock = nullptr;
    bool sizedBlock = false;
    uint32_t remaining = 0;
    uint32_t addressCounter = 0;

    t_object* append(std::unique_ptr<t_object> obj);
    // False (after the error) when a block is already open.
    bool open(t_block* block, uint32_t size, Diagnostics& diag, const SourcePos* at);
    void close();
    bool isCode() const { return def->width() == 32; }
};

class t_module : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::Module; }
    std::string description() const override { return "<module name>"; }
    std::vector<std::unique_ptr<t_segment>> segments;
    std::vector<t_asmgroup*> groups;  // each group once
    std::vector<std::unique_ptr<t_object>> labels;  // constants and requires outside segments
    bool isPrivate = false;
    // The module's segment of a definition, created (with its groups) at first use.
    t_segment* segmentFor(t_segdef* def);
};

// What one assembly produces: the object writer's input.
struct AssemblyOutput {
    std::vector<std::unique_ptr<t_asmgroup>> groups;  // .defgroup, in order
    std::vector<std::unique_ptr<t_segdef>> segdefs;
    std::vector<std::unique_ptr<t_module>> modules;
    std::vector<std::unique_ptr<t_object>> fileItems;  // labels outside any module
    bool privateMark = false;
    int dspVersion = 1;
};

}  // namespace dorasm::assembler
