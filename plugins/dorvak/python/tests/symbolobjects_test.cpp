// The Python types over the DSP symbols, driven by Python code over a fake
// environment: a hand-made scope tree, a table resolver and global lists.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "dorvak/plugin/symbols/globalsymbols.h"
#include "dorvak/plugin/python/symbolviewer.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Records the values handed to it; reads back the last one.
class RecordingType : public SymbolType {
public:
    // The first name, 'recorded', is what a read of an invalid value shows in
    // WrittenValuesReachTheTypeAsTheyCame; it is writable so the Python setter on `rec` lets
    // assignments through.
    RecordingType() : SymbolType(QStringLiteral("recorded"), QStringLiteral("RecordingType")) { setWritable(true); }
    QString prettyName() const override { return QStringLiteral("recorder"); }
    // Location and resolver are ignored: a read returns whatever the last setValue stored, so no
    // target memory is involved.
    QVariant value(const Location&, LocationResolver*) const override { return last; }
    // Counts every call and reports success each time, so a test can check that one Python
    // assignment made exactly one call and what it handed over.
    bool setValue(const QVariant& value, const Location&, LocationResolver*) const override {
        last = value;
        ++writes;
        return true;
    }
    // Mutable because the overridden value and setValue are const.
    mutable QVariant last;
    mutable int writes = 0;
};

// A pointer: one unnamed child, the structure it points at.
class PointerType : public SymbolType {
public:
    // The pointee is not owned; target is a data-space address, 0x300 in the fixture, where x
    // reads 11 and m reads 12.
    PointerType(SymbolType* pointee, quint32 target)
        : SymbolType(QStringLiteral("point *"), QStringLiteral("PointerType")), pointee_(pointee), target_(target) {}
    QString prettyName() const override { return QStringLiteral("pointer"); }
    // Always one child, so `p.type.childCount` reads 1.
    int childCount(LocationResolver*) const override { return 1; }
    Symbol child(const Location&, int, LocationResolver*) const override {
        // The child comes back unnamed and not global, yet ChildrenOfArraysAndPointers expects its
        // name as '*p'.
        return Symbol(QString(), pointee_, Location().withMemory(target_, kData), false);
    }
    // Space number used for every data address here; the "DM" region maps to it.
    static constexpr int kData = 2;

private:
    SymbolType* pointee_;
    quint32 target_;
};

class FakeViewer : public ISymbolViewer {
public:
    // May return null once a test deletes the tree, as ATreeWithoutSymbolsSaysSo does.
    SymbolContext* rootScope() override { return root; }
    LocationResolver* resolver() override { return &target; }
    // With withGlobals cleared this returns null, which GlobalSymbolsPerRegion expects to surface
    // as "GlobalSymbols is not supported by this plugin".
    GlobalSymbols* globalSymbols() override { return withGlobals ? &globals : nullptr; }
    QList<MemoryRegion> regions() override { return regionList; }

    // Owned by the fixture and deleted in its destructor.
    SymbolContext* root = nullptr;
    // Its memory map is keyed by {space, address}; writes from Python land here, as `g.value = 5`
    // shows.
    TableResolver target;
    GlobalSymbols globals;
    bool withGlobals = true;
    QList<MemoryRegion> regionList;
};

// File-level alias so fixture code and tests can write kData directly.
constexpr int kData = PointerType::kData;

// An expression and what show() gives for it.
struct Case {
    const char* expression;
    const char* expected;
};

// A memory location in the data space.
Location at(quint32 address) { return Location().withMemory(address, kData); }

class SymbolObjectsTest : public ::testing::Test {
protected:
    // Starts the interpreter once for the whole suite, and only if nothing else has; 0 skips
    // installing Python's signal handlers.
    static void SetUpTestSuite() {
        if (!Py_IsInitialized())
            Py_InitializeEx(0);
    }

    SymbolObjectsTest() {
        // Must be writable for `g.value = 5` to succeed; SymbolsTheirValuesAndEvalAt clears it
        // again to check the refusal.
        word.setWritable(true);
        // `p.child('->m').value` reads 12, the word at 0x301, while the struct starts at 0x300, so
        // m is read one data address after x.
        const QList<TypeElement> members{TypeElement(QStringLiteral("x"), &word, 0, 24),
                                         TypeElement(QStringLiteral("m"), &word, 24, 24)};
        point = std::make_unique<StructType>(QStringLiteral("point"), 6, members);
        pointer = std::make_unique<PointerType>(point.get(), 0x300);
        // Indexed by `index` (0..2), giving three elements '[0]'..'[2]' that read 1, 2, 3 from
        // 0x200..0x202.
        array = std::make_unique<ArrayType>(QStringLiteral("word[3]"), &index, &word);

        // Root: g, p, arr, rec, a typeless "bad"; scope "main" (0x10..0x20)
        // with its own i and a g of its own that hides the global one there.
        viewer.root = new SymbolContext(QString(), Symbol(), -1, -1);
        viewer.root->addSymbol(Symbol(QStringLiteral("g"), &word, at(0x100), true));
        viewer.root->addSymbol(Symbol(QStringLiteral("p"), pointer.get(), at(0x101), true));
        viewer.root->addSymbol(Symbol(QStringLiteral("arr"), array.get(), at(0x200), true));
        viewer.root->addSymbol(Symbol(QStringLiteral("rec"), &recorder, at(0x400), true));
        // A symbol without a type: `tree.symbol('bad')` reports no match, and it is absent from
        // every symbol list.
        viewer.root->addSymbol(Symbol(QStringLiteral("bad"), nullptr, at(0x500), true));
        // `symbolAt('g', 0x18)` falls inside 0x10..0x20 and gives this scope's g (9); at 0x30 the
        // global g (42) answers.
        auto* main = new SymbolContext(QStringLiteral("main"), Symbol(), 0x10, 0x20);
        main->addSymbol(Symbol(QStringLiteral("i"), &word, at(0x104), false));
        main->addSymbol(Symbol(QStringLiteral("g"), &word, at(0x105), false));
        viewer.root->addChild(main);
        // Target memory each read goes to; addresses not listed here have no value.
        for (const auto& [address, value] : std::initializer_list<std::pair<quint32, quint32>>{
                 {0x100, 42}, {0x104, 7}, {0x105, 9}, {0x200, 1}, {0x201, 2}, {0x202, 3}, {0x300, 11}, {0x301, 12}})
            viewer.target.memory[{kData, address}] = value;

        // Space 1 is the "PM" region and kData is "DM", so `symbolsInRange('PM', ...)` lists
        // $start and loop and 'DM' lists only table.
        viewer.globals.add(QStringLiteral("$start"), LocationValue{0x10, 1});
        viewer.globals.add(QStringLiteral("loop"), LocationValue{0x18, 1});
        viewer.globals.add(QStringLiteral("table"), LocationValue{0x100, kData});
        // Region names are matched exactly: 'pm' is an unknown region.
        viewer.regionList = {region("PM", 1), region("DM", kData)};

        // Created after the viewer is filled in, since the extension reads everything through it.
        link = std::make_unique<SymbolViewerLink>(&viewer);
        globals_ = PyDict_New();
        // Without builtins the Python code run below could not call repr, sorted, type or str.
        PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
        PyObject* extension = link->newExtension();
        // The dict takes its own reference, so the one from newExtension is dropped right after;
        // XDECREF also copes with a null result.
        PyDict_SetItemString(globals_, "ext", extension);
        Py_XDECREF(extension);
        // show() catches inside Python and formats "Name: first argument", so an error reads as a
        // plain string; tree is bound once here, which lets later tests hold a tree from before
        // symbolsChanged().
        run("def show(f):\n"
            "    try:\n"
            "        return repr(f())\n"
            "    except Exception as e:\n"
            "        return '%s: %s' % (type(e).__name__, e.args[0] if e.args else '')\n"
            "tree = ext.symbolTree\n");
    }

    ~SymbolObjectsTest() override {
        // Dropping the dict releases the Python objects made over the scope tree before that tree
        // is deleted; deleting a root that a test set to null does nothing.
        Py_DECREF(globals_);
        delete viewer.root;
    }

    static MemoryRegion region(const char* name, int space) {
        MemoryRegion made;
        made.name = QString::fromLatin1(name);
        made.space = space;
        return made;
    }

    // Runs statements; what they raise is the answer, else "ok".
    std::string run(const std::string& code) {
        // Py_file_input runs statements; on success the result is None and only needs releasing.
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals_, globals_);
        if (result) {
            Py_DECREF(result);
            return "ok";
        }
        PyObject *type, *value, *trace;
        // Fetching clears the error indicator, so the interpreter is left clean for the next call.
        PyErr_Fetch(&type, &value, &trace);
        // After normalising, type is a class and value an instance, so tp_name gives the class
        // name; str() of a KeyError quotes its argument, giving "KeyError: 'Invalid property
        // value'".
        PyErr_NormalizeException(&type, &value, &trace);
        PyObject* text = PyObject_Str(value);
        // If str() itself fails, "?" stands in for the message.
        std::string answer = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " +
                             (text ? PyUnicode_AsUTF8(text) : "?");
        Py_XDECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return answer;
    }

    // The repr of the expression's value, or "Error: first argument".
    std::string show(const std::string& expression) {
        // Wrapping the expression in a lambda delays its evaluation until inside show()'s try, so
        // raising expressions are caught and formatted as strings.
        PyObject* result = PyRun_String(("show(lambda: " + expression + ")").c_str(), Py_eval_input, globals_,
                                        globals_);
        // A null result here means the wrapped source did not compile, and run() reports the error
        // text.
        if (!result)
            return run(expression);  // a syntax error of the test
        // The UTF-8 buffer belongs to result, so it is copied into a std::string before result is
        // released.
        const std::string answer = PyUnicode_AsUTF8(result);
        Py_DECREF(result);
        return answer;
    }

    void expectShown(std::initializer_list<Case> cases) {
        // Each failure message carries its expression, so one failing case among many can be
        // found.
        for (const Case& c : cases)
            EXPECT_EQ(show(c.expression), c.expected) << c.expression;
    }

    // Signed, 24 bits wide: its prettyName reads '24-bit signed integer'.
    IntegerType word{QStringLiteral("int"), 24, true, false};
    RangeType index{QStringLiteral("index"), 0, 2};
    RecordingType recorder;
    std::unique_ptr<StructType> point;
    std::unique_ptr<PointerType> pointer;
    std::unique_ptr<ArrayType> array;
    FakeViewer viewer;
    // Declared after viewer, so it is destroyed before the viewer it points at.
    std::unique_ptr<SymbolViewerLink> link;
    PyObject* globals_ = nullptr;
};

// A variadic macro, because the commas inside each braced case would otherwise split the macro's
// arguments.
#define EXPECT_SHOWN(...) expectShown({__VA_ARGS__})

TEST_F(SymbolObjectsTest, TheExtensionAndItsTypes) {
    // Extra arguments are ignored by pluginNameAndVersion.
    EXPECT_SHOWN({"ext.pluginNameAndVersion()", "'Dorvak, 3.19'"},
                 {"ext.pluginNameAndVersion(1, 'x')", "'Dorvak, 3.19'"}, {"type(ext).__name__", "'Extension'"},
                 {"type(ext).__doc__", "'Provides access to extension object'"},
                 {"type(ext.globalSymbols).__name__", "'GlobalSymbols'"},
                 {"type(tree).__doc__", "'Provides access to SymbolTree object'"},
                 {"type(tree)()", "TypeError: cannot create 'SymbolTree' instances"},
                 {"type(ext).symbolTree.__doc__", "' - the symbol tree [R]'"},
                 {"type(tree.symbol('g')).__doc__", "'Provides access to Symbol object'"},
                 {"type(tree.symbol('g').type).__doc__", "'Provides access to SymbolType object'"},
                 {"type(tree.symbol('g').locations[0]).__doc__", "'Provides access to Location object'"});
    // The symbol types cannot be used as base classes.
    EXPECT_EQ(run("class Mine(type(tree)): pass"), "TypeError: type 'SymbolTree' is not an acceptable base type");
}

TEST_F(SymbolObjectsTest, TheSymbolTreeOfScopes) {
    // The root's range of -1, -1 reads as 4294967295 in 32 bits; symbols merges the nested scope's
    // names, listing g once; searchSymbols('r') finds nothing, so a pattern must match a whole
    // name.
    EXPECT_SHOWN({"str(tree)", "'(no name)'"}, {"tree.name", "'(no name)'"}, {"tree.range", "(4294967295, 4294967295)"},
                 {"[str(c) for c in tree.children]", "['main']"}, {"tree.children[0].range", "(16, 32)"},
                 {"sorted(tree.localSymbols)", "['arr', 'g', 'p', 'rec']"},
                 {"sorted(tree.symbols)", "['arr', 'g', 'i', 'p', 'rec']"},
                 {"sorted(tree.children[0].localSymbols)", "['g', 'i']"}, {"tree.symbol('i').name", "'i'"},
                 {"tree.localSymbol('i')", "ValueError: No symbol found with matching name"},
                 {"tree.symbol('bad')", "ValueError: No symbol found with matching name"},
                 {"tree.symbol('nothing')", "ValueError: No symbol found with matching name"},
                 {"tree.symbol(5)", "TypeError: a string is required, not int"},
                 {"tree.symbol('\\u20ac')", "UnicodeEncodeError: latin-1"}, {"tree.symbolAt('g', 0x18).value", "9"},
                 {"tree.symbolAt('g', 0x30).value", "42"},
                 {"tree.symbolAt('i', 0x30)", "ValueError: No symbol found with matching name"},
                 {"sorted((n, s.evalAt) for n, s in tree.symbolsAt(0x18).items())",
                  "[('arr', 24), ('g', 24), ('i', 24), ('p', 24), ('rec', 24)]"},
                 {"sorted(tree.searchSymbols('[a-h].*'))", "['arr', 'g']"}, {"sorted(tree.searchSymbols('r'))", "[]"},
                 {"sorted(tree.searchLocalSymbols('.'))", "['g', 'p']"},
                 {"sorted(tree.searchSymbolsAt('i|g', 0x18))", "['g', 'i']"},
                 {"tree.searchSymbolsAt('g', 0x18)['g'].value", "9"});
}

TEST_F(SymbolObjectsTest, ATreeWithoutSymbolsSaysSo) {
    // With no root, str() gives a placeholder while every other attribute raises KeyError.
    delete viewer.root;
    viewer.root = nullptr;
    run("empty = ext.symbolTree");
    const char* notInitialised = "KeyError: SymbolBuilder not initialised (perhaps program not executing)";
    EXPECT_SHOWN({"str(empty)", "'(unknown - SymbolBuilder not initialised)'"}, {"empty.range", notInitialised},
                 {"empty.name", notInitialised}, {"empty.children", notInitialised}, {"empty.symbols", notInitialised},
                 {"empty.localSymbols", notInitialised}, {"empty.symbol('g')", notInitialised},
                 {"empty.searchSymbolsAt('g', 1)", notInitialised});
}

TEST_F(SymbolObjectsTest, SymbolsTheirValuesAndEvalAt) {
    run("g = tree.symbol('g')");
    // Until evalAt is set it is None, and value and location refuse to resolve.
    EXPECT_SHOWN({"g.name", "'g'"}, {"g.isGlobal", "True"}, {"tree.symbolAt('i', 0x18).isGlobal", "False"},
                 {"g.evalAt", "None"}, {"g.value", "KeyError: evalAt address not specified"},
                 {"g.location", "KeyError: evalAt address not specified"}, {"g.children", "[]"},
                 {"g.child('x')", "ValueError: No child found with matching name (symbol has no children)"},
                 {"g.type.name", "'IntegerType'"}, {"g.type.sourceName", "'int'"},
                 {"g.type.prettyName", "'24-bit signed integer'"}, {"g.type.childCount", "0"},
                 {"g.type.isWritable", "True"}, {"g.type.isVolatile", "False"},
                 {"tree.symbol('p').type.childCount", "1"});
    // A rejected assignment leaves evalAt unchanged, still None.
    EXPECT_EQ(run("g.evalAt = '5'"), "KeyError: 'Invalid property value'");
    EXPECT_EQ(show("g.evalAt"), "None");
    EXPECT_EQ(run("del g.evalAt"), "AttributeError: evalAt cannot be deleted");
    // -1 is accepted and kept as 4294967295.
    EXPECT_EQ(run("g.evalAt = -1"), "ok");
    EXPECT_EQ(show("g.evalAt"), "4294967295");
    EXPECT_EQ(run("g.evalAt = 0x30"), "ok");
    EXPECT_EQ(show("g.value"), "42");
    EXPECT_EQ(run("g.value = 5"), "ok");
    EXPECT_EQ(viewer.target.memory.value({kData, 0x100}), 5u);
    // Nothing is cached: each read goes back to the resolver's memory.
    EXPECT_EQ(show("g.value"), "5") << "each read reads the target again";
    EXPECT_EQ(run("del g.value"), "AttributeError: The value cannot be deleted");
    word.setWritable(false);
    // The type's writable flag is checked at assignment time, and memory stays at 5.
    EXPECT_EQ(run("g.value = 6"), "KeyError: 'Symbol is not writable'");
    EXPECT_EQ(viewer.target.memory.value({kData, 0x100}), 5u);
    EXPECT_EQ(run("tree.symbol('i').value = 6"), "KeyError: 'evalAt address not specified'");
}

TEST_F(SymbolObjectsTest, WrittenValuesReachTheTypeAsTheyCame) {
    run("r = tree.symbolAt('rec', 0)");
    const struct {
        const char* assigned;
        QVariant handed;
    } cases[] = {
        {"1.5", QVariant(1.5)},
        {"7", QVariant(7)},
        {"True", QVariant(1)},
        {"2**40", QVariant(quint64(1) << 40)},
        {"-2**64 - 1", QVariant(quint64(0xFFFFFFFFFFFFFFFF))},
        {"'text'", QVariant(QStringLiteral("text"))},
        {"[1, 2]", QVariant()},
        {"None", QVariant()},
    };
    // Each case checks both the value and its type id, so 7 handed over as a double or True as a
    // bool would fail.
    for (const auto& c : cases) {
        const int before = recorder.writes;
        recorder.last = QStringLiteral("unset");
        EXPECT_EQ(run(std::string("r.value = ") + c.assigned), "ok") << c.assigned;
        EXPECT_EQ(recorder.writes, before + 1) << c.assigned;
        EXPECT_EQ(recorder.last, c.handed) << c.assigned;
        EXPECT_EQ(recorder.last.typeId(), c.handed.typeId()) << c.assigned;
    }
    // What a read converts: lists element by element, an invalid value as
    // the type's name.
    recorder.last = QVariantList{QVariant(true), QVariant(2.5), QVariant(quint64(1) << 40), QStringLiteral("s")};
    // Reads convert lists element by element, each element by its own type.
    EXPECT_EQ(show("r.value"), "[True, 2.5, 1099511627776, 's']");
    recorder.last = QVariant();
    EXPECT_EQ(show("r.value"), "'recorded'");
    // A string that is not Latin-1 fails in Python before the type is called.
    EXPECT_EQ(run("r.value = '\\u20ac'"),
              "UnicodeEncodeError: 'latin-1' codec can't encode character '\\u20ac' in "
              "position 0: ordinal not in range(256)");
}

TEST_F(SymbolObjectsTest, ChildrenOfArraysAndPointers) {
    run("arr = tree.symbolAt('arr', 0)\np = tree.symbolAt('p', 0)");
    // Children inherit the parent's evalAt (0 here); a pointer's children are reached as '*p', its
    // pointee's members as '->m', and a search pattern must match a whole child name.
    EXPECT_SHOWN(
        {"[(c.name, c.value, c.evalAt) for c in arr.children]", "[('[0]', 1, 0), ('[1]', 2, 0), ('[2]', 3, 0)]"},
        {"arr.child('[2]').value", "3"}, {"arr.child('[3]')", "ValueError: No child found with matching name"},
        {"[c.name for c in arr.searchChildren('\\\\[[01]\\\\]')]", "['[0]', '[1]']"},
        {"tree.symbol('arr').children", "KeyError: evalAt address not specified"},
        {"tree.symbol('arr').child('[0]')", "KeyError: evalAt address not specified"},
        {"[c.name for c in p.children]", "['*p']"}, {"p.child('*p').type.name", "'StructType'"},
        {"[c.name for c in p.child('*p').children]", "['x', 'm']"}, {"p.child('->m').name", "'m'"},
        {"p.child('->m').value", "12"}, {"p.child('->z')", "ValueError: No child found with matching name"},
        {"p.child('m')", "ValueError: No child found with matching name"},
        {"[c.name for c in p.searchChildren('->m')]", "['m']"},
        {"[c.name for c in p.searchChildren('\\\\*p')]", "['*p']"}, {"[c.name for c in p.searchChildren('m')]", "[]"},
        {"tree.symbol('g').searchChildren('.*')",
         "ValueError: No child found with matching name (symbol has no children)"});
}

TEST_F(SymbolObjectsTest, Locations) {
    // A memory location reports its region name and address, 0x100 in DM.
    run("g = tree.symbolAt('g', 0x30)\nloc = g.location");
    EXPECT_SHOWN({"loc.name", "'Memory'"},
                 {"loc.names", "['Invalid', 'Register', 'Memory', 'Value', 'BytePieces', 'UnrecognisedType']"},
                 {"loc.range", "(4294967295, 4294967295)"}, {"loc.addressResolved", "256"},
                 {"loc.detail", "'Memory (DM) 0x100'"}, {"len(g.locations)", "1"},
                 {"tree.symbolAt('rec', 0).location.name", "'Memory'"});
    // A literal location reads as 'Value' and resolves to address 0.
    viewer.root->addSymbol(Symbol(QStringLiteral("k"), &word, Location().withLiteral(3), true));
    EXPECT_SHOWN({"tree.symbolAt('k', 0).location.name", "'Value'"},
                 {"tree.symbolAt('k', 0).location.addressResolved", "0"});
}

TEST_F(SymbolObjectsTest, GlobalSymbolsPerRegion) {
    run("gs = ext.globalSymbols");
    // Missing arguments raise TypeError rather than taking a default.
    EXPECT_SHOWN({"gs.symbolsInRange('PM', 0, 0x20)", "[('$start', 16), ('loop', 24)]"},
                 {"gs.symbolsInRange('DM', 0, 0x1000)", "[('table', 256)]"},
                 {"gs.symbolsBeforeAddress('PM', 0x20, 1)", "[('loop', 24)]"},
                 {"gs.searchSymbols('PM', '.*o.*')", "[('loop', 24)]"},
                 {"gs.searchSymbols('XM', '.*')", "ValueError: Unknown region"},
                 {"gs.searchSymbols('pm', '.*')", "ValueError: Unknown region"},
                 {"gs.symbolsInRange('PM', 0)", "TypeError: function takes exactly 3 arguments (2 given)"});
    // With one region, any name stands for it: the lists' region -1.
    viewer.globals.add(QStringLiteral("solo"), LocationValue{0x5, -1});
    viewer.regionList = {region("PM", 1)};
    // With a single region, any region name lists the symbols stored under region -1.
    EXPECT_EQ(show("gs.symbolsInRange('anything', 0, 0x1000)"), "[('solo', 5)]");
    viewer.withGlobals = false;
    EXPECT_EQ(show("gs.searchSymbols('PM', '.*')"), "ValueError: GlobalSymbols is not supported by this plugin");
}

TEST_F(SymbolObjectsTest, ObjectsOutlivingTheirSymbolsOrTheirDebuggerRaise) {
    run("g = tree.symbolAt('g', 0x30)\nt = g.type\nloc = g.location\ngs = ext.globalSymbols");
    // After a reload, tree, symbol and type objects raise, while location and global-symbol
    // objects keep working and a fresh tree resolves again.
    link->symbolsChanged();
    const char* reloaded = "RuntimeError: The symbols this object came from are no longer loaded";
    EXPECT_SHOWN({"tree.name", reloaded}, {"g.value", reloaded}, {"t.name", reloaded}, {"str(tree)", reloaded},
                 {"loc.name", "'Memory'"}, {"ext.symbolTree.symbolAt('g', 0x30).value", "42"},
                 {"gs.symbolsInRange('PM', 0, 0x11)", "[('$start', 16)]"});
    // With the link gone, everything reached through it raises; only pluginNameAndVersion still
    // answers.
    link.reset();
    const char* gone = "RuntimeError: The debugger these symbols came from is gone";
    EXPECT_SHOWN({"ext.symbolTree", gone}, {"ext.globalSymbols", gone}, {"gs.searchSymbols('PM', '.*')", gone},
                 {"loc.detail", gone}, {"g.name", gone}, {"ext.pluginNameAndVersion()", "'Dorvak, 3.19'"});
}

}  // namespace
