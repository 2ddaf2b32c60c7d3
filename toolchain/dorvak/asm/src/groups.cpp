/*
 * Keeps named memory groups, each an address range with a bus width, a tag and a list of free
 * ranges, and checks each new group against the existing groups that share its tag. define
 * validates a group and seeds it with one free range covering start to end inclusive. allocate
 * then carves best-fit, aligned pieces out of those free ranges and adds each piece to used.
 * usageReport prints used against total for every group, and checkGroupUse checks a module's width
 * and tag against a defined group.
 */
#include "dorasm/asm/groups.h"

namespace dorasm::assembler {

// Best fit: picks the free range that has the least room left after aligning its start and taking
// size. For example, a range with start 5 and size 20 at alignment 4 aligns to 8, leaving room 17;
// a size of 10 then leaves 7. With probe set, the result is returned and no range changes.
t_defgroup::Allocation t_defgroup::allocate(int64_t size, int64_t alignment, bool probe) {
    // Alignment below 1 counts as 1, so the rounding below never divides by zero.
    if (alignment < 1)
        alignment = 1;
    int best = -1;
    Allocation result;
    for (size_t i = 0; i < freeRanges.size(); ++i) {
        const t_allocItem& r = freeRanges[i];
        // Rounds the start up to the next multiple of alignment, for example 5 to 8 at alignment
        // 4.
        int64_t aligned = (r.start + alignment - 1) / alignment * alignment;
        int64_t room = r.size - (aligned - r.start);
        if (room < size)
            continue;
        int64_t leftover = room - size;
        // The comparison is strict, so when two ranges leave the same amount the earlier one is
        // kept.
        if (best < 0 || leftover < result.leftover) {
            best = int(i);
            result = {true, aligned, leftover};
        }
    }
    if (best < 0) {
        // When no range fits, a code group still takes its last free range, and leftover can then
        // be negative. Any other group, or a group with no free ranges, gets a default Allocation.
        if (!isCode() || freeRanges.empty())
            return {};
        best = int(freeRanges.size()) - 1;
        const t_allocItem& r = freeRanges[size_t(best)];
        int64_t aligned = (r.start + alignment - 1) / alignment * alignment;
        result = {true, aligned, r.size - (aligned - r.start) - size};
    }
    if (probe)
        return result;
    t_allocItem& r = freeRanges[size_t(best)];
    // The gap lost to alignment is split off as a separate free range at the end of the list, so
    // it can still be used by later, smaller allocations.
    if (result.start > r.start) {
        t_allocItem skipped{r.start, result.start - r.start};
        r.size -= skipped.size;
        r.start = result.start;
        freeRanges.push_back(skipped);
    }
    // The range is looked up again because the push_back above may have moved the vector's
    // elements, which would leave r pointing at old storage.
    t_allocItem& range = freeRanges[size_t(best)];
    used += size;
    // A code group always shrinks the range in place and never removes it, so the fallback above
    // always finds a last range to take.
    if (size < range.size || isCode()) {
        range.start += size;
        range.size -= size;
    } else if (size == range.size) {
        freeRanges.erase(freeRanges.begin() + best);
    } else {
        DORASM_INTERNAL("Fault condition detected");
    }
    return result;
}

// Rejects a bad width, the DEBUG tag, a RELOCATABLE flag that differs from another group with the
// same tag, and any overlap or width mismatch with such a group.
bool GroupTable::define(const std::string& name, uint32_t start, uint32_t end, int width, const std::string& tag,
                        bool relocatable, Diagnostics& diag, const SourcePos* at) {
    if (width != 16 && width != 24 && width != 32) {
        diag.error(at, format("Bus size of %d found, only 16, 24 or 32 are valid", width));
        return false;
    }
    // A range in the upper half moves to the top of the 24-bit address space.
    if ((start & 0x8000) && (end & 0x8000)) {
        // For example, 0x8000..0xFFFF becomes 0xFF8000..0xFFFFFF; the range moves only when both
        // ends have bit 15 set.
        start += 0xFF0000;
        end += 0xFF0000;
    }
    if (tag == "DEBUG") {
        diag.error(at, format("Tag %s is not compatible with its use in other groups", tag.c_str()));
        return false;
    }
    bool failed = false;
    for (auto& [otherName, g] : groups_) {
        // Defining a group again with the same name, start, end and width succeeds without
        // changing anything.
        if (g->start == start && g->end == end && g->width == width && otherName == name)
            return true;
        if (g->tag != tag)
            continue;
        if (g->relocatable != relocatable) {
            diag.error(at, format("Groups %s and %s share the same tag, but have contradicting RELOCATABLE flags!",
                                  otherName.c_str(), name.c_str()));
            return false;
        }
        // Inclusive overlap test: 0..0xFF and 0xFF..0x1FF overlap at 0xFF.
        if (g->end >= start && end >= g->start) {
            diag.error(at, format("Group %s overlaps the address range of %s", name.c_str(), otherName.c_str()));
            // Overlap and width errors are collected across all groups before failing, while a
            // RELOCATABLE mismatch stops at once.
            failed = true;
        }
        if (g->width != width) {
            diag.error(at, format("Tag %s is not compatible with its use in other groups", tag.c_str()));
            failed = true;
        }
    }
    if (failed)
        return false;
    auto g = std::make_unique<t_defgroup>(name);
    g->start = start;
    g->end = end;
    g->width = width;
    g->tag = tag;
    g->relocatable = relocatable;
    // The size is computed in 64 bits, so a full range such as 0..0xFFFFFFFF gives 0x100000000
    // without wrapping.
    g->freeRanges.push_back({int64_t(start), int64_t(end) - int64_t(start) + 1});
    // A group with the same name that passed the checks is replaced here.
    groups_[name] = std::move(g);
    return true;
}

t_defgroup* GroupTable::find(const std::string& name) const {
    auto it = groups_.find(name);
    return it == groups_.end() ? nullptr : it->second.get();
}

std::string GroupTable::usageReport() const {
    std::string out = "\nMemory usage:\n";
    for (auto& [name, g] : groups_) {
        int64_t size = g->size();
        // The percentage is rounded down, but any nonzero use shows as at least 1%: 3 words used
        // of 1000 shows 1%.
        int64_t percent = size > 0 ? g->used * 100 / size : 0;
        if (percent == 0 && g->used > 0)
            percent = 1;
        out += format("%20s - %16s ... %5d / %3d%% of %5d %2d-bit words (%5d left)\n", name.c_str(), g->tag.c_str(),
                      int(g->used), int(percent), int(size), g->width, int(size - g->used));
    }
    return out + "\n";
}

bool checkGroupUse(const GroupTable& groups, const std::string& name, int width, const std::string& tag,
                   Diagnostics& diag, const SourcePos* at) {
    const t_defgroup* g = groups.find(name);
    if (!g) {
        diag.error(at, format("Group %s is not defined", name.c_str()));
        return false;
    }
    if (g->width != width) {
        diag.error(at, format("Group %s is defined with width %d, module has width %d", name.c_str(), g->width, width));
        return false;
    }
    if (g->tag != tag) {
        diag.error(at, format("Group %s is defined with tag %s, module has tag %s", name.c_str(), g->tag.c_str(),
                              tag.c_str()));
        return false;
    }
    return true;
}

}  // namespace dorasm::assembler
