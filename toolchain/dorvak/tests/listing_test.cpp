// The source listing of a token list made from a group file and a source
// with an include, with code words hung on some of its tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dorasm/listing.h"
#include "dorasm/preprocessor.h"
#include "dorasm/token.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;
using namespace dorasm;

// A stand-in for the object model's code word.
class FakeCodeWord : public t_item {
public:
    FakeCodeWord(ListingCodeWord word) : word_(std::move(word)) {}
    bool describeForListing(ListingCodeWord& out) const override {
        out = word_;
        return true;
    }

private:
    ListingCodeWord word_;
};

// Any other item of a segment (a label, say) is passed over.
class OtherItem : public t_item {};

t_token* findToken(TokenList& list, const std::string& text) {
    for (t_token* t = list.firstRaw(); t; t = t->nextRaw())
        if (t->text() == text)
            return t;
    return nullptr;
}

TEST(Listing, TwoFilesWithAnInclude) {
    testsupport::TempDir dir;
    fs::copy(testsupport::sourceDir() / "toolchain/dorvak/tests/fixtures/listing", dir.path(),
             fs::copy_options::recursive);
    fs::path previous = fs::current_path();
    fs::current_path(dir.path());

    testing::internal::CaptureStdout();
    ResetPreprocessor();
    TokenList tokens;
    Preprocess({"g.asm", ""}, &tokens, PreprocessMode::Assembler);
    Preprocess({"main.asm", ""}, &tokens, PreprocessMode::Assembler);
    EndPreprocessorJob();

    t_list words;
    auto add = [&](const char* text, ListingCodeWord word) {
        auto* item = new FakeCodeWord(word);
        words.append(item);
        findToken(tokens, text)->addCodeWord(item);
    };
    add("first", {0x0000, 0x03000000, false, false, "main.asm", 2});
    add("second", {0x0001, 0x12345678, true, false, "main.asm", 4});
    auto* label = new OtherItem;
    words.append(label);
    findToken(tokens, "second")->addCodeWord(label);
    add("second", {0x0002, 0x0000ABCD, false, false, "main.asm", 4});
    add("inc_word", {0x0003, 0, false, true, "inc.asm", 3});
    // A word from another line is not shown on this one.
    add("last", {0x0004, 0x1, false, false, "main.asm", 99});

    DispatchStatements(tokens, kPhaseAssembler, "main.dlst");
    testing::internal::GetCapturedStdout();
    fs::current_path(previous);

    EXPECT_EQ(testsupport::readFile(dir / "main.dlst"), testsupport::readFile(dir / "main.dlst.expected"));
}

// Token lists whose file boundaries fall on tokens that are not plain:
// a source ending with an include comes back to the source for its closing
// empty line; an included file whose only token expands to nothing still
// has its part.
TEST(Listing, FileBoundaries) {
    struct Case {
        std::vector<std::string> files;
        const char* expected;
    } cases[] = {
        {{"tail.asm", "g.asm"}, "tail.dlst.expected"},
        {{"empty_use.asm"}, "empty_use.dlst.expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        testsupport::TempDir dir;
        fs::copy(testsupport::sourceDir() / "toolchain/dorvak/tests/fixtures/listing", dir.path(),
                 fs::copy_options::recursive);
        fs::path previous = fs::current_path();
        fs::current_path(dir.path());

        testing::internal::CaptureStdout();
        ResetPreprocessor();
        TokenList tokens;
        for (const std::string& file : c.files)
            Preprocess({file, ""}, &tokens, PreprocessMode::Assembler);
        EndPreprocessorJob();
        DispatchStatements(tokens, kPhaseAssembler, "out.dlst");
        testing::internal::GetCapturedStdout();
        fs::current_path(previous);

        EXPECT_EQ(testsupport::readFile(dir / "out.dlst"), testsupport::readFile(dir / c.expected));
    }
}

}  // namespace
