/*
 * Checks symbols, their scopes and the DSP location resolver against the fake target from fakes.h,
 * whose DspTarget pairs a fake DSP (program memory pm, data memory dm, a set of failing addresses,
 * a read counter and a log of writes) with a resolver that reads and writes it. Symbols are made
 * with the helpers below on one shared 24-bit type and placed in data memory, and scopes are
 * SymbolContext trees whose children cover a PC range. Symbols joins a builder and a resolver and
 * caches the visible symbols per PC, so several tests add symbols after a first lookup to show
 * when that cache is rebuilt.
 */
#include "dorvak/plugin/symbols/dorstrbuilder.h"
#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "dorvak/plugin/symbols/symbol.h"

#include "fakes.h"
#include "testsupport/qtprint.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every symbol made by variable() is given this type's address, so it lives at namespace scope and
// outlasts all of them.
IntegerType word(QStringLiteral(" "), 24, false, false);

// Builds a named symbol whose one location is the given data-memory address; the last argument
// makes it global, as NamesAndDefaults checks with isGlobal().
Symbol variable(const char* name, quint32 address) {
    return Symbol(QLatin1String(name), &word, Location().withMemory(address, DspTarget::kData), true);
}

// Memory location valid only for program counters in begin..end; a symbol with several such
// locations picks one by PC, and a PC inside two ranges is an error.
Location bounded(quint32 address, quint32 begin, quint32 end) {
    Location location = Location().withMemory(address, DspTarget::kData);
    location.begin = begin;
    location.end = end;
    return location;
}

// A default Symbol has no name, shows "(no name)" and has no value to read or set; an unnamed
// symbol added to a scope is keyed under that same display name.
TEST(Symbol, NamesAndDefaults) {
    EXPECT_EQ(Symbol().displayName(), QStringLiteral("(no name)"));
    EXPECT_FALSE(Symbol().isValid());
    EXPECT_FALSE(Symbol().hasName());
    EXPECT_TRUE(variable("x", 1).isValid());
    EXPECT_TRUE(variable("x", 1).isGlobal());
    SymbolContext scope;
    scope.addSymbol(Symbol(QString(), &word, Location(), false));
    EXPECT_TRUE(scope.symbols().contains(QStringLiteral("(no name)")));
    DspTarget target;
    EXPECT_EQ(Symbol().valueText(&target.resolver, 0), QString());
    EXPECT_FALSE(Symbol().value(&target.resolver, 0).isValid());
    EXPECT_FALSE(Symbol().setValueText(QStringLiteral("1"), &target.resolver, 0));
}

// The two ranges overlap in 0x80..0x100: PC 0x10 falls only in the first, 0x300 in neither and
// 0x90 in both.
TEST(Symbol, LocationByProgramCounter) {
    DspTarget target;
    target.dsp.dm[0x10] = 0x42;
    Symbol symbol = variable("v", 0);
    symbol.setLocations({bounded(0x10, 0, 0x100), bounded(0x20, 0x80, 0x200)});
    EXPECT_EQ(symbol.location(0x10).toString(&target.resolver), QStringLiteral("Memory (DM) 0x10"));
    // The word at 0x10 is printed as six hex digits, one 24-bit unit.
    EXPECT_EQ(symbol.valueText(&target.resolver, 0x10), QStringLiteral("0x000042"));
    EXPECT_EQ(symbol.location(0x300).kind(), InvalidLocation);
    EXPECT_EQ(symbol.valueText(&target.resolver, 0x300), QStringLiteral("????"));
    try {
        symbol.location(0x90);
        FAIL() << "no exception";
    } catch (const SymbolException& e) {
        // The message gives the PC in decimal: 0x90 is 144.
        EXPECT_EQ(e.message(), QStringLiteral("Multiple locations found for symbol v at PC 144 "));
    }
    // valueText reports the same ambiguity as BadSyntaxException.
    EXPECT_THROW(symbol.valueText(&target.resolver, 0x90), BadSyntaxException);
    try {
        // onlyLocation refuses any symbol with more than one location, whatever the PC.
        symbol.onlyLocation();
        FAIL() << "no exception";
    } catch (const BadSyntaxException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Multiple locations found for symbol : v"));
    }
}

// Root holds x, y and a second y; the inner scope f covers PCs from 0x100 up to 0x200 and defines
// its own x.
TEST(SymbolContext, ScopesHideAndCover) {
    auto* root = new SymbolContext;
    root->addSymbol(variable("x", 1));
    root->addSymbol(variable("y", 2));
    root->addSymbol(variable("y", 3));  // the later one stays
    auto* inner = new SymbolContext(QStringLiteral("f"), Symbol(), 0x100, 0x200);
    inner->addSymbol(variable("x", 10));
    inner->addSymbol(variable("z", 11));
    root->addChild(inner);
    // Only root is deleted here; inner is handed to root through addChild and is not freed
    // separately.
    std::unique_ptr<SymbolContext> owner(root);
    DspTarget target;

    // Reads the address of a symbol that must have exactly one location, as onlyLocation throws
    // otherwise.
    auto addressOf = [&](const SymbolMap& map, const char* name) {
        return map.value(QLatin1String(name)).onlyLocation().resolvedAddress(&target.resolver, 1, nullptr).value;
    };
    EXPECT_EQ(addressOf(root->symbols(), "y"), 3u);
    // 0x1FF is the last PC inside f, so f's x at 10 hides root's x at 1 and f's z shows.
    const SymbolMap inside = root->symbolsAt(0x1FF);
    EXPECT_EQ(addressOf(inside, "x"), 10u);
    EXPECT_TRUE(inside.contains(QStringLiteral("z")));
    // 0x200 is past f's end, so only root's symbols remain.
    const SymbolMap outside = root->symbolsAt(0x200);
    EXPECT_EQ(addressOf(outside, "x"), 1u);
    EXPECT_FALSE(outside.contains(QStringLiteral("z")));
    // A scope asked about a PC outside its own range gives nothing, not even its own symbols.
    EXPECT_TRUE(inner->symbolsAt(0x200).isEmpty());
    // allSymbols ignores the PC: it holds z from f, yet x keeps root's address 1 rather than f's
    // 10.
    const SymbolMap all = root->allSymbols();
    EXPECT_EQ(addressOf(all, "x"), 1u);
    EXPECT_TRUE(all.contains(QStringLiteral("z")));
}

// The frame base comes from the symbol of the scope covering the PC: 0x50 lies in no function
// scope, 0x150 lies in f, whose symbol sits at 0x500.
TEST(SymbolContext, FrameBaseOfTheInnermostScope) {
    SymbolContext root;
    auto* function = new SymbolContext(QStringLiteral("f"), variable("f", 0x500), 0x100, 0x200);
    root.addChild(function);
    EXPECT_EQ(root.frameBaseLocation(0x50).kind(), InvalidLocation);
    DspTarget target;
    EXPECT_EQ(root.frameBaseLocation(0x150).toString(&target.resolver), QStringLiteral("Memory (DM) 0x500"));
}

// The second argument of setBuilder says whether Symbols owns the builder: replacing the owned one
// deletes it, replacing the borrowed one does not, and destroying Symbols deletes nothing more.
TEST(Symbols, OwnershipFollowsTheFlags) {
    // Counts its destructions through a shared int so the test sees which builders were deleted.
    struct CountedBuilder : SymbolBuilder {
        explicit CountedBuilder(int* deleted) : deleted(deleted) {}
        ~CountedBuilder() override { ++*deleted; }
        Symbol makeLiteral(int) override { return Symbol(); }
        int* deleted;
    };
    int deleted = 0;
    auto* owned = new CountedBuilder(&deleted);
    CountedBuilder borrowed(&deleted);
    {
        Symbols symbols;
        symbols.setBuilder(owned, true);
        symbols.setBuilder(&borrowed, false);
        EXPECT_EQ(deleted, 1);
        symbols.setBuilder(nullptr, false);
        EXPECT_EQ(deleted, 1);
        // With no builder there is no root scope.
        EXPECT_EQ(symbols.rootScope(), nullptr);
    }
    // borrowed is destroyed only after this check, when the test returns, so its count does not
    // show here.
    EXPECT_EQ(deleted, 1);
}

// evaluate needs both a builder and a resolver, and keeps the symbol map built for a PC until the
// builder is set again.
TEST(Symbols, EvaluateCachesTheVisibleSymbolsPerPc) {
    GlobalSymbols globals;
    SourceSymbols sources;
    DorStrBuilder builder(&globals, &sources);
    DspTarget target;
    Symbols symbols;
    // With no builder, lookups give an invalid symbol named "Unknown symbol".
    EXPECT_EQ(symbols.evaluate(QStringLiteral("x"), 0).name(), QStringLiteral("Unknown symbol"));
    EXPECT_FALSE(symbols.evaluate(QStringLiteral("x"), 0).isValid());
    symbols.setBuilder(&builder, false);
    EXPECT_EQ(symbols.evaluate(QStringLiteral("x"), 0).name(), QStringLiteral("Unknown symbol"));
    builder.reset();
    symbols.setResolver(&target.resolver, false);
    // With builder and resolver both set, a name that is not found gives "Undefined".
    EXPECT_EQ(symbols.evaluate(QStringLiteral("x"), 0).name(), QStringLiteral("Undefined"));
    builder.rootScope()->addSymbol(variable("x", 4));
    EXPECT_EQ(symbols.evaluate(QStringLiteral("x"), 0).name(), QStringLiteral("Undefined"));  // cached map
    // PC 1 has no cached map yet, so its map is built now and includes x.
    EXPECT_TRUE(symbols.evaluate(QStringLiteral("x"), 1).isValid());
    builder.rootScope()->addSymbol(variable("y", 5));
    EXPECT_FALSE(symbols.evaluate(QStringLiteral("y"), 1).isValid());
    // Setting the builder again, even the same one, drops the cached maps, so y becomes visible at
    // PC 1.
    symbols.setBuilder(&builder, false);
    EXPECT_TRUE(symbols.evaluate(QStringLiteral("y"), 1).isValid());
}

// The resolver reads one word for any size from code or data memory, fails for other regions,
// failing addresses, registers, the stack and global names, and takes the PC from the fake DSP.
TEST(DorLocationResolver, WordsOfProgramAndDataMemory) {
    DspTarget target;
    target.dsp.pm[7] = 0xE6F00000;
    target.dsp.dm[7] = 0x123456;
    bool ok = false;
    EXPECT_EQ(target.resolver.readMemory(7, DspTarget::kCode, 4, &ok), 0xE6F00000u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(target.dsp.reads, 1);  // the size does not change the one word read
    EXPECT_EQ(target.resolver.readMemory(7, DspTarget::kData, 1, &ok), 0x123456u);
    EXPECT_TRUE(ok);
    // Region 1 is not served by this resolver, so ok turns false.
    target.resolver.readMemory(7, 1, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(target.resolver.writeMemory(7, 2, 1, 1));
    EXPECT_TRUE(target.resolver.writeMemory(8, DspTarget::kCode, 5, 1));
    EXPECT_EQ(target.dsp.pm.value(8), 5u);
    // Addresses in the fake's failing set make the read fail.
    target.dsp.failing.insert(9);
    target.resolver.readMemory(9, DspTarget::kData, 1, &ok);
    EXPECT_FALSE(ok);
    target.resolver.readRegister(0, 1, &ok);
    EXPECT_FALSE(ok);
    target.resolver.stackValue(&ok);
    EXPECT_FALSE(ok);
    target.resolver.globalAddress(QStringLiteral("x"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(target.resolver.writeRegister(0, 1, 1));
    target.dsp.pc = 0x44;
    EXPECT_EQ(target.resolver.programCounter(&ok), 0x44u);
    EXPECT_TRUE(ok);
}

// Without a debug target every access fails; after setDebug, region -1 still fails and frameBase
// still fails with no context set.
TEST(DorLocationResolver, BeforeSetupEverythingFails) {
    DorLocationResolver resolver;
    bool ok = true;
    resolver.readMemory(0, -1, 1, &ok);
    EXPECT_FALSE(ok);
    resolver.programCounter(&ok);
    EXPECT_FALSE(ok);
    FakeDsp dsp;
    resolver.setDebug(&dsp);
    resolver.readMemory(0, -1, 1, &ok);
    EXPECT_FALSE(ok);
    resolver.frameBase(&ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(resolver.regionName(-1).isNull());
    // Region names are kept by index: setting 2 and 0 leaves 1 unnamed, and indexes past the last
    // named one give null.
    resolver.setRegionName(2, QStringLiteral("DM2"));
    resolver.setRegionName(0, QStringLiteral("DM"));
    EXPECT_TRUE(resolver.regionName(1).isNull());
    EXPECT_EQ(resolver.regionName(2), QStringLiteral("DM2"));
    EXPECT_TRUE(resolver.regionName(3).isNull());
}

// readMemoryBytes turns two 24-bit units into six bytes, three per unit, in the order the literal
// gives; writeMemoryBytes splits six bytes back into two logged word writes.
TEST(DorLocationResolver, MultiUnitBytesMostSignificantWordFirst) {
    DspTarget target;
    target.dsp.dm[0x20] = 0xABCDEF;
    target.dsp.dm[0x21] = 0x123456;
    bool ok = false;
    EXPECT_EQ(target.resolver.readMemoryBytes(0x20, DspTarget::kData, 2, &ok),
              QByteArray("\x56\x34\x12\xEF\xCD\xAB", 6));
    EXPECT_TRUE(ok);
    ASSERT_TRUE(target.resolver.writeMemoryBytes(0x30, DspTarget::kData, QByteArray("\x01\x02\x03\x04\x05\x06", 6), 2));
    EXPECT_EQ(target.dsp.writes, QStringList({QStringLiteral("dm 0x30=0x60504"), QStringLiteral("dm 0x31=0x30201")}));
    target.dsp.writes.clear();
    // When the first target word fails, the write reports false and the log holds no writes.
    target.dsp.failing.insert(0x40);
    EXPECT_FALSE(target.resolver.writeMemoryBytes(0x40, DspTarget::kData, QByteArray(6, '\1'), 2));
    EXPECT_TRUE(target.dsp.writes.isEmpty());
    target.resolver.readRegisterValue(0, 3, &ok);
    EXPECT_FALSE(ok);
    // Writing zero units of an empty array succeeds with nothing to write.
    EXPECT_TRUE(target.resolver.writeMemoryBytes(0x40, DspTarget::kData, QByteArray(), 0));
}

// frameBase follows the live PC through the scope tree set with setContext: inside f it gives f's
// address in data memory, while outside any function or with an unreadable PC it fails.
TEST(DorLocationResolver, FrameBaseFromTheScopeOfThePc) {
    DspTarget target;
    SymbolContext root;
    root.addChild(new SymbolContext(QStringLiteral("f"), variable("f", 0x500), 0x100, 0x200));
    target.resolver.setContext(&root);
    target.dsp.pc = 0x150;
    bool ok = false;
    const LocationValue base = target.resolver.frameBase(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(base, (LocationValue{0x500, DspTarget::kData}));
    target.dsp.pc = 0x50;
    target.resolver.frameBase(&ok);
    EXPECT_FALSE(ok);
    target.dsp.pcReadable = false;
    target.resolver.frameBase(&ok);
    EXPECT_FALSE(ok);
}

}  // namespace
