// Object files: both styles, reading them back, number and string forms,
// the private form and its preset dictionary.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "asm_fixture.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/asm/objreader.h"
#include "dorasm/asm/objwriter.h"
#include "dorasm/keywords.h"
#include "dorasm/stringpool.h"
#include "testsupport/process.h"

using namespace dorasm::assembler;
using namespace dorasm::assembler::testing;
namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return std::string(DORASM_ASM_FIXTURES) + "/" + name; }

std::string render(AssemblyOutput& out, bool full, const std::string& name = "x.dobj") {
    ObjectWriterOptions o;
    o.fullStyle = full;
    o.now = 1700000000;
    return renderObjectText(out, name, o).text;
}

// Reads object text and writes it again in the given style.
std::string reread(const std::string& text, bool full) {
    RecordingDiagnostics diag;
    ReadObject obj;
    EXPECT_TRUE(readObjectText("x.dobj", text, obj, diag)) << ::testing::PrintToString(diag.lines);
    obj.output.dspVersion = obj.dspVersion;
    return render(obj.output, full);
}

const char* kProgram =
    ".module $prog;\n.codesegment CODE;\n.segment DATA1;\n"
    ".const negk -5;\n.const big 0x123456;\n.const third 1.0 / 3;\n.const later &buf + 1;\n"
    ".var buf[3] = 1, -2;\n.var ptr = &buf;\n"
    ".block blk = 4, 5;\n.var e0;\n.endblock;\n"
    "top:\n  r1 = &buf;\n  r0 = M[&buf + 2];\n  r2 = r3 * 0x400001 (frac);\n  if nz jump top;\n  rts;\n"
    ".endmodule;\n"
    ".module $second;\n.codesegment CODE;\n  call $prog.top;\n.endmodule;\n";

}  // namespace

TEST(ObjectFile, CompactAndFullReadBackToTheSameProgram) {
    auto a = assemble(std::string(kPreamble) + kProgram);
    ASSERT_EQ(a.messages(), std::vector<std::string>{});
    std::string compact = render(a.as->output(), false);
    auto b = assemble(std::string(kPreamble) + kProgram);
    std::string full = render(b.as->output(), true);
    // Read back, each gives the same program: written again they are the same text.
    EXPECT_EQ(reread(compact, true), reread(full, true));
    EXPECT_EQ(reread(compact, false), compact);
    EXPECT_EQ(reread(full, false), compact);
    // Compact lines are packed to 60 characters or more.
    size_t longLines = 0;
    for (size_t at = 0, nl; (nl = compact.find('\n', at)) != std::string::npos; at = nl + 1)
        if (nl - at >= 60)
            ++longLines;
    EXPECT_GT(longLines, 3u);
}

TEST(ObjectFile, FullStyleFixtureOfConstantsVariablesAndBlocks) {
    // The object file of fixtures/data.asm as dorasm2 -c -f writes it.
    std::string expected = testsupport::readFile(fixture("data.full.dobj"));
    std::string compact = testsupport::readFile(fixture("data.compact.dobj"));
    // The two styles of one source read back to the same program.
    EXPECT_EQ(reread(expected, true), reread(compact, true));
    for (const char* needle :
         {"  .j \"$data.later\" 49 0 @0 8 + \"$data.table\" 3 ;",
          "    .j \"$data.coeffs\" 1 3 @0 14\n    .block\n      .j \"$data.c0\" 1 1 @0 15\n"
          "      .code 16 0 @0 15 0\n",
          "    .code 0 0 @0 12 1 length \"$data.pair\" ;", "  .j \"$data.small\" 17 0xFFFFFFFB @0 6",
          "    .j \"$data.ring\" 3 3 @0 13\n    .code 0 2 @0 13 0\n    .code 7 0 @0 13 0\n"})
        EXPECT_NE(expected.find(needle), std::string::npos) << needle;
}

TEST(ObjectFile, NumbersAndStrings) {
    auto a = assemble(std::string(kPreamble) +
                      ".module $n;\n.const k1 1000;\n.const k2 1001;\n.const k3 -1;\n.const f 3.0 + x;\n"
                      ".const g -2.5 * y;\n.const h x - 5 * y;\n.const j -5000 * y;\n.endmodule;\n.module $n2;\n.const "
                      "k 1 + x;\n.endmodule;\n");
    ASSERT_EQ(a.messages(), std::vector<std::string>{});
    std::string full = render(a.as->output(), true);
    EXPECT_NE(full.find(".j \"$n.k1\" 17 1000 "), std::string::npos);
    EXPECT_NE(full.find(".j \"$n.k2\" 17 0x3E9 "), std::string::npos);
    EXPECT_NE(full.find(".j \"$n.k3\" 17 0xFFFFFFFF "), std::string::npos);
    EXPECT_NE(full.find("+ 3.0 \"$n.x\" ;"), std::string::npos);
    // A negative number is the unary minus of its magnitude.
    EXPECT_NE(full.find("* -- 2.5 \"$n.y\" ;"), std::string::npos);
    EXPECT_NE(full.find("- \"$n.x\" * 5 \"$n.y\" ;"), std::string::npos);
    // Negative integers are decimal whatever their size.
    EXPECT_NE(full.find("* -- 5000 \"$n.y\" ;"), std::string::npos) << full;
    // The string table restarts in every module.
    std::string compact = render(a.as->output(), false);
    EXPECT_NE(compact.find(".a\"$n2\"\n.k\"$n2.k\" .k\"t.asm\" .k\"$n2.x\" .j@0 49 0@1 "), std::string::npos)
        << compact;
}

// Plain numbers are written from digit tables: they read as printf writes them.
TEST(ObjectFile, PlainNumbersAreWhatPrintfWrites) {
    std::vector<uint32_t> values;
    for (uint32_t v = 0; v <= 70000; ++v)
        values.push_back(v);
    for (uint32_t shift = 0; shift < 32; ++shift)
        for (uint32_t v : {1u << shift, (1u << shift) - 1, (1u << shift) + 1, 0xFFFFFFFFu >> shift})
            values.push_back(v);
    std::mt19937 random(12);
    for (int i = 0; i < 20000; ++i)
        values.push_back(uint32_t(random()));
    for (uint32_t v : values) {
        char expected[24];
        std::snprintf(expected, sizeof expected, v > 1000 ? "0x%X" : "%u", v);
        ASSERT_EQ(plainNumber(v), expected) << v;
    }
}

// Renders `out` with words written straight into the text and with every
// word taking the statement steps, in both styles: the texts are the same.
void expectDirectWordsAsSteps(AssemblyOutput& out, const std::string& what) {
    for (bool full : {false, true}) {
        ObjectWriterOptions o;
        o.fullStyle = full;
        o.now = 1700000000;
        ObjectText direct = renderObjectText(out, "x.dobj", o);
        o.directWords = false;
        ObjectText steps = renderObjectText(out, "x.dobj", o);
        EXPECT_EQ(direct.text, steps.text) << what << (full ? " (full)" : " (compact)");
        EXPECT_EQ(direct.hasPrivateModule, steps.hasPrivateModule) << what;
        ASSERT_EQ(direct.privateMarks.size(), steps.privateMarks.size()) << what;
        for (size_t i = 0; i < direct.privateMarks.size(); ++i) {
            EXPECT_EQ(direct.privateMarks[i].offset, steps.privateMarks[i].offset) << what;
            EXPECT_EQ(direct.privateMarks[i].length, steps.privateMarks[i].length) << what;
        }
    }
}

// Generated words whose values, flags, lines and files cover the number
// forms and the file changes (a file named again, and one of the same name
// held elsewhere), among words with fixups (names with their masks and
// shifts, in their own form or as trees, and other expressions) and labels,
// in a plain and a private module.
void addGeneratedWords(AssemblyOutput& out, const std::string& elsewhere, bool nameFixups) {
    out.groups.push_back(std::make_unique<t_asmgroup>("PM"));
    t_asmgroup& group = *out.groups.back();
    group.width = 32;
    group.tag = "PM";
    out.segdefs.push_back(std::make_unique<t_segdef>("CODE"));
    t_segdef& def = *out.segdefs.back();
    def.groups.push_back(&group);
    const std::string_view files[] = {*dorasm::pooled("a.asm"), *dorasm::pooled("b.asm"), elsewhere};
    const uint32_t values[] = {0, 1, 9, 10, 99, 100, 999, 1000, 1001, 0xFFFF, 0x10000, 0x1234567, 0xFFFFFFFF};
    const int lines[] = {-1, 0, 1, 42, 999, 1000, 1001, 123456};
    RecordingDiagnostics diag;
    for (bool isPrivate : {false, true}) {
        out.modules.push_back(std::make_unique<t_module>(isPrivate ? "$hidden" : "$open"));
        t_module& m = *out.modules.back();
        m.isPrivate = isPrivate;
        t_segment& seg = *m.segmentFor(&def);
        for (int i = 0; i < 3000; ++i) {
            if (i % 97 == 5) {
                auto item = std::make_unique<t_labelItem>();
                item->label = std::make_unique<t_label>(m.name + ".l" + std::to_string(i));
                item->label->flags = LbInSegment;
                item->label->pos.file = files[i % 3];
                item->label->pos.line = i;
                seg.append(std::move(item));
            }
            t_codeword w;
            w.value = values[i % std::size(values)];
            w.flags = i % 7 == 0 ? uint8_t(CwReserved) : i % 5 == 0 ? uint8_t(CwInserted | CwPrefixZero) : 0;
            w.setPlace(WordPlace{out.wordFiles.number(files[(i / 7) % 3]), lines[i % std::size(lines)]});
            if (i % 11 == 0) {
                const int shifts[] = {0, 16, -8};
                const int64_t masks[] = {-1, 0xFFFF, 0xFF0000, 5, -256};
                const int64_t constants[] = {3, 0, -1, 1000, 1001, INT64_MIN, 0x123456};
                auto add = [&](std::unique_ptr<t_tree> e, int shift, int64_t mask) {
                    if (nameFixups)
                        w.addFixup(*e, shift, mask, out.fixupNames);
                    else
                        w.addFixup(std::move(e), shift, mask, diag);
                };
                auto name = [&](const char* n) { return t_tree::identifier(m.name + n, false, {}); };
                auto withConstant = [&](const char* n) {
                    return t_tree::binary(i % 8 == 0 ? dorasm::asmkind::Plus : dorasm::asmkind::Minus, name(n),
                                          t_tree::integer(constants[i % std::size(constants)], {}), {});
                };
                if (i % 22 == 0)
                    add(withConstant(".w"), shifts[i % 3], masks[i % 5]);
                else
                    add(name(i % 2 ? ".x" : ".y"), shifts[i % 3], masks[i % 5]);
                if (i % 4 == 0)
                    add(withConstant(".z"), 0, -1);
                else if (i % 3 == 0)
                    add(name(".z"), 8, -1);
                else if (i % 5 == 0)
                    add(t_tree::binary(dorasm::asmkind::Plus, t_tree::integer(1, {}), name(".v"), {}), 0, -1);
            }
            seg.append(std::move(w));
        }
    }
}

// Words without fixups or with one name fixup are written straight into the
// text as the steps write them: every fixture, and generated words.
TEST(ObjectFile, DirectWordsAreWrittenAsTheStepsWriteThem) {
    int fixtures = 0;
    for (const auto& entry : fs::directory_iterator(DORASM_ASM_FIXTURES)) {
        if (entry.path().extension() != ".asm")
            continue;
        auto a = assemble(std::string(kPreamble) + testsupport::readFile(entry.path()));
        expectDirectWordsAsSteps(a.as->output(), entry.path().string());
        ++fixtures;
    }
    EXPECT_GE(fixtures, 5);

    const std::string elsewhere = "b.asm";  // the text of a pooled name at another address
    AssemblyOutput out;
    addGeneratedWords(out, elsewhere, true);
    expectDirectWordsAsSteps(out, "generated words");
}

namespace {
// Every fixup of one name, or coded in `code`, among the items turned into
// the tree of its expression; returns how many there were.
template <class Items>
int treesForNames(const Items& items, const ExprCode& code) {
    int turned = 0;
    for (t_object* o : items) {
        if (o->kind() == t_object::Block) {
            turned += treesForNames(static_cast<t_block*>(o)->contents, code);
            continue;
        }
        if (o->kind() != t_object::CodeWord)
            continue;
        FixupList& fixups = static_cast<t_codeword*>(o)->fixups;
        FixupList trees;
        for (const Fixup& f : fixups) {
            Fixup tree;
            tree.shift = f.shift;
            tree.mask = f.mask;
            tree.expr = f.isCoded() ? code.tree(f.code()) : f.tree();
            trees.push_back(std::move(tree));
            turned += f.isCompact() || f.isCoded();
        }
        fixups = std::move(trees);
    }
    return turned;
}
int treesForNames(AssemblyOutput& out) {
    int turned = 0;
    for (auto& m : out.modules)
        for (auto& seg : m->segments)
            turned += treesForNames(seg->objects, out.fixupNames.code());
    return turned;
}

// The object texts of `out` in both styles, with words written straight
// into the text and without.
std::vector<std::string> allTexts(AssemblyOutput& out) {
    std::vector<std::string> texts;
    for (bool full : {false, true})
        for (bool direct : {false, true}) {
            ObjectWriterOptions o;
            o.fullStyle = full;
            o.directWords = direct;
            o.now = 1700000000;
            texts.push_back(renderObjectText(out, "x.dobj", o).text);
        }
    return texts;
}
}  // namespace

// The assembler keeps a name fixup (or a name and a constant) compact, and
// other expressions of words coded: the object text (and so the link) is
// the text of their trees, for every fixture, a program of every fixup kind
// and generated words.
TEST(ObjectFile, CompactFixupsWriteAsTheirTrees) {
    const char* shapes =
        ".module $m;\n.segment DATA1;\n.var buf[16];\n.var ptrs[4] = &buf, &buf + 1, &buf - 2, 2 + &buf;\n"
        ".codesegment CODE;\ntop:\n  r1 = &buf;\n  r1 = &buf + 3;\n  r1 = &buf - 3;\n  r1 = 3 + &buf;\n"
        "  r0 = M[&buf + 2];\n  r2 = &buf + 0x123456;\n  r2 = &buf - -5;\n  r3 = r3 lshift &buf;\n"
        "  r4 = (&buf + 2) - 1;\n  jump top + 1;\n  call $m.top;\n.endmodule;\n";
    std::vector<std::pair<std::string, std::string>> sources{{"program", std::string(kPreamble) + kProgram},
                                                             {"shapes", std::string(kPreamble) + shapes}};
    for (const auto& entry : fs::directory_iterator(DORASM_ASM_FIXTURES))
        if (entry.path().extension() == ".asm")
            sources.emplace_back(entry.path().string(), std::string(kPreamble) + testsupport::readFile(entry.path()));
    int names = 0;
    for (const auto& [what, source] : sources) {
        auto a = assemble(source);
        if (what == "program" || what == "shapes") {
            EXPECT_EQ(a.messages(), std::vector<std::string>{}) << what;
        }
        const std::vector<std::string> asNames = allTexts(a.as->output());
        names += treesForNames(a.as->output());
        EXPECT_EQ(allTexts(a.as->output()), asNames) << what;
    }
    EXPECT_GE(names, 10);

    const std::string elsewhere = "b.asm";
    AssemblyOutput withNames, withTrees;
    addGeneratedWords(withNames, elsewhere, true);
    addGeneratedWords(withTrees, elsewhere, false);
    EXPECT_EQ(allTexts(withNames), allTexts(withTrees));
    EXPECT_GT(treesForNames(withNames), 100);
    EXPECT_EQ(treesForNames(withTrees), 0);
}

TEST(ObjectFile, AnAssemblyWithoutModulesGetsAMadeUpOne) {
    auto a = assemble(kPreamble);
    std::string text = render(a.as->output(), false, "ab.dobj");
    EXPECT_NE(text.find(".a\"$DUMMY_1700000000_61622E646F626A\"\n.b"), std::string::npos) << text;
}

TEST(ObjectFile, FixupMaskAndShiftAreFoldedIntoTheExpression) {
    AssemblyOutput out;
    auto def = std::make_unique<t_segdef>("CODE");
    auto g = std::make_unique<t_asmgroup>("PM");
    g->width = 32;
    g->tag = "PM";
    def->groups.push_back(g.get());
    out.modules.push_back(std::make_unique<t_module>("$m"));
    t_segment* seg = out.modules[0]->segmentFor(def.get());
    t_codeword w;
    w.setPlace(WordPlace{out.wordFiles.number("f.asm"), 3});
    RecordingDiagnostics diag;
    w.addFixup(t_tree::identifier("$m.x", false, {}), -8, 0xFFFF, diag);
    seg->append(std::move(w));
    std::string full = render(out, true);
    EXPECT_NE(full.find(".code 0 0 @0 3 1 >> & \"$m.x\" 0xFFFF 8 ;"), std::string::npos) << full;
    RecordingDiagnostics d2;
    ReadObject back;
    ASSERT_TRUE(readObjectText("x", full, back, d2));
    auto& word = static_cast<t_codeword&>(*back.output.modules[0]->segments[0]->objects[0]);
    EXPECT_EQ(word.fixups[0].mask, -1);
    EXPECT_EQ(word.fixups[0].shift, 0);
    EXPECT_EQ(word.fixups[0].expr->op, dorasm::asmkind::LShr);
}

TEST(ObjectFile, NopFollowsFlagBecomesASecondWordWhenRead) {
    std::string text =
        ".a \"$m\"\n  .k \"f.asm\"\n  .e \"CODE\" 5 \"PM\" ;\n    .code 0xE1F00010 64 @0 4 0\n  .endsegment\n.b\n";
    RecordingDiagnostics diag;
    ReadObject back;
    ASSERT_TRUE(readObjectText("x", text, back, diag));
    auto& objs = back.output.modules[0]->segments[0]->objects;
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(static_cast<t_codeword&>(*objs[0]).flags, 0u);
    EXPECT_EQ(static_cast<t_codeword&>(*objs[1]).value, 0x03000000u);
    EXPECT_EQ(static_cast<t_codeword&>(*objs[1]).flags, 0x20u);
    EXPECT_EQ(objs[1]->address, 1u);
}

TEST(ObjectFile, ReaderMessages) {
    struct Row {
        const char* text;
        const char* message;
    } rows[] = {
        {".a \"$m\" .a \"$n\"", "ERROR:   x 1: Already in module $m"},
        {".b", "ERROR:   x 1: Not in a module"},
        {".a \"$m\" .e \"S\" 5 \"PM\" ; .i 1 0 \"f\" 1 1 r0 ;", "ERROR:   x 1: Illegal operator r0"},
        {".a \"$m\" .e \"S\" 5 \"PM\" ; .i 1 0 \"f\" 1 1 ( ;", "ERROR:   x 1: Illegal operator ("},
        {".a \"$m\" .e \"S\" 5 \"PM\" ; .i 1 0 \"f\" 1 1 foo ;", "ERROR:   x 1: Illegal token foo"},
        {".a \"$m\" .e \"S\" 5 \"PM\" ; .i 1 0 \"f\" 1 1 5 6", "ERROR:   x 1: Missing ;"},
        {".a \"$m\" .e \"S\" 5 \"PM\" ; .i 1 0 \"f\" 1", "ERROR:   x 1: Unexpected end of file found"},
        {".a \"$m\" .e \"S\" 5 \"PM\" ; .i 1 0x100 \"f\" 1 0 ;", "ERROR:   x 1: 0x100 is not allowed here"},
        {"5", "ERROR:   x 1: 5 is not allowed here"},
        {".d \"f\"", "ERROR:   x 1: .d is not allowed here"},
        {"+ 1", "ERROR:   x 1: + is not allowed here"},
        {".a \"$m\" .b .a \"$m\"", "ERROR:   x 1: $m is already defined"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        RecordingDiagnostics diag;
        ReadObject back;
        EXPECT_FALSE(readObjectText("x", row.text, back, diag));
        EXPECT_EQ(diag.lines.empty() ? std::string("no message") : diag.lines.front(), row.message);
    }
}

TEST(PrivateForm, DeflateGrowsForSmallAndIncompressibleObjects) {
    std::string dict = dorasm::BuildPresetDictionary();
    ASSERT_FALSE(dict.empty());
    std::mt19937 rng(7);
    for (size_t size : {0u, 1u, 17u, 5000u}) {
        std::string in(size, '\0');
        for (char& c : in)
            c = char(rng());
        std::string packed, back;
        EXPECT_TRUE(deflateWithDictionary(in, dict, packed)) << size;
        EXPECT_TRUE(inflateWithDictionary(packed, dict, back)) << size;
        EXPECT_EQ(back, in) << size;
    }
}

TEST(PrivateForm, OnlyThePrivateMarkLeavesThePlainObject) {
    AsmOptions p;
    p.allowPrivate = true;
    auto a = assemble(std::string(kPreamble) +
                          ".module $one;\n.private;\n.const s \" .v inside\";\n.endmodule;\n"
                          ".module $two;\n.codesegment CODE;\nx:\n.endmodule;\n",
                      p);
    ASSERT_EQ(a.messages(), std::vector<std::string>{});
    ObjectWriterOptions o;
    ObjectText t = renderObjectText(a.as->output(), "x.dobj", o);
    ASSERT_TRUE(t.hasPrivateModule);
    ASSERT_EQ(t.privateMarks.size(), 1u);
    std::string plain = removePrivateMarks(t);
    EXPECT_EQ(plain.size(), t.text.size() - 2);
    EXPECT_NE(plain.find("\" .v inside\""), std::string::npos);
    EXPECT_EQ(plain.find(".v\n"), std::string::npos);
    EXPECT_EQ(plain.find(" .v\n"), std::string::npos);
    // In full style the .private statement stays.
    o.fullStyle = true;
    ObjectText f = renderObjectText(a.as->output(), "x.dobj", o);
    EXPECT_TRUE(f.privateMarks.empty());
    EXPECT_NE(removePrivateMarks(f).find("  .private\n"), std::string::npos);
}

// ---- the program, end to end -----------------------------------------------------------
namespace {

struct Run {
    testsupport::ProcessResult result;
    fs::path dir;
};

testsupport::ProcessResult dorasm2(const testsupport::TempDir& dir, std::vector<std::string> args) {
    for (const char* f : {"groups.asm", "default.asm", "data.asm", "private.asm", "errors.asm", "errors2.asm",
                          "listed.asm", "listed.inc"})
        fs::copy_file(fixture(f), dir / f, fs::copy_options::overwrite_existing);
    std::vector<std::string> all = {"-Fg", "groups.asm", "-Fd", "default.asm"};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::ProcessOptions o;
    o.workingDirectory = dir.path();
    return testsupport::runProcess(testsupport::stagedProgram("dorasm2"), all, o);
}

}  // namespace

// The listing is written while the source is assembled: a block's words,
// filled in at its end, variables whose initialisers stand on lines of their
// own, statements over several lines or sharing one, an include and a macro
// are listed where the listing of the whole source lists them; the
// preprocessor output beside it is the one written without a listing.
TEST(Dorasm2Listing, WrittenAsTheSourceIsAssembled) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-c", "-Fp", "listed.asm"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string preprocessed = testsupport::readFile(dir / "listed.dpp");
    const std::string object = testsupport::readFile(dir / "listed.dobj");
    r = dorasm2(dir, {"-c", "-Fp", "-Fl", "listed.asm"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::readFile(dir / "listed.dlst"), testsupport::readFile(fixture("listed.dlst.expected")));
    EXPECT_EQ(testsupport::readFile(dir / "listed.dpp"), preprocessed);
    EXPECT_EQ(testsupport::readFile(dir / "listed.dobj"), object);
    // Nothing is left of the file the listing grew in.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".listed", 0), 0u) << entry.path();
}

TEST(Dorasm2Objects, FullAndCompactObjectsOfTheFixture) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-c", "-f", "data.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::readFile(dir / "data.dobj"), testsupport::readFile(fixture("data.full.dobj")));
    r = dorasm2(dir, {"-c", "data.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(testsupport::readFile(dir / "data.dobj"), testsupport::readFile(fixture("data.compact.dobj")));
    EXPECT_FALSE(fs::exists(dir / "data.dobjo"));
}

TEST(Dorasm2Objects, PrivateModuleInflatesWithPythonToTheTextBeforeTheRewrite) {
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "python3 is not installed";
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-c", "-p", "private.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_TRUE(fs::exists(dir / "private.dobjo"));
    testsupport::writeFile(dir / "dict", dorasm::BuildPresetDictionary());
    testsupport::ProcessOptions o;
    o.workingDirectory = dir.path();
    auto py = testsupport::runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys, zlib\n"
         "d = zlib.decompressobj(zdict=open('dict', 'rb').read())\n"
         "sys.stdout.buffer.write(d.decompress(open('private.dobjo', 'rb').read()) + d.flush())\n"},
        o);
    ASSERT_EQ(py.exitCode, 0) << py.err;
    std::string before = py.out;
    std::string plain = testsupport::readFile(dir / "private.dobj");
    // The inflated text is the object as written, private mark and all.
    EXPECT_EQ(before.rfind("// Dorvak object file private.dobj\n", 0), 0u);
    EXPECT_NE(before.find(".v"), std::string::npos);
    // The plain object lost exactly the mark; the string keeps its " .v".
    EXPECT_EQ(plain.size(), before.size() - 2);
    EXPECT_NE(plain.find("\" .v stays in strings\""), std::string::npos);
    EXPECT_NE(before.find("\" .v stays in strings\""), std::string::npos);
    // Without -p the statement is refused.
    r = dorasm2(dir, {"-c", "private.asm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("ERROR:   private.asm 3: Missing parameters"), std::string::npos) << r.out;
}

TEST(Dorasm2Objects, ErrorsLeaveNoObjectFile) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "bad.asm", ".module $b;\n.codesegment CODE;\nr1 = r2 * r3;\n");
    auto r = dorasm2(dir, {"-c", "bad.asm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("ERROR:   bad.asm 3: Multiplication requires (int) or (frac) specifier\nr1 = r2 * r3;\n"),
              std::string::npos)
        << r.out;
    // "Missing .endmodule" only follows a source without other errors.
    EXPECT_EQ(r.out.find("Missing .endmodule"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "bad.dobj"));
}

TEST(Dorasm2Objects, ListingShowsTheWordsOfEachLine) {
    testsupport::TempDir dir;
    auto r = dorasm2(dir, {"-c", "-Fl", "data.asm"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string listing = testsupport::readFile(dir / "data.dlst");
    EXPECT_NE(listing.find("@0000 FD000000* \n@0001 01300000*     22   r1 = &table;"), std::string::npos) << listing;
}

TEST(Dorasm2Objects, MessagesWithTheirSourceLinesAndCarets) {
    // Each source beside its .out file: the exact output of the program, one
    // message per line of the source (two sources keep below the error limit).
    for (std::string name : {"errors", "errors2"}) {
        SCOPED_TRACE(name);
        testsupport::TempDir dir;
        auto r = dorasm2(dir, {"-c", name + ".asm"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, testsupport::readFile(fixture(name + ".out")));
        EXPECT_FALSE(fs::exists(dir / (name + ".dobj")));
    }
}

TEST(PrivateForm, AMarkThatBeginsALineLeavesThePlainObjectToo) {
    // A module with nothing to name writes its mark right after the .module line;
    // the plain object must not keep the module private either way.
    AsmOptions p;
    p.allowPrivate = true;
    auto a = assemble(".module $bare;\n.private;\n.endmodule;\n", p);
    ASSERT_EQ(a.messages(), std::vector<std::string>{});
    ObjectText t = renderObjectText(a.as->output(), "x.dobj", ObjectWriterOptions{});
    ASSERT_NE(t.text.find(".a\"$bare\"\n.v\n"), std::string::npos) << t.text;
    std::string plain = removePrivateMarks(t);
    EXPECT_NE(plain.find(".a\"$bare\"\n\n.b"), std::string::npos) << plain;
    RecordingDiagnostics diag;
    ReadObject back;
    ASSERT_TRUE(readObjectText("x.dobj", plain, back, diag)) << ::testing::PrintToString(diag.lines);
    ASSERT_EQ(back.output.modules.size(), 1u);
    EXPECT_FALSE(back.output.modules[0]->isPrivate);
    ReadObject marked;
    ASSERT_TRUE(readObjectText("x.dobj", t.text, marked, diag));
    EXPECT_TRUE(marked.output.modules[0]->isPrivate);
}

// Without a listing or preprocessor output the assembler runs beside the
// preprocessor; with -Fp it runs after it.  Both must print the same
// messages in the same order and write the same object, or none when the
// preprocessor fails (the assembler's own error, met first, stays unseen).
std::string directiveRuns(const std::string& head) {
    std::string text = "#define A 1\n" + head;
    for (int run = 0; run < 3; ++run) {
        for (int i = 0; i < 20000; ++i)
            text += i % 2 ? "#endif\n" : "#ifdef A\n";
        text += "  r1 = r2 + A;\n#define B" + std::to_string(run) + " 2\n  do e" + std::to_string(run) +
                ";\n  r0 = r1;\ne" + std::to_string(run) + ":\n";
    }
    for (int i = 0; i < 20000; ++i)
        text += "#define C" + std::to_string(i) + " " + std::to_string(i) + "\n";
    return text + ".endmodule;\n";
}

TEST(Dorasm2Objects, AssemblingBesideThePreprocessorChangesNoOutput) {
    const std::string head = ".module $m;\n.codesegment CODE;\n  r1 = r2 + r3;\n";
    struct Case {
        const char* name;
        std::string text;
        int status;
    } cases[] = {
        {"clean", head + "  r1 = 0x12345;\n.endmodule;\n", 0},
        {"late_pp_warning", head + "  r1 = r2 +;\n.warning \"late\"\n.endmodule;\n", 1},
        {"late_pp_error", head + "  r1 = r2 +;\n.error \"late\"\n.endmodule;\n", 1},
        {"unfinished_if", head + ".if 1\n  r1 = r2 +;\n.endmodule;\n", 1},
        {"error_limit", head + "  r1 = a +;\n  r1 = b +;\n  r1 = c +;\n.message \"end\"\n.endmodule;\n", 255},
        // Long runs of lines that leave only whitespace markers, between
        // statements and at the end (handed over in time linear in the lines).
        {"directive_runs", directiveRuns(head), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string source = std::string(c.name) + ".asm";
        testsupport::writeFile(dir / source, c.text);
        // A listing needs the whole token list: that job preprocesses first.
        const std::string dpp = std::string(c.name) + ".dpp";
        auto whole = dorasm2(dir, {"-c", "-ec2", "-Fl", "-Fp", source});
        bool wholeObject = fs::exists(dir / (std::string(c.name) + ".dobj"));
        std::string wholeText = wholeObject ? testsupport::readFile(dir / (std::string(c.name) + ".dobj")) : "";
        const std::string wholeDpp = testsupport::readFile(dir / dpp);
        auto beside = dorasm2(dir, {"-c", "-ec2", "-Fp", source});
        EXPECT_EQ(beside.exitCode, c.status) << beside.out;
        EXPECT_EQ(whole.exitCode, beside.exitCode);
        EXPECT_EQ(whole.out, beside.out);
        EXPECT_EQ(wholeObject, fs::exists(dir / (std::string(c.name) + ".dobj")));
        if (wholeObject) {
            EXPECT_EQ(wholeText, testsupport::readFile(dir / (std::string(c.name) + ".dobj")));
        }
        // The preprocessor output, written as the tokens go, and without
        // assembling.
        EXPECT_EQ(testsupport::readFile(dir / dpp), wholeDpp);
        dorasm2(dir, {"-Po", "-c", "-ec2", "-Fp", source});
        EXPECT_EQ(testsupport::readFile(dir / dpp), wholeDpp);
    }
}

TEST(ObjectModel, ExpressionCodeKeepsEveryElementsPlace) {
    // Places near the element before (one byte) and far from it, from two
    // files, with an expression dropped between them.
    const std::string_view a = "a.dobj", b = "b.dobj";
    auto at = [](std::string_view file, int line, int column, int length) {
        SourcePos p;
        p.file = file;
        p.line = line;
        p.column = column;
        p.length = length;
        return p;
    };
    auto element = [](ExprElement::Kind kind, int64_t value, const SourcePos& pos) {
        ExprElement e;
        e.kind = kind;
        if (kind == ExprElement::Binary)
            e.op = int(value);
        else
            e.ival = value;
        e.pos = pos;
        return e;
    };
    const std::vector<ExprElement> first = {element(ExprElement::Binary, dorasm::asmkind::Plus, at(a, 300, 40, 1)),
                                            element(ExprElement::Integer, 5, at(a, 300, 41, 1)),
                                            element(ExprElement::Integer, 1 << 20, at(a, 300, 55, 20))};
    const std::vector<ExprElement> second = {element(ExprElement::Binary, dorasm::asmkind::Minus, at(b, 2, 1, 1)),
                                             element(ExprElement::Integer, -3, at(b, 2, 30, 2)),
                                             element(ExprElement::Integer, 7, at(b, 3, 1, 1))};
    ExprCode code;
    ExprCode::Ref refs[2];
    refs[0] = code.start(a);
    for (const ExprElement& e : first)
        code.add(e);
    code.cancel(code.start(b));
    refs[1] = code.start(b);
    for (const ExprElement& e : second)
        code.add(e);
    for (int i = 0; i < 2; ++i) {
        ExprCode::Cursor c(code, refs[i]);
        for (const ExprElement& want : i == 0 ? first : second) {
            const ExprElement got = c.next();
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.pos.file, want.pos.file);
            EXPECT_EQ(got.pos.line, want.pos.line);
            EXPECT_EQ(got.pos.column, want.pos.column);
            EXPECT_EQ(got.pos.length, want.pos.length);
            if (want.kind == ExprElement::Integer) {
                EXPECT_EQ(got.ival, want.ival);
            }
        }
    }
}
