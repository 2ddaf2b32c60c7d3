// Memory groups as the linker keeps them: definitions, allocation and the
// memory-usage table; the object model's saved state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorasm/asm/groups.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/asm/texttable.h"

using namespace dorasm::assembler;

TEST(Groups, UpperHalfMovesToTheTopOfTheAddressSpace) {
    GroupTable t;
    RecordingDiagnostics d;
    ASSERT_TRUE(t.define("HI", 0x8000, 0xFFFF, 24, "DM", false, d, nullptr));
    ASSERT_TRUE(t.define("LO", 0x7000, 0x7FFF, 24, "DM", false, d, nullptr));
    // For a 24-bit group, 0x8000 becomes 0xFF8000 and 0xFFFF becomes 0xFFFFFF, so the upper byte
    // is filled in. LO starts below 0x8000, so 0x7000 keeps its value.
    EXPECT_EQ(t.find("HI")->start, 0xFF8000u);
    EXPECT_EQ(t.find("HI")->end, 0xFFFFFFu);
    EXPECT_EQ(t.find("LO")->start, 0x7000u);
    // The same line again (group file and every object header) is accepted once.
    EXPECT_TRUE(t.define("LO", 0x7000, 0x7FFF, 24, "DM", false, d, nullptr));
    // Repeating LO's exact definition adds no third group.
    EXPECT_EQ(t.groups().size(), 2u);
    // The repeat also records no message.
    EXPECT_TRUE(d.lines.empty());
}

TEST(Groups, DefinitionErrors) {
    struct Row {
        const char* name;
        uint32_t start, end;
        int width;
        const char* tag;
        bool relocatable;
        const char* message;
    } rows[] = {
        {"B", 0x100, 0x1FF, 24, "DM", false, "ERROR:   Group B overlaps the address range of A"},
        {"B", 0x100, 0x1FF, 24, "DM", true,
         "ERROR:   Groups A and B share the same tag, but have contradicting RELOCATABLE flags!"},
        {"B", 0x1000, 0x1FFF, 16, "DM", false, "ERROR:   Tag DM is not compatible with its use in other groups"},
        {"B", 0x0, 0xFF, 24, "DEBUG", false, "ERROR:   Tag DEBUG is not compatible with its use in other groups"},
        {"B", 0x0, 0xFF, 20, "X", false, "ERROR:   Bus size of 20 found, only 16, 24 or 32 are valid"},
    };
    // Each row starts with a new table and diagnostics, so messages from one row never reach the
    // next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        GroupTable t;
        RecordingDiagnostics d;
        // A (0..0xFFF, 24-bit, tag DM, not relocatable) is the group each row is checked against.
        EXPECT_TRUE(t.define("A", 0, 0xFFF, 24, "DM", false, d, nullptr));
        EXPECT_FALSE(t.define(row.name, row.start, row.end, row.width, row.tag, row.relocatable, d, nullptr));
        // The "no message" placeholder makes a missing diagnostic fail the comparison instead of
        // calling front() on an empty vector.
        EXPECT_EQ(d.lines.empty() ? std::string("no message") : d.lines.front(), row.message);
    }
    // Different tags may cover the same addresses.
    GroupTable t;
    // Here the ranges are the same and only the tags differ, so no overlap is reported.
    RecordingDiagnostics d;
    EXPECT_TRUE(t.define("A", 0, 0xFFF, 24, "DM1", false, d, nullptr));
    EXPECT_TRUE(t.define("B", 0, 0xFFF, 24, "DM2", false, d, nullptr));
}

TEST(Groups, BestFitAllocation) {
    t_defgroup g("G");
    g.width = 24;
    g.start = 0;
    g.end = 99;
    g.freeRanges = {{3, 20}, {40, 6}};
    // The free ranges are (start, size) pairs. Range 40 with size 6 leaves 6 - 5 = 1 word, which
    // beats range 3 once that is aligned to 8. The probe flag reports this fit without touching
    // used.
    auto probe = g.allocate(5, 8, true);
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(probe.start, 40);
    EXPECT_EQ(probe.leftover, 1);
    EXPECT_EQ(g.used, 0);
    // The same request made for real takes words 40..44 and counts them in used.
    auto a = g.allocate(5, 8, false);
    EXPECT_EQ(a.start, 40);
    EXPECT_EQ(g.used, 5);
    ASSERT_EQ(g.freeRanges.size(), 2u);
    // The chosen range shrinks in place to the word left after the allocation: 45, size 1.
    EXPECT_EQ(g.freeRanges[1].start, 45);
    EXPECT_EQ(g.freeRanges[1].size, 1);
    // Alignment leaves the skipped words as a range of their own.
    auto b = g.allocate(4, 16, false);
    // With 16-word alignment, only the range starting at 3 can reach 16. The words 3..15 that are
    // skipped, 13 of them, are appended as a range of their own.
    EXPECT_EQ(b.start, 16);
    EXPECT_EQ(g.freeRanges.back().start, 3);
    EXPECT_EQ(g.freeRanges.back().size, 13);
    // A data group without room fails; a code group uses its last range anyway.
    EXPECT_FALSE(g.allocate(50, 1, false).ok);
    // 50 words fit in no range of G, so that call failed. C is a separate 32-bit group with a
    // single 4-word range.
    t_defgroup code("C");
    code.width = 32;
    code.freeRanges = {{0, 4}};
    EXPECT_TRUE(code.allocate(10, 1, false).ok);
    // 4 - 10 = -6: the overrun stays visible as a negative size.
    EXPECT_EQ(code.freeRanges[0].size, -6);
}

TEST(Groups, UsageTable) {
    GroupTable t;
    RecordingDiagnostics d;
    t.define("A", 0, 99, 24, "DM", false, d, nullptr);
    t.define("B", 0, 99, 32, "PM", false, d, nullptr);
    // One word out of A's 100 gives 1% and 99 left. Names, tags and counts are right-aligned in
    // fixed columns.
    t.find("A")->allocate(1, 1, false);
    EXPECT_EQ(t.usageReport(),
              "\nMemory usage:\n"
              "                   A -               DM ...     1 /   1% of   100 24-bit words (   99 left)\n"
              "                   B -               PM ...     0 /   0% of   100 32-bit words (  100 left)\n\n");
}

TEST(Groups, GroupUseLinesMustMatchTheDefinition) {
    GroupTable t;
    RecordingDiagnostics d;
    t.define("DM1", 0, 0xFFF, 24, "DM", false, d, nullptr);
    // A module's use of a group must give the width and tag it was defined with. Each mismatch,
    // and each undefined name, adds one message in call order.
    EXPECT_TRUE(checkGroupUse(t, "DM1", 24, "DM", d, nullptr));
    EXPECT_FALSE(checkGroupUse(t, "DM1", 16, "DM", d, nullptr));
    EXPECT_FALSE(checkGroupUse(t, "DM1", 24, "PM", d, nullptr));
    EXPECT_FALSE(checkGroupUse(t, "NOPE", 24, "DM", d, nullptr));
    EXPECT_EQ(d.lines, (std::vector<std::string>{"ERROR:   Group DM1 is defined with width 24, module has width 16",
                                                 "ERROR:   Group DM1 is defined with tag DM, module has tag PM",
                                                 "ERROR:   Group NOPE is not defined"}));
}

TEST(ObjectModel, WordsFixupsCopyAndAWordRefusesAThird) {
    t_codeword w;
    RecordingDiagnostics d;
    w.addFixup(t_tree::identifier("$x", false, {}), 0, 0xFFFF, d);
    t_codeword c;
    // The clone is a separate list: clearing w afterwards leaves c's fixup and mask untouched.
    c.fixups = w.fixups.clone();
    w.fixups.clear();
    ASSERT_EQ(c.fixups.size(), 1u);
    EXPECT_EQ(c.fixups[0].expr->sval, "$x");
    EXPECT_EQ(c.fixups[0].mask, 0xFFFF);
    // A mask of -1 is passed here as the all-bits mask.
    c.addFixup(t_tree::integer(1, {}), 3, -1, d);
    ASSERT_EQ(c.fixups.size(), 2u);
    EXPECT_EQ(c.fixups[0].expr->sval, "$x");
    EXPECT_EQ(c.fixups[1].shift, 3);
    t_codeword moved = std::move(c);
    // A moved-from word keeps an empty fixup list, not a stale one.
    EXPECT_TRUE(c.fixups.empty());
    ASSERT_EQ(moved.fixups.size(), 2u);
    EXPECT_EQ(moved.fixups.clone()[1].expr->ival.v, 1);
    // A third fixup is an internal error.
    c = std::move(moved);
    // Internal errors go to d only while the sink is set. Resetting it afterwards keeps later
    // tests from reporting into d once it is destroyed.
    setInternalErrorSink(&d);
    EXPECT_THROW(c.addFixup(t_tree::integer(2, {}), 0, -1, d), FatalStop);
    setInternalErrorSink(nullptr);
}

namespace {
using dorasm::asmkind::Minus;
using dorasm::asmkind::Plus;
using dorasm::asmkind::Star;
// These helpers build trees with an empty source position, so only kind, value and children take
// part in the comparisons.
std::unique_ptr<t_tree> id(const char* name) { return t_tree::identifier(name, true, {}); }
std::unique_ptr<t_tree> num(int64_t v, bool overflow = false) { return t_tree::integer(v, {}, overflow); }
std::unique_ptr<t_tree> op(int kind, std::unique_ptr<t_tree> l, std::unique_ptr<t_tree> r) {
    return t_tree::binary(kind, std::move(l), std::move(r), {});
}
}  // namespace

// A fixup of one name, or of a name with an integer added or subtracted,
// keeps only the name and the integer; it copies, compares and gives its
// tree as the tree form of the same expression does.  A word's fixup of
// another shape is coded in the assembly's FixupNames, which give its tree
// back.
TEST(ObjectModel, CompactFixupsStandForTheirTrees) {
    FixupNames names;
    const std::string_view x = names.hold("$m.x");
    EXPECT_EQ(names.hold("$m.y"), "$m.y");
    // hold returns a view of one stored copy, so a second text with the same characters gets the
    // same data pointer.
    EXPECT_EQ(names.hold(std::string("$m.x")).data(), x.data());  // each text held once

    enum Form { Compact, Coded, Tree };
    std::vector<std::pair<std::unique_ptr<t_tree>, Form>> shapes;
    shapes.emplace_back(id("$m.x"), Compact);
    shapes.emplace_back(op(Plus, id("$m.x"), num(2)), Compact);
    shapes.emplace_back(op(Minus, id("$m.x"), num(-7)), Compact);
    // Even INT64_MAX stays compact as the added constant.
    shapes.emplace_back(op(Plus, id("$m.x"), num(INT64_MAX)), Compact);
    // A constant on the left, another operator, two names, nesting, or a lone integer all fall
    // outside the compact shape.
    shapes.emplace_back(op(Plus, num(2), id("$m.x")), Coded);
    shapes.emplace_back(op(Star, id("$m.x"), num(2)), Coded);
    shapes.emplace_back(op(Plus, id("$m.x"), num(2, true)), Tree);  // the overflow mark is kept in trees only
    shapes.emplace_back(op(Plus, id("$m.x"), id("$m.y")), Coded);
    shapes.emplace_back(op(Minus, op(Plus, id("$m.x"), num(2)), num(1)), Coded);
    shapes.emplace_back(num(5), Coded);
    RecordingDiagnostics d;
    for (const auto& [expr, form] : shapes) {
        const bool compact = form == Compact;
        t_codeword w, asTree;
        // The reference overload chooses a form using names. The unique_ptr overload with
        // diagnostics below always keeps the tree.
        w.addFixup(*expr, -16, 0xFF, names);
        asTree.addFixup(expr->clone(), -16, 0xFF, d);
        ASSERT_EQ(w.fixups.size(), 1u);
        const Fixup& f = w.fixups[0];
        const Fixup& tree = asTree.fixups[0];
        EXPECT_EQ(f.isCompact(), compact);
        EXPECT_EQ(f.isCoded(), form == Coded);
        EXPECT_EQ(bool(f.expr), form == Tree);
        // A fixup stored as a tree is never reported as compact or coded.
        EXPECT_FALSE(tree.isCompact());
        EXPECT_FALSE(tree.isCoded());
        if (form == Coded) {
            // A coded fixup's tree is rebuilt from the code number through names.code().
            EXPECT_TRUE(names.code().tree(f.code())->equals(*expr));
            // The next code number denotes a different expression, so it must not compare equal.
            EXPECT_FALSE(f.equals(Fixup::ofCode(f.code() + 1, -16, 0xFF)));
        } else {
            EXPECT_TRUE(f.tree()->equals(*expr));
            // Equality holds in both directions between a compact fixup and the plain tree of the
            // same expression.
            EXPECT_TRUE(f.equals(tree));
            EXPECT_TRUE(tree.equals(f));
        }
        EXPECT_TRUE(f.equals(f.clone()));
        // Every shape was added with shift -16, so a plain $m.x with shift 0 never matches.
        EXPECT_FALSE(f.equals(Fixup::ofName("$m.x", 0, 0xFF)));
        if (compact) {
            // A compact fixup's name points into the text held by names, not into a copy.
            EXPECT_EQ(f.name().data(), x.data());
        }
    }
    const Fixup plus2 = Fixup::ofName(x, 0, -1, Plus, 2);
    // Operator, constant, whether a constant is present at all, and name each take part in
    // equality.
    EXPECT_FALSE(plus2.equals(Fixup::ofName(x, 0, -1, Minus, 2)));
    EXPECT_FALSE(plus2.equals(Fixup::ofName(x, 0, -1, Plus, 3)));
    EXPECT_FALSE(plus2.equals(Fixup::ofName(x, 0, -1)));
    EXPECT_FALSE(plus2.equals(Fixup::ofName("$m.y", 0, -1, Plus, 2)));

    // The tree form taken whole.
    t_codeword w;
    // One word may mix forms: a coded fixup first, then a compact one. Cloning keeps each form
    // equal to its source.
    w.addFixup(op(Plus, num(2), id("$m.x")), 0, -1, names);
    w.addFixup(id("$m.x"), 0, -1, names);
    ASSERT_EQ(w.fixups.size(), 2u);
    EXPECT_TRUE(w.fixups[0].isCoded());
    EXPECT_TRUE(w.fixups[1].isCompact());
    t_codeword copy;
    copy.fixups = w.fixups.clone();
    EXPECT_TRUE(copy.fixups[0].equals(w.fixups[0]));
    EXPECT_TRUE(copy.fixups[1].equals(w.fixups[1]));

    // Words whose one fixup is the same name, shift and mask share a record.
    t_codeword a, b, other;
    // a and b reach the same single fixup through different overloads and so share one record.
    // other differs by its +1 and gets a separate one.
    a.addFixup(*id("$m.x"), -16, 0xFF, names);
    other.addFixup(*op(Plus, id("$m.x"), num(1)), -16, 0xFF, names);
    b.addFixup(id("$m.x"), -16, 0xFF, names);
    EXPECT_EQ(&a.fixups[0], &b.fixups[0]);
    EXPECT_NE(&a.fixups[0], &other.fixups[0]);
    t_codeword shared;
    shared.fixups = a.fixups.clone();
    // Cloning a shared one-fixup list keeps pointing at the shared record.
    EXPECT_EQ(&shared.fixups[0], &a.fixups[0]);
    a.fixups.clear();
    ASSERT_EQ(b.fixups.size(), 1u);
    // Clearing a does not release the record b still uses.
    EXPECT_EQ(b.fixups[0].name(), "$m.x");
    // A second fixup gives the word a list of its own.
    b.addFixup(t_tree::integer(1, {}), 0, -1, names);
    // Adding to b copies the shared fixup into b's own list, leaving shared on the old record. The
    // integer 1 is stored coded.
    ASSERT_EQ(b.fixups.size(), 2u);
    EXPECT_NE(&b.fixups[0], &shared.fixups[0]);
    EXPECT_TRUE(b.fixups[0].equals(shared.fixups[0]));
    EXPECT_EQ(names.code().tree(b.fixups[1].code())->ival.v, 1);
}

TEST(ObjectModel, WordsKeepTheirPlaceWhileTheSegmentGrows) {
    t_segdef def("C");
    t_segment seg(&def);
    std::vector<t_codeword*> held;
    for (uint32_t i = 0; i < 20000; ++i) {
        t_codeword w;
        w.value = i;
        // append returns the word's place in the segment. All 20000 pointers must stay valid as
        // the segment grows.
        held.push_back(seg.append(std::move(w)));
    }
    ASSERT_EQ(seg.objects.size(), 20000u);
    for (uint32_t i = 0; i < 20000; ++i) {
        ASSERT_EQ(seg.objects[i], held[i]);
        ASSERT_EQ(held[i]->value, i);
        // Addresses are handed out in append order, starting at 0.
        ASSERT_EQ(held[i]->address, i);
    }
    size_t at = 0;
    for (t_object* o : seg.objects)
        ASSERT_EQ(o, held[at++]);
    EXPECT_EQ(at, held.size());
}

TEST(ObjectModel, SizedBlockClosesItselfAfterItsWords) {
    t_segdef def("D");
    t_segment seg(&def);
    t_block block;
    RecordingDiagnostics d;
    // A block opened with size 3 takes the next three appended words, then closes itself.
    ASSERT_TRUE(seg.open(&block, 3, d, nullptr));
    for (int i = 0; i < 4; ++i)
        seg.append(t_codeword());
    EXPECT_EQ(block.contents.size(), 3u);
    EXPECT_EQ(seg.objects.size(), 1u);
    // The block holds three words, the segment's list holds one entry, and the address counter
    // counted all four words.
    EXPECT_EQ(seg.addressCounter, 4u);
    t_block other;
    ASSERT_TRUE(seg.open(&other, 0, d, nullptr));
    // other, opened with size 0, is still open, so a further open is refused. The message gives
    // the segment and the counter, 0x4.
    EXPECT_FALSE(seg.open(&block, 0, d, nullptr));
    EXPECT_EQ(d.lines.back(), "ERROR:   Cannot define a block within a block (segment D, address 0x4");
}

// A compact fixup is held once for its name and fields, however many words
// share it and in whatever order they come; names are held across growth.
TEST(ObjectModel, HeldFixupsAreSharedByTheirFields) {
    FixupNames names;
    std::vector<std::string> texts;
    // 3000 names give the tables room to grow while earlier records and held texts are still being
    // looked up.
    for (int i = 0; i < 3000; ++i)
        texts.push_back("$m.n" + std::to_string(i));
    std::vector<const Fixup*> words, prefixes;
    for (const std::string& t : texts) {
        words.push_back(&names.fixupOf(Fixup::ofName(t, 0, -1)));
        prefixes.push_back(&names.fixupOf(Fixup::ofName(t, -16, 0xFF)));
    }
    // Looking up in reverse, with a fresh copy of each text, checks that sharing depends on the
    // characters and fields, not on order or string identity.
    for (size_t i = texts.size(); i-- > 0;) {
        const std::string copy = texts[i];  // another text of the same name
        EXPECT_EQ(&names.fixupOf(Fixup::ofName(copy, 0, -1)), words[i]);
        EXPECT_EQ(&names.fixupOf(Fixup::ofName(copy, -16, 0xFF)), prefixes[i]);
        // The same name with a different shift and mask is a separate record.
        EXPECT_NE(words[i], prefixes[i]);
        EXPECT_EQ(names.hold(copy).data(), words[i]->name().data());
    }
    const Fixup& plus = names.fixupOf(Fixup::ofName(texts[7], 0, -1, Plus, 2));
    EXPECT_NE(&plus, words[7]);
    // The operator and the constant also pick the record. Repeating all fields returns the earlier
    // one.
    EXPECT_NE(&names.fixupOf(Fixup::ofName(texts[7], 0, -1, Minus, 2)), &plus);
    EXPECT_EQ(&names.fixupOf(Fixup::ofName(texts[7], 0, -1, Plus, 2)), &plus);
    EXPECT_EQ(plus.name(), "$m.n7");
    EXPECT_EQ(plus.constant(), 2);
}

TEST(ObjectModel, TextTableFindsEveryNameAfterGrowing) {
    TextTable<int> table;
    for (int i = 0; i < 5000; ++i)
        table["s" + std::to_string(i)] = i;
    // 5000 names force the table to grow more than once. Every earlier key must still be found
    // afterwards.
    EXPECT_EQ(table.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const int* v = table.find("s" + std::to_string(i));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, i);
    }
    EXPECT_EQ(table.find("s5000"), nullptr);
    // The empty key is absent until it is stored, like any other text.
    EXPECT_EQ(table.find(""), nullptr);
    // insert reports whether the key is new. A new entry starts as int{} (0), and an existing one
    // keeps its value.
    const auto [known, knownAdded] = table.insert("s42");
    EXPECT_FALSE(knownAdded);
    EXPECT_EQ(*known, 42);
    const auto [fresh, freshAdded] = table.insert("s5000");
    EXPECT_TRUE(freshAdded);
    EXPECT_EQ(*fresh, 0);
    EXPECT_EQ(table.size(), 5001u);
    table[""] = -1;
    EXPECT_EQ(*table.find(""), -1);
    table.clear();
    // After clear, nothing is found, and the table accepts entries again.
    EXPECT_EQ(table.find("s1"), nullptr);
    table["s1"] = 9;
    EXPECT_EQ(*table.find("s1"), 9);
}
