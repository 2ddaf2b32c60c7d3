// Memory groups as the linker knows them: the group table, space
// allocation inside a group, and the memory-usage table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/objmodel.h"

namespace dorasm::assembler {

struct t_allocItem {
    int64_t start = 0;
    int64_t size = 0;
};

class t_defgroup : public t_symNotList {
public:
    using t_symNotList::t_symNotList;
    int typeCode() const override { return type::GroupDefinition; }
    std::string description() const override { return "<.defgroup name>"; }
    int width = 0;
    uint32_t start = 0, end = 0;
    int64_t used = 0;
    std::string tag;
    bool relocatable = false;
    std::vector<t_allocItem> freeRanges;

    bool isCode() const { return width == 32; }
    int64_t size() const { return int64_t(end) - int64_t(start) + 1; }

    struct Allocation {
        bool ok = false;
        int64_t start = 0;
        int64_t leftover = 0;
    };
    // Best fit: the free range with the smallest leftover (the first among
    // equals).  A code group that has no room uses its last range anyway.
    Allocation allocate(int64_t size, int64_t alignment, bool probe);
};

// The linker's groups, ordered by name.
class GroupTable {
public:
    // A .defgroup read by the linker (group file and object-file headers):
    // start, end and width already read and clamped.  False after an error; a
    // repeated identical definition is accepted once.
    bool define(const std::string& name, uint32_t start, uint32_t end, int width, const std::string& tag,
                bool relocatable, Diagnostics& diag, const SourcePos* at);
    t_defgroup* find(const std::string& name) const;
    const std::map<std::string, std::unique_ptr<t_defgroup>>& groups() const { return groups_; }
    // The memory-usage table.
    std::string usageReport() const;

private:
    std::map<std::string, std::unique_ptr<t_defgroup>> groups_;
};

// A group-use line of an object file (.asmgroup): the group must be defined
// with the same width and tag.  False after the error.
bool checkGroupUse(const GroupTable& groups, const std::string& name, int width, const std::string& tag,
                   Diagnostics& diag, const SourcePos* at);

}  // namespace dorasm::assembler
