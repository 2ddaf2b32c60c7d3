/*
 * Tests the symbol-file reader. Each test writes text into a temporary directory, loads it through
 * DorStrBuilder under either the linker rules (which read DEBUG lines) or the packed rules (which
 * treat every line as a record), and then checks the global address table, the symbols in the root
 * scope, the source-line table and the feedback messages collected from the builder. Records are
 * BEL-separated fields, usually name, kind, count and address. Once loaded, values and locations
 * are resolved through a DspTarget whose fake memory a test can fill. The last test runs two
 * staged programs on the example sources and compares what both of their outputs give.
 */
#include "dorvak/plugin/symbols/dorstrbuilder.h"
#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "dorvak/plugin/symbols/watchexpression.h"

#include "fakes.h"
#include "testsupport/qtprint.h"
#include "testsupport/process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Record fields are separated by BEL.
QByteArray record(QByteArray fields) { return fields.replace('|', '\a'); }

class Reader : public testing::Test {
protected:
    // The builder is given the same code and data spaces as DspTarget, so the printed regions and
    // global spaces match the resolver's names.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        builder.setSpaces(DspTarget::kCode, DspTarget::kData);
        builder.reset();
        QObject::connect(&builder, &DorStrBuilder::feedback, [this](const QString& text) { messages << text; });
    }

    // Uses EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
    // functions that return void.
    QString write(const QByteArray& text, const char* name = "prog.dlo") {
        const QString path = QDir(dir.path()).filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // The rules are set before every load, because the fixture's builder is shared across the
    // loads within one test.
    bool load(const QByteArray& text, int rules = DorStrBuilder::LinkerRules) {
        builder.setLookupRules(rules);
        return builder.loadFile(write(text));
    }

    // QMap::value returns a default Symbol for an absent name, so isValid() on the result tests
    // whether the name was read.
    Symbol symbol(const char* name) const { return builder.rootScope()->symbols().value(QLatin1String(name)); }

    QTemporaryDir dir;
    GlobalSymbols globals;
    SourceSymbols sources;
    DorStrBuilder builder{&globals, &sources};
    DspTarget target;
    QStringList messages;
};

// A 'v' record places the variable in the data space at its address (256 prints as 0x100), typed
// as a 24-bit word.
TEST_F(Reader, OneDataVariable) {
    ASSERT_TRUE(load("DEBUG " + record("v|v|1|256") + "\n"));
    LocationValue where;
    ASSERT_TRUE(globals.lookup(QStringLiteral("v"), &where));
    EXPECT_EQ(where, (LocationValue{256, DspTarget::kData}));
    const Symbol v = symbol("v");
    ASSERT_TRUE(v.isValid());
    EXPECT_TRUE(v.isGlobal());
    EXPECT_EQ(v.type()->prettyName(), QStringLiteral("24-bit unsigned integer"));
    EXPECT_EQ(v.onlyLocation().toString(&target.resolver), QStringLiteral("Memory (DM) 0x100"));
}

// A count of 4 turns the variable into an array indexed 0 to 3.
TEST_F(Reader, ArrayOfWords) {
    ASSERT_TRUE(load("DEBUG " + record("a|v|4|256") + "\n"));
    const Symbol a = symbol("a");
    EXPECT_EQ(a.type()->name(), QStringLiteral("ArrayType"));
    EXPECT_EQ(a.type()->prettyName(), QStringLiteral(" [0..3]"));
    EXPECT_EQ(a.type()->childCount(&target.resolver), 4);
}

// Member offsets are in bits: s.b sits one word after s, (101 - 100) * 24 = 24. Its value prints
// as six hex digits, matching the 24-bit word.
TEST_F(Reader, DottedRecordsBecomeStructures) {
    ASSERT_TRUE(load(record("s|v|2|100\ns.a|v|1|100\ns.b|v|1|101\n"), DorStrBuilder::PackedRules));
    const Symbol s = symbol("s");
    ASSERT_EQ(s.type()->name(), QStringLiteral("StructType"));
    const QList<TypeElement> members = static_cast<StructType*>(s.type())->elements();
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].name, QStringLiteral("a"));
    EXPECT_EQ(members[0].offset, 0);
    EXPECT_EQ(members[0].size, 24);
    EXPECT_EQ(members[1].offset, 24);
    target.dsp.dm[101] = 0xB;
    const Symbol b = evaluateExpression(QStringLiteral("s.b"), builder.rootScope()->symbols(), &builder,
                                        &target.resolver);
    EXPECT_EQ(b.valueText(&target.resolver, 0), QStringLiteral("0x00000B"));
}

// Without a record for s, the structure is placed at address 0, so member offsets become absolute
// addresses times 24: 5 * 24 and 9 * 24. The name s.b.c makes b a nested structure, and c an array
// because its count is 3.
TEST_F(Reader, MembersWithoutTheirParentRecord) {
    ASSERT_TRUE(load(record("s.a|v|1|5\ns.b.c|v|3|9\n"), DorStrBuilder::PackedRules));
    const Symbol s = symbol("s");
    EXPECT_EQ(s.onlyLocation().toString(&target.resolver), QStringLiteral("Memory (DM) 0x0"));
    const QList<TypeElement> members = static_cast<StructType*>(s.type())->elements();
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].offset, 5 * 24);
    EXPECT_EQ(members[1].type->name(), QStringLiteral("StructType"));
    const QList<TypeElement> inner = static_cast<StructType*>(members[1].type)->elements();
    ASSERT_EQ(inner.size(), 1);
    EXPECT_EQ(inner[0].name, QStringLiteral("c"));
    EXPECT_EQ(inner[0].type->name(), QStringLiteral("ArrayType"));
    EXPECT_EQ(inner[0].offset, 9 * 24);
}

// The later plain record for s replaces the structure built from s.a and s.b, and the builder
// reports it as a duplicate.
TEST_F(Reader, DuplicateReplacesWholeRecord) {
    ASSERT_TRUE(load(record("s.a|v|1|100\ns.b|v|1|101\ns|v|1|100\n"), DorStrBuilder::PackedRules));
    EXPECT_EQ(messages, QStringList({QStringLiteral("Duplicate symbol s in symbol file. Overwriting\n")}));
    EXPECT_EQ(symbol("s").type()->name(), QStringLiteral("IntegerType"));
}

TEST_F(Reader, LabelsLinesAndConstants) {
    const QString file = QDir(dir.path()).filePath(QStringLiteral("prog.asm"));
    ASSERT_TRUE(load("DEBUG " + record("main|a|0|16") + "\nDEBUG " + record("ignored|l|12|16|") + file.toUtf8() +
                     "\nDEBUG " + record("K|c|5|3") + "\n"));
    LocationValue where;
    ASSERT_TRUE(globals.lookup(QStringLiteral("main"), &where));
    EXPECT_EQ(where, (LocationValue{16, DspTarget::kCode}));
    EXPECT_FALSE(globals.lookup(QStringLiteral("K"), &where));
    EXPECT_TRUE(builder.rootScope()->symbols().isEmpty());
    EXPECT_EQ(sources.lineForAddress(17, 1).second, 12);
}

// Only the unindented DSP header counts, so the version stays 3 rather than 5, and the signature
// is read as hex. An unreadable version gives 0 but the load still succeeds.
TEST_F(Reader, HeaderLines) {
    ASSERT_TRUE(load("// Dorvak output file x.dlo\n// DSP: 3\n   // DSP: 5\n// SIGNATURE 0000abcd\n"));
    EXPECT_EQ(builder.dspVersion(), 3u);
    EXPECT_EQ(builder.signature(), 0xABCDu);
    ASSERT_TRUE(load("// DSP: x\n"));
    EXPECT_EQ(builder.dspVersion(), 0u);
}

// Under the linker rules, memory image lines and blank lines are skipped without any message, a
// DEBUG prefix with a suffix is still read, and a CRLF line ending is accepted.
TEST_F(Reader, LinkerRulesReadOnlyDebugLines) {
    ASSERT_TRUE(load("PM 0000 01300000\n\nDM1 0010 000100\nDEBUG.flash.code " + record("f|a|0|4") + "\r\n"));
    LocationValue where;
    ASSERT_TRUE(globals.lookup(QStringLiteral("f"), &where));
    EXPECT_EQ(where.value, 4u);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(Reader, BadLinesStopReadingAndKeepWhatWasRead) {
    EXPECT_FALSE(load(record("x|v|1|7\n\ny|v|1|8\n"), DorStrBuilder::PackedRules));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("prog.dlo"));
    EXPECT_EQ(messages, QStringList({path + QStringLiteral("(2) : Bad symbol file syntax\n")}));
    EXPECT_TRUE(symbol("x").isValid());
    EXPECT_FALSE(symbol("y").isValid());
    messages.clear();
    builder.reset();
    EXPECT_FALSE(load("DEBUG " + record("x|q|1|7") + "\n"));
    EXPECT_EQ(messages, QStringList({path + QStringLiteral("(1) : Bad symbol file syntax\n")}));
    messages.clear();
    EXPECT_FALSE(load("DEBUG " + record("x|v|1") + "\n"));
    EXPECT_FALSE(load("DEBUG " + record("x|v|1|2|3|4") + "\n"));
    EXPECT_EQ(messages.size(), 2);
}

// Hostile records, read as a packed file: a dotted name nests at most
// kMaxNameDepth deep, and a variable lies inside the data memory, so that
// reading stays linear and member offsets in bits fit.
struct HostileRecord {
    const char* name;
    QByteArray text;
    bool ok;
    const char* message;  // %1 the file; empty: none
    const char* symbol;  // a symbol read; empty: none
};

void PrintTo(const HostileRecord& c, std::ostream* out) { *out << c.name; }

// Builds a name with the given number of components, for example 3 gives "a.a.a".
QByteArray dotted(int components) {
    QByteArray name("a");
    for (int i = 1; i < components; ++i)
        name += ".a";
    return name;
}

class HostileRecords : public Reader, public testing::WithParamInterface<HostileRecord> {};

// The message template takes the file path as %1; an empty symbol name means the row expects the
// root scope to stay empty.
TEST_P(HostileRecords, AreReadOrRefusedAsBadSyntax) {
    const HostileRecord& c = GetParam();
    EXPECT_EQ(load(c.text, DorStrBuilder::PackedRules), c.ok);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("prog.dlo"));
    EXPECT_EQ(messages.join(QString()), QString::fromUtf8(c.message).arg(path));
    if (*c.symbol) {
        EXPECT_TRUE(symbol(c.symbol).isValid());
    } else {
        EXPECT_TRUE(builder.rootScope()->symbols().isEmpty());
    }
}

// A size of 65536 words from address 0 ends at 65535, which is exactly the top address the member
// row uses; one word more is refused.
INSTANTIATE_TEST_SUITE_P(
    Dorvak, HostileRecords,
    testing::Values(
        HostileRecord{"NameAtTheDepthBound", record(dotted(DorStrBuilder::kMaxNameDepth) + "|v|1|5\n"), true, "", "a"},
        HostileRecord{"NameTooDeep", record(dotted(DorStrBuilder::kMaxNameDepth + 1) + "|v|1|5\n"), false,
                      "%1(1) : Bad symbol file syntax\n", ""},
        HostileRecord{"NameOf32768Components", record(dotted(32768) + "|v|1|5\n"), false,
                      "%1(1) : Bad symbol file syntax\n", ""},
        HostileRecord{"MemberAtTheTopOfTheDataMemory", record("s.a|v|1|65535\n"), true, "", "s"},
        HostileRecord{"MemberBeyondTheDataMemory", record("s.a|v|1|100000000\n"), false,
                      "%1(1) : Bad symbol file syntax\n", ""},
        HostileRecord{"NegativeAddress", record("v|v|1|-1\n"), false, "%1(1) : Bad symbol file syntax\n", ""},
        HostileRecord{"AsBigAsTheDataMemory", record("s.a|v|65536|0\n"), true, "", "s"},
        HostileRecord{"BiggerThanTheDataMemory", record("s.a|v|65537|0\n"), false, "%1(1) : Bad symbol file syntax\n",
                      ""},
        HostileRecord{"NegativeSize", record("s.a|v|-2147483648|0\n"), false, "%1(1) : Bad symbol file syntax\n", ""}),
    [](const testing::TestParamInfo<HostileRecord>& info) { return std::string(info.param.name); });

// Names are looked up by hash at every level: many distinct variables read
// in n log n (a scan for duplicates took 14.5 s for these 40,000; now well
// under a second, 5 s under the sanitizers: the bound leaves room for a
// loaded machine).
TEST_F(Reader, ManyDistinctVariablesReadQuickly) {
    // The addresses i % 65536 keep every record inside the data memory, so none of them hits the
    // hostile-record bounds.
    constexpr int kRecords = 40000;
    QByteArray text;
    for (int i = 0; i < kRecords; ++i)
        text += "v" + QByteArray::number(i) + "|v|1|" + QByteArray::number(i % 65536) + "\n";
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(load(record(text), DorStrBuilder::PackedRules));
    EXPECT_LT(timer.elapsed(), 12000);
    EXPECT_EQ(builder.rootScope()->symbols().size(), kRecords);
    EXPECT_TRUE(messages.isEmpty());
}

// When the file cannot be opened, the message carries the path but no line number.
TEST_F(Reader, MissingFile) {
    const QString path = QDir(dir.path()).filePath(QStringLiteral("none.dlo"));
    EXPECT_FALSE(builder.loadFile(path));
    EXPECT_EQ(messages, QStringList({path + QStringLiteral(" : Could not open symbol file\n")}));
}

// With both spaces set to -1, a variable is typed as a 32-bit unsigned integer, and the
// non-numeric count x is still accepted.
TEST_F(Reader, WithoutSpacesEverythingIsCode) {
    builder.setSpaces(-1, -1);
    ASSERT_TRUE(load(record("w|v|x|3\n"), DorStrBuilder::PackedRules));
    EXPECT_EQ(symbol("w").type()->prettyName(), QStringLiteral("32-bit unsigned integer"));
}

// reset() empties the root scope but leaves the shared GlobalSymbols untouched, and makeLiteral
// still works afterwards. lookup also accepts a null output pointer.
TEST_F(Reader, ResetClearsLinesAndSymbolsNotGlobals) {
    ASSERT_TRUE(load(record("n|l|3|4|a.asm\nv|v|1|2\n"), DorStrBuilder::PackedRules));
    builder.reset();
    EXPECT_TRUE(builder.rootScope()->symbols().isEmpty());
    EXPECT_TRUE(globals.lookup(QStringLiteral("v"), nullptr));
    EXPECT_EQ(builder.makeLiteral(-3).onlyLocation().toString(&target.resolver), QStringLiteral("Literal -3"));
    EXPECT_EQ(builder.makeLiteral(1).name(), QStringLiteral("literal"));
}

// The example project linked by dorasm2 and packed by dorpac2 -legacy: both
// files give the same symbols, and module variables are dotted records.
TEST_F(Reader, ExampleProjectLinkerOutputAndPackedFile) {
    // The example sources are copied into the temporary directory, because the programs run there
    // and write their outputs there.
    const QDir work(dir.path());
    const QString examples = QString::fromStdString((testsupport::sourceDir() / "examples" / "dorvak").string());
    for (const char* name : {"gain.asm", "gain_defs.inc", "mixer.asm"})
        ASSERT_TRUE(QFile::copy(examples + QLatin1Char('/') + QLatin1String(name), work.filePath(QLatin1String(name))));
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path().toStdString();
    const auto link = testsupport::runProcess(testsupport::stagedProgram("dorasm2"),
                                              {"-DTAPS=4", "-Fe", "mix.dlo", "gain.asm", "mixer.asm"}, options);
    ASSERT_EQ(link.exitCode, 0) << link.out << link.err;
    const auto pack = testsupport::runProcess(testsupport::stagedProgram("dorpac2"), {"-legacy", "mix.dlo"}, options);
    ASSERT_EQ(pack.exitCode, 0) << pack.out << pack.err;

    QStringList dumps;
    for (const auto& [file, rules] :
         {std::pair("mix.dlo", DorStrBuilder::LinkerRules), std::pair("mix.dsm", DorStrBuilder::PackedRules)}) {
        // Globals are cleared and the builder is reset before each file, so each dump reflects
        // that one file alone.
        globals.clear();
        builder.reset();
        builder.setLookupRules(rules);
        ASSERT_TRUE(builder.loadFile(work.filePath(QLatin1String(file)))) << file << messages.join("").toStdString();
        // Setting the folders lets the line lookup find mixer.asm in the working directory.
        sources.setFolders({dir.path()});
        LocationValue mix;
        ASSERT_TRUE(globals.lookup(QStringLiteral("$mix"), &mix));
        EXPECT_EQ(mix.space, DspTarget::kCode);
        const auto line = sources.lineForAddress(mix.value, 1);
        EXPECT_TRUE(line.first.endsWith(QLatin1String("mixer.asm"))) << line.first.toStdString();
        EXPECT_EQ(line.second, 8);
        // Indexing past the end of the array yields a symbol named "Index out of range" instead of
        // an invalid symbol.
        const Symbol samples = evaluateExpression(QStringLiteral("$gain.samples[0x10]"), builder.rootScope()->symbols(),
                                                  &builder, &target.resolver);
        EXPECT_EQ(samples.name(), QStringLiteral("Index out of range"));
        const Symbol level = evaluateExpression(QStringLiteral("$mixer.level"), builder.rootScope()->symbols(),
                                                &builder, &target.resolver);
        ASSERT_TRUE(level.isValid());
        QString dump;
        // The dump lists every data-space global whose name matches ".", followed by the location
        // of level, so equal dumps mean both files agree on those addresses.
        for (const GlobalSymbolEntry& entry : globals.searchSymbols(QStringLiteral("."), DspTarget::kData))
            dump += QStringLiteral("%1=%2 ").arg(entry.name).arg(entry.address);
        dump += level.onlyLocation().toString(&target.resolver);
        dumps << dump;
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_TRUE(dumps[0].contains(QLatin1String("$mixer.level=16")));
}

}  // namespace
