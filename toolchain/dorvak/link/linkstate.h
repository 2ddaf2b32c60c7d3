// What the linker holds while it links: the modules read, the symbol
// tables, the groups and the two linked segments.  Shared by the linker's
// steps and its writers (output file, map).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dorasm/asm/groups.h"
#include "dorasm/asm/objmodel.h"
#include "dorasm/link/linker.h"

namespace dorasm::link {

using assembler::t_codeword;
using assembler::t_defgroup;
using assembler::t_label;
using assembler::t_labelItem;
using assembler::t_module;
using assembler::t_object;
using assembler::t_segdef;
using assembler::t_segment;
using assembler::t_symNotList;

// A segment the linker fills with the placed items, in placement order,
// each with the group it was placed in and its module: the words themselves
// (each is placed once; they stay held by the segments they were read into)
// and copies of the labels (the symbol table holds the originals).
struct LinkedSegment {
    t_segdef def{""};
    t_segment segment{&def};
    std::vector<t_defgroup*> groupOf;  // parallel to segment.objects
    // Parallel too: the module of each item (a word's is the module that
    // placed it, a label's its own).
    std::vector<const t_module*> moduleOf;

    void place(t_object& item, t_defgroup* group, const t_module& module) {
        switch (item.kind()) {
        case t_object::CodeWord:
            segment.appendHeldElsewhere(item);
            moduleOf.push_back(&module);
            break;
        case t_object::Label: {
            t_labelItem* copy = segment.append(static_cast<t_labelItem&>(item).copy());
            moduleOf.push_back(copy->label->module);
            break;
        }
        case t_object::Block: DORASM_INTERNAL("Function not implemented");
        }
        groupOf.push_back(group);
    }
    size_t size() const { return segment.objects.size(); }
    t_object& at(size_t i) const { return *segment.objects[i]; }
};

struct LinkState {
    LinkSettings settings;
    assembler::GroupTable groups;
    std::vector<std::unique_ptr<t_module>> modules;  // module list, reading order
    std::vector<std::unique_ptr<t_segdef>> segdefs;
    std::unordered_map<const t_segdef*, std::vector<t_defgroup*>> segdefGroups;
    std::unordered_set<const t_module*> selected;
    // Global symbol table: modules, segment definitions and labels.
    std::map<std::string, t_symNotList*> globals;
    // Defining module of each name (null: a constant several modules define alike).
    std::map<std::string, t_module*> defined;
    // Referencing modules of each name, in the order they were met.
    std::map<std::string, std::vector<t_module*>> needed;
    std::map<std::string, std::string> required;
    // Tag of the relocatable first group of a label's segment definition.
    std::unordered_map<std::string, std::string> relocatableTag;
    LinkedSegment code, data;
    // Set once the placed words hold the values of all their fixups.
    bool fixupsResolved = false;

    bool isSelected(const t_module* m) const { return selected.count(m) != 0; }
    // Calls fn(module, label) for each constant the selected modules define,
    // in reading order; a name a module only requires is no constant of its.
    template <class Fn>
    void forEachConstant(Fn&& fn) const {
        for (const auto& m : modules) {
            if (!isSelected(m.get()))
                continue;
            for (const auto& item : m->labels) {
                const t_label& l = *static_cast<const t_labelItem&>(*item).label;
                if ((l.flags & assembler::LbConstant) && !(l.flags & assembler::LbRequire))
                    fn(*m, l);
            }
        }
    }
    const std::vector<t_defgroup*>& groupsOf(const t_segdef* def) const {
        static const std::vector<t_defgroup*> none;
        auto it = segdefGroups.find(def);
        return it == segdefGroups.end() ? none : it->second;
    }
    bool isCodeDefinition(const t_segdef* def) const {
        const auto& g = groupsOf(def);
        return !g.empty() && g.front()->isCode();
    }
};

// The text of the linker output file.
std::string RenderLinkerOutput(const LinkState& state, const std::string& outputName);
// The text of the map file.
std::string RenderLinkerListing(const LinkState& state, const std::string& mapName);

}  // namespace dorasm::link
